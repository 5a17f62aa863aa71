// Building a mesh: completing caller-filled records (regularize), building from arrays or from
// the triangles of another mesh, and reading and writing the text formats tri and OFF.
#include "ostrel/trimesh_mesh.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <locale>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace Ostrel {

namespace {

// Error returns of the importers (listed with the declarations in the header).
const int ERR_CANNOT_OPEN = -1;
const int ERR_SYNTAX = -2;
const int ERR_BAD_COUNT = -3;
const int ERR_BAD_INDEX = -4;
const int ERR_BAD_VALUE = -5;
const int ERR_NO_MEMORY = -6;
const int ERR_NULL_ARRAY = -7;

// Counts above this would overflow the int arithmetic of 3 entries per triangle or node.
const int MAX_COUNT = INT_MAX / 3;

// Side j of triangle t is side 3t + j; it runs from corner j to corner j + 1 (mod 3).
inline int nextSide(int s) { return s % 3 == 2 ? s - 2 : s + 1; }

// The unordered node pair of one side: smaller and larger node key.
struct SideKey {
    int lo;
    int hi;
};

// Orders the sides by (lo, hi, side number): a counting sort by the smaller key, which is
// stable and so keeps the side numbers ascending, then inside each bucket (the sides whose
// smaller node is one node, a handful on a surface) an ordering by the larger key. Linear apart
// from the small per-bucket sorts; a node of very high valence falls back to std::sort.
// Keys lie in 0 .. nKey-1.
void sortSides(int nKey, const std::vector<SideKey>& keys, std::vector<int>& order) {
    const int nSide = static_cast<int>(keys.size());
    std::vector<int> start(static_cast<std::size_t>(nKey) + 1, 0);
    for (int s = 0; s < nSide; ++s) ++start[static_cast<std::size_t>(keys[s].lo) + 1];
    for (int k = 0; k < nKey; ++k) start[k + 1] += start[k];
    order.resize(static_cast<std::size_t>(nSide));
    for (int s = 0; s < nSide; ++s) order[start[keys[s].lo]++] = s;
    // Now start[k] is the end of bucket k and the beginning of bucket k + 1.
    const auto before = [&keys](int a, int b) {
        return keys[a].hi < keys[b].hi || (keys[a].hi == keys[b].hi && a < b);
    };
    int begin = 0;
    for (int k = 0; k < nKey; ++k) {
        const int end = start[k];
        if (end - begin > 16) {
            std::sort(order.begin() + begin, order.begin() + end, before);
        } else {
            for (int i = begin + 1; i < end; ++i) {
                const int v = order[i];
                int j = i;
                for (; j > begin && before(v, order[j - 1]); --j) order[j] = order[j - 1];
                order[j] = v;
            }
        }
        begin = end;
    }
}

// Calls f(first, count) for every run of sides in `order` with the same unordered node pair.
template <class F>
void forEachPair(const std::vector<SideKey>& keys, const std::vector<int>& order, F f) {
    const int nSide = static_cast<int>(order.size());
    for (int i = 0; i < nSide;) {
        const SideKey k = keys[order[i]];
        int j = i + 1;
        while (j < nSide && keys[order[j]].lo == k.lo && keys[order[j]].hi == k.hi) ++j;
        f(i, j - i);
        i = j;
    }
}

std::vector<SideKey> sideKeys(const std::vector<int>& corner) {
    std::vector<SideKey> keys(corner.size());
    for (std::size_t s = 0; s < corner.size(); ++s) {
        const int a = corner[s];
        const int b = corner[static_cast<std::size_t>(nextSide(static_cast<int>(s)))];
        keys[s] = a < b ? SideKey{a, b} : SideKey{b, a};
    }
    return keys;
}

// Checks the arrays of importFromArrays; 0, or an error code after one line on standard error
// (prefixed by `who`).
int checkArrays(const char* who, int nNode, const Real* xyz, int nTri, const int* corners) {
    if (nNode < 0 || nTri < 0) {
        std::cerr << who << ": negative count (" << nNode << " nodes, " << nTri
                  << " triangles)\n";
        return ERR_BAD_COUNT;
    }
    if (nNode > MAX_COUNT || nTri > MAX_COUNT) {
        std::cerr << who << ": count too large (" << nNode << " nodes, " << nTri
                  << " triangles; at most " << MAX_COUNT << " each)\n";
        return ERR_BAD_COUNT;
    }
    if (nNode > 0 && xyz == nullptr) {
        std::cerr << who << ": " << nNode << " nodes but no coordinate array\n";
        return ERR_NULL_ARRAY;
    }
    if (nTri > 0 && corners == nullptr) {
        std::cerr << who << ": " << nTri << " triangles but no corner array\n";
        return ERR_NULL_ARRAY;
    }
    for (int k = 0; k < nNode; ++k)
        for (int c = 0; c < 3; ++c) {
            const Real v = xyz[3 * static_cast<std::size_t>(k) + c];
            if (!std::isfinite(v)) {
                std::cerr << who << ": node " << k << ": coordinate " << c << " is not finite ("
                          << v << ")\n";
                return ERR_BAD_VALUE;
            }
        }
    for (int t = 0; t < nTri; ++t) {
        const int* c = corners + 3 * static_cast<std::size_t>(t);
        for (int j = 0; j < 3; ++j)
            if (c[j] < 0 || c[j] >= nNode) {
                std::cerr << who << ": triangle " << t << ": corner " << j << " is node " << c[j]
                          << ", outside 0.." << nNode - 1 << "\n";
                return ERR_BAD_INDEX;
            }
        for (int j = 0; j < 3; ++j)
            if (c[j] == c[(j + 1) % 3]) {
                std::cerr << who << ": triangle " << t << ": corners " << std::min(j, (j + 1) % 3)
                          << " and " << std::max(j, (j + 1) % 3) << " are both node " << c[j]
                          << "\n";
                return ERR_BAD_INDEX;
            }
    }
    return 0;
}

// Builds `mesh` from arrays already checked by checkArrays: node k at xyz[3k..3k+2] with id
// ids[k] (k when ids is null), triangle t with corners corners[3t..3t+2] (node indices) and flag
// flags[t] (0 when null). One edge per unordered node pair, numbered in order of first use
// (triangles ascending, sides 0, 1, 2); node 0 of an edge is where its lowest-numbered triangle
// runs along it. When more than two triangles use a pair, the two lowest-numbered share the
// edge and every further one gets an edge of its own. Then regularize. May throw bad_alloc.
void buildFromArrays(tri_mesh& mesh, int nNode, const Real* xyz, const int* ids, int nTri,
                     const int* corners, const int* flags) {
    const int nSide = 3 * nTri;
    const std::vector<int> corner(corners, corners + nSide);
    std::vector<int> order;
    // edgeOf[s] first holds the side that leads the edge of side s (s itself for a new edge).
    std::vector<int> edgeOf(static_cast<std::size_t>(nSide));
    {
        const std::vector<SideKey> keys = sideKeys(corner);
        sortSides(nNode, keys, order);
        forEachPair(keys, order, [&](int first, int count) {
            edgeOf[order[first]] = order[first];
            if (count > 1) edgeOf[order[first + 1]] = order[first];
            for (int i = 2; i < count; ++i) edgeOf[order[first + i]] = order[first + i];
        });
    }
    // Number the edges by their leading side; `order` becomes the list of leading sides.
    int nEdge = 0;
    for (int s = 0; s < nSide; ++s) {
        if (edgeOf[s] == s) {
            order[nEdge] = s;
            edgeOf[s] = nEdge++;
        } else {
            edgeOf[s] = edgeOf[edgeOf[s]];
        }
    }

    mesh.reinitialize(nNode, nEdge, nTri);
    tri_node* node = mesh.getNodePtr(0);
    for (int k = 0; k < nNode; ++k) {
        const Real* p = xyz + 3 * static_cast<std::size_t>(k);
        node[k].setId(ids != nullptr ? ids[k] : k);
        node[k].setCoordinate(p[0], p[1], p[2]);
    }
    tri_edge* edge = mesh.getEdgePtr(0);
    for (int e = 0; e < nEdge; ++e) {
        const int s = order[e];
        edge[e].setId(e);
        edge[e].setNode(0, node + corner[s]);
        edge[e].setNode(1, node + corner[nextSide(s)]);
    }
    tri_face* tri = mesh.getTriPtr(0);
    for (int t = 0; t < nTri; ++t) {
        tri[t].setId(t);
        tri[t].setFlag(flags != nullptr ? flags[t] : 0);
        tri[t].setEdge3(edge + edgeOf[3 * t], edge + edgeOf[3 * t + 1], edge + edgeOf[3 * t + 2]);
    }
    mesh.regularize();
}

}  // namespace

