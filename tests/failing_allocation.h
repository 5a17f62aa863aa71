// A failing allocator for the tests: the global operator new and delete of a test program count
// the blocks that are alive, can make one chosen allocation throw std::bad_alloc, and can refuse
// (and record) requests above a size.
//
// Include this header wherever the harness is used. In exactly one source of each test program,
// define OSTREL_FAILING_ALLOCATION_OPERATORS before including it: that source then defines the
// replacement operators (a program may replace them only once). The operators hand every block
// on to the ones they replace, so that sanitizers and memory checkers still see them all.
#ifndef OSTREL_TESTS_FAILING_ALLOCATION_H
#define OSTREL_TESTS_FAILING_ALLOCATION_H

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>

namespace ostrel_test {

// The state the operators keep, atomic so that the threads a call starts count too. `failAt`
// counts down the allocations still let through: when it reaches 0 that allocation throws (-1:
// none fails). `live` is the number of blocks handed out and not yet returned, over the whole
// program.
struct AllocationCounters {
    std::atomic<long long> failAt{-1};
    std::atomic<long long> live{0};
    std::atomic<long long> made{0};       // allocations since the program started (failed ones not
                                          // counted)
    std::atomic<std::size_t> largest{0};  // the largest request since the last CapAllocation
                                          // began
    std::atomic<std::size_t> cap{SIZE_MAX};  // a larger request throws without reaching the heap
};

inline AllocationCounters& allocationCounters() {
    static AllocationCounters counters;
    return counters;
}

// The blocks alive now.
inline long long liveBlocks() { return allocationCounters().live; }

// Makes the allocation numbered `k` from now (0: the next one) throw, and every allocation after
// it succeed again; resets on destruction, so that a failing test cannot leave it armed.
class FailAllocation {
public:
    explicit FailAllocation(long long k) { allocationCounters().failAt = k; }
    ~FailAllocation() { allocationCounters().failAt = -1; }
    FailAllocation(const FailAllocation&) = delete;
    FailAllocation& operator=(const FailAllocation&) = delete;
    // True when the armed allocation has not been reached (the code needed fewer).
    bool pending() const { return allocationCounters().failAt >= 0; }
};

// Makes every request above `cap` bytes throw std::bad_alloc without reaching the heap, and
// records the largest request made meanwhile (refused ones too); undone on destruction.
class CapAllocation {
public:
    explicit CapAllocation(std::size_t cap) {
        allocationCounters().cap = cap;
        allocationCounters().largest = 0;
    }
    ~CapAllocation() { allocationCounters().cap = SIZE_MAX; }
    CapAllocation(const CapAllocation&) = delete;
    CapAllocation& operator=(const CapAllocation&) = delete;
    std::size_t largest() const { return allocationCounters().largest; }
};

// False when the program's allocations do not all reach these operators, so that nothing can be
// made to fail or be counted: valgrind serves the allocations made inside the shared standard
// library with its own operators (and is told apart by its preloaded libraries), another
// checker may serve them all.
inline bool failingAllocationWorks() {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) return false;
    bool failed = false;
    {
        FailAllocation fail(0);
        try {
            ::operator delete(::operator new(1));
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    return failed;
}

// Standard error into a buffer of fixed size, so that the error line costs no allocation
// (which would count as a block alive after the call).
class FixedErr : public std::streambuf {
public:
    FixedErr() : old_(std::cerr.rdbuf(this)) { setp(buf_, buf_ + sizeof buf_); }
    ~FixedErr() override { std::cerr.rdbuf(old_); }
    FixedErr(const FixedErr&) = delete;
    FixedErr& operator=(const FixedErr&) = delete;
    std::string text() const { return std::string(pbase(), pptr()); }
    void clear() { setp(buf_, buf_ + sizeof buf_); }

private:
    char buf_[512];
    std::streambuf* old_;
};

namespace detail {

// The operator this program's replacement stands in front of (the standard library's, or a
// memory checker's), found by its mangled name; so every block goes back to the operator family
// that made it, whoever provides it.
template <class F>
F nextOperator(const char* mangled) {
    void* symbol = dlsym(RTLD_NEXT, mangled);
    if (symbol == nullptr) std::abort();
    F f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

using NewFunction = void* (*)(std::size_t);
using DeleteFunction = void (*)(void*);

inline void* allocateCounted(NewFunction next, std::size_t size) {
    AllocationCounters& c = allocationCounters();
    long long left = c.failAt;
    while (left >= 0 && !c.failAt.compare_exchange_weak(left, left - 1)) {}
    if (left == 0) throw std::bad_alloc();
    std::size_t largest = c.largest;
    while (size > largest && !c.largest.compare_exchange_weak(largest, size)) {}
    if (size > c.cap) throw std::bad_alloc();
    void* p = next(size);
    ++c.live;
    ++c.made;
    return p;
}

inline void releaseCounted(DeleteFunction next, void* p) noexcept {
    if (p == nullptr) return;
    --allocationCounters().live;
    next(p);
}

}  // namespace detail
}  // namespace ostrel_test

#ifdef OSTREL_FAILING_ALLOCATION_OPERATORS
// The plain and array forms, sized deletion included; the nothrow forms of the standard library
// call these. The over-aligned forms, which the library does not use, keep their defaults.
void* operator new(std::size_t size) {
    using namespace ostrel_test::detail;
    static const NewFunction next = nextOperator<NewFunction>("_Znwm");
    return allocateCounted(next, size);
}
void* operator new[](std::size_t size) {
    using namespace ostrel_test::detail;
    static const NewFunction next = nextOperator<NewFunction>("_Znam");
    return allocateCounted(next, size);
}
void operator delete(void* p) noexcept {
    using namespace ostrel_test::detail;
    static const DeleteFunction next = nextOperator<DeleteFunction>("_ZdlPv");
    releaseCounted(next, p);
}
void operator delete[](void* p) noexcept {
    using namespace ostrel_test::detail;
    static const DeleteFunction next = nextOperator<DeleteFunction>("_ZdaPv");
    releaseCounted(next, p);
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete[](p); }
#endif

#endif
