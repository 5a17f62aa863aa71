// A failing allocator for the tests: the global operator new and delete of a test program count
// the blocks that are alive, can make one chosen allocation throw std::bad_alloc, and can refuse
// (and record) requests above a size.
//
// Include this header wherever the harness is used. In exactly one source of each test program,
// define OSTREL_FAILING_ALLOCATION_OPERATORS before including it: that source then defines the
// replacement operators (a program may replace them only once).
#ifndef OSTREL_TESTS_FAILING_ALLOCATION_H
#define OSTREL_TESTS_FAILING_ALLOCATION_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>

namespace ostrel_test {

// The state the operators keep. `failAt` counts down the allocations still let through: when it
// reaches 0 that allocation throws (-1: none fails). `live` is the number of blocks handed out
// and not yet returned, over the whole program.
struct AllocationCounters {
    long long failAt = -1;
    long long live = 0;
    long long made = 0;          // allocations since the program started (failed ones not counted)
    std::size_t largest = 0;     // the largest request since the last CapAllocation began
    std::size_t cap = SIZE_MAX;  // a larger request throws without reaching the heap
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

inline void* allocateCounted(std::size_t size) {
    AllocationCounters& c = allocationCounters();
    if (c.failAt >= 0 && c.failAt-- == 0) throw std::bad_alloc();
    if (size > c.largest) c.largest = size;
    if (size > c.cap) throw std::bad_alloc();
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    ++c.live;
    ++c.made;
    return p;
}

inline void releaseCounted(void* p) noexcept {
    if (p == nullptr) return;
    --allocationCounters().live;
    std::free(p);
}

}  // namespace detail
}  // namespace ostrel_test

#ifdef OSTREL_FAILING_ALLOCATION_OPERATORS
// Every form a program may replace except the over-aligned ones, which the library does not use
// (their defaults pair with each other). The nothrow forms report a failure as null.
void* operator new(std::size_t size) { return ostrel_test::detail::allocateCounted(size); }
void* operator new[](std::size_t size) { return ostrel_test::detail::allocateCounted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ostrel_test::detail::allocateCounted(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ostrel_test::detail::allocateCounted(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { ostrel_test::detail::releaseCounted(p); }
void operator delete[](void* p) noexcept { ostrel_test::detail::releaseCounted(p); }
void operator delete(void* p, std::size_t) noexcept { ostrel_test::detail::releaseCounted(p); }
void operator delete[](void* p, std::size_t) noexcept { ostrel_test::detail::releaseCounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
    ostrel_test::detail::releaseCounted(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ostrel_test::detail::releaseCounted(p);
}
#endif

#endif
