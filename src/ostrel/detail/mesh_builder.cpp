// The in-place builder: checked arrays become a mesh's records, edges, bindings, per-node lists
// and normal directions, each written once where it stays.
#include "ostrel/detail/mesh_builder.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "ostrel/detail/large_block.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {
namespace detail {

namespace {

// Side j of triangle t is side 3t + j; it runs from corner j to corner j + 1 (mod 3).
inline int nextSide(int s) { return s % 3 == 2 ? s - 2 : s + 1; }
inline int previousSide(int s) { return s % 3 == 0 ? s + 2 : s - 1; }

// One side seen from the smaller node of its pair: the larger node and the side.
struct Around {
    int hi;
    int side;
};

// Orders the sides at one node by (larger node, side); the sides arrive with ascending side
// numbers per larger node, so a stable insertion sort suffices (a node of very high valence
// falls back to a stable sort).
void sortAround(std::vector<Around>& a) {
    const auto before = [](const Around& x, const Around& y) {
        return x.hi < y.hi || (x.hi == y.hi && x.side < y.side);
    };
    if (a.size() > 32) {
        std::sort(a.begin(), a.end(), before);
        return;
    }
    for (std::size_t i = 1; i < a.size(); ++i) {
        const Around v = a[i];
        std::size_t j = i;
        for (; j > 0 && before(v, a[j - 1]); --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

// The corners of each node, ascending: incident[start[k] .. start[k+1]-1] (side numbers).
// Scratch arrays come from allocateLarge, like the records: in a fresh process most of a
// build is page faults, and huge pages make fewer of them.
void countIncident(int nNode, int nSide, const int* corners, LargeBuffer<int>& start,
                   LargeBuffer<int>& incident) {
    const std::size_t nodes = static_cast<std::size_t>(nNode);
    std::fill(start.get(), start.get() + nodes + 1, 0);
    for (int s = 0; s < nSide; ++s) ++start[static_cast<std::size_t>(corners[s]) + 1];
    for (int k = 0; k < nNode; ++k) start[k + 1] += start[k];
    LargeBuffer<int> fill(nodes);
    std::copy(start.get(), start.get() + nodes, fill.get());
    for (int s = 0; s < nSide; ++s) incident[fill[corners[s]]++] = s;
}

// The grouping of the sides into edges: lead[s] is the side that leads the edge of side s (s
// itself for a new edge), across[s] the other side of a pair of exactly two (else -1),
// crowded[t] set for a triangle at a pair of three or more.
struct Grouping {
    LargeBuffer<int> lead;
    LargeBuffer<int> across;
    std::vector<char> crowded;
    bool manifold = true;
    int nEdge = 0;
    Grouping(std::size_t sides, int nTri)
        : lead(sides), across(sides), crowded(static_cast<std::size_t>(nTri), 0) {
        std::fill(across.get(), across.get() + sides, -1);
    }
};

// The sides of one node `a` toward larger nodes, grouped by that node: one edge per group.
void groupAt(int a, const int* corners, const LargeBuffer<int>& start,
             const LargeBuffer<int>& incident, std::vector<Around>& around, Grouping& g) {
    around.clear();
    for (int i = start[a]; i < start[a + 1]; ++i) {
        const int s = incident[i];  // corner of node a; side s leaves it, the one before arrives
        const int out = corners[nextSide(s)];
        const int p = previousSide(s);
        const int in = corners[p];
        if (out > a) around.push_back({out, s});
        if (in > a) around.push_back({in, p});
    }
    sortAround(around);
    for (std::size_t i = 0; i < around.size();) {
        std::size_t j = i + 1;
        while (j < around.size() && around[j].hi == around[i].hi) ++j;
        const int first = around[i].side;
        g.lead[first] = first;
        ++g.nEdge;
        if (j - i >= 2) g.lead[around[i + 1].side] = first;
        for (std::size_t k = i + 2; k < j; ++k) {
            g.lead[around[k].side] = around[k].side;
            ++g.nEdge;
        }
        if (j - i == 2) {
            const int second = around[i + 1].side;
            g.across[first] = second;
            g.across[second] = first;
            if (corners[first] == corners[second]) g.manifold = false;  // both run one way
        } else if (j - i > 2) {
            g.manifold = false;
            for (std::size_t k = i; k < j; ++k) g.crowded[around[k].side / 3] = 1;
        }
        i = j;
    }
}

void writeNodes(tri_node* node, int nNode, const Real* xyz, const int* ids) {
    for (int k = 0; k < nNode; ++k) {
        const Real* p = xyz + 3 * static_cast<std::size_t>(k);
        node[k].setId(ids != nullptr ? ids[k] : k);
        node[k].setCoordinate(p[0], p[1], p[2]);
    }
}

// Edges in order of first use (lead[] becomes the edge number of each side), the triangles,
// and the bindings: slot 0 for the triangle that runs along the edge, slot 1 against; a second
// triangle running the same way takes the free slot, so that the walks still cross.
void writeEdgesAndTriangles(tri_node* node, tri_edge* edge, tri_face* tri, int nTri,
                            const int* corners, const int* flags, LargeBuffer<int>& lead) {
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
        for (int j = 0; j < 3; ++j) {
            const int want = f.getOrder(j) ? 0 : 1;
            if (e[j]->getTri(want) == nullptr)
                e[j]->setTri(want, &f);
            else if (e[j]->getTri(1 - want) == nullptr)
                e[j]->setTri(1 - want, &f);
            else
                e[j]->setTri(std::max(2, e[j]->getNTri()), &f);
        }
    }
}

// Normal directions: a breadth-first pass over each part connected through pairs of exactly
// two triangles, each triangle compared with the part's first one.
std::unique_ptr<TriNormalDirection[]> orient(int nTri, const int* corners, const Grouping& g) {
    std::unique_ptr<TriNormalDirection[]> normal(
        new TriNormalDirection[static_cast<std::size_t>(nTri)]);
    const auto forward = [corners](int s) { return corners[s] < corners[nextSide(s)]; };
    std::vector<signed char> flipped(static_cast<std::size_t>(nTri), -1);  // -1 unvisited
    LargeBuffer<int> queue(static_cast<std::size_t>(nTri));
    std::size_t queued = 0;
    for (int root = 0; root < nTri; ++root) {
        if (flipped[root] >= 0) continue;
        const std::size_t partBegin = queued;
        flipped[root] = 0;
        queue[queued++] = root;
        bool orientable = true;
        for (std::size_t q = partBegin; q < queued; ++q) {
            const int t = queue[q];
            for (int j = 0; j < 3; ++j) {
                const int sd = 3 * t + j;
                const int o = g.across[sd];
                if (o < 0) continue;
                const int u = o / 3;
                const signed char want =
                    static_cast<signed char>(flipped[t] ^ (forward(sd) == forward(o) ? 1 : 0));
                if (flipped[u] < 0) {
                    flipped[u] = want;
                    queue[queued++] = u;
                } else if (flipped[u] != want) {
                    orientable = false;
                }
            }
        }
        for (std::size_t q = partBegin; q < queued; ++q) {
            const int t = queue[q];
            normal[t] = !orientable ? NA : (flipped[t] == 0 ? RH : LH);
        }
    }
    for (int t = 0; t < nTri; ++t)
        if (g.crowded[t] != 0) normal[t] = NA;
    return normal;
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
    LargeBuffer<int> start(static_cast<std::size_t>(nNode) + 1);
    LargeBuffer<int> incident(sides);
    countIncident(nNode, nSide, corners, start, incident);
    Grouping g(sides, nTri);
    {
        std::vector<Around> around;
        for (int a = 0; a < nNode; ++a) groupAt(a, corners, start, incident, around, g);
    }

    mesh.reinitialize(nNode, g.nEdge, nTri);
    writeNodes(mesh.node_, nNode, xyz, ids);
    writeEdgesAndTriangles(mesh.node_, mesh.edge_, mesh.tri_, nTri, corners, flags, g.lead);
    std::unique_ptr<TriNormalDirection[]> normal = orient(nTri, corners, g);

    // The per-node lists, keyed by node id: node k's triangles are its corners in `incident`.
    int nList = nNode;
    if (ids != nullptr) {
        nList = 0;
        for (int k = 0; k < nNode; ++k) nList = std::max(nList, ids[k] + 1);
    }
    const auto release = [](void* p) { releaseLarge(p); };
    std::unique_ptr<tri_mesh::FaceRun, decltype(release)> runs(
        static_cast<tri_mesh::FaceRun*>(
            allocateLarge(sizeof(tri_mesh::FaceRun) * static_cast<std::size_t>(nList))),
        release);
    std::unique_ptr<tri_face*, decltype(release)> faces(
        static_cast<tri_face**>(allocateLarge(sizeof(tri_face*) * sides)), release);
    tri_face** list = faces.get();
    for (int i = 0; i < nSide; ++i) list[i] = mesh.tri_ + incident[i] / 3;
    if (ids != nullptr)
        for (int l = 0; l < nList; ++l) runs.get()[l] = {list, list};  // ids no node has
    for (int k = 0; k < nNode; ++k)
        runs.get()[ids != nullptr ? ids[k] : k] = {list + start[k], list + start[k + 1]};
    mesh.nodeToFace_ = runs.release();
    mesh.nodeFaces_ = faces.release();
    mesh.nNodeToFace_ = nList;
    mesh.normal_ = normal.release();
    return g.manifold;
}

}  // namespace detail
}  // namespace Ostrel
