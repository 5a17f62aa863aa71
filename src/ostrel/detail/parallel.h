// Private (never installed): the few threads a batch call owns, and the chunks of work they
// share.
#ifndef OSTREL_DETAIL_PARALLEL_H
#define OSTREL_DETAIL_PARALLEL_H

#include <cstdint>
#include <functional>

#include "ostrel/trimesh_progress.h"

namespace Ostrel {
namespace detail {

/// The threads a call asked for `threads` runs: all hardware threads for 0, one for a negative
/// count, never more than `chunks` (and at least one).
int threadCount(int threads, std::int64_t chunks);

/// Runs visit(begin, end) once for every range [c * chunk, min(n, (c + 1) * chunk)) of the
/// items 0 .. n-1 on threadCount(threads, ranges) threads: the calling thread and the ones it
/// starts (and joins before it returns; a thread the system refuses to start leaves its share to
/// the others). The ranges are fixed by n and chunk alone and handed out in increasing order
/// from a shared counter, so what a range's visit writes depends on the range, never on the
/// threads. `progress`, when set, hears (items done, n) on the calling thread after each range
/// it completes and (n, n) once at the end. The first exception (of a visit or of the callback)
/// stops the handing out; it is thrown again once every thread has ended.
void forRanges(std::int64_t n, std::int64_t chunk, int threads,
               const std::function<void(std::int64_t, std::int64_t)>& visit,
               const tri_progress& progress);

}  // namespace detail
}  // namespace Ostrel

#endif
