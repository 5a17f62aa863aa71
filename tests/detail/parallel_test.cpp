// The ranges of a batch shared among threads: a progress callback that throws stops every
// thread from taking further ranges, and the exception leaves the call.
#include "ostrel/detail/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// The calling thread reports after its first range and the report throws. The other thread is
// held inside its first range until the report has thrown, and takes 5 ms over every range
// after it; without the stop it would visit all 200 ranges. With it, it visits the ranges it
// takes in the few instructions between the throw and the flag that stops the threads, which
// cannot add up to the whole second the other 198 ranges would take.
TEST(ForRanges, AThrowingProgressStopsTheOtherThreads) {
    const std::int64_t chunk = 4096, ranges = 200;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> thrown{false};
    std::atomic<int> visited{0};
    const auto visit = [&](std::int64_t, std::int64_t) {
        ++visited;
        if (std::this_thread::get_id() == caller) return;
        if (thrown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (!thrown) std::this_thread::yield();
    };
    const auto progress = [&](std::int64_t, std::int64_t) {
        thrown = true;
        throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(Ostrel::detail::forRanges(ranges * chunk, chunk, 2, visit, progress),
                 std::runtime_error);
    EXPECT_GE(visited.load(), 1);
    EXPECT_LT(visited.load(), ranges);
}

// With one thread the calling thread stops at once: one range visited.
TEST(ForRanges, AThrowingProgressStopsTheCallingThread) {
    int visited = 0;
    const auto visit = [&](std::int64_t, std::int64_t) { ++visited; };
    const auto progress = [](std::int64_t, std::int64_t) { throw std::runtime_error("stop"); };
    EXPECT_THROW(Ostrel::detail::forRanges(10 * 4096, 4096, 1, visit, progress),
                 std::runtime_error);
    EXPECT_EQ(visited, 1);
}

}  // namespace
