// The locator's queries: locate and locateAll (seed, walk, exact cell search), the Morton order
// of point batches, the nearest-triangle search and the locations built on them.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "ostrel/detail/location.h"
#include "ostrel/detail/locator_internal.h"
#include "ostrel/detail/parallel.h"
#include "ostrel/detail/radix_sort.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

using namespace detail;

namespace {

// For k in [begin, end): out[order[k]] = the location of points[order[k]] on mesh triangle
// tri[k - begin] (-1: none, and no location) whose face's distance to the point is dist[k -
// begin] (NaN: not known; null: none known), dropped beyond maxDistance. The records of the
// triangles ahead are fetched in stages (the triangle, then its sides, then its corners), so
// that a batch in random order does not wait on each record in turn.
void locationsInOrder(const tri_mesh& mesh, const vector* points, const std::int32_t* order,
                      int begin, int end, const int* tri, const Real* dist, Real maxDistance,
                      tri_location* out) {
    const tri_face* faces = mesh.getTriPtr(0);
    const int n = end - begin;
    const auto triangleAt = [&](int k) { return k < n && tri[k] >= 0 ? faces + tri[k] : nullptr; };
    for (int k = 0; k < n; ++k) {
        if (const tri_face* t = triangleAt(k + 9)) prefetch(t);
        if (const tri_face* t = triangleAt(k + 6))
            for (int i = 0; i < 3; ++i) prefetch(t->getEdge(i));
        if (const tri_face* t = triangleAt(k + 3))
            for (int i = 0; i < 3; ++i) prefetch(t->getNode(i));
        const int i = order[begin + k];
        tri_location loc;
        if (tri[k] >= 0)
            loc = locationWithDistance(mesh, tri[k], points[i],
                                       dist ? dist[k] : std::numeric_limits<Real>::quiet_NaN());
        out[i] = loc.distance <= maxDistance ? loc : tri_location();
    }
}

}  // namespace

const tri_face* tri_locator::locate(vector p) const {
    if (!isFinite(p) || nTri_ == 0) return nullptr;
    const Hit h = locateFrom(seedFor(p), p);
    return h.mesh >= 0 ? tri_ + h.mesh : nullptr;
}

// The keys are computed on the batch's threads (each depends on its point alone), then spread by
// their top 8 bits into 256 buckets (one counting pass) that the threads sort on the other bits.
// Both steps are stable, so the order is that of one stable sort of all the keys, the sort a
// single thread makes.
void tri_locator::mortonOrder(int n, const vector* points, std::int32_t* order, int threads) const {
    // Half a level-0 cell per step (a finer order buys nothing), at most 10 bits per axis, so
    // that a code fits in 30 bits.
    const int bits = std::min(10, bits_ + 1);
    const Real top = Real((1 << bits) - 1);
    const Real step = 2.0 / cell0_;
    const Real inv[3] = {step, step, step};
    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<std::uint32_t> key(count);
    forRanges(
        n, std::int64_t(1) << 16, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                const Real q[3] = {points[i].getx(), points[i].gety(), points[i].getz()};
                key[i] = static_cast<std::uint32_t>(mortonKey(q, lo_, inv, top));
            }
        },
        nullptr);
    if (threadCount(threads, 64) == 1) {
        std::vector<std::int32_t> index(count);
        std::iota(index.begin(), index.end(), 0);
        radixSort(key, index, 3 * bits);
        std::copy(index.begin(), index.end(), order);
        return;
    }
    const int rest = std::max(0, 3 * bits - 8);  // the bits sorted within a bucket
    std::vector<std::size_t> start(257, 0);
    for (std::size_t i = 0; i < count; ++i) ++start[(key[i] >> rest) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    {
        std::vector<std::uint32_t> spread(count);
        std::vector<std::size_t> at(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t to = at[key[i] >> rest]++;
            spread[to] = key[i] & ((std::uint32_t(1) << rest) - 1);
            order[to] = static_cast<std::int32_t>(i);
        }
        key.swap(spread);
    }
    forRanges(
        256, 4, threads,
        [&](std::int64_t first, std::int64_t last) {
            std::vector<std::uint32_t> k;
            std::vector<std::int32_t> v;
            for (std::int64_t b = first; b < last; ++b) {
                const std::size_t s = start[b], e = start[b + 1];
                if (e - s < 2) continue;
                k.assign(key.begin() + s, key.begin() + e);
                v.assign(order + s, order + e);
                radixSort(k, v, rest);
                std::copy(v.begin(), v.end(), order + s);
            }
        },
        nullptr);
}

