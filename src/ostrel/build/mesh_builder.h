// The one step that turns checked arrays into a mesh's storage: records, edges, bindings,
// per-node lists and normal directions, written in place.
#ifndef OSTREL_BUILD_MESH_BUILDER_H
#define OSTREL_BUILD_MESH_BUILDER_H

#include "ostrel/global.h"
#include "ostrel/trimesh_declaration.h"

namespace Ostrel {
namespace builder {

// A friend of tri_mesh: it fills the mesh's arrays directly.
struct MeshBuilder {
    // Builds `mesh`, which must be empty, from arrays the caller has checked (counts within
    // int arithmetic, corners within 0 .. nNode-1 and pairwise distinct in each triangle,
    // finite coordinates; `ids`, when not null, distinct and within the per-node list bound):
    // node k at xyz[3k..3k+2] with id ids[k] (k when null), triangle t with corners
    // corners[3t..3t+2] and flag flags[t] (0 when null). One edge per unordered node pair,
    // numbered in order of first use (triangles ascending, sides 0-1, 1-2, 2-0), node 0 where
    // its lowest-numbered triangle runs along it; of more than two triangles on a pair the two
    // lowest-numbered share the edge and every further one has an edge of its own. Triangles
    // are bound as regularize binds them, the per-node lists are those of buildNodeToFace and
    // the normal directions those of regularize. Returns whether the mesh is a consistently
    // oriented manifold. Throws std::bad_alloc with the mesh left empty or partly built (the
    // caller builds into a mesh of its own and swaps on success).
    static bool build(tri_mesh& mesh, int nNode, const Real* xyz, const int* ids, int nTri,
                      const int* corners, const int* flags);
};

}  // namespace builder
}  // namespace Ostrel

#endif
