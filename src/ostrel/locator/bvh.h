// Private to the locator (never installed): a wide bounding-volume hierarchy over the triangles
// of plain arrays, answering which triangle lies nearest to a point, exactly: the least
// tri_face::distanceEdge (detail::measureTriangle), ties to the lower triangle index.
#ifndef OSTREL_LOCATOR_BVH_H
#define OSTREL_LOCATOR_BVH_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/global.h"

namespace Ostrel {
namespace locator {

/// Eight children per node, eight triangles per leaf, both laid out lane by lane (structure of
/// arrays) for the eight single-precision lanes of the SIMD kernels.
const int kBvhWidth = 8;

/// Entries a walk's stack holds on the call's stack: enough for 64 inner levels.
const std::size_t kBvhStackLocal = (kBvhWidth - 1) * 64 + kBvhWidth;

/// The stack of a depth-first walk of the tree, entries of type E: each node opened pushes at
/// most kBvhWidth - 1 beyond the one it pops, so a tree of `depth` inner levels needs
/// 7 * depth + 8. Held on the call's stack up to 64 levels, on the heap for a deeper tree.
/// Invariant: data() points to local_ or to spill_, whichever holds the entries; not copied.
template <class E>
class BvhStack {
public:
    explicit BvhStack(int depth) {
        const std::size_t need = (kBvhWidth - 1) * static_cast<std::size_t>(depth) + kBvhWidth;
        if (need > kBvhStackLocal) {
            spill_.resize(need);
            data_ = spill_.data();
        }
    }
    BvhStack(const BvhStack&) = delete;
    BvhStack& operator=(const BvhStack&) = delete;
    /// The first entry of the stack.
    E* data() { return data_; }

private:
    E local_[kBvhStackLocal];
    std::vector<E> spill_;
    E* data_ = local_;
};

/// x rounded to the nearest float; x finite and within the float range.
inline float nearestFloat(Real x) { return static_cast<float>(x); }
/// The least float >= x (+infinity beyond the float range), for x not NaN.
inline float floatUp(Real x) {
    if (!(x <= FLT_MAX)) return INFINITY;
    if (x < -FLT_MAX) return -FLT_MAX;
    float f = static_cast<float>(x);
    if (Real(f) < x) f = std::nextafter(f, INFINITY);
    return f;
}
/// The greatest float <= x (-infinity beyond the float range), for x not NaN.
inline float floatDown(Real x) { return -floatUp(-x); }

/// The rows b1, b2 that complete the unit vector n to an orthonormal basis (b1, b2, n), without
/// a branch on n (Duff et al., "Building an orthonormal basis, revisited", 2017); n = (0, 0, 1)
/// gives the axes themselves.
template <class T>
inline void completeBasis(const T* n, T* b1, T* b2) {
    const T sign = std::copysign(T(1), n[2]);
    const T a = T(-1) / (sign + n[2]);
    const T b = n[0] * n[1] * a;
    b1[0] = T(1) + sign * n[0] * n[0] * a;
    b1[1] = sign * b;
    b1[2] = -sign * n[0];
    b2[0] = b;
    b2[1] = sign + n[1] * n[1] * a;
    b2[2] = -n[1];
}

/// A unit vector's component in 16 bits: c / 32768, exact in float and double alike, so that the
/// build and every kernel see the same vector. Rounded toward zero, so that the vector's length
/// is at most 1 (and at least 1 - 1e-4): bounds measured across it, or in the frame completeBasis
/// makes of it, never exceed the true distances.
const float kUnitStep = 1.0f / 32768.0f;
inline std::int16_t unitToBits(Real x) {
    return static_cast<std::int16_t>(std::trunc(std::max(-1.0, std::min(1.0, x)) * 32767.99999));
}

/// One inner node: the boxes of its eight children, each in a frame of its own (the basis that
/// completeBasis makes of the child's normal n, in kUnitStep units: the mean normal of a flat
/// child, (0, 0, 1) for the tree's axes), rounded outward to single precision, and the children
/// themselves. In its frame, a point x of the tree's frame has the coordinates
/// (b1 . x, b2 . x, n . x). `child[k]` is 2 * node for an inner node, 2 * leaf + 1 for a leaf
/// and -1 for an empty slot (whose box is empty: lo +inf, hi -inf).
struct alignas(16) BvhNode {
    std::int16_t n[3][kBvhWidth];
    float lo[3][kBvhWidth];
    float hi[3][kBvhWidth];
    std::int32_t child[kBvhWidth];
};

/// Eight triangles in the tree's frame, single precision: their corners v[3 * corner + axis]
/// (rounded to nearest), normal n (in kUnitStep units), and `w`: for w >= 0 the triangle lies
/// within w of its corner 0's plane across n (its certified slab); for w < 0 only its box bounds
/// it, widened by -w (the most its exact distance can fall below the true one). `tri` is the
/// triangle's index in the caller's arrays, -1 for an empty lane.
struct alignas(16) BvhLeaf {
    float v[9][kBvhWidth];
    std::int16_t n[3][kBvhWidth];
    float w[kBvhWidth];
    std::int32_t tri[kBvhWidth];
};

/// Relative allowance of every comparison of a single-precision bound with the reach: covers the
/// rounding of the squares, sums and roots (a few units in the last place of a float) many times.
const float kBoundSlack = 1.00001f;

/// What a query hands its kernels: the point in the frame, rounded to single precision, and the
/// reach of the best distance so far.
struct BvhPoint {
    float q[3];
    float reach;  // bounds beyond it are skipped: a kernel may stop refining them there
};

/// The kernels the searches run, one set per instruction set. A bound is skipped only when it
/// exceeds the reach (the best distance in the frame plus the allowance for every rounding of
/// the bounds and of the exact distance) times kBoundSlack; the sets may round differently,
/// which changes what is looked at, never an answer.
struct BvhKernels {
    /// Squared single-precision distances from p.q to the eight child boxes of `node`, each
    /// measured in the child's frame.
    void (*childDistances)(const BvhNode& node, const BvhPoint& p, float* d2);
    /// Single-precision lower bounds of the exact distances from p.q to the eight triangles of
    /// `leaf` (+infinity or NaN for an empty lane; NaN also where a bound cannot be formed), and
    /// in `upper` the single-precision distance from p.q to a point of each triangle of slab
    /// (w >= 0) as its stored corners place it: within the rounding the search allows for
    /// (BvhSearch::upperSlack_), it bounds the exact distance from above. +infinity for a
    /// triangle without a slab and an empty lane; NaN or +infinity where the squares overflow.
    void (*leafBounds)(const BvhLeaf& leaf, const BvhPoint& p, float* lower, float* upper);
};

/// The portable kernels, and the best the processor runs (AVX2 where it has it) unless
/// forceScalarKernels(true) was called.
const BvhKernels& scalarKernels();
const BvhKernels& bestKernels();
/// True makes bestKernels() return the portable kernels from then on, in every thread, and the
/// build measure its children's boxes with its portable code; false restores the choice by
/// processor. The answers and the tree do not change; tests run both.
void forceScalarKernels(bool scalar);
/// True when bestKernels() runs the AVX2 kernels.
bool usingAvx2Kernels();

class BvhSearch;
class BvhRays;
class FastWinding;

/// Nearest-triangle search over a caller's triangles.
///
/// The build copies the positions and corners it needs, puts the usable triangles in a
/// Hilbert curve order of their centroids, groups them by eight into leaves and the
/// leaves into a tree of eight children per node, each cut chosen along the curve by the surface
/// area heuristic. Boxes and leaf triangles are kept in single precision in a frame of the
/// triangles' box (centred, scaled by a power of two); a child's box is taken in the frame of
/// its triangles' mean normal where that box is smaller (a tilted patch then gets a thin box,
/// where the tree's axes give it one that sticks out toward the point). Everything is rounded so
/// that the bounds are certified: a subtree or triangle is skipped only when its bound exceeds
/// the best distance by more than every rounding involved, so ties survive. The exact distance is
/// detail::measureTriangle on the copied double coordinates, the very function behind
/// tri_face::distanceEdge, so the answers equal a brute force over distanceEdge bit for bit.
///
/// Triangles with a corner index outside [0, nNode) or a corner with a coordinate that is not
/// finite are left out of the tree; the build lists them (leftOut) for the caller to answer.
///
/// Invariant: every kept triangle lies in exactly one leaf lane; each node's child box holds
/// the boxes of everything beneath it, each widened by its triangles' loss; nodes_[0] is the
/// root when there is more than one leaf. The tree depends on the arrays alone, not on the
/// number of threads that built it. A value type: copies and moves copy its arrays.
///
/// Memory: about 60 bytes per triangle in the tree (50 in the leaves, the rest in the nodes),
/// beside the copied geometry (24 bytes per node used, 16 per triangle).

class Bvh {
public:
    /// The answer of one search: the triangle index (-1: none), its exact distance (+infinity
    /// with none) and its slot in the tree (-1 with none, or for a triangle answered beside it).
    struct Answer {
        std::int64_t tri = -1;
        Real distance = std::numeric_limits<Real>::infinity();
        std::int64_t slot = -1;
    };

