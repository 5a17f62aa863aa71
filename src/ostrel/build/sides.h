// The rules of a triangle's sides that every step of a build shares: how the sides are
// numbered, which way a side runs, the slot an edge gives a triangle, the sort of a short run,
// the grouping of the sides by node pair and the orientation of the connected parts. Private to
// the library; never installed.
#ifndef OSTREL_BUILD_SIDES_H
#define OSTREL_BUILD_SIDES_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ostrel/detail/large_block.h"
#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {
namespace builder {

// Side j of triangle t is side 3t + j; it runs from corner j to corner j + 1 (mod 3), so side s
// starts at corner s. nextSide and previousSide give the neighbouring sides of one triangle, in
// the integer type of the side number.
template <class Int>
constexpr Int nextSide(Int s) {
    return s % 3 == 2 ? s - 2 : s + 1;
}
template <class Int>
constexpr Int previousSide(Int s) {
    return s % 3 == 0 ? s + 2 : s - 1;
}

// Whether side s runs from the smaller to the larger key of its two corners; corner[c] is the
// key of corner c (a number that tells the nodes apart).
inline bool forward(const int* corner, int s) { return corner[s] < corner[nextSide(s)]; }

// Binds triangle `f` to the edge of its side j: to slot 0 when the triangle runs along the edge
// (from node 0 to node 1), to slot 1 when against it; to the other of the two when a triangle
// running the same way took that slot, so that the walks still cross; to slot 2, 3, ... when
// both are taken (the walks do not look there). The edge grows its slots as needed.
inline void bindSide(tri_face& f, int j) {
    tri_edge* e = f.getEdge(j);
    const int want = f.getOrder(j) ? 0 : 1;
    if (e->getTri(want) == nullptr)
        e->setTri(want, &f);
    else if (e->getTri(1 - want) == nullptr)
        e->setTri(1 - want, &f);
    else
        e->setTri(std::max(2, e->getNTri()), &f);
}

// Sorts [begin, end) by `before`, a strict total order: by insertion for the handful of sides
// at a node, by std::sort for a node of very high valence (the order is the same either way).
template <class T, class Before>
void sortRun(T* begin, T* end, Before before) {
    if (end - begin > 32) {
        std::sort(begin, end, before);
        return;
    }
    for (T* i = begin; i != end; ++i) {
        const T v = *i;
        T* j = i;
        for (; j != begin && before(v, *(j - 1)); --j) *j = *(j - 1);
        *j = v;
    }
}

// One side seen from the smaller key of its pair: the larger key and the side.
struct Around {
    int hi;
    int side;
};

// The sides of nTri triangles grouped by the unordered pair of their corners' keys.
//
// Invariant: incident[start[k] .. start[k+1]-1] are the corners whose key is k, ascending.
// After forEachPair: across[s] is the side paired with side s when exactly two sides join
// their keys (else -1), crowded[t] is 1 for a triangle with a side where three or more join,
// and manifold says that no keys are joined by three or more sides nor by two running the same
// way.
//
// Ownership: `corner` is borrowed and must outlive the grouping; the buffers are its own.
struct SideGroups {
    // The corners of `triCount` triangles by key, from the keys keys[0 .. 3 triCount - 1],
    // each in 0 .. keyCount-1 (a counting sort, which keeps them ascending). Exhausted memory
    // throws std::bad_alloc.
    SideGroups(int keyCount, int triCount, const int* keys);

    // Calls run(sides, count) for every pair of keys that a side joins, ascending by the
    // smaller key, then by the larger: sides[0 .. count-1] are its sides, ascending, each
    // seen from the smaller key (a side whose corners have one key is seen once). across,
    // crowded and manifold record the pair before the call.
    template <class Run>
    void forEachPair(Run run);

    const int* corner;
    int nKey;
    int nTri;
    detail::LargeBuffer<int> start;     // nKey + 1 entries
    detail::LargeBuffer<int> incident;  // 3 nTri corners
    detail::LargeBuffer<int> across;    // 3 nTri sides
    std::vector<char> crowded;          // nTri triangles
    bool manifold = true;

private:
    // Records the pair of `count` sides in across, crowded and manifold.
    void pair(const Around* sides, std::size_t count);
};

template <class Run>
void SideGroups::forEachPair(Run run) {
    const auto before = [](const Around& x, const Around& y) {
        return x.hi < y.hi || (x.hi == y.hi && x.side < y.side);
    };
    std::vector<Around> around;
    for (int a = 0; a < nKey; ++a) {
        around.clear();
        for (int i = start[a]; i < start[a + 1]; ++i) {
            // Corner s has key a: side s leaves it, the side before arrives at it.
            const int s = incident[i];
            const int out = corner[nextSide(s)];
            const int p = previousSide(s);
            const int in = corner[p];
            if (out >= a) around.push_back({out, s});
            if (in > a) around.push_back({in, p});
        }
        sortRun(around.data(), around.data() + around.size(), before);
        for (std::size_t i = 0; i < around.size();) {
            std::size_t j = i + 1;
            while (j < around.size() && around[j].hi == around[i].hi) ++j;
            pair(&around[i], j - i);
            run(&around[i], j - i);
            i = j;
        }
    }
}

// Fills normal[0 .. nTri-1] from the grouping after forEachPair: a breadth-first pass over
// each part connected through pairs of exactly two sides, from its lowest-numbered triangle;
// RH for a triangle oriented like that one, LH for the opposite way, NA for every triangle of
// a part that cannot be oriented and for every crowded triangle. Exhausted memory throws
// std::bad_alloc before anything is written.
void orientParts(const SideGroups& g, TriNormalDirection* normal);

}  // namespace builder
}  // namespace Ostrel

#endif
