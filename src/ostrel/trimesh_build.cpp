// Building a mesh: completing caller-filled records (regularize), building from arrays
// (importFromArrays, and every file reader through the same path) or from the triangles of
// another mesh (ImportByTri).
//
// Method: the sides of the triangles are grouped by their unordered node pair with a counting
// sort on the smaller node and a small sort inside each bucket, which is linear apart from the
// bucket sorts. The groups number the edges, bind the triangles to them, tell the manifold
// pairs, and connect the triangles for the breadth-first pass that orients each connected part.
// Building from arrays writes the records in place, grouping the sides from the per-node
// triangle lists (detail::MeshBuilder, with the mesh's storage in trimesh_mesh.cpp).
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ostrel/detail/mesh_builder.h"
#include "ostrel/detail/message.h"
#include "ostrel/io/arrays.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {

namespace {

// Side j of triangle t is side 3t + j; it runs from corner j to corner j + 1 (mod 3).
inline int nextSide(int s) { return s % 3 == 2 ? s - 2 : s + 1; }

// The unordered node pair of one side: smaller and larger node key.
struct SideKey {
    int lo;
    int hi;
};

// The sides grouped by node pair: keys[s] of side s, and `order`, the sides sorted by (lo, hi,
// side number), so that the sides of one pair are a run of `order`.
struct SideGroups {
    std::vector<int> corner;  // a key per corner that tells the nodes apart; side s starts there
    std::vector<SideKey> keys;
    std::vector<int> order;
    bool forward(int s) const { return corner[s] < corner[nextSide(s)]; }
};

// Sorts the sides of one bucket (those whose smaller node is one node, a handful on a surface)
// by the larger key, then by side number.
void sortBucket(const std::vector<SideKey>& keys, std::vector<int>::iterator begin,
                std::vector<int>::iterator end) {
    const auto before = [&keys](int a, int b) {
        return keys[a].hi < keys[b].hi || (keys[a].hi == keys[b].hi && a < b);
    };
    if (end - begin > 16) {
        std::sort(begin, end, before);
        return;
    }
    for (auto i = begin; i != end; ++i) {
        const int v = *i;
        auto j = i;
        for (; j != begin && before(v, *(j - 1)); --j) *j = *(j - 1);
        *j = v;
    }
}

// Groups the sides of the corner keys (each in 0 .. nKey-1): a counting sort by the smaller key,
// which is stable and so keeps the side numbers ascending, then each bucket by the larger key.
void groupSides(int nKey, SideGroups& g) {
    const int nSide = static_cast<int>(g.corner.size());
    g.keys.resize(g.corner.size());
    for (int s = 0; s < nSide; ++s) {
        const int a = g.corner[s], b = g.corner[nextSide(s)];
        g.keys[s] = a < b ? SideKey{a, b} : SideKey{b, a};
    }
    std::vector<int> start(static_cast<std::size_t>(nKey) + 1, 0);
    for (int s = 0; s < nSide; ++s) ++start[static_cast<std::size_t>(g.keys[s].lo) + 1];
    for (int k = 0; k < nKey; ++k) start[k + 1] += start[k];
    g.order.resize(static_cast<std::size_t>(nSide));
    for (int s = 0; s < nSide; ++s) g.order[start[g.keys[s].lo]++] = s;
    // Now start[k] is the end of bucket k and the beginning of bucket k + 1.
    int begin = 0;
    for (int k = 0; k < nKey; ++k) {
        sortBucket(g.keys, g.order.begin() + begin, g.order.begin() + start[k]);
        begin = start[k];
    }
}

// Calls f(first, count) for every run of sides in `order` with the same unordered node pair.
template <class F>
void forEachPair(const SideGroups& g, F f) {
    const int nSide = static_cast<int>(g.order.size());
    for (int i = 0; i < nSide;) {
        const SideKey k = g.keys[g.order[i]];
        int j = i + 1;
        while (j < nSide && g.keys[g.order[j]].lo == k.lo && g.keys[g.order[j]].hi == k.hi) ++j;
        f(i, j - i);
        i = j;
    }
}

// Binding: every edge is reset to two empty slots; slot 0 for the triangle that runs along the
// edge, slot 1 for the one that runs against it; a second triangle running the same way takes
// the free slot, so that the walks still cross. Further triangles on one edge record go to
// slots 2, 3, ..., where the walks do not look.
void bindTriangles(tri_face* tri, int nTri, tri_edge* edge, int nEdge) {
    for (int e = 0; e < nEdge; ++e) {
        if (edge[e].getNTri() != 2) {
            edge[e].setNTri(2);
        } else {
            edge[e].setTri(0, nullptr);
            edge[e].setTri(1, nullptr);
        }
    }
    for (int t = 0; t < nTri; ++t) {
        tri_face* f = tri + t;
        for (int j = 0; j < 3; ++j) {
            tri_edge* e = f->getEdge(j);
            const int want = f->getOrder(j) ? 0 : 1;
            if (e->getTri(want) == nullptr)
                e->setTri(want, f);
            else if (e->getTri(1 - want) == nullptr)
                e->setTri(1 - want, f);
            else
                e->setTri(std::max(2, e->getNTri()), f);
        }
    }
}

// The pairs of sides, by unordered pair of node keys rather than by edge record, so that a pair
// carried by several edge records is seen as what it is: across[s] is the side paired with s
// (-1: none), crowded[t] marks a triangle at a pair of three or more sides. Returns whether the
// pairs are those of a consistently oriented manifold.
bool pairSides(const tri_face* tri, const SideGroups& g, std::vector<int>& across,
               std::vector<char>& crowded) {
    bool manifold = true;
    forEachPair(g, [&](int first, int count) {
        if (count == 1) return;
        if (count > 2) {
            manifold = false;
            for (int i = 0; i < count; ++i) crowded[g.order[first + i] / 3] = 1;
            return;
        }
        const int a = g.order[first];
        const int b = g.order[first + 1];
        across[a] = b;
        across[b] = a;
        if (g.forward(a) == g.forward(b)) manifold = false;  // both run the same way
        if (tri[a / 3].getEdge(a % 3) != tri[b / 3].getEdge(b % 3)) manifold = false;
    });
    return manifold;
}

// Normal directions: a breadth-first pass over each connected part (connected through pairs of
// exactly two sides), each triangle compared with the part's first one; NA for a part that
// cannot be oriented and for every crowded triangle.
void orientParts(int nTri, const SideGroups& g, const std::vector<int>& across,
                 const std::vector<char>& crowded, TriNormalDirection* normal) {
    std::vector<signed char> flipped(static_cast<std::size_t>(nTri), -1);  // -1 unvisited
    std::vector<int> queue;
    queue.reserve(static_cast<std::size_t>(nTri));
    for (int root = 0; root < nTri; ++root) {
        if (flipped[root] >= 0) continue;
        const std::size_t partBegin = queue.size();
        flipped[root] = 0;
        queue.push_back(root);
        bool orientable = true;
        for (std::size_t q = partBegin; q < queue.size(); ++q) {
            const int t = queue[q];
            for (int sd = 3 * t; sd < 3 * t + 3; ++sd) {
                const int o = across[sd];
                if (o < 0) continue;
                const int u = o / 3;
                const signed char want =
                    static_cast<signed char>(flipped[t] ^ (g.forward(sd) == g.forward(o) ? 1 : 0));
                if (flipped[u] < 0) {
                    flipped[u] = want;
                    queue.push_back(u);
                } else if (flipped[u] != want) {
                    orientable = false;
                }
            }
        }
        for (std::size_t q = partBegin; q < queue.size(); ++q) {
            const int t = queue[q];
            normal[t] = !orientable ? NA : (flipped[t] == 0 ? RH : LH);
        }
    }
    for (int t = 0; t < nTri; ++t)
        if (crowded[t] != 0) normal[t] = NA;
}

// Binds the triangles to their edges and fills `normal` (one entry per triangle); returns
// whether the mesh is a consistently oriented manifold. The edges of the triangles must be
// among edge[0 .. nEdge-1]; the triangles must have their three corners. The pairing and the
// orientation read no binding, so they run first: exhausted memory then leaves the bindings.
bool bindAndOrient(tri_face* tri, int nTri, tri_edge* edge, int nEdge, const SideGroups& g,
                   TriNormalDirection* normal) {
    std::vector<int> across(static_cast<std::size_t>(3 * nTri), -1);
    std::vector<char> crowded(static_cast<std::size_t>(nTri), 0);
    const bool manifold = pairSides(tri, g, across, crowded);
    orientParts(nTri, g, across, crowded, normal);
    bindTriangles(tri, nTri, edge, nEdge);
    return manifold;
}

// The positions, when finite; 0, or an error code after one line (prefixed by `who`).
int checkPositions(const char* who, int nNode, const Real* xyz) {
    for (int k = 0; k < nNode; ++k)
        for (int c = 0; c < 3; ++c) {
            const Real v = xyz[3 * static_cast<std::size_t>(k) + c];
            if (!std::isfinite(v)) {
                detail::message(who, ": node ", k, ": coordinate ", c, " is not finite (", v, ")");
                return ERR_VALUE;
            }
        }
    return 0;
}

// The corners: node indices in range, three distinct ones per triangle.
int checkCorners(const char* who, int nNode, int nTri, const int* corners) {
    for (int t = 0; t < nTri; ++t) {
        const int* c = corners + 3 * static_cast<std::size_t>(t);
        for (int j = 0; j < 3; ++j)
            if (c[j] < 0 || c[j] >= nNode) {
                detail::message(who, ": triangle ", t, ": corner ", j, " is node ", c[j],
                                ", outside 0..", nNode - 1);
                return ERR_INDEX;
            }
        for (int j = 0; j < 3; ++j)
            if (c[j] == c[(j + 1) % 3]) {
                detail::message(who, ": triangle ", t, ": corners ", std::min(j, (j + 1) % 3),
                                " and ", std::max(j, (j + 1) % 3), " are both node ", c[j]);
                return ERR_INDEX;
            }
    }
    return 0;
}

// Checks the arrays of importFromArrays; 0, or an error code after one line on standard error
// (prefixed by `who`).
int checkArrays(const char* who, int nNode, const Real* xyz, int nTri, const int* corners) {
    if (nNode < 0 || nTri < 0) {
        detail::message(who, ": negative count (", nNode, " nodes, ", nTri, " triangles)");
        return ERR_COUNT;
    }
    if (nNode > MAX_COUNT || nTri > MAX_COUNT) {
        detail::message(who, ": count too large (", nNode, " nodes, ", nTri, " triangles; at most ",
                        MAX_COUNT, " each)");
        return ERR_COUNT;
    }
    if (nNode > 0 && xyz == nullptr) {
        detail::message(who, ": ", nNode, " nodes but no coordinate array");
        return ERR_NULL_ARRAY;
    }
    if (nTri > 0 && corners == nullptr) {
        detail::message(who, ": ", nTri, " triangles but no corner array");
        return ERR_NULL_ARRAY;
    }
    const int bad = checkPositions(who, nNode, xyz);
    return bad != 0 ? bad : checkCorners(who, nNode, nTri, corners);
}

// The corners of ImportByTri's triangles as arrays: corners equivalent under tri_sort (the same
// snapped position) become one node, numbered in order of first use. False after one line on
// standard error for a null triangle, a missing corner, a position that is not finite, or
// corners that merge.
bool gatherTriangles(int n, const tri_face** tris, std::vector<Real>& xyz,
                     std::vector<int>& corners, std::vector<int>& flags) {
    std::map<const tri_node*, int, tri_sort> nodeOf;
    for (int t = 0; t < n; ++t) {
        const tri_face* f = tris[t];
        if (f == nullptr) {
            detail::message("ImportByTri: triangle ", t, " is null");
            return false;
        }
        int* c = &corners[3 * static_cast<std::size_t>(t)];
        for (int j = 0; j < 3; ++j) {
            const tri_node* nd = f->getNode(j);
            if (nd == nullptr) {
                detail::message("ImportByTri: triangle ", t, " lacks corner ", j);
                return false;
            }
            if (!std::isfinite(nd->getx()) || !std::isfinite(nd->gety()) ||
                !std::isfinite(nd->getz())) {
                detail::message("ImportByTri: triangle ", t, ": corner ", j,
                                " has a coordinate that is not finite");
                return false;
            }
            const auto ins = nodeOf.emplace(nd, static_cast<int>(nodeOf.size()));
            if (ins.second) xyz.insert(xyz.end(), {nd->getx(), nd->gety(), nd->getz()});
            c[j] = ins.first->second;
        }
        for (int j = 0; j < 3; ++j)
            if (c[j] == c[(j + 1) % 3]) {
                detail::message("ImportByTri: triangle ", t, ": corners ", std::min(j, (j + 1) % 3),
                                " and ", std::max(j, (j + 1) % 3), " merge into one node");
                return false;
            }
        flags[t] = f->getFlag();
    }
    return true;
}

}  // namespace

