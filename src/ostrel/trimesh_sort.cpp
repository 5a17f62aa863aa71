// Ordering of nodes, edges and triangles by snapped position.
#include "ostrel/trimesh_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

namespace {

// One coordinate as a totally ordered key: (range, cell, exact value).
// range 0: negative and too large to snap, compared exactly; 1: snapped to its cell;
// 2: positive and too large to snap (including +inf), compared exactly; 3: NaN.
struct CoordKey {
    int range;
    std::int64_t cell;
    Real exact;
};

bool operator<(const CoordKey& a, const CoordKey& b) {
    return std::tie(a.range, a.cell, a.exact) < std::tie(b.range, b.cell, b.exact);
}

CoordKey coordKey(Real c) {
    if (std::isnan(c)) return {3, 0, 0.0};
    const Real s = std::floor(c / TOLERANCE_NODE);
    const Real limit = 4.0e18;  // well inside the range of a 64-bit integer
    if (s < -limit) return {0, 0, c};
    if (s > limit) return {2, 0, c};
    return {1, static_cast<std::int64_t>(s), 0.0};
}

// A node's key; `complete` is false for a null node, which orders before every node.
struct NodeKey {
    bool complete;
    CoordKey k[3];
};

bool operator<(const NodeKey& a, const NodeKey& b) {
    if (a.complete != b.complete) return !a.complete;
    if (!a.complete) return false;
    for (int i = 0; i < 3; ++i) {
        if (a.k[i] < b.k[i]) return true;
        if (b.k[i] < a.k[i]) return false;
    }
    return false;
}

NodeKey nodeKey(const tri_node* n) {
    if (n == nullptr) return {false, {}};
    return {true, {coordKey(n->getx()), coordKey(n->gety()), coordKey(n->getz())}};
}

// Keys of several nodes, sorted; the record is incomplete when any node is missing.
template <int N>
struct MultiKey {
    bool complete;
    NodeKey k[N];
};

template <int N>
bool operator<(const MultiKey<N>& a, const MultiKey<N>& b) {
    if (a.complete != b.complete) return !a.complete;
    if (!a.complete) return false;
    for (int i = 0; i < N; ++i) {
        if (a.k[i] < b.k[i]) return true;
        if (b.k[i] < a.k[i]) return false;
    }
    return false;
}

template <int N>
MultiKey<N> multiKey(const tri_node* const (&nodes)[N]) {
    MultiKey<N> key{true, {}};
    for (int i = 0; i < N; ++i) {
        if (nodes[i] == nullptr) return {false, {}};
        key.k[i] = nodeKey(nodes[i]);
    }
    std::sort(key.k, key.k + N);
    return key;
}

MultiKey<2> edgeKey(const tri_edge* e) {
    if (e == nullptr || e->getNNode() < 2) return {false, {}};
    const tri_node* nodes[2] = {e->getNode(0), e->getNode(1)};
    return multiKey(nodes);
}

MultiKey<3> faceKey(const tri_face* f) {
    if (f == nullptr) return {false, {}};
    const tri_node* nodes[3] = {f->getNode(0), f->getNode(1), f->getNode(2)};
    return multiKey(nodes);
}

}  // namespace

bool tri_sort::operator()(const tri_node* a, const tri_node* b) const {
    return nodeKey(a) < nodeKey(b);
}

bool tri_sort::operator()(const tri_edge* a, const tri_edge* b) const {
    return edgeKey(a) < edgeKey(b);
}

bool tri_sort::operator()(const tri_face* a, const tri_face* b) const {
    return faceKey(a) < faceKey(b);
}

bool tri_sort::operator()(const tri_node& a, const tri_node& b) const { return (*this)(&a, &b); }
bool tri_sort::operator()(const tri_edge& a, const tri_edge& b) const { return (*this)(&a, &b); }
bool tri_sort::operator()(const tri_face& a, const tri_face& b) const { return (*this)(&a, &b); }

}  // namespace Ostrel