// The points of a batch go through in fixed ranges of its Morton order, each range on one thread,
// the first point of a range seeded afresh: the answers depend on the points alone, never on how
// many threads share the work.
void tri_locator::locateAll(int n, const vector* points, const tri_face** result, int threads,
                            const tri_progress& progress) const {
    locateBatch(n, points, result, nullptr, threads, progress);
}

void tri_locator::locateBatch(int n, const vector* points, const tri_face** found,
                              tri_location* located, int threads,
                              const tri_progress& progress) const {
    if (n <= 0) return;
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    if (nSnap_ > 0)
        mortonOrder(n, points, order.data(), threads);
    else
        std::iota(order.begin(), order.end(), 0);
    forRanges(
        n, kBatchRange, threads,
        [&](std::int64_t begin, std::int64_t end) {
            const int b = static_cast<int>(begin), e = static_cast<int>(end);
            locateRange(points, order.data(), b, e, found);
            if (located == nullptr) return;
            std::vector<int> tri(static_cast<std::size_t>(e - b));
            for (int k = b; k < e; ++k) {
                const tri_face* t = found[order[k]];
                tri[k - b] = t != nullptr ? static_cast<int>(t - tri_) : -1;
            }
            locationsInOrder(*mesh_, points, order.data(), b, e, tri.data(), nullptr, kInfinity,
                             located);
        },
        progress);
}

void tri_locator::locateRange(const vector* points, const std::int32_t* order, int begin, int end,
                              const tri_face** result) const {
    if (nSnap_ == 0) {
        for (int k = begin; k < end; ++k) result[order[k]] = locate(points[order[k]]);
        return;
    }
    const Real near2 = 4.0 * cell0_ * cell0_;
    int previous = -1;
    // The triangle prepared last: the walk of the next point starts on it.
    Prepared cache;
    for (int k = begin; k < end; ++k) {
        // The points are read out of their order: fetch ahead to hide the memory latency.
        if (k + 8 < end) prefetch(&points[order[k + 8]]);
        const int i = order[k];
        const vector& p = points[i];
        if (!isFinite(p)) {
            result[i] = nullptr;
            continue;
        }
        // The previous answer seeds the walk while it lies within two cells of the point;
        // after a jump of the curve the grid gives a nearer seed.
        int seed = -1;
        if (previous >= 0) {
            Corners c;
            decode(previous, c);
            if (norm2(toVec3(p) - c.v[0]) <= near2) seed = previous;
        }
        if (seed < 0) seed = seedFor(p);
        Hit h = {-1, -1};
        if (seed >= 0) h = walk(seed, p, cache, nullptr);
        if (h.mesh < 0) h = exactLocate(p);
        result[i] = h.mesh >= 0 ? tri_ + h.mesh : nullptr;
        if (h.snap >= 0) previous = h.snap;
    }
}

// ---- nearest triangle -------------------------------------------------------------------------

namespace {

// What the snapshot knows of one triangle and a point: the distance, and the error band of it
// that covers the quantization (sqrt(3) * delta) and a generous rounding allowance scaled by
// the triangle's conditioning (longest edge squared over twice the area), so that the face's
// own distance lies within `band` of the snapshot's. A sliver's band is not to be trusted.
struct Geometry {
    Real dist, band;
    bool sliver;
};

inline void examine(const Vec3* v, const Vec3& p, Real delta, Geometry& g) {
    const Vec3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    Real l2[3];
    for (int i = 0; i < 3; ++i) l2[i] = norm2(e[i]);
    const Real longest2 = std::max(l2[0], std::max(l2[1], l2[2]));
    const Real longest = std::sqrt(longest2);
    const Vec3 n = cross(e[0], v[2] - v[0]);
    const Real nn = norm2(n);
    const Real ln = std::sqrt(nn);
    g.sliver = !(ln > kSliver * longest2);
    const Vec3 pa = p - v[0];
    const Real reach =
        1.7321 * std::max(std::fabs(pa.x), std::max(std::fabs(pa.y), std::fabs(pa.z)));
    g.band = 1.7321 * delta * (1.0 + 2.0 * TOL_CHECKISINSIDE) +
             kRounding * (reach + longest) * (1.0 + (g.sliver ? 0.0 : longest2 / ln));
    bool over = nn > 0;
    for (int i = 0; i < 3 && over; ++i)
        if (dot(p - v[i], cross(n, e[i])) < 0) over = false;
    // Over the interior the nearest point is the projection.
    g.dist = over ? std::fabs(dot(pa, n)) / ln : std::sqrt(sideDistance2(p, v[0], v[1], v[2]));
}

}  // namespace

