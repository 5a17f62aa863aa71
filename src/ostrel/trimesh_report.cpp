// The mesh report: the sides of the triangles sorted by node pair give the edges, the boundary,
// the non-manifold and inconsistent pairs; union-find over triangle corners joined across
// shared sides gives the fans at each node (a node of two fans is a bow-tie), over triangles
// the parts, over boundary nodes the loops.
#include "ostrel/trimesh_report.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ostrel/build/sides.h"
#include "ostrel/detail/array_index.h"
#include "ostrel/detail/geometry.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {
namespace {

using Index = std::int64_t;

// Disjoint sets over 0 .. n-1 (union by index, path halving).
class Sets {
public:
    explicit Sets(Index n) : up_(static_cast<std::size_t>(n)) {
        std::iota(up_.begin(), up_.end(), Index{0});
    }
    Index find(Index a) {
        while (up_[a] != a) a = up_[a] = up_[up_[a]];
        return a;
    }
    void unite(Index a, Index b) {
        a = find(a);
        b = find(b);
        // The lower root becomes the parent, so each set's root is its lowest item; reportMesh
        // counts parts and loops by that.
        if (a != b) up_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<Index> up_;  // parent of each item; a root is its own
};

template <class T>
void note(std::vector<T>& first, const T& v) {
    // Callers add instances in ascending order, so keeping the first LISTED keeps the lowest.
    if (first.size() < static_cast<std::size_t>(tri_mesh_report::LISTED)) first.push_back(v);
}

// One side of a triangle: its unordered node pair and its number 3t + j (corner j to j + 1).
struct Side {
    Index lo, hi, side;
};

// The corners of every triangle as node-array indices; -1 for a triangle without three.
std::vector<Index> cornersOf(const tri_mesh& mesh, Index& broken) {
    const Index nTri = mesh.getnTri(), nNode = mesh.getnNode();
    const tri_node* first = nNode > 0 ? mesh.getNodePtr(0) : nullptr;
    std::vector<Index> corner(static_cast<std::size_t>(3 * nTri), -1);
    for (Index t = 0; t < nTri; ++t) {
        const tri_face& f = *mesh.getTriPtr(static_cast<int>(t));
        Index c[3];
        bool whole = true;
        for (int j = 0; j < 3; ++j) {
            // Once a corner is not found, the later ones are set to -1 without a lookup.
            c[j] = whole ? detail::indexInArray(f.getNode(j), first, nNode) : -1;
            whole = c[j] >= 0;
        }
        // A missing or repeated corner marks the triangle broken; its three slots stay -1 and
        // every later pass skips it by checking its first slot.
        if (!whole || c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) {
            ++broken;
            continue;
        }
        std::copy(c, c + 3, corner.begin() + 3 * t);
    }
    return corner;
}

// Twice the area at most 1e-12 times the longest side squared, in a frame scaled to the
// triangle's extent so that no square overflows or underflows.
bool degenerate(const tri_mesh& mesh, const Index* c) {
    detail::Vec3 p[3];
    for (int j = 0; j < 3; ++j)
        p[j] = detail::toVec3(mesh.getNodePtr(static_cast<int>(c[j]))->getVector());
    detail::Vec3 u = p[1] - p[0], v = p[2] - p[0], w = p[2] - p[1];
    const Real m = std::max({std::fabs(u.x), std::fabs(u.y), std::fabs(u.z), std::fabs(v.x),
                             std::fabs(v.y), std::fabs(v.z)});
    // Zero extent means all corners coincide, and an infinite or NaN extent cannot be measured;
    // both count as degenerate.
    if (!(m > 0) || !std::isfinite(m)) return true;
    u = u * (1 / m);
    v = v * (1 / m);
    w = w * (1 / m);
    const Real longest = std::max({detail::norm2(u), detail::norm2(v), detail::norm2(w)});
    // For corners (0,0,0), (1,0,0), (0,1,0): m is 1, the cross product has length 1, the longest
    // side squared is 2, and 1 <= 2e-12 fails, so it is not degenerate.
    return std::sqrt(detail::norm2(detail::cross(u, v))) <= 1e-12 * longest;
}

void triangleKinds(const tri_mesh& mesh, const std::vector<Index>& corner, tri_mesh_report& r) {
    const Index nTri = r.triangles;
    std::vector<std::array<Index, 4>> keys;  // sorted corners, then the triangle
    for (Index t = 0; t < nTri; ++t) {
        const Index* c = corner.data() + 3 * t;
        if (c[0] < 0) continue;
        // The triangle index is the last key, so after sorting, triangles on one node set follow
        // each other, lowest first.
        std::array<Index, 4> k{c[0], c[1], c[2], t};
        std::sort(k.begin(), k.begin() + 3);
        keys.push_back(k);
        if (degenerate(mesh, c)) {
            ++r.degenerateTriangles;
            note(r.firstDegenerate, t);
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<Index> repeated;
    // The first key of a run of equal node sets is not counted: triangles 2, 5 and 9 on one node
    // set give 5 and 9.
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (std::equal(keys[i].begin(), keys[i].begin() + 3, keys[i - 1].begin()))
            repeated.push_back(keys[i][3]);
    std::sort(repeated.begin(), repeated.end());
    r.duplicateTriangles = static_cast<Index>(repeated.size());
    for (Index t : repeated) note(r.firstDuplicates, t);
}

}  // namespace

bool tri_mesh_report::clean() const {
    // Boundary edges and isolated nodes do not enter here; a fin always lies on a non-manifold
    // edge and is counted there.
    return broken == 0 && nonManifoldEdges == 0 && nonManifoldNodes == 0 &&
           inconsistentEdges == 0 && duplicateTriangles == 0 && degenerateTriangles == 0;
}

tri_mesh_report reportMesh(const tri_mesh& mesh) {
    tri_mesh_report r;
    r.nodes = mesh.getnNode();
    r.triangles = mesh.getnTri();
    const std::vector<Index> corner = cornersOf(mesh, r.broken);
    std::vector<Side> sides;
    sides.reserve(corner.size());
    // Only the unordered node pair of each side is kept, with the side number to find its triangle
    // and corners again.
    for (Index s = 0; s < 3 * r.triangles; ++s) {
        if (corner[s] < 0) continue;
        const Index a = corner[s], b = corner[builder::nextSide(s)];
        sides.push_back({std::min(a, b), std::max(a, b), s});
    }
    // Ties on the pair fall to the side number, so each group of equal pairs starts with its
    // lowest side.
    std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
        return x.lo != y.lo ? x.lo < y.lo : x.hi != y.hi ? x.hi < y.hi : x.side < y.side;
    });
    Sets fans(3 * r.triangles), parts(r.triangles), rims(r.nodes);
    std::vector<Index> uses(corner.size(), 0);  // triangles on the pair of each side
    std::vector<char> onRim(static_cast<std::size_t>(r.nodes), 0);
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t k = i + 1;
        while (k < sides.size() && sides[k].lo == sides[i].lo && sides[k].hi == sides[i].hi) ++k;
        const Index lo = sides[i].lo, hi = sides[i].hi, count = static_cast<Index>(k - i);
        ++r.edges;
        for (std::size_t q = i; q < k; ++q) {
            const Index s = sides[q].side, t = s / 3, next = builder::nextSide(s);
            uses[s] = count;
            // Every triangle of the group joins the first side's triangle, so triangles sharing a
            // node pair end in one part.
            parts.unite(sides[i].side / 3, t);
            // The corners of the triangle at lo and at hi join the first side's.
            const Index first = sides[i].side, firstNext = builder::nextSide(first);
            // along tells whether this side starts at lo, which picks which of s and next is its
            // corner at lo; pairing by node joins every corner at lo to the first side's corner at
            // lo, and likewise at hi.
            const bool along = corner[s] == lo, firstAlong = corner[first] == lo;
            fans.unite(along ? s : next, firstAlong ? first : firstNext);
            fans.unite(along ? next : s, firstAlong ? firstNext : first);
        }
        if (count == 1) {
            ++r.boundaryEdges;
            // Boundary edge ends join, so each connected run of boundary edges becomes one set of
            // nodes.
            rims.unite(lo, hi);
            onRim[lo] = onRim[hi] = 1;
        } else if (count == 2) {
            // Both sides start at the same node only when both triangles traverse the pair the
            // same way, e.g. each from node 4 to node 7.
            if (corner[sides[i].side] == corner[sides[i + 1].side]) {
                ++r.inconsistentEdges;
                note(r.firstInconsistentEdges, tri_mesh_report::Pair{lo, hi});
            }
        } else {
            ++r.nonManifoldEdges;
            note(r.firstNonManifoldEdges, tri_mesh_report::Pair{lo, hi});
        }
        i = k;
    }
    for (Index t = 0; t < r.triangles; ++t) {
        const Index* u = uses.data() + 3 * t;
        if (corner[3 * t] < 0) continue;
        // A triangle that is its part's root is the lowest of the part, so each part is counted
        // once.
        if (parts.find(t) == t) ++r.parts;
        for (int j = 0; j < 3; ++j)
            if (u[j] >= 3 && u[(j + 1) % 3] == 1 && u[(j + 2) % 3] == 1) {
                ++r.fins;
                note(r.firstFins, t);
                break;
            }
    }
    std::vector<Index> fanOf(static_cast<std::size_t>(r.nodes), -1);
    std::vector<char> twoFans(static_cast<std::size_t>(r.nodes), 0);
    // fanOf keeps the first fan root met at each node; a different root later means the node's
    // corners fall into two fans that share no side there.
    for (Index c = 0; c < 3 * r.triangles; ++c) {
        if (corner[c] < 0) continue;
        const Index v = corner[c], fan = fans.find(c);
        if (fanOf[v] < 0)
            fanOf[v] = fan;
        else if (fanOf[v] != fan)
            twoFans[v] = 1;
    }
    for (Index v = 0; v < r.nodes; ++v) {
        // A node whose only triangles are broken also has no fan and counts as isolated.
        if (fanOf[v] < 0) ++r.isolatedNodes;
        if (twoFans[v] != 0) {
            ++r.nonManifoldNodes;
            note(r.firstNonManifoldNodes, v);
        }
        // Only rim nodes can start a loop, and the lowest node of each run is its root.
        if (onRim[v] != 0 && rims.find(v) == v) ++r.boundaryLoops;
    }
    triangleKinds(mesh, corner, r);
    return r;
}

