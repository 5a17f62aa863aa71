// The locator's nearest-triangle search: the hierarchy of cell boxes (or the grid's cells near
// the point) opened nearest first and pruned by the best distance so far, and the exact choice
// among the candidates left.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/locator/queries.h"

namespace Ostrel {
namespace locator {

namespace {

// What the snapshot knows of one triangle and a point: the distance, and the error band of it
// that covers the quantization (sqrt(3) * delta) and a generous rounding allowance scaled by
// the triangle's conditioning (longest edge squared over twice the area), so that the exact
// distance lies within `band` of the snapshot's. The band is not to be trusted for a sliver,
// nor, as for the inside decision, for sides outside the range where the height's sixth powers
// stay normal numbers or a point beyond SAFE_MAGNITUDE_HIGH of the corner (whose squared
// distance overflows): `exact` says the exact geometry measures it.
struct Geometry {
    Real dist, band;
    bool exact;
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
    const bool sliver = !(ln > kSliver * longest2);
    const Vec3 pa = p - v[0];
    const Real reach =
        1.7321 * std::max(std::fabs(pa.x), std::max(std::fabs(pa.y), std::fabs(pa.z)));
    g.exact = sliver || !(reach <= detail::SAFE_MAGNITUDE_HIGH) ||
              !(longest2 >= detail::SAFE_SQUARE_LOW && longest2 <= detail::SAFE_SQUARE_HIGH);
    g.band = 1.7321 * delta * (1.0 + 2.0 * TOL_CHECKISINSIDE) +
             kRounding * (reach + longest) * (1.0 + (sliver ? 0.0 : longest2 / ln));
    bool over = nn > 0;
    for (int i = 0; i < 3 && over; ++i)
        if (dot(p - v[i], cross(n, e[i])) < 0) over = false;
    // Over the interior the nearest point is the projection.
    g.dist = over ? std::fabs(dot(pa, n)) / ln : std::sqrt(sideDistance2(p, v[0], v[1], v[2]));
}

// (squared box distance, index) pairs, sorted ascending by distance; at most eight.
struct Near {
    Real d2;
    int index;
};
inline void sortNear(Near* a, int n) {
    for (int i = 1; i < n; ++i)
        for (int k = i; k > 0 && a[k].d2 < a[k - 1].d2; --k) std::swap(a[k], a[k - 1]);
}

// At most this many cells are probed in the grid in place of the hierarchy's descent.
const int kGridProbes = 32;

// Exact nearest-triangle search over the hierarchy of cell boxes, depth first and nearest
// first: a node or cell is opened only when its box lies within the best upper bound found so
// far (the first leaves reached give one at once, a caller's previous answer one before any
// box). Snapshot distances carry the same error band as the inside test: every triangle whose
// band reaches below the upper bound is kept as a candidate and measured exactly at the end,
// so the result is exact, ties included.
class NearestSearch {
public:
    NearestSearch(const State& state, const vector& point, Real bound)
        : st_(state), p_(point), pv_(toVec3(point)), q_{pv_.x, pv_.y, pv_.z}, upper_(bound) {}
    // Snapshot triangle s as a candidate: its lower bound kept when it can still beat the bound.
    void measure(int s);
    // The hierarchy descended from its root.
    void descend();
    // The cells near the point searched in the grid; false (nothing measured) when too many.
    bool searchGrid();
    // The answer among the candidates and the odd triangles.
    Hit finish(bool exactDistance, Real& distance) const;

private:
    // True when a box at squared distance d2 can hold a triangle within the bound.
    bool within(Real d2) const { return !(d2 > upper_ * upper_ * (1 + 1e-9)); }
    void visitCells(int node);

