// Private (never installed): Brent's cycle detection over the states of any deterministic walk,
// in constant memory.
#ifndef OSTREL_DETAIL_CYCLE_H
#define OSTREL_DETAIL_CYCLE_H

namespace Ostrel {
namespace detail {

// Brent's method: one saved state, compared with every new state of the walk and saved anew at
// every power of two of steps. When a walk's next move depends on its state alone, a state seen
// twice means the walk goes round for ever; the detector reports that within twice the cycle's
// length plus its distance from the start. `State` needs a copy and operator==.
template <class State>
class BrentCycle {
public:
    explicit BrentCycle(const State& start) : saved_(start) {}
    // Records the walk's new state; true when the walk has been in it before (a cycle).
    bool seen(const State& next) {
        if (next == saved_) return true;
        if (++steps_ == power_) {
            saved_ = next;
            power_ *= 2;
            steps_ = 0;
        }
        return false;
    }

private:
    State saved_;
    unsigned long long power_ = 1;
    unsigned long long steps_ = 0;
};

}  // namespace detail
}  // namespace Ostrel

#endif