    /// An empty tree: every search answers none.
    Bvh() = default;
    /// Builds over `nTri` triangles (corners: 3 node indices each) of `nNode` nodes (xyz: 3
    /// coordinates each), on `threads` threads (as the batch calls take it); nothing is kept
    /// of the caller's arrays. `leftOut`, when not null, receives the indices of the triangles
    /// left out, ascending. Both counts must lie below 2^31 (the leaves hold 32-bit indices).
    /// Exhausted memory throws std::bad_alloc.
    static Bvh build(std::int64_t nNode, const Real* xyz, std::int64_t nTri,
                     const std::int32_t* corners, int threads = 1,
                     std::vector<std::int64_t>* leftOut = nullptr);

    /// The triangle of least exact distance to p (x, y, z) within maxDistance (a distance equal
    /// to it counts), ties to the lower index; none for a point with a NaN or infinite
    /// coordinate, a maxDistance that is NaN or negative, or no triangle within reach. `seed`,
    /// when a triangle of the tree (say the answer for a point nearby), bounds the search from
    /// the start; it never changes the answer.
    Answer nearest(const Real* p, Real maxDistance = std::numeric_limits<Real>::infinity(),
                   std::int64_t seed = -1) const;
    /// Of the triangles of the tree that contain p (detail::containsPoint: the exact distance at
    /// most TOL_CHECKISINSIDE times the longest side), the one of least distance, ties to the
    /// lower index; none when no triangle of the tree contains p or p is not finite. `seed` as
    /// for nearest: it bounds the search when it contains p and never changes the answer.
    Answer containing(const Real* p, std::int64_t seed = -1) const;
    /// nearest for points[3i .. 3i+2], i = 0 .. n-1, in that order, each seeded by the answer
    /// before it: tri[i] and distance[i] (either may be null) answer point i.
    void nearestAll(std::int64_t n, const Real* points, Real maxDistance, std::int64_t* tri,
                    Real* distance) const;
    /// The exact distance from p to triangle t of the tree (detail::measureTriangle); +infinity
    /// for a triangle left out or an index out of range.
    Real distance(std::int64_t t, const Real* p) const;
    /// The corners of the triangle of slot `slot` (an Answer's) as the tree copied them, corner
    /// i at xyz[3i .. 3i+2] in the caller's order: the very values of the caller's arrays.
    void slotCorners(std::int64_t slot, Real* xyz) const;
    /// The same for the triangle of slot `slot` (8 * leaf + lane) of the tree.
    Real slotDistance(std::int64_t slot, const Real* p) const;
    /// slotDistance, with the triangle's longest side as detail::measureTriangle gives it.
    Real slotMeasure(std::int64_t slot, const Real* p, Real* longest) const;

