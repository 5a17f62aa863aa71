// The in-place builder: checked arrays become a mesh's records, edges, bindings, per-node lists
// and normal directions, each written once where it stays.
#include "ostrel/build/mesh_builder.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "ostrel/build/sides.h"
#include "ostrel/detail/large_block.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {
namespace builder {

namespace {

void writeNodes(tri_node* node, int nNode, const Real* xyz, const int* ids) {
    for (int k = 0; k < nNode; ++k) {
        const Real* p = xyz + 3 * static_cast<std::size_t>(k);
        node[k].setId(ids != nullptr ? ids[k] : k);
        node[k].setCoordinate(p[0], p[1], p[2]);
    }
}

// Edges in order of first use (lead[s], the side that leads the edge of side s, becomes the
// edge number of each side), the triangles and their bindings.
void writeEdgesAndTriangles(tri_node* node, tri_edge* edge, tri_face* tri, int nTri,
                            const int* corners, const int* flags, detail::LargeBuffer<int>& lead) {
    int nextEdge = 0;
    for (int t = 0; t < nTri; ++t) {
        tri_edge* e[3];
        for (int j = 0; j < 3; ++j) {
            const int s = 3 * t + j;
            if (lead[s] == s) {
                tri_edge& made = edge[nextEdge];
                made.setId(nextEdge);
                made.setNode(0, node + corners[s]);
                made.setNode(1, node + corners[nextSide(s)]);
                made.setNTri(2);
                lead[s] = nextEdge++;
            } else {
                lead[s] = lead[lead[s]];  // the leading side comes first: already numbered
            }
            e[j] = edge + lead[s];
        }
        tri_face& f = tri[t];
        f.setId(t);
        f.setFlag(flags != nullptr ? flags[t] : 0);
        f.setEdge3(e[0], e[1], e[2]);
        for (int j = 0; j < 3; ++j) bindSide(f, j);
    }
}

}  // namespace

// The method: a counting sort of the corners by node gives each node its triangles in
// ascending order (these become the per-node lists, and they group the sides: every side is
// seen once, from the smaller node of its pair, among a handful of others). The grouping gives
// each side the side that leads its edge and, for pairs of exactly two, the side across; one
// pass in side order then numbers the edges and writes edges, triangles and bindings into the
// records where they stay. No other per-record structure is built or copied.
bool MeshBuilder::build(tri_mesh& mesh, int nNode, const Real* xyz, const int* ids, int nTri,
                        const int* corners, const int* flags) {
    const int nSide = 3 * nTri;
    const std::size_t sides = static_cast<std::size_t>(nSide);
    SideGroups g(nNode, nTri, corners);
    // Of a pair's sides the first leads the edge and the second shares it; every further side
    // leads an edge of its own.
    detail::LargeBuffer<int> lead(sides);
    int nEdge = 0;
    g.forEachPair([&lead, &nEdge](const Around* pair, std::size_t count) {
        lead[pair[0].side] = pair[0].side;
        ++nEdge;
        if (count >= 2) lead[pair[1].side] = pair[0].side;
        for (std::size_t k = 2; k < count; ++k) {
            lead[pair[k].side] = pair[k].side;
            ++nEdge;
        }
    });

    mesh.reinitialize(nNode, nEdge, nTri);
    writeNodes(mesh.node_, nNode, xyz, ids);
    writeEdgesAndTriangles(mesh.node_, mesh.edge_, mesh.tri_, nTri, corners, flags, lead);
    std::unique_ptr<TriNormalDirection[]> normal(
        new TriNormalDirection[static_cast<std::size_t>(nTri)]);
    orientParts(g, normal.get());

    // The per-node lists, keyed by node id: node k's triangles are its corners in `incident`.
    int nList = nNode;
    if (ids != nullptr) {
        nList = 0;
        for (int k = 0; k < nNode; ++k) nList = std::max(nList, ids[k] + 1);
    }
    const auto release = [](void* p) { detail::releaseLarge(p); };
    std::unique_ptr<tri_mesh::FaceRun, decltype(release)> runs(
        static_cast<tri_mesh::FaceRun*>(
            detail::allocateLarge(sizeof(tri_mesh::FaceRun) * static_cast<std::size_t>(nList))),
        release);
    std::unique_ptr<tri_face*, decltype(release)> faces(
        static_cast<tri_face**>(detail::allocateLarge(sizeof(tri_face*) * sides)), release);
    tri_face** list = faces.get();
    for (int i = 0; i < nSide; ++i) list[i] = mesh.tri_ + g.incident[i] / 3;
    if (ids != nullptr)
        for (int l = 0; l < nList; ++l) runs.get()[l] = {list, list};  // ids no node has
    for (int k = 0; k < nNode; ++k)
        runs.get()[ids != nullptr ? ids[k] : k] = {list + g.start[k], list + g.start[k + 1]};
    mesh.nodeToFace_ = runs.release();
    mesh.nodeFaces_ = faces.release();
    mesh.nNodeToFace_ = nList;
    mesh.normal_ = normal.release();
    return g.manifold;
}

}  // namespace builder
}  // namespace Ostrel
