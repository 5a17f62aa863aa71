// The locator's queries: locate and locateAll (seed, walk, exact cell search), the Morton order
// of point batches, the nearest-triangle search and the locations built on them.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ostrel/detail/locator_internal.h"
#include "ostrel/detail/radix_sort.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

using namespace detail;

const tri_face* tri_locator::locate(vector p) const {
    if (!isFinite(p) || nTri_ == 0) return nullptr;
    const Hit h = locateFrom(seedFor(p), p);
    return h.mesh >= 0 ? tri_ + h.mesh : nullptr;
}

void tri_locator::mortonOrder(int n, const vector* points, std::int32_t* order) const {
    // Half a level-0 cell per step (a finer order buys nothing), at most 10 bits per axis, so
    // that a code fits in 30 bits.
    const int bits = std::min(10, bits_ + 1);
    const Real top = Real((1 << bits) - 1);
    const Real inv = 2.0 / cell0_;
    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<std::uint32_t> key(count);
    std::vector<std::int32_t> index(count);
    for (int i = 0; i < n; ++i) {
        const Real q[3] = {points[i].getx(), points[i].gety(), points[i].getz()};
        std::uint64_t k = 0;
        for (int j = 0; j < 3; ++j) {
            Real f = (q[j] - lo_[j]) * inv;
            f = f >= 0 ? (f <= top ? f : top) : 0.0;  // NaN goes to 0 too; the cast truncates
            k |= spreadBits(static_cast<std::uint64_t>(f)) << j;
        }
        key[i] = static_cast<std::uint32_t>(k);
        index[i] = i;
    }
    radixSort(key, index, 3 * bits);
    std::copy(index.begin(), index.end(), order);
}