// ---- completing a mesh ----------------------------------------------------------------------

bool tri_mesh::regularize() {
    // Per-node lists first: they validate the node ids, which key everything below.
    if (!buildNodeToFace()) return false;
    SideGroups g;
    g.corner.resize(3 * static_cast<std::size_t>(nTri_));
    for (int t = 0; t < nTri_; ++t)
        for (int j = 0; j < 3; ++j) g.corner[3 * t + j] = tri_[t].getNode(j)->getId();
    groupSides(nNodeToFace_, g);
    std::unique_ptr<TriNormalDirection[]> normal(
        new TriNormalDirection[static_cast<std::size_t>(nTri_)]);
    const bool manifold = bindAndOrient(tri_, nTri_, edge_, nEdge_, g, normal.get());
    delete[] normal_;
    normal_ = normal.release();
    return manifold;
}

// ---- building from arrays -------------------------------------------------------------------

void tri_mesh::buildChecked(int nNode, const Real* xyz, const int* ids, int nTri,
                            const int* corners, const int* flags) {
    // Built in place, into a mesh of its own, so that a failure leaves this one as it was.
    tri_mesh built;
    detail::MeshBuilder::build(built, nNode, xyz, ids, nTri, corners, flags);
    swapContent(built);
}

int tri_mesh::importFromArrays(int nNode, const Real* xyz, int nTri, const int* corners,
                               const int* flags) {
    const int bad = checkArrays("importFromArrays", nNode, xyz, nTri, corners);
    if (bad != 0) return bad;
    try {
        buildChecked(nNode, xyz, nullptr, nTri, corners, flags);
    } catch (const std::bad_alloc&) {
        detail::message("importFromArrays: out of memory for ", nNode, " nodes and ", nTri,
                        " triangles");
        return ERR_MEMORY;
    }
    return 0;
}