    /// True when `other` holds the same tree, byte for byte (frame, nodes and leaves).
    bool sameTree(const Bvh& other) const;

    /// Triangles in the tree.
    std::int64_t size() const { return nKept_; }
    /// Bytes of the tree proper (nodes and leaves) and of the exact geometry beside it (the
    /// copied positions and corners and the per-triangle flags).
    std::int64_t treeBytes() const;
    std::int64_t geometryBytes() const;

private:
    // The steps of the build, and the state of one search.
    struct Builder;
    friend class BvhSearch;
    friend class BvhRays;      // casts rays over the same nodes, leaves and exact geometry
    friend class FastWinding;  // reads the layout to expand every node (side.h)

    std::int64_t nTri_ = 0;       // triangles of the caller's arrays
    std::int64_t nKept_ = 0;      // of them in the tree
    std::int32_t root_ = -1;      // the root as a node's child entry; -1: empty tree
    int depth_ = 0;               // inner nodes on the longest path from the root
    Real centre_[3] = {0, 0, 0};  // the frame: a point x of space is at (x - centre_) * scale_
    Real scale_ = 1;              // a power of two
    Real frameRadius_ = 0;        // largest frame coordinate magnitude of a corner
    Real frameError_ = 0;         // bound on the error of a corner's frame coordinates
    Real containReach_ = 0;       // no triangle contains a point farther than this from it
    std::vector<BvhNode> nodes_;
    std::vector<BvhLeaf> leaves_;
    // The exact geometry, copied in the tree's order (see slotDistance).
    std::vector<Real> xyz_;             // 3 per node used, in order of first use along the slots
    std::vector<std::int32_t> corner_;  // 3 per slot (8 * leaf + lane): its triangle's corners
    std::vector<std::int32_t> slotOf_;  // per triangle of the caller: its slot, -1 left out
};

}  // namespace locator
}  // namespace Ostrel

#endif