// Exact nearest-triangle search over the hierarchy of cell boxes, depth first and nearest
// first: a node or cell is opened only when its box lies within the best upper bound found so
// far (the first leaves reached give one at once, a caller's previous answer one before any
// box). Snapshot distances carry the same error band as the inside test: every triangle whose
// band reaches below the upper bound is kept as a candidate and measured by the face itself at
// the end, so the result is exact, ties included.
struct tri_locator::NearestSearch {
    const tri_locator& L;
    vector p;
    Vec3 pv;
    Real q[3];
    Real upper;  // the nearest triangle's distance is at most this
    // Candidates (lower bound, snapshot index): a few on the stack (left uninitialized until
    // used), the rest in a vector.
    struct Candidate {
        Real first;
        int second;
    };
    Candidate first[32];
    int nFirst = 0;
    std::vector<Candidate> more;

    NearestSearch(const tri_locator& locator, const vector& point, Real bound)
        : L(locator), p(point), pv(toVec3(point)), q{pv.x, pv.y, pv.z}, upper(bound) {}
    // True when a box at squared distance d2 can hold a triangle within the bound.
    bool within(Real d2) const { return !(d2 > upper * upper * (1 + 1e-9)); }
    void measure(int s);
    void visitCells(int node);
    void descend();
    bool searchGrid();
    Hit finish(bool exactDistance, Real& distance) const;
};

// Snapshot triangle s as a candidate: its lower bound kept when it can still beat the bound.
void tri_locator::NearestSearch::measure(int s) {
    // The triangle's box first: most triangles of an opened cell lie beyond the bound.
    Real blo[3], bhi[3];
    L.stepBox(s, blo, bhi);
    Real d2 = 0;
    for (int j = 0; j < 3; ++j) {
        const Real grow = 1.7321 * L.delta_;
        const Real g = gapTo(blo[j] - grow, bhi[j] + grow, q[j]);
        d2 += g * g;
    }
    if (!within(d2)) return;
    Corners c;
    L.decode(s, c);
    Geometry g;
    examine(c.v, pv, L.delta_, g);
    Real lower, up;
    if (g.sliver) {
        lower = up = L.tri_[L.meshIndex_[s]].distanceEdge(p);
        if (!(lower >= 0)) return;
    } else {
        lower = g.dist - g.band;
        up = g.dist + g.band;
    }
    if (lower > upper) return;
    if (nFirst < 32)
        first[nFirst++] = {lower, s};
    else
        more.push_back({lower, s});
    upper = std::min(upper, up);
}

namespace {

// (squared box distance, index) pairs, sorted ascending by distance; at most eight.
struct Near {
    Real d2;
    int index;
};
inline void sortNear(Near* a, int n) {
    for (int i = 1; i < n; ++i)
        for (int k = i; k > 0 && a[k].d2 < a[k - 1].d2; --k) std::swap(a[k], a[k - 1]);
}

}  // namespace

// The cells under node `node` of tier 1, nearest first.
void tri_locator::NearestSearch::visitCells(int node) {
    Near order[8];
    int n = 0;
    Real plo[3], step[3];
    L.cellFrame(node, plo, step);
    for (int cell = 8 * node; cell < std::min(8 * node + 8, L.nCell_); ++cell) {
        Real blo[3], bhi[3];
        L.cellBoundsIn(cell, plo, step, blo, bhi);
        const Real d2 = boxDistance2(blo, bhi, q);
        if (within(d2)) order[n++] = {d2, cell};
    }
    sortNear(order, n);
    for (int k = 0; k < n; ++k) {
        if (!within(order[k].d2)) break;
        const int cell = order[k].index;
        for (int s = L.cellStart_[cell]; s < L.cellStart_[cell + 1]; ++s) measure(s);
    }
}

