// How long work tells its caller how far it got: the progress callback of the batch calls
// (locating points, carrying fields) and of the file imports.
#ifndef OSTREL_TRIMESH_PROGRESS_H
#define OSTREL_TRIMESH_PROGRESS_H

#include <cstdint>
#include <functional>

namespace Ostrel {

/// A progress report: called with the work done so far and the whole of it (points of a batch,
/// bytes of a file), `done` never falling from one call to the next and equal to `total` at the
/// last call, which comes once, when the work is complete (no call for no work). Called only on the
/// thread that made the call, between pieces of work (every few thousand points, every few
/// megabytes), never while the library holds a lock. An empty callback (the default everywhere)
/// costs nothing. An exception the callback throws stops the work and leaves the call once every
/// thread the call started has ended: a way to cancel, with the results of the call then partly
/// written.
using tri_progress = std::function<void(std::int64_t done, std::int64_t total)>;

}  // namespace Ostrel

#endif
