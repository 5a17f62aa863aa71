// Private to the locator (never installed): the build of a locator's state from a mesh or from
// a copy of arrays, in steps that each return the value they make (build.cpp).
#ifndef OSTREL_LOCATOR_BUILD_H
#define OSTREL_LOCATOR_BUILD_H

#include <memory>

#include "ostrel/locator/state.h"

namespace Ostrel {
namespace locator {

/// The state over `mesh`: the corners of its triangles (tri_face::getNode), the frame and the
/// nearest tree; the walk's index follows on first use (State::walkIndex), made from the mesh
/// as it is then: the corners and, to guide the walks, the triangle across each edge (the other
/// triangle holding the same edge record, or the edge's findOtherTriangle for an edge outside
/// the mesh's array). Exhausted memory throws std::bad_alloc, with everything made so far
/// released. `threads` as the batch calls take it (tri_batch_options::threads); the state is
/// the same for any count.
std::unique_ptr<State> buildState(const tri_mesh& mesh, int threads);
/// The state over the arrays `source` holds: in the walk's index, the triangle across each side
/// is the first other triangle with the same two corners (for a side used by more than two
/// triangles, the first one of them for every later one).
std::unique_ptr<State> buildState(Source source, int threads);

}  // namespace locator
}  // namespace Ostrel

#endif