void tri_locator::NearestSearch::descend() {
    if (L.nTier_ == 0) return;
    // Each node opened pushes at most eight children: depth times seven plus one entries.
    struct Entry {
        Real d2;
        int tier, node;
    };
    Entry stack[7 * 16 + 1];
    int top = 0;
    Real blo[3], bhi[3];
    L.treeBoxOf(L.nTier_, 0, blo, bhi);
    stack[top++] = {boxDistance2(blo, bhi, q), L.nTier_, 0};
    while (top > 0) {
        const Entry e = stack[--top];
        if (!within(e.d2)) continue;
        if (e.tier == 1) {
            visitCells(e.node);
            continue;
        }
        const int childTier = e.tier - 1;
        const int nChild = L.tierStart_[e.tier] - L.tierStart_[childTier];
        Near order[8];
        int n = 0;
        for (int c = 8 * e.node; c < std::min(8 * e.node + 8, nChild); ++c) {
            L.treeBoxOf(childTier, c, blo, bhi);
            const Real d2 = boxDistance2(blo, bhi, q);
            if (within(d2)) order[n++] = {d2, c};
        }
        sortNear(order, n);
        // Farthest pushed first: the nearest is opened next.
        for (int k = n - 1; k >= 0; --k) stack[top++] = {order[k].d2, childTier, order[k].index};
    }
}

// At most this many cells are probed in the grid in place of the hierarchy's descent.
const int kGridProbes = 32;

// The cells that can hold a triangle within the bound, found in the grid in place of the
// hierarchy when they are few (a point near the surface, a bound from a near answer): a
// triangle's box lies within its cell grown by its level's overhang, so at each level only the
// cells within the bound and the overhang of q can hold one. The candidates are those the
// descent would keep, so the answer is the same. False, with nothing measured, when more than
// kGridProbes cells would be probed.
bool tri_locator::NearestSearch::searchGrid() {
    if (!(upper < kInfinity) || L.nSnap_ == 0) return false;
    struct Range {
        std::int64_t from[3], to[3];
    };
    Range range[kMaxLevels];
    const Real top = Real((std::int64_t(1) << L.bits_) - 1);
    std::int64_t probes = 0;
    for (int level = 0; level < L.nLevel_; ++level) {
        Range& r = range[level];
        r.from[0] = 1, r.to[0] = 0;  // empty
        if (L.levelCells_[level] == 0) continue;
        const Real inv = 1.0 / L.levelSize_[level];
        const Real reach = (upper * (1 + 1e-9) + L.levelOverhang_[level]) * inv + 1e-6;
        std::int64_t count = 1;
        for (int j = 0; j < 3 && count > 0; ++j) {
            const Real f = (q[j] - L.lo_[j]) * inv;
            const Real a = std::max(f - reach, Real(0)), b = std::min(f + reach, top);
            if (!(a <= b)) count = 0;
            if (count == 0) break;
            r.from[j] = floorOf(a);
            r.to[j] = floorOf(b);
            count *= r.to[j] - r.from[j] + 1;
        }
        if (count == 0) {
            r.from[0] = 1, r.to[0] = 0;
            continue;
        }
        probes += count;
        if (probes > kGridProbes) return false;
    }
    for (int level = 0; level < L.nLevel_; ++level) {
        const Range& r = range[level];
        for (std::int64_t x = r.from[0]; x <= r.to[0]; ++x)
            for (std::int64_t y = r.from[1]; y <= r.to[1]; ++y)
                for (std::int64_t z = r.from[2]; z <= r.to[2]; ++z) {
                    const int cell = L.findCell(L.cellKey(level, x, y, z));
                    if (cell < 0) continue;
                    Real blo[3], bhi[3];
                    L.cellBounds(cell, blo, bhi);
                    if (!within(boxDistance2(blo, bhi, q))) continue;
                    for (int s = L.cellStart_[cell]; s < L.cellStart_[cell + 1]; ++s) measure(s);
                }
    }
    return true;
}