int tri_mesh::exportToArrays(std::vector<Real>& xyz, std::vector<int>& corners,
                             std::vector<int>& flags) const {
    io::MeshArrays a;
    io::BadCorner bad;
    try {
        if (!io::meshArrays(*this, a, bad)) {
            detail::message("exportToArrays: ", io::badCornerText(bad));
            return ERR_FORMAT;
        }
    } catch (const std::bad_alloc&) {
        detail::message("exportToArrays: out of memory for ", nNode_, " nodes and ", nTri_,
                        " triangles");
        return ERR_MEMORY;
    }
    xyz.swap(a.xyz);
    corners.swap(a.corners);
    flags.swap(a.flags);
    return 0;
}

void tri_mesh::ImportByTri(int n, const tri_face** tris) {
    if (n < 0 || n > MAX_COUNT) {
        detail::message("ImportByTri: bad triangle count ", n);
        return;
    }
    if (n > 0 && tris == nullptr) {
        detail::message("ImportByTri: ", n, " triangles but no array");
        return;
    }
    try {
        std::vector<Real> xyz;
        std::vector<int> corners(3 * static_cast<std::size_t>(n));
        std::vector<int> flags(static_cast<std::size_t>(n));
        if (!gatherTriangles(n, tris, xyz, corners, flags)) return;
        const int nNode = static_cast<int>(xyz.size() / 3);
        if (checkArrays("ImportByTri", nNode, xyz.data(), n, corners.data()) != 0) return;
        buildChecked(nNode, xyz.data(), nullptr, n, corners.data(), flags.data());
    } catch (const std::bad_alloc&) {
        detail::message("ImportByTri: out of memory for ", n, " triangles");
    }
}

}  // namespace Ostrel