// ---- completing a mesh ----------------------------------------------------------------------

bool tri_mesh::regularize() {
    // Per-node lists first: they validate the node ids, which key everything below.
    if (!buildNodeToFace()) return false;

    const int nSide = 3 * nTri_;
    std::vector<int> corner(static_cast<std::size_t>(nSide));
    for (int t = 0; t < nTri_; ++t)
        for (int j = 0; j < 3; ++j) corner[3 * t + j] = tri_[t].getNode(j)->getId();

    // Binding: slot 0 for the triangle that runs along the edge, slot 1 for the one that runs
    // against it; a second triangle running the same way takes the free slot, so that the
    // walks still cross. Further triangles on one edge record go to slots 2, 3, ..., where
    // the walks do not look.
    for (int e = 0; e < nEdge_; ++e) {
        if (edge_[e].getNTri() != 2) {
            edge_[e].setNTri(2);
        } else {
            edge_[e].setTri(0, nullptr);
            edge_[e].setTri(1, nullptr);
        }
    }
    for (int t = 0; t < nTri_; ++t) {
        tri_face* f = tri_ + t;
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

    // Consistency, by unordered pair of node ids rather than by edge record, so that a pair
    // carried by several edge records is seen as what it is.
    const std::vector<SideKey> keys = sideKeys(corner);
    std::vector<int> order;
    sortSides(nNodeToFace_, keys, order);
    const auto forward = [&corner](int s) { return corner[s] < corner[nextSide(s)]; };
    std::vector<int> across(static_cast<std::size_t>(nSide), -1);  // the paired side, or -1
    std::vector<char> crowded(static_cast<std::size_t>(nTri_), 0);  // at a pair of 3 or more
    bool manifold = true;
    forEachPair(keys, order, [&](int first, int count) {
        if (count == 1) return;
        if (count > 2) {
            manifold = false;
            for (int i = 0; i < count; ++i) crowded[order[first + i] / 3] = 1;
            return;
        }
        const int a = order[first];
        const int b = order[first + 1];
        across[a] = b;
        across[b] = a;
        if (forward(a) == forward(b)) manifold = false;  // both run the same way
        if (tri_[a / 3].getEdge(a % 3) != tri_[b / 3].getEdge(b % 3)) manifold = false;
    });

    // Normal directions: a breadth-first pass over each connected part (connected through
    // pairs of exactly two triangles), each triangle compared with the part's first one.
    delete[] normal_;
    normal_ = nullptr;
    normal_ = new TriNormalDirection[static_cast<std::size_t>(nTri_)];
    std::vector<signed char> flipped(static_cast<std::size_t>(nTri_), -1);  // -1 unvisited
    std::vector<int> queue;
    queue.reserve(static_cast<std::size_t>(nTri_));
    for (int root = 0; root < nTri_; ++root) {
        if (flipped[root] >= 0) continue;
        const std::size_t partBegin = queue.size();
        flipped[root] = 0;
        queue.push_back(root);
        bool orientable = true;
        for (std::size_t q = partBegin; q < queue.size(); ++q) {
            const int t = queue[q];
            for (int j = 0; j < 3; ++j) {
                const int s = 3 * t + j;
                const int o = across[s];
                if (o < 0) continue;
                const int u = o / 3;
                const signed char want =
                    static_cast<signed char>(flipped[t] ^ (forward(s) == forward(o) ? 1 : 0));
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
            normal_[t] = !orientable ? NA : (flipped[t] == 0 ? RH : LH);
        }
    }
    for (int t = 0; t < nTri_; ++t)
        if (crowded[t] != 0) normal_[t] = NA;
    return manifold;
}

// ---- building from arrays -------------------------------------------------------------------

int tri_mesh::importFromArrays(int nNode, const Real* xyz, int nTri, const int* corners,
                               const int* flags) {
    const int bad = checkArrays("importFromArrays", nNode, xyz, nTri, corners);
    if (bad != 0) return bad;
    try {
        tri_mesh built;
        buildFromArrays(built, nNode, xyz, nullptr, nTri, corners, flags);
        swapContent(built);
    } catch (const std::bad_alloc&) {
        std::cerr << "importFromArrays: out of memory for " << nNode << " nodes and " << nTri
                  << " triangles\n";
        return ERR_NO_MEMORY;
    }
    return 0;
}

void tri_mesh::ImportByTri(int n, const tri_face** tris) {
    if (n < 0 || n > MAX_COUNT) {
        std::cerr << "ImportByTri: bad triangle count " << n << "\n";
        return;
    }
    if (n > 0 && tris == nullptr) {
        std::cerr << "ImportByTri: " << n << " triangles but no array\n";
        return;
    }
    try {
        std::vector<Real> xyz;
        std::vector<int> corners(3 * static_cast<std::size_t>(n));
        std::vector<int> flags(static_cast<std::size_t>(n));
        // Corners equivalent under tri_sort (the same snapped position) become one node.
        std::map<const tri_node*, int, tri_sort> nodeOf;
        for (int t = 0; t < n; ++t) {
            const tri_face* f = tris[t];
            if (f == nullptr) {
                std::cerr << "ImportByTri: triangle " << t << " is null\n";
                return;
            }
            for (int j = 0; j < 3; ++j) {
                const tri_node* nd = f->getNode(j);
                if (nd == nullptr) {
                    std::cerr << "ImportByTri: triangle " << t << " lacks corner " << j << "\n";
                    return;
                }
                const auto ins = nodeOf.emplace(nd, static_cast<int>(nodeOf.size()));
                if (ins.second) {
                    xyz.push_back(nd->getx());
                    xyz.push_back(nd->gety());
                    xyz.push_back(nd->getz());
                }
                corners[3 * static_cast<std::size_t>(t) + j] = ins.first->second;
            }
            for (int j = 0; j < 3; ++j) {
                const std::size_t c = 3 * static_cast<std::size_t>(t);
                if (corners[c + j] == corners[c + (j + 1) % 3]) {
                    std::cerr << "ImportByTri: triangle " << t << ": corners "
                              << std::min(j, (j + 1) % 3) << " and " << std::max(j, (j + 1) % 3)
                              << " merge into one node\n";
                    return;
                }
            }
            flags[t] = f->getFlag();
        }
        const int nNode = static_cast<int>(nodeOf.size());
        if (checkArrays("ImportByTri", nNode, xyz.data(), n, corners.data()) != 0) return;
        tri_mesh built;
        buildFromArrays(built, nNode, xyz.data(), nullptr, n, corners.data(), flags.data());
        swapContent(built);
    } catch (const std::bad_alloc&) {
        std::cerr << "ImportByTri: out of memory for " << n << " triangles\n";
    }
}

}  // namespace Ostrel