// The candidates that can still be nearest, measured by the faces themselves, and the
// triangles outside the snapshot; `distance` gets the face's distance of the answer when it was
// measured (NaN otherwise). Unless the exact distance is asked for, a single candidate within
// the bound is the nearest, whatever its exact distance. Candidates go by ascending mesh index,
// so that one whose lower bound reaches no lower than the best distance so far cannot win, and
// none can once a distance of 0 is found (a point on a corner or side shared by several).
tri_locator::Hit tri_locator::NearestSearch::finish(bool exactDistance, Real& distance) const {
    distance = std::numeric_limits<Real>::quiet_NaN();
    if (!exactDistance && L.nOdd_ == 0 && more.empty()) {
        int survivor = -1;
        bool single = true;
        for (int k = 0; k < nFirst; ++k) {
            if (!(first[k].first <= upper)) continue;
            if (survivor < 0)
                survivor = first[k].second;
            else if (first[k].second != survivor)
                single = false;
        }
        if (single && survivor >= 0) return {L.meshIndex_[survivor], survivor};
    }
    struct Entry {
        int t, s;
        Real lower;
    };
    // On the stack unless there are many (a search with the odd triangles, a wide bound).
    Entry local[64];
    std::vector<Entry> spill;
    Entry* list = local;
    const std::size_t most = static_cast<std::size_t>(nFirst) + more.size() + L.nOdd_;
    if (most > 64) {
        spill.resize(most);
        list = spill.data();
    }
    std::size_t m = 0;
    for (int k = 0; k < nFirst; ++k)
        if (first[k].first <= upper)
            list[m++] = {L.meshIndex_[first[k].second], first[k].second, first[k].first};
    for (const auto& cand : more)
        if (cand.first <= upper) list[m++] = {L.meshIndex_[cand.second], cand.second, cand.first};
    for (int k = 0; k < L.nOdd_; ++k) list[m++] = {L.odd_[k], -1, -kInfinity};
    std::sort(list, list + m, [](const Entry& a, const Entry& b) { return a.t < b.t; });
    Hit best = {-1, -1};
    Real bestDistance = kInfinity;
    for (std::size_t k = 0; k < m; ++k) {
        const Entry& e = list[k];
        if (best.mesh >= 0 && (bestDistance == 0 || e.lower >= bestDistance)) {
            if (bestDistance == 0) break;
            continue;
        }
        const Real dist = L.tri_[e.t].distanceEdge(p);
        if (!(dist >= 0) || dist == kInfinity) continue;
        if (best.mesh < 0 || dist < bestDistance) {
            best = {e.t, e.s};
            bestDistance = dist;
        }
    }
    if (best.mesh >= 0) distance = bestDistance;
    return best;
}

const tri_face* tri_locator::locateNearest(vector p, Real* distance) const {
    if (distance != nullptr) *distance = kInfinity;
    if (!isFinite(p) || nTri_ == 0) return nullptr;
    NearestSearch search(*this, p, kInfinity);
    search.descend();
    Real d;
    const Hit h = search.finish(distance != nullptr, d);
    if (h.mesh < 0) return nullptr;
    if (distance != nullptr) *distance = d;
    return tri_ + h.mesh;
}

tri_locator::Hit tri_locator::nearestFrom(int seed, const vector& p, Real maxDistance,
                                          Real& distance) const {
    distance = std::numeric_limits<Real>::quiet_NaN();
    if (!isFinite(p) || nTri_ == 0 || !(maxDistance >= 0)) return {-1, -1};
    NearestSearch search(*this, p, maxDistance);
    if (seed < 0) seed = seedFor(p);
    if (seed >= 0) {
        Prepared cache;
        int last = -1;
        const Hit h = walk(seed, p, cache, &last);
        search.measure(h.snap >= 0 ? h.snap : last);
    }
    if (!search.searchGrid()) search.descend();
    return search.finish(false, distance);
}

// ---- locations ------------------------------------------------------------------------------

