// The searches of the nearest-triangle tree: depth first, nearest child first, every box and
// triangle bounded in single precision by the kernels and skipped only beyond the reach of the
// best distance so far; the triangles left are measured exactly, ties to the lower index.
#include <algorithm>
#include <cfloat>
#include <cmath>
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

struct StackEntry {
    std::int32_t ref;
    float d2;
};

}  // namespace

Real Bvh::distance(std::int64_t t, const Real* p) const {
    if (t < 0 || t >= nTri_ || slotOf_[t] < 0) return std::numeric_limits<Real>::infinity();
    return slotDistance(slotOf_[t], p);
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
        slack_ = kFrameSlack * (big + tree.frameRadius_) + tree.frameError_ +
                 4 * DBL_EPSILON * pointMax * scale_ + 1e-18;
        updateReach();
    }
    // Triangle t at exact distance d: the best when nearer, or as near and lower in index.
    void consider(std::int64_t t, Real d) {
        if (!(d >= 0) || d == std::numeric_limits<Real>::infinity()) return;
        if (d < best_.distance || (d == best_.distance && (best_.tri < 0 || t < best_.tri))) {
            best_ = {t, d};
            updateReach();
        }
    }
    // The triangle of slot `slot`, triangle t, measured and considered when it counts.
    void measure(std::int64_t slot, std::int64_t t) {
        Real longest;
        const Real d = tree_.slotMeasure(slot, p_, &longest);
        if (!inside_ || (std::isfinite(longest) && d <= TOL_CHECKISINSIDE * longest))
            consider(t, d);
    }
    void run(std::int32_t root, const BvhKernels& k);
    Bvh::Answer answer() const { return best_.tri >= 0 ? best_ : Bvh::Answer(); }

private:
    void updateReach() {
        reach_ = floatUp(best_.distance * scale_ + slack_) * kBoundSlack;
        point_.reach = reach_;
        limit_ = reach_ * reach_ * kBoundSlack;
    }
    void openLeaf(std::int32_t leaf, const BvhKernels& k);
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
    bool inside_;       // only triangles that contain the point count
    Real slack_ = 0;    // absolute allowance in the frame
    BvhPoint point_{};  // the point in the frame
    float reach_ = 0;   // a triangle bound beyond it is skipped
    float limit_ = 0;   // a squared box distance beyond it is skipped
    Bvh::Answer best_;
};

// The triangles of a leaf within reach, by ascending bound: the nearest measured first makes
// the others' bounds fall beyond the reach at once.
void BvhSearch::openLeaf(std::int32_t leaf, const BvhKernels& k) {
    const BvhLeaf& l = tree_.leaves_[leaf];
    float lower[kBvhWidth];
    k.leafBounds(l, point_, lower);
    // A reach whose square overflows a float (a point some 2^64 frame units away) leaves the
    // bounds' squares overflowing too: an infinite bound is then no bound, like NaN (skipped, it
    // lost the lower index of tied triangles).
    const bool overflows = !(limit_ <= FLT_MAX);
    StackEntry near[kBvhWidth];
    int n = 0;
    for (int lane = 0; lane < kBvhWidth; ++lane) {
        const bool unbounded =
            !(lower[lane] == lower[lane]) || (overflows && lower[lane] > FLT_MAX);
        if (l.tri[lane] < 0 || (lower[lane] > reach_ && !unbounded)) continue;
        const float b = unbounded ? -1.0f : lower[lane];
        int at = n++;
        for (; at > 0 && near[at - 1].d2 > b; --at) near[at] = near[at - 1];
        near[at] = {lane, b};
    }
    for (int c = 0; c < n && !(near[c].d2 > reach_); ++c) {
        const std::int32_t lane = near[c].ref;
        const std::int64_t t = l.tri[lane];
        if (t != best_.tri) measure(std::int64_t(leaf) * kBvhWidth + lane, t);
    }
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
        StackEntry near[kBvhWidth];
        int n = 0;
        for (int c = 0; c < kBvhWidth; ++c)
            if (node.child[c] >= 0 && !(d2[c] > limit_)) {
                // Insertion by descending distance: the nearest ends on top of the stack.
                int at = n++;
                for (; at > 0 && near[at - 1].d2 < d2[c]; --at) near[at] = near[at - 1];
                near[at] = {node.child[c], d2[c]};
            }
        for (int c = 0; c < n; ++c) stack[top++] = near[c];
        if (n > 0) fetch(near[n - 1].ref);  // opened next
    }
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
