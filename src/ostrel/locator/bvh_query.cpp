// The searches of the nearest-triangle tree: depth first, nearest child first, every box and
// triangle bounded in single precision by the kernels and skipped only beyond the reach of the
// best distance so far (or of the least certified upper bound); the triangles left are
// measured exactly, ties to the lower index.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrel/detail/geometry.h"
#include "ostrel/locator/bvh.h"
#include "ostrel/trimesh_declaration.h"

namespace Ostrel {
namespace locator {

namespace {

// Absolute allowance, per unit of the frame's coordinates (the point's and the corners'
// magnitudes): the rounding of the point and the corners to single precision and of the
// bounds' differences and products (about 16 units in the last place of a float, 1e-6), and the
// stray of the exact distance of a trusted triangle (far less), with a margin of three.
const Real kFrameSlack = 3e-6;

// Relative allowance, per unit of the frame's coordinates, of a kernel's upper bound (the
// float distance U from the float point to a point of a triangle's float corners) over the
// exact distance d of a triangle of slab. With u = 2^-24 (a float's unit roundoff) and M the
// point's frame magnitude plus the corners' (frameRadius_), per coordinate:
// - the float point and corners lie within u M of the true frame ones (beside the double
//   frame's own error, which `rounding` adds);
// - the weights (1 - s - t, s, t) are clamped to be nonnegative and s + t is at most 1 but for
//   the rounded division that scales it down (3u): v0 + s e1 + t e2 of the float corners lies
//   within the corners' error and 3u times an edge (2M) of a point of the true triangle,
//   whatever the accuracy of s and t (which only makes U tight);
// - d = q - v0, e1, e2 and the residual d - s e1 - t e2 take at most nine roundings of
//   magnitudes up to 3M: 18u M;
// - the exact distance of a triangle of slab (a trusted one, conditioning below 1e7) strays
//   from the true one by far less than 1e-7 M.
// That is under 22u M (1.3e-6 M) per coordinate, 2.3e-6 M in length; 1e-5 is a margin of four.
// The root of the rounded sum of squares is covered by the relative kUpperRelative.
const Real kUpperSlack = 1e-5;
const Real kUpperRelative = 1e-5;
// Beyond this frame magnitude the point's float coordinates may be clamped into the float range
// and its squares overflow: its searches take no upper bounds (they are short).
const Real kUpperFarthest = 1e18;

struct StackEntry {
    std::int32_t ref;
    float d2;
};

// A key that orders the squared distances d2 (not negative; NaN after them) and, among equal
// ones, the children c: the float's bits above the child's slot.
inline std::uint64_t distanceKey(float d2, int c) {
    std::uint32_t bits;
    std::memcpy(&bits, &d2, sizeof bits);
    return (std::uint64_t(bits) << 32) | std::uint64_t(c);
}

// The lesser of two keys, by masks: no branch to mispredict.
inline std::uint64_t lesserKey(std::uint64_t a, std::uint64_t b) {
    return b ^ ((a ^ b) & (std::uint64_t(0) - std::uint64_t(a < b)));
}

// Sorts eight keys ascending by Batcher's network of 19 compare-exchanges.
inline void sortEight(std::uint64_t* k) {
    const auto exchange = [k](int i, int j) {
        const std::uint64_t lo = lesserKey(k[i], k[j]);
        k[j] ^= k[i] ^ lo;
        k[i] = lo;
    };
    exchange(0, 1), exchange(2, 3), exchange(4, 5), exchange(6, 7);
    exchange(0, 2), exchange(1, 3), exchange(4, 6), exchange(5, 7);
    exchange(1, 2), exchange(5, 6);
    exchange(0, 4), exchange(1, 5), exchange(2, 6), exchange(3, 7);
    exchange(2, 4), exchange(3, 5);
    exchange(1, 2), exchange(3, 4), exchange(5, 6);
}

}  // namespace

Real Bvh::distance(std::int64_t t, const Real* p) const {
    if (t < 0 || t >= nTri_ || slotOf_[t] < 0) return std::numeric_limits<Real>::infinity();
    return slotDistance(slotOf_[t], p);
}

void Bvh::slotCorners(std::int64_t slot, Real* xyz) const {
    const std::int32_t* c = &corner_[3 * static_cast<std::size_t>(slot)];
    for (int i = 0; i < 3; ++i)
        std::copy_n(&xyz_[3 * static_cast<std::size_t>(c[i])], 3, xyz + 3 * i);
}

Real Bvh::slotDistance(std::int64_t slot, const Real* p) const {
    Real longest;
    return slotMeasure(slot, p, &longest);
}

Real Bvh::slotMeasure(std::int64_t slot, const Real* p, Real* longest) const {
    const std::int32_t* c = &corner_[3 * static_cast<std::size_t>(slot)];
    const auto at = [&](int i) {
        const Real* x = &xyz_[3 * static_cast<std::size_t>(c[i])];
        return detail::Vec3{x[0], x[1], x[2]};
    };
    return detail::measureTriangle({p[0], p[1], p[2]}, at(0), at(1), at(2), longest);
}

// The state of one search: the best answer, the point in the frame and the reach it gives.
//
// A nearest search (not one for a containing triangle) also lets the least certified upper
// bound of a triangle of slab (leafBounds' `upper` plus upperSlack_) shrink the reach, before
// any exact measure: the triangles within reach wait in `deferred_` and are measured at the end
// (or when it fills), nearest bound first, each only while its lower bound lies within the
// reach. The answer stays the brute force's: the triangle T of the least upper bound U has
// exact distance d_T <= U, so a reach made of U is never below the one d_T would give; a
// triangle beyond it would have been skipped had T been measured first (its exact distance
// exceeds d_T, ties survive the allowance), and T itself, as near as it is, stays within it.
class BvhSearch {
public:
    // `inside`: only triangles that contain p (detail::containsPoint) count.
    BvhSearch(const Bvh& tree, const Real* p, Real maxDistance, bool inside)
        : tree_(tree), p_(p), scale_(tree.scale_), inside_(inside) {
        best_.distance = maxDistance;
        Real big = 0, pointMax = 0;
        for (int j = 0; j < 3; ++j) {
            const Real f = (p[j] - tree.centre_[j]) * scale_;
            point_.q[j] = f >= FLT_MAX ? FLT_MAX : f <= -FLT_MAX ? -FLT_MAX : float(f);
            big = std::max(big, std::fabs(f));
            pointMax = std::max(pointMax, std::fabs(p[j]) + std::fabs(tree.centre_[j]));
        }
        const Real rounding = tree.frameError_ + 4 * DBL_EPSILON * pointMax * scale_ + 1e-18;
        slack_ = kFrameSlack * (big + tree.frameRadius_) + rounding;
        upperSlack_ = kUpperSlack * (big + tree.frameRadius_) + 2 * rounding;
        bounding_ = !inside && big <= kUpperFarthest;
        updateReach();
    }
    // Triangle t of slot `slot` at exact distance d: the best when nearer, or as near and lower
    // in index.
    void consider(std::int64_t t, Real d, std::int64_t slot) {
        if (!(d >= 0) || d == std::numeric_limits<Real>::infinity()) return;
        if (d < best_.distance || (d == best_.distance && (best_.tri < 0 || t < best_.tri))) {
            best_ = {t, d, slot};
            updateReach();
        }
    }
    // The triangle of slot `slot`, triangle t, measured and considered when it counts.
    void measure(std::int64_t slot, std::int64_t t) {
        Real longest;
        const Real d = tree_.slotMeasure(slot, p_, &longest);
        if (!inside_ || (std::isfinite(longest) && d <= TOL_CHECKISINSIDE * longest))
            consider(t, d, slot);
    }
    void run(std::int32_t root, const BvhKernels& k);
    Bvh::Answer answer() const { return best_.tri >= 0 ? best_ : Bvh::Answer(); }

private:
    // A triangle within reach whose exact measure waits: its slot, index and lower bound (-1
    // where it has none).
    struct Candidate {
        std::int32_t slot;
        std::int32_t tri;
        float lower;
    };
    static const int kDeferred = 32;