tri_location tri_locator::locationOf(const Hit& h, const vector& p, Real maxDistance,
                                     Real distance) const {
    if (h.mesh < 0) return tri_location();
    tri_location loc = locationWithDistance(*mesh_, h.mesh, p, distance);
    return loc.distance <= maxDistance ? loc : tri_location();
}

tri_location tri_locator::nearest(vector p, Real maxDistance) const {
    Real distance;
    const Hit h = nearestFrom(-1, p, maxDistance, distance);
    return locationOf(h, p, maxDistance, distance);
}

// Along the Morton curve the previous answer lies near the next point: its distance bounds the
// next search before any box is opened. The answers are exact, so the ranges only share out the
// work.
void tri_locator::nearestAll(int n, const vector* points, tri_location* result, Real maxDistance,
                             int threads, const tri_progress& progress) const {
    if (n <= 0) return;
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    mortonOrder(n, points, order.data(), threads);
    forRanges(
        n, kBatchRange, threads,
        [&](std::int64_t begin, std::int64_t end) {
            const int b = static_cast<int>(begin), e = static_cast<int>(end);
            std::vector<int> tri(static_cast<std::size_t>(e - b));
            std::vector<Real> dist(static_cast<std::size_t>(e - b));
            int previous = -1;
            for (int k = b; k < e; ++k) {
                if (k + 8 < e) prefetch(&points[order[k + 8]]);
                const Hit h = nearestFrom(previous, points[order[k]], maxDistance, dist[k - b]);
                tri[k - b] = h.mesh;
                if (h.snap >= 0) previous = h.snap;
            }
            locationsInOrder(*mesh_, points, order.data(), b, e, tri.data(), dist.data(),
                             maxDistance, result);
        },
        progress);
}

namespace {

// True when the nearest location `loc` lies within `tolerance` times its triangle's longest
// edge.
bool withinTolerance(const tri_location& loc, Real tolerance) {
    const vector a = loc.tri->getNode(0)->getVector();
    const vector b = loc.tri->getNode(1)->getVector();
    const vector c = loc.tri->getNode(2)->getVector();
    const Real longest = std::max((b - a).norm(), std::max((c - b).norm(), (a - c).norm()));
    return loc.distance <= tolerance * longest;
}

}  // namespace

tri_location tri_locator::locateOnSurface(vector p, Real tolerance) const {
    const tri_face* t = locate(p);
    if (t != nullptr) return locationOnTriangle(*mesh_, static_cast<int>(t - tri_), p);
    if (!(tolerance > TOL_CHECKISINSIDE)) return tri_location();
    const tri_location loc = nearest(p);
    return loc.found() && withinTolerance(loc, tolerance) ? loc : tri_location();
}

// locateAll first, each point found given its location at once; with a wider tolerance the
// points it leaves get the nearest location, in one nearestAll over them. Progress then counts
// the points of the first pass as the first half of the work, those of the second as the rest.
void tri_locator::locateOnSurfaceAll(int n, const vector* points, tri_location* result,
                                     Real tolerance, int threads,
                                     const tri_progress& progress) const {
    if (n <= 0) return;
    const bool wide = tolerance > TOL_CHECKISINSIDE;
    tri_progress first = progress, second;
    if (progress && wide) {
        first = [&](std::int64_t done, std::int64_t) { progress(done, 2 * std::int64_t(n)); };
        second = [&](std::int64_t done, std::int64_t total) {
            progress(n + n * done / total, 2 * std::int64_t(n));
        };
    }
    std::vector<const tri_face*> found(static_cast<std::size_t>(n));
    locateBatch(n, points, found.data(), result, threads, first);
    if (!wide) return;
    std::vector<vector> missed;
    std::vector<int> at;
    for (int i = 0; i < n; ++i)
        if (found[i] == nullptr && isFinite(points[i])) {
            missed.push_back(points[i]);
            at.push_back(i);
        }
    std::vector<tri_location> near(missed.size());
    nearestAll(static_cast<int>(missed.size()), missed.data(), near.data(), kInfinity, threads,
               second);
    if (missed.empty() && progress) progress(2 * std::int64_t(n), 2 * std::int64_t(n));
    for (std::size_t k = 0; k < missed.size(); ++k)
        if (near[k].found() && withinTolerance(near[k], tolerance)) result[at[k]] = near[k];
}

}  // namespace Ostrel