void tri_locator::locateAll(int n, const vector* points, const tri_face** result) const {
    if (n <= 0) return;
    if (nSnap_ == 0) {
        for (int i = 0; i < n; ++i) result[i] = locate(points[i]);
        return;
    }
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    mortonOrder(n, points, order.data());
    const Real near2 = 4.0 * cell0_ * cell0_;
    int previous = -1;
    // The triangle prepared last: the walk of the next point starts on it.
    Prepared cache;
    for (int k = 0; k < n; ++k) {
        // The points are read out of their order: fetch ahead to hide the memory latency.
        if (k + 8 < n) prefetch(&points[order[k + 8]]);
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

// Grid search in growing rings of cells around p, level by level. A walk toward p gives the
// first upper bound; a cell is opened only when its stored box lies within the bound, and the
// rings stop once a ring's cells (k - 1 cell edges away, their boxes overhanging by at most
// the level's overhang) cannot come nearer. Snapshot distances carry the same error band as
// the inside test: every triangle whose band reaches below the best upper bound is kept as a
// candidate and measured by the face itself at the end, so the result is exact, ties
// included. Where the rings would visit more cells than the level holds (a point far from the
// surface), the level's cells are scanned instead.
struct tri_locator::NearestSearch {
    const tri_locator& L;
    vector p;
    Vec3 pv;
    Real q[3];
    Real upper = kInfinity;
    // Candidates (lower bound, snapshot index): a few on the stack, the rest in a vector.
    std::pair<Real, int> first[32];
    int nFirst = 0;
    std::vector<std::pair<Real, int>> more;

    NearestSearch(const tri_locator& locator, const vector& point)
        : L(locator), p(point), pv(toVec3(point)), q{pv.x, pv.y, pv.z} {}
    void measure(int s);
    void visitCell(int cell);
    bool rings(int level);
    void scanLevel(int level);
    const tri_face* finish(Real* distance) const;
};

// Snapshot triangle s as a candidate: its lower bound kept when it can still beat the bound.
void tri_locator::NearestSearch::measure(int s) {
    Corners c;
    L.decode(s, c);
    // The triangle's box first: most triangles of an opened cell lie beyond the bound.
    Real blo[3], bhi[3];
    const Real x[3][3] = {{c.v[0].x, c.v[1].x, c.v[2].x},
                          {c.v[0].y, c.v[1].y, c.v[2].y},
                          {c.v[0].z, c.v[1].z, c.v[2].z}};
    for (int j = 0; j < 3; ++j) {
        blo[j] = std::min(x[j][0], std::min(x[j][1], x[j][2])) - 1.7321 * L.delta_;
        bhi[j] = std::max(x[j][0], std::max(x[j][1], x[j][2])) + 1.7321 * L.delta_;
    }
    if (boxDistance2(blo, bhi, q) > upper * upper * (1 + 1e-9)) return;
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

void tri_locator::NearestSearch::visitCell(int cell) {
    Real blo[3], bhi[3];
    L.cellBounds(cell, blo, bhi);
    if (boxDistance2(blo, bhi, q) > upper * upper) return;
    for (int s = L.cellStart_[cell]; s < L.cellStart_[cell + 1]; ++s) measure(s);
}

// The rings of cells of one level around p; false when they would probe more cells than the
// level holds (the caller then scans the level).
bool tri_locator::NearestSearch::rings(int level) {
    const int nLevelCells = L.levelStart_[level + 1] - L.levelStart_[level];
    const Real h = std::ldexp(L.cell0_, 2 * level);
    const Real inv = 1.0 / h;
    const Real over = L.levelOverhang_[level];
    std::int64_t c[3], size[3];
    for (int j = 0; j < 3; ++j) {
        size[j] = static_cast<std::int64_t>(std::floor((L.hi_[j] - L.lo_[j]) * inv)) + 1;
        const Real f = std::min(std::max((q[j] - L.lo_[j]) * inv, -1.0), Real(size[j]));
        c[j] = floorOf(f);
    }
    std::int64_t maxRing = 0;
    for (int j = 0; j < 3; ++j) maxRing = std::max(maxRing, std::max(c[j], size[j] - 1 - c[j]));
    const std::int64_t budget = 2 * std::int64_t(nLevelCells) + 27;
    std::int64_t probes = 0;
    // Opens cell (x, y, z) when its box grown by the overhang lies within the bound.
    auto probe = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        const std::int64_t at[3] = {x, y, z};
        Real d2 = 0;
        for (int j = 0; j < 3; ++j) {
            const Real a = L.lo_[j] + h * Real(at[j]) - over;
            const Real b = L.lo_[j] + h * Real(at[j] + 1) + over;
            const Real g = q[j] < a ? a - q[j] : q[j] > b ? q[j] - b : 0.0;
            d2 += g * g;
        }
        if (d2 > upper * upper * (1 + 1e-9)) return;
        const int cell = L.findCell(L.cellKey(level, x, y, z));
        if (cell >= 0) visitCell(cell);
    };
    for (std::int64_t k = 0; k <= maxRing; ++k) {
        if (Real(k - 1) * h - over > upper) break;
        // Cells of ring k inside the grid: the clipped cube of radius k minus that of k - 1.
        std::int64_t lo[3], hi[3], inner = 1, outer = 1;
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::max<std::int64_t>(c[j] - k, 0);
            hi[j] = std::min<std::int64_t>(c[j] + k, size[j] - 1);
            outer *= std::max<std::int64_t>(hi[j] - lo[j] + 1, 0);
            const std::int64_t ilo = std::max<std::int64_t>(c[j] - k + 1, 0);
            const std::int64_t ihi = std::min<std::int64_t>(c[j] + k - 1, size[j] - 1);
            inner *= k > 0 ? std::max<std::int64_t>(ihi - ilo + 1, 0) : 0;
        }
        probes += outer - inner;
        if (probes > budget) return false;
        for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
            for (std::int64_t y = lo[1]; y <= hi[1]; ++y) {
                const bool rim = x == c[0] - k || x == c[0] + k || y == c[1] - k || y == c[1] + k;
                if (rim) {
                    for (std::int64_t z = lo[2]; z <= hi[2]; ++z) probe(x, y, z);
                    continue;
                }
                // Inside the rim only the two caps of the column belong to the ring.
                if (c[2] - k >= lo[2]) probe(x, y, c[2] - k);
                if (c[2] + k <= hi[2] && k > 0) probe(x, y, c[2] + k);
            }
    }
    return true;
}

// Every cell of the level: the cell of smallest bound first, for a finite upper bound, then
// all within it.
void tri_locator::NearestSearch::scanLevel(int level) {
    const int firstCell = L.levelStart_[level], lastCell = L.levelStart_[level + 1];
    int best = -1;
    Real bestBound = kInfinity;
    for (int cell = firstCell; cell < lastCell; ++cell) {
        Real blo[3], bhi[3];
        L.cellBounds(cell, blo, bhi);
        const Real lb2 = boxDistance2(blo, bhi, q);
        if (best < 0 || lb2 < bestBound) {
            best = cell;
            bestBound = lb2;
        }
    }
    visitCell(best);
    for (int cell = firstCell; cell < lastCell; ++cell)
        if (cell != best) visitCell(cell);
}

// The candidates that can still be nearest, measured by the faces themselves, and the
// triangles outside the snapshot.
const tri_face* tri_locator::NearestSearch::finish(Real* distance) const {
    if (distance == nullptr && L.nOdd_ == 0 && more.empty()) {
        // A single candidate within the bound is the nearest, whatever its exact distance.
        int survivor = -1;
        bool single = true;
        for (int k = 0; k < nFirst; ++k) {
            if (!(first[k].first <= upper)) continue;
            if (survivor < 0)
                survivor = first[k].second;
            else if (first[k].second != survivor)
                single = false;
        }
        if (single && survivor >= 0) return L.tri_ + L.meshIndex_[survivor];
    }
    int bestIndex = -1;
    Real bestDistance = kInfinity;
    auto consider = [&](int t) {
        const Real dist = L.tri_[t].distanceEdge(p);
        if (!(dist >= 0) || dist == kInfinity) return;
        if (bestIndex < 0 || dist < bestDistance || (dist == bestDistance && t < bestIndex)) {
            bestIndex = t;
            bestDistance = dist;
        }
    };
    for (int k = 0; k < nFirst; ++k)
        if (first[k].first <= upper) consider(L.meshIndex_[first[k].second]);
    for (const auto& cand : more)
        if (cand.first <= upper) consider(L.meshIndex_[cand.second]);
    for (int k = 0; k < L.nOdd_; ++k) consider(L.odd_[k]);
    if (bestIndex < 0) return nullptr;
    if (distance != nullptr) *distance = bestDistance;
    return L.tri_ + bestIndex;
}

const tri_face* tri_locator::locateNearest(vector p, Real* distance) const {
    if (distance != nullptr) *distance = kInfinity;
    if (!isFinite(p) || nTri_ == 0) return nullptr;
    NearestSearch search(*this, p);
    const int seed = seedFor(p);
    if (seed >= 0) {
        Prepared cache;
        int last = -1;
        const Hit h = walk(seed, p, cache, &last);
        search.measure(h.snap >= 0 ? h.snap : last);
    }
    for (int level = 0; level < nLevel_; ++level) {
        if (levelStart_[level] == levelStart_[level + 1]) continue;
        if (!search.rings(level)) search.scanLevel(level);
    }
    return search.finish(distance);
}

// ---- locations ------------------------------------------------------------------------------

// Locations by exact scans over the mesh's triangles (the nearest by distanceEdge, ties to the
// lower index), the answers the grid searches must give.
tri_location tri_locator::nearest(vector p, Real maxDistance) const {
    Real d = kInfinity;
    const tri_face* t = locateNearest(p, &d);
    if (t == nullptr || !(d <= maxDistance)) return tri_location();
    return locationOnTriangle(*mesh_, static_cast<int>(t - tri_), p);
}

void tri_locator::nearestAll(int n, const vector* points, tri_location* result,
                             Real maxDistance) const {
    for (int i = 0; i < n; ++i) result[i] = nearest(points[i], maxDistance);
}

tri_location tri_locator::locateOnSurface(vector p, Real tolerance) const {
    const tri_face* t = locate(p);
    if (t != nullptr) return locationOnTriangle(*mesh_, static_cast<int>(t - tri_), p);
    if (!(tolerance > TOL_CHECKISINSIDE)) return tri_location();
    const tri_location loc = nearest(p);
    if (!loc.found()) return loc;
    const vector a = loc.tri->getNode(0)->getVector();
    const vector b = loc.tri->getNode(1)->getVector();
    const vector c = loc.tri->getNode(2)->getVector();
    const Real longest = std::max((b - a).norm(), std::max((c - b).norm(), (a - c).norm()));
    return loc.distance <= tolerance * longest ? loc : tri_location();
}

void tri_locator::locateOnSurfaceAll(int n, const vector* points, tri_location* result,
                                     Real tolerance) const {
    for (int i = 0; i < n; ++i) result[i] = locateOnSurface(points[i], tolerance);
}

}  // namespace Ostrel