    // The reach of the best exact distance or the least upper bound, whichever is less.
    void updateReach() {
        reach_ = floatUp(std::min(best_.distance * scale_, upper_) + slack_) * kBoundSlack;
        point_.reach = reach_;
        limit_ = reach_ * reach_ * kBoundSlack;
    }
    void openLeaf(std::int32_t leaf, const BvhKernels& k);
    // Measures the candidates in `c` (n of them, by ascending lower bound) while their bound
    // lies within the reach.
    void measureInOrder(const Candidate* c, int n);
    // Sorts n candidates by ascending lower bound.
    static void sortByLower(Candidate* c, int n) {
        for (int i = 1; i < n; ++i) {
            const Candidate x = c[i];
            int at = i;
            for (; at > 0 && c[at - 1].lower > x.lower; --at) c[at] = c[at - 1];
            c[at] = x;
        }
    }
    // Measures the deferred candidates and empties the list.
    void measureDeferred();
    // Asks the processor to fetch the node or leaf of child entry `ref` ahead of its use.
    void fetch(std::int32_t ref) const {
        const char* at = ref & 1 ? reinterpret_cast<const char*>(&tree_.leaves_[ref >> 1])
                                 : reinterpret_cast<const char*>(&tree_.nodes_[ref >> 1]);
        const std::size_t size = ref & 1 ? sizeof(BvhLeaf) : sizeof(BvhNode);
        for (std::size_t b = 0; b < size; b += 64) __builtin_prefetch(at + b);
    }