namespace {

void printPairs(std::ostream& out, const std::vector<tri_mesh_report::Pair>& first) {
    for (std::size_t i = 0; i < first.size(); ++i)
        out << (i == 0 ? " (first: " : ", ") << first[i][0] << "-" << first[i][1];
    if (!first.empty()) out << ")";
}

void printIndices(std::ostream& out, const std::vector<Index>& first) {
    for (std::size_t i = 0; i < first.size(); ++i) out << (i == 0 ? " (first: " : ", ") << first[i];
    if (!first.empty()) out << ")";
}

}  // namespace

void printMeshReport(const tri_mesh_report& r, std::ostream& out, bool problemsOnly) {
    out << "mesh: " << r.nodes << " nodes, " << r.triangles << " triangles, " << r.edges
        << " edges, " << r.parts << " parts\n";
    // first may be null for kinds with no list; if constexpr picks the printer from the pointee
    // type at compile time.
    const auto line = [&](const char* what, Index count, const auto* first) {
        if (problemsOnly && count == 0) return;
        out << what << ": " << count;
        if (first != nullptr) {
            if constexpr (std::is_same_v<std::decay_t<decltype(*first)>, std::vector<Index>>)
                printIndices(out, *first);
            else
                printPairs(out, *first);
        }
        out << "\n";
    };
    const std::vector<Index>* none = nullptr;
    if (!problemsOnly) {
        line("boundary edges", r.boundaryEdges, none);
        line("boundary loops", r.boundaryLoops, none);
    }
    line("triangles without three distinct corners", r.broken, none);
    line("non-manifold edges (three or more triangles)", r.nonManifoldEdges,
         &r.firstNonManifoldEdges);
    line("fins", r.fins, &r.firstFins);
    line("non-manifold nodes (bow-ties)", r.nonManifoldNodes, &r.firstNonManifoldNodes);
    line("inconsistently oriented edges", r.inconsistentEdges, &r.firstInconsistentEdges);
    line("duplicate triangles", r.duplicateTriangles, &r.firstDuplicates);
    line("degenerate triangles", r.degenerateTriangles, &r.firstDegenerate);
    line("isolated nodes", r.isolatedNodes, none);
}

}  // namespace Ostrel
