// Completing a mesh whose records the caller has filled: the sides grouped by the node ids of
// their corners (build/sides.h), the triangles bound to their edges, the normal directions of
// the connected parts.
#include <cstddef>
#include <memory>

#include "ostrel/build/sides.h"
#include "ostrel/detail/large_block.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {

namespace {

// Every edge reset to two empty slots, then each triangle bound to its three edges, ascending.
void bindTriangles(tri_face* tri, int nTri, tri_edge* edge, int nEdge) {
    for (int e = 0; e < nEdge; ++e) {
        if (edge[e].getNTri() != 2) {
            edge[e].setNTri(2);
        } else {
            edge[e].setTri(0, nullptr);
            edge[e].setTri(1, nullptr);
        }
    }
    for (int t = 0; t < nTri; ++t)
        for (int j = 0; j < 3; ++j) builder::bindSide(tri[t], j);
}

}  // namespace

// The sides are grouped by unordered pair of node ids rather than by edge record, so that a
// pair carried by several edge records is seen as what it is. The grouping and the orientation
// read no binding, so they run first: exhausted memory then leaves the bindings.
bool tri_mesh::regularize() {
    // Per-node lists first: they validate the node ids, which key everything below.
    if (!buildNodeToFace()) return false;
    const int nSide = 3 * nTri_;
    detail::LargeBuffer<int> corner(static_cast<std::size_t>(nSide));
    for (int s = 0; s < nSide; ++s) corner[s] = tri_[s / 3].getNode(s % 3)->getId();
    builder::SideGroups g(nNodeToFace_, nTri_, corner.get());
    g.forEachPair([](const builder::Around*, std::size_t) {});
    // A pair of two sides is one edge only when one edge record carries both.
    for (int s = 0; s < nSide; ++s) {
        const int o = g.across[s];
        if (o > s && tri_[s / 3].getEdge(s % 3) != tri_[o / 3].getEdge(o % 3)) g.manifold = false;
    }
    std::unique_ptr<TriNormalDirection[]> normal(
        new TriNormalDirection[static_cast<std::size_t>(nTri_)]);
    builder::orientParts(g, normal.get());
    bindTriangles(tri_, nTri_, edge_, nEdge_);
    delete[] normal_;
    normal_ = normal.release();
    return g.manifold;
}

}  // namespace Ostrel