    const Bvh& tree_;
    const Real* p_;
    Real scale_;
    bool inside_;          // only triangles that contain the point count
    bool bounding_;        // upper bounds shrink the reach; exact measures wait in deferred_
    Real slack_ = 0;       // absolute allowance in the frame
    Real upperSlack_ = 0;  // the allowance of an upper bound over an exact distance, in the frame
    Real upper_ = std::numeric_limits<Real>::infinity();  // least certified upper bound seen
    BvhPoint point_{};                                    // the point in the frame
    float reach_ = 0;                                     // a triangle bound beyond it is skipped
    float limit_ = 0;  // a squared box distance beyond it is skipped
    Bvh::Answer best_;
    Candidate deferred_[kDeferred];
    int nDeferred_ = 0;
};

// The triangles of a leaf within reach, by ascending bound: the nearest measured first makes
// the others' bounds fall beyond the reach at once. With upper bounds, the leaf's least one
// shrinks the reach and the triangles within it join the deferred ones.
void BvhSearch::openLeaf(std::int32_t leaf, const BvhKernels& k) {
    const BvhLeaf& l = tree_.leaves_[leaf];
    float lower[kBvhWidth], upper[kBvhWidth];
    k.leafBounds(l, point_, lower, upper);
    if (bounding_) {
        float least = upper[0];
        for (int lane = 1; lane < kBvhWidth; ++lane) least = std::min(least, upper[lane]);
        // NaN (squares that overflow) is no bound; neither is +infinity.
        if (least <= FLT_MAX) {
            const Real u = Real(least) * (1 + kUpperRelative) + upperSlack_;
            if (u < upper_) {
                upper_ = u;
                updateReach();
            }
        }
    }
    // A reach whose square overflows a float (a point some 2^64 frame units away) leaves the
    // bounds' squares overflowing too: an infinite bound is then no bound, like NaN (skipped, it
    // lost the lower index of tied triangles).
    const bool overflows = !(limit_ <= FLT_MAX);
    // The lanes within reach: onto the deferred list once an upper bound holds the reach, else
    // measured at once by ascending bound.
    const bool deferring = upper_ < std::numeric_limits<Real>::infinity();
    if (deferring && nDeferred_ + kBvhWidth > kDeferred) measureDeferred();
    Candidate now[kBvhWidth];
    Candidate* near = deferring ? deferred_ + nDeferred_ : now;
    int n = 0;
    for (int lane = 0; lane < kBvhWidth; ++lane) {
        const bool unbounded =
            !(lower[lane] == lower[lane]) || (overflows && lower[lane] > FLT_MAX);
        if (l.tri[lane] < 0 || (lower[lane] > reach_ && !unbounded)) continue;
        near[n++] = {leaf * kBvhWidth + lane, l.tri[lane], unbounded ? -1.0f : lower[lane]};
    }
    if (!deferring) {
        sortByLower(near, n);
        measureInOrder(near, n);
        return;
    }
    if (n == 0) return;
    // The leaf's corner indices (96 bytes, three cache lines at most), for the exact measures.
    const char* corners =
        reinterpret_cast<const char*>(&tree_.corner_[3 * kBvhWidth * std::size_t(leaf)]);
    __builtin_prefetch(corners);
    __builtin_prefetch(corners + 48);
    __builtin_prefetch(corners + 95);
    nDeferred_ += n;
}

void BvhSearch::measureInOrder(const Candidate* c, int n) {
    for (int i = 0; i < n && !(c[i].lower > reach_); ++i) {
        // At distance 0 only a lower index can still win (a point on shared corners or sides).
        const bool tiesAtBest = best_.distance == 0 && best_.tri >= 0 && c[i].tri > best_.tri;
        if (c[i].tri != best_.tri && !tiesAtBest) measure(c[i].slot, c[i].tri);
    }
}

void BvhSearch::measureDeferred() {
    Candidate* c = deferred_;
    int n = 0;
    for (int i = 0; i < nDeferred_; ++i) {
        const Candidate e = deferred_[i];
        c[n] = e;
        n += !(e.lower > reach_);
    }
    nDeferred_ = 0;
    for (int i = 0; i < n; ++i) {
        const std::int32_t* corner = &tree_.corner_[3 * static_cast<std::size_t>(c[i].slot)];
        for (int j = 0; j < 3; ++j)
            __builtin_prefetch(&tree_.xyz_[3 * static_cast<std::size_t>(corner[j])]);
    }
    sortByLower(c, n);
    measureInOrder(c, n);
}

void BvhSearch::run(std::int32_t root, const BvhKernels& k) {
    BvhStack<StackEntry> frames(tree_.depth_);
    StackEntry* stack = frames.data();
    int top = 0;
    stack[top++] = {root, 0.0f};
    while (top > 0) {
        const StackEntry e = stack[--top];
        if (e.d2 > limit_) continue;
        if (e.ref & 1) {
            openLeaf(e.ref >> 1, k);
            continue;
        }
        const BvhNode& node = tree_.nodes_[e.ref >> 1];
        float d2[kBvhWidth];
        k.childDistances(node, point_, d2);
        // The children within reach by ascending distance, sorted without a branch to
        // mispredict, pushed farthest first: the nearest ends on top of the stack, each fetched
        // ahead of its opening.
        std::uint64_t key[kBvhWidth];
        int n = 0;
        for (int c = 0; c < kBvhWidth; ++c) {
            const bool within = (node.child[c] >= 0) & !(d2[c] > limit_);
            key[c] = distanceKey(d2[c], c) | (std::uint64_t(within) - 1);
            n += within;
        }
        if (n == 0) continue;
        if (n == 1) {
            for (int c = 1; c < kBvhWidth; ++c) key[0] = lesserKey(key[0], key[c]);
        } else {
            sortEight(key);
        }
        for (int i = n - 1; i >= 0; --i) {
            const int c = static_cast<int>(key[i] & 7);
            stack[top++] = {node.child[c], d2[c]};
            fetch(node.child[c]);
        }
    }
    if (nDeferred_ > 0) measureDeferred();
}

Bvh::Answer Bvh::nearest(const Real* p, Real maxDistance, std::int64_t seed) const {
    if (root_ < 0 || !(maxDistance >= 0) || !std::isfinite(p[0]) || !std::isfinite(p[1]) ||
        !std::isfinite(p[2]))
        return Answer();
    BvhSearch search(*this, p, maxDistance, false);
    if (seed >= 0 && seed < nTri_ && slotOf_[seed] >= 0) search.measure(slotOf_[seed], seed);
    search.run(root_, bestKernels());
    return search.answer();
}

// Every triangle that contains p lies within containReach_ of it: the search for the nearest of
// them starts bounded there.
Bvh::Answer Bvh::containing(const Real* p, std::int64_t seed) const {
    if (root_ < 0 || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return Answer();
    BvhSearch search(*this, p, containReach_, true);
    if (seed >= 0 && seed < nTri_ && slotOf_[seed] >= 0) search.measure(slotOf_[seed], seed);
    search.run(root_, bestKernels());
    return search.answer();
}

void Bvh::nearestAll(std::int64_t n, const Real* points, Real maxDistance, std::int64_t* tri,
                     Real* dist) const {
    std::int64_t previous = -1;
    for (std::int64_t i = 0; i < n; ++i) {
        const Answer a = nearest(points + 3 * i, maxDistance, previous);
        if (tri != nullptr) tri[i] = a.tri;
        if (dist != nullptr) dist[i] = a.distance;
        if (a.tri >= 0) previous = a.tri;
    }
}

}  // namespace locator
}  // namespace Ostrel
