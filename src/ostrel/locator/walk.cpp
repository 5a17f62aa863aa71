// The locator's inside decision on the snapshot, the walk across edges it guides, and the exact
// search of the grid cells behind the walk.
#include <algorithm>
#include <cmath>

#include "ostrel/detail/cycle.h"
#include "ostrel/locator/queries.h"

namespace Ostrel {
namespace locator {

namespace {

// The inside decision of the snapshot, in two halves: what one triangle alone gives (prepare,
// once per triangle), and the test of a point against it (decide). decide answers 1 when the
// exact isInside certainly accepts p, 0 when it certainly rejects it, -1 when only the exact
// geometry can tell (p within the band of the threshold, or a sliver). The band covers the
// quantization (sqrt(3) * delta for the distance, the tolerance's share of it for the
// threshold) and a generous rounding allowance scaled by the triangle's conditioning, bounded
// by the sliver limit. s[i] < 0 when p's projection lies beyond edge i; s[i]^2 / l2[i] / |n|^2
// is its squared distance from the edge's line.
void prepare(const Vec3& a, const Vec3& b, const Vec3& c, Prepared& t) {
    // Written out without arrays of points, which the compiler would keep in memory.
    t.a = a;
    t.b = b;
    t.c = c;
    const Vec3 e0 = b - a, e1 = c - b, e2 = a - c;
    t.l2[0] = norm2(e0);
    t.l2[1] = norm2(e1);
    t.l2[2] = norm2(e2);
    const Real longest2 = std::max(t.l2[0], std::max(t.l2[1], t.l2[2]));
    t.n = cross(e0, c - a);
    t.nn = norm2(t.n);
    t.m0 = cross(t.n, e0);
    t.m1 = cross(t.n, e1);
    t.m2 = cross(t.n, e2);
    // Sides outside the range where the height's sixth powers stay normal numbers are decided
    // by the exact geometry, as slivers are.
    t.sliver = !(t.nn > kSliver * kSliver * longest2 * longest2) ||
               !(longest2 >= detail::SAFE_SQUARE_LOW && longest2 <= detail::SAFE_SQUARE_HIGH);
    t.longest = std::sqrt(longest2);
    // The sum of the components' magnitudes bounds the longest edge from above.
    t.l1 = 0;
    for (const Vec3* e : {&e0, &e1, &e2})
        t.l1 = std::max(t.l1, std::fabs(e->x) + std::fabs(e->y) + std::fabs(e->z));
}

int decide(const Prepared& t, const Vec3& p, Real delta, Real* s) {
    const Vec3 pa = p - t.a;
    if (t.nn > 0) {
        s[0] = dot(pa, t.m0);
        s[1] = dot(p - t.b, t.m1);
        s[2] = dot(p - t.c, t.m2);
    } else {
        s[0] = s[1] = s[2] = 0;
    }
    if (t.sliver) return -1;
    int worst = -1;
    for (int i = 0; i < 3; ++i)
        if (s[i] < 0 && t.l2[i] > 0 &&
            (worst < 0 || s[i] * s[i] * t.l2[worst] > s[worst] * s[worst] * t.l2[i]))
            worst = i;
    const Real reach =
        1.7321 * std::max(std::fabs(pa.x), std::max(std::fabs(pa.y), std::fabs(pa.z)));
    if (!(reach <= detail::SAFE_MAGNITUDE_HIGH)) return -1;  // the height's square may overflow
    const Real quant = 1.7321 * delta * (1.0 + 2.0 * TOL_CHECKISINSIDE);
    if (worst >= 0) {
        // Beyond an edge line by more than the threshold and twice the band: out.
        const Real bandUp = quant + kRounding * (reach + t.l1) * (1.0 + 1.0 / kSliver);
        const Real u = TOL_CHECKISINSIDE * t.l1 + 2.0 * bandUp;
        if (s[worst] * s[worst] > u * u * t.nn * t.l2[worst]) return 0;
    }
    const Real thr = TOL_CHECKISINSIDE * t.longest;
    const Real band = quant + kRounding * (reach + t.longest) * (1.0 + 1.0 / kSliver);
    const Real above = thr + band;
    const Real below = thr - band;
    if (worst < 0) {
        // Over the interior the nearest point is the projection: compare h^2 / nn without
        // dividing.
        const Real h = dot(pa, t.n);
        const Real h2 = h * h;
        if (!(h2 <= above * above * t.nn)) return h2 > above * above * t.nn ? 0 : -1;
        return below > 0 && h2 <= below * below * t.nn ? 1 : -1;
    }
    const Real d2 = sideDistance2(p, t.a, t.b, t.c);
    if (!(d2 <= above * above)) return d2 > above * above ? 0 : -1;
    return below > 0 && d2 <= below * below ? 1 : -1;
}

void prepareTriangle(const Snapshot& snap, int s, Prepared& t) {
    Corners c;
    snap.decode(s, c);
    prepare(c.v[0], c.v[1], c.v[2], t);
    t.s = s;
}

// The decision agrees with the exact isInside: only a point within the band of the threshold,
// or a sliver, is handed to the exact geometry. `next` is the neighbour across the edge whose
// line p's projection lies farthest beyond, among edges with a neighbour (-1: the walk cannot
// go on).
bool insidePrepared(const Source& source, const Snapshot& snap, const Prepared& t, const vector& pv,
                    int& next) {
    const int s = t.s;
    const std::int32_t* link = snap.link.data();
    Real sv[3];
    const int decision = decide(t, toVec3(pv), snap.delta, sv);
    next = -1;
    if (decision == 1) return true;
    if (decision < 0 && source.contains(snap.tri[s], pv)) return true;
    int worst = -1;
    for (int i = 0; i < 3; ++i) {
        if (!(sv[i] < 0) || !(t.l2[i] > 0) || link[6 * s + 3 + i] < 0) continue;
        if (worst < 0 || sv[i] * sv[i] * t.l2[worst] > sv[worst] * sv[worst] * t.l2[i]) worst = i;
    }
    if (worst >= 0) next = link[6 * s + 3 + worst];
    return false;
}

// False when q lies beyond the box of snapshot triangle s grown by the reach of a triangle whose
// edges are as long as the box's extents together (which no edge exceeds), as the cell boxes
// are grown: far cheaper than preparing the triangle.
bool mayContain(const Snapshot& snap, int s, const Real* q) {
    Real blo[3], bhi[3];
    snap.stepBox(s, blo, bhi);
    const Real sum = (bhi[0] - blo[0]) + (bhi[1] - blo[1]) + (bhi[2] - blo[2]);
    const Real grow = snap.containReach(sum) + 1e-9 * sum;
    for (int j = 0; j < 3; ++j)
        if (q[j] < blo[j] - grow || q[j] > bhi[j] + grow) return false;
    return true;
}

}  // namespace

// Each step crosses the edge whose line p's projection onto the triangle's plane lies farthest
// beyond. A cycle (Brent's method: the state is the current triangle), a boundary in the way, a
// point over the triangle but off the surface, or too many steps end the walk without a result.
Hit walk(const State& st, const WalkIndex& w, int s, const vector& p, Prepared& cache, int* last) {
    detail::BrentCycle<int> cycle(s);
    for (int step = 0; step < kMaxWalk; ++step) {
        if (cache.s != s) prepareTriangle(w.snap, s, cache);
        int next;
        if (insidePrepared(st.source, w.snap, cache, p, next)) return {w.snap.tri[s], s};
        if (next < 0 || cycle.seen(next)) break;
        s = next;
    }
    if (last != nullptr) *last = s;
    return {-1, -1};
}

// The nearest tree tells at once whether any triangle contains p: most points the walk leaves
// lie off the surface, and the tree's search of them ends near its root. When one does, the
// grid decides which, as it always did: every triangle that can contain p has p within its box
// grown by its tolerance, so it lies in a cell of its level whose stored box holds p; such a
// cell is p's own or a neighbour (the box overhangs its cell by at most the level's overhang,
// below one cell edge). Those triangles are asked, then the triangles outside the snapshot.
Hit exactLocate(const State& st, const WalkIndex& w, const vector& p) {
    if (containingHit(st, -1, p).tri < 0) return {-1, -1};
    const Snapshot& snap = w.snap;
    const Grid& grid = w.grid;
    const Frame& f = st.frame;
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    bool near = snap.nSnap > 0;
    for (int j = 0; j < 3 && near; ++j) {
        const Real margin = f.levelSize[grid.nLevel - 1] + snap.delta;
        near = q[j] >= f.lo[j] - margin && q[j] <= f.hi[j] + margin;
    }
    const std::int64_t top = std::int64_t(1) << f.bits;
    Prepared t;
    for (int level = 0; near && level < grid.nLevel; ++level) {
        if (grid.levelCells[level] == 0) continue;
        const Real inv = 1.0 / f.levelSize[level];
        const Real over = grid.levelOverhang[level] * inv + 1e-6;
        std::int64_t c[3], from[3], to[3];
        for (int j = 0; j < 3; ++j) {
            const Real x = (q[j] - f.lo[j]) * inv;
            c[j] = floorOf(x);
            const Real fl = Real(c[j]);
            from[j] = std::max<std::int64_t>(c[j] - (x - fl <= over ? 1 : 0), 0);
            to[j] = std::min<std::int64_t>(c[j] + (fl + 1 - x <= over ? 1 : 0), top - 1);
        }
        for (std::int64_t x = from[0]; x <= to[0]; ++x)
            for (std::int64_t y = from[1]; y <= to[1]; ++y)
                for (std::int64_t z = from[2]; z <= to[2]; ++z) {
                    const int cell = grid.findCell(f.cellKey(level, x, y, z));
                    if (cell < 0) continue;
                    Real blo[3], bhi[3];
                    w.tree.cellBounds(cell, blo, bhi);
                    if (boxDistance2(blo, bhi, q) > 0) continue;
                    for (int s = grid.start[cell]; s < grid.start[cell + 1]; ++s) {
                        if (!mayContain(snap, s, q)) continue;
                        int next;
                        prepareTriangle(snap, s, t);
                        if (insidePrepared(st.source, snap, t, p, next)) return {snap.tri[s], s};
                    }
                }
    }
    for (const std::int32_t k : snap.odd)
        if (st.source.contains(k, p)) return {k, -1};
    return {-1, -1};
}

namespace {

// The key of p's level-0 cell; false when the grid of `w` is empty or p lies off it.
bool seedKey(const State& st, const WalkIndex& w, const vector& p, std::uint64_t& key) {
    const Frame& f = st.frame;
    if (w.snap.nSnap == 0 || w.grid.levelCells[0] == 0) return false;
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    const Real inv = 1.0 / f.cell0;
    const Real top = Real(std::int64_t(1) << f.bits);
    std::int64_t c[3];
    for (int j = 0; j < 3; ++j) {
        const Real x = (q[j] - f.lo[j]) * inv;
        if (!(x >= 0 && x < top)) return false;
        c[j] = static_cast<std::int64_t>(x);
    }
    key = f.cellKey(0, c[0], c[1], c[2]);
    return true;
}

}  // namespace

int seedFor(const State& st, const WalkIndex& w, const vector& p) {
    std::uint64_t key;
    if (!seedKey(st, w, p, key)) return -1;
    const int cell = w.grid.findCell(key);
    return cell < 0 ? -1 : w.grid.start[cell];
}

void SeedLookup::start(const State& st, const WalkIndex& w, const vector& p) {
    seed_ = -1;
    stage_ = DONE;
    looked_ = true;
    if (!seedKey(st, w, p, key_) || w.grid.hash.empty()) return;
    at_ = static_cast<std::uint32_t>(mixKey(key_)) & w.grid.hashMask;
    prefetch(&w.grid.hash[at_]);
    stage_ = SLOT;
}

void SeedLookup::step(const WalkIndex& w) {
    const Grid& grid = w.grid;
    switch (stage_) {
    case SLOT: {
        const std::uint32_t slot = grid.hash[at_];
        if (slot == 0) {
            stage_ = DONE;
            return;
        }
        prefetch(&grid.key[slot - 1]);
        prefetch(&grid.start[slot - 1]);
        stage_ = CELL;
        return;
    }
    case CELL: {
        // The first slot probed holds the cell but for a collision, which findCell resolves.
        const std::uint32_t slot = grid.hash[at_];
        const int cell =
            grid.key[slot - 1] == key_ ? static_cast<int>(slot - 1) : grid.findCell(key_);
        if (cell < 0) {
            stage_ = DONE;
            return;
        }
        seed_ = grid.start[cell];
        last_ = std::min(grid.start[cell + 1], seed_ + kCellFetch);
        const std::int32_t* link = w.snap.link.data();
        for (int s = seed_; s < last_; s += 2) prefetch(link + 6 * static_cast<std::size_t>(s));
        prefetch(link + 6 * static_cast<std::size_t>(last_) - 1);
        stage_ = CORNERS;
        return;
    }
    case CORNERS: {
        // The walk starts on the cell's first triangle and mostly ends on one of the cell.
        const std::int32_t* link = w.snap.link.data();
        for (int s = seed_; s < last_; ++s)
            for (int i = 0; i < 3; ++i)
                prefetch(&w.snap.qxyz[3 * static_cast<std::size_t>(
                                              link[6 * static_cast<std::size_t>(s) + i])]);
        stage_ = DONE;
        return;
    }
    default: return;
    }
}

Hit locateHit(const State& st, const vector& p) {
    if (!detail::isFinite(p) || st.source.nTri() == 0) return {-1, -1};
    const WalkIndex& w = st.walkIndex();
    const int seed = seedFor(st, w, p);
    if (seed >= 0) {
        Prepared cache;
        const Hit h = walk(st, w, seed, p, cache, nullptr);
        if (h.tri >= 0) return h;
    }
    return exactLocate(st, w, p);
}

}  // namespace locator
}  // namespace Ostrel