    // Candidates (lower bound, snapshot index): a few on the stack (left uninitialized until
    // used), the rest in a vector.
    struct Candidate {
        Real first;
        int second;
    };
    const State& st_;
    vector p_;
    Vec3 pv_;
    Real q_[3];
    Real upper_;  // the nearest triangle's distance is at most this
    Candidate first_[32];
    int nFirst_ = 0;
    std::vector<Candidate> more_;
};

void NearestSearch::measure(int s) {
    const Snapshot& snap = st_.snap;
    // The triangle's box first: most triangles of an opened cell lie beyond the bound.
    Real blo[3], bhi[3];
    snap.stepBox(s, blo, bhi);
    Real d2 = 0;
    for (int j = 0; j < 3; ++j) {
        const Real grow = 1.7321 * snap.delta;
        const Real g = gapTo(blo[j] - grow, bhi[j] + grow, q_[j]);
        d2 += g * g;
    }
    if (!within(d2)) return;
    Corners c;
    snap.decode(s, c);
    Geometry g;
    examine(c.v, pv_, snap.delta, g);
    Real lower, up;
    if (g.exact) {
        lower = up = st_.source.distance(snap.tri[s], p_);
        if (!(lower >= 0)) return;
    } else {
        lower = g.dist - g.band;
        up = g.dist + g.band;
    }
    if (lower > upper_) return;
    if (nFirst_ < 32)
        first_[nFirst_++] = {lower, s};
    else
        more_.push_back({lower, s});
    upper_ = std::min(upper_, up);
}

// The cells under node `node` of tier 1, nearest first.
void NearestSearch::visitCells(int node) {
    const Tree& tree = st_.tree;
    const Grid& grid = st_.grid;
    Near order[8];
    int n = 0;
    Real plo[3], step[3];
    tree.cellFrame(node, plo, step);
    for (int cell = 8 * node; cell < std::min(8 * node + 8, grid.nCell()); ++cell) {
        Real blo[3], bhi[3];
        tree.cellBoundsIn(cell, plo, step, blo, bhi);
        const Real d2 = boxDistance2(blo, bhi, q_);
        if (within(d2)) order[n++] = {d2, cell};
    }
    sortNear(order, n);
    for (int k = 0; k < n; ++k) {
        if (!within(order[k].d2)) break;
        const int cell = order[k].index;
        for (int s = grid.start[cell]; s < grid.start[cell + 1]; ++s) measure(s);
    }
}

void NearestSearch::descend() {
    const Tree& tree = st_.tree;
    if (tree.nTier == 0) return;
    // Each node opened pushes at most eight children: depth times seven plus one entries.
    struct Entry {
        Real d2;
        int tier, node;
    };
    Entry stack[7 * 16 + 1];
    int top = 0;
    Real blo[3], bhi[3];
    tree.boxOf(tree.nTier, 0, blo, bhi);
    stack[top++] = {boxDistance2(blo, bhi, q_), tree.nTier, 0};
    while (top > 0) {
        const Entry e = stack[--top];
        if (!within(e.d2)) continue;
        if (e.tier == 1) {
            visitCells(e.node);
            continue;
        }
        const int childTier = e.tier - 1;
        const int nChild = tree.tierStart[e.tier] - tree.tierStart[childTier];
        Near order[8];
        int n = 0;
        for (int c = 8 * e.node; c < std::min(8 * e.node + 8, nChild); ++c) {
            tree.boxOf(childTier, c, blo, bhi);
            const Real d2 = boxDistance2(blo, bhi, q_);
            if (within(d2)) order[n++] = {d2, c};
        }
        sortNear(order, n);
        // Farthest pushed first: the nearest is opened next.
        for (int k = n - 1; k >= 0; --k) stack[top++] = {order[k].d2, childTier, order[k].index};
    }
}

// The cells that can hold a triangle within the bound, found in the grid in place of the
// hierarchy when they are few (a point near the surface, a bound from a near answer): a
// triangle's box lies within its cell grown by its level's overhang, so at each level only the
// cells within the bound and the overhang of q can hold one. The candidates are those the
// descent would keep, so the answer is the same. False, with nothing measured, when more than
// kGridProbes cells would be probed.
bool NearestSearch::searchGrid() {
    const Grid& grid = st_.grid;
    const Frame& f = grid.frame;
    if (!(upper_ < kInfinity) || st_.snap.nSnap == 0) return false;
    struct Range {
        std::int64_t from[3], to[3];
    };
    Range range[kMaxLevels];
    const Real top = Real((std::int64_t(1) << f.bits) - 1);
    std::int64_t probes = 0;
    for (int level = 0; level < grid.nLevel; ++level) {
        Range& r = range[level];
        r.from[0] = 1, r.to[0] = 0;  // empty
        if (grid.levelCells[level] == 0) continue;
        const Real inv = 1.0 / f.levelSize[level];
        const Real reach = (upper_ * (1 + 1e-9) + grid.levelOverhang[level]) * inv + 1e-6;
        std::int64_t count = 1;
        for (int j = 0; j < 3 && count > 0; ++j) {
            const Real x = (q_[j] - f.lo[j]) * inv;
            const Real a = std::max(x - reach, Real(0)), b = std::min(x + reach, top);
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
    for (int level = 0; level < grid.nLevel; ++level) {
        const Range& r = range[level];
        for (std::int64_t x = r.from[0]; x <= r.to[0]; ++x)
            for (std::int64_t y = r.from[1]; y <= r.to[1]; ++y)
                for (std::int64_t z = r.from[2]; z <= r.to[2]; ++z) {
                    const int cell = grid.findCell(f.cellKey(level, x, y, z));
                    if (cell < 0) continue;
                    Real blo[3], bhi[3];
                    st_.tree.cellBounds(cell, blo, bhi);
                    if (!within(boxDistance2(blo, bhi, q_))) continue;
                    for (int s = grid.start[cell]; s < grid.start[cell + 1]; ++s) measure(s);
                }
    }
    return true;
}

// The candidates that can still be nearest, measured exactly, and the triangles outside the
// snapshot; `distance` gets the exact distance of the answer when it was measured (NaN
// otherwise). Unless the exact distance is asked for, a single candidate within the bound is
// the nearest, whatever its exact distance. Candidates go by ascending index, so that one whose
// lower bound reaches no lower than the best distance so far cannot win, and none can once a
// distance of 0 is found (a point on a corner or side shared by several).
Hit NearestSearch::finish(bool exactDistance, Real& distance) const {
    const Snapshot& snap = st_.snap;
    distance = std::numeric_limits<Real>::quiet_NaN();
    if (!exactDistance && snap.odd.empty() && more_.empty()) {
        int survivor = -1;
        bool single = true;
        for (int k = 0; k < nFirst_; ++k) {
            if (!(first_[k].first <= upper_)) continue;
            if (survivor < 0)
                survivor = first_[k].second;
            else if (first_[k].second != survivor)
                single = false;
        }
        if (single && survivor >= 0) return {snap.tri[survivor], survivor};
    }
    struct Entry {
        int t, s;
        Real lower;
    };
    // On the stack unless there are many (a search with the odd triangles, a wide bound).
    Entry local[64];
    std::vector<Entry> spill;
    Entry* list = local;
    const std::size_t most = static_cast<std::size_t>(nFirst_) + more_.size() + snap.odd.size();
    if (most > 64) {
        spill.resize(most);
        list = spill.data();
    }
    std::size_t m = 0;
    for (int k = 0; k < nFirst_; ++k)
        if (first_[k].first <= upper_)
            list[m++] = {snap.tri[first_[k].second], first_[k].second, first_[k].first};
    for (const auto& cand : more_)
        if (cand.first <= upper_) list[m++] = {snap.tri[cand.second], cand.second, cand.first};
    for (const std::int32_t t : snap.odd) list[m++] = {t, -1, -kInfinity};
    std::sort(list, list + m, [](const Entry& a, const Entry& b) { return a.t < b.t; });
    Hit best = {-1, -1};
    Real bestDistance = kInfinity;
    for (std::size_t k = 0; k < m; ++k) {
        const Entry& e = list[k];
        if (best.tri >= 0 && (bestDistance == 0 || e.lower >= bestDistance)) {
            if (bestDistance == 0) break;
            continue;
        }
        const Real dist = st_.source.distance(e.t, p_);
        if (!(dist >= 0) || dist == kInfinity) continue;
        if (best.tri < 0 || dist < bestDistance) {
            best = {e.t, e.s};
            bestDistance = dist;
        }
    }
    if (best.tri >= 0) distance = bestDistance;
    return best;
}

}  // namespace

Hit nearestHit(const State& st, int seed, const vector& p, Real maxDistance, bool exactDistance,
               Real& distance) {
    distance = std::numeric_limits<Real>::quiet_NaN();
    if (!detail::isFinite(p) || st.source.nTri() == 0 || !(maxDistance >= 0)) return {-1, -1};
    NearestSearch search(st, p, maxDistance);
    if (seed < 0) seed = seedFor(st, p);
    if (seed >= 0) {
        Prepared cache;
        int last = -1;
        const Hit h = walk(st, seed, p, cache, &last);
        search.measure(h.snap >= 0 ? h.snap : last);
    }
    if (!search.searchGrid()) search.descend();
    return search.finish(exactDistance, distance);
}

}  // namespace locator
}  // namespace Ostrel
