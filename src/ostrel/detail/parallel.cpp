// The threads of one batch call: a shared counter hands out the ranges, the calling thread works
// beside the ones it starts and alone reports progress.
#include "ostrel/detail/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Ostrel {
namespace detail {

int threadCount(int threads, std::int64_t chunks) {
    std::int64_t n = threads;
    if (threads == 0) n = std::max(1u, std::thread::hardware_concurrency());
    if (n < 1) n = 1;
    return static_cast<int>(std::max<std::int64_t>(1, std::min(n, chunks)));
}

namespace {

// What the threads of one call share. Invariant: `next` is the lowest range not yet handed
// out; `done` counts the items of completed ranges; `failure` holds the first exception, after
// which `stop` is set and no range is handed out.
struct Shared {
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::exception_ptr failure;

    void fail() {
        const std::lock_guard<std::mutex> guard(lock);
        if (!failure) failure = std::current_exception();
        stop = true;
    }
};

// Takes ranges until none is left (or a thread failed); `report`, on the calling thread only,
// runs after each range.
void drain(Shared& shared, std::int64_t n, std::int64_t chunk,
           const std::function<void(std::int64_t, std::int64_t)>& visit,
           const std::function<void()>& report) {
    try {
        while (!shared.stop) {
            const std::int64_t begin = shared.next.fetch_add(1) * chunk;
            if (begin >= n) break;
            const std::int64_t end = std::min(n, begin + chunk);
            visit(begin, end);
            shared.done += end - begin;
            if (report) report();
        }
    } catch (...) {
        shared.fail();
    }
}

}  // namespace

void forRanges(std::int64_t n, std::int64_t chunk, int threads,
               const std::function<void(std::int64_t, std::int64_t)>& visit,
               const tri_progress& progress) {
    if (n <= 0) return;
    Shared shared;
    // Made before any thread starts: nothing may throw between the first start and the joins.
    std::function<void()> report;
    if (progress)
        report = [&] {
            const std::int64_t done = shared.done;
            if (done < n) progress(done, n);
        };
    const int count = threadCount(threads, (n + chunk - 1) / chunk);
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(static_cast<std::size_t>(count - 1));
        for (int t = 1; t < count; ++t)
            helpers.emplace_back(drain, std::ref(shared), n, chunk, std::cref(visit),
                                 std::function<void()>());
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ones started and the caller do the work.
    } catch (const std::bad_alloc&) {}
    drain(shared, n, chunk, visit, report);
    for (std::thread& t : helpers) t.join();
    if (shared.failure) std::rethrow_exception(shared.failure);
    if (progress) progress(n, n);
}

}  // namespace detail
}  // namespace Ostrel
