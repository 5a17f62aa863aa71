// The locator's inside decision on the snapshot, the walk across edges it guides, and the exact
// search of the grid cells behind the walk.
#include <algorithm>
#include <cmath>

#include "ostrel/detail/cycle.h"
#include "ostrel/detail/locator_internal.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"

namespace Ostrel {

using namespace detail;

namespace {

// The inside decision of the snapshot, in two halves: what one triangle alone gives (prepare,
// once per triangle), and the test of a point against it (decide). decide answers 1 when the
// face's isInside certainly accepts p, 0 when it certainly rejects it, -1 when only the face
// can tell (p within the band of the threshold, or a sliver). The band covers the quantization
// (sqrt(3) * delta for the distance, the tolerance's share of it for the threshold) and a
// generous rounding allowance scaled by the triangle's conditioning, bounded by the sliver
// limit. s[i] < 0 when p's projection lies beyond edge i; s[i]^2 / l2[i] / |n|^2 is its squared
// distance from the edge's line. (Templates, so that they take the class's private record
// without naming it.)
template <class Prepared>
inline void prepare(const Vec3& a, const Vec3& b, const Vec3& c, Prepared& t) {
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
    t.sliver = !(t.nn > kSliver * kSliver * longest2 * longest2);
    t.longest = std::sqrt(longest2);
    // The sum of the components' magnitudes bounds the longest edge from above.
    t.l1 = 0;
    for (const Vec3* e : {&e0, &e1, &e2})
        t.l1 = std::max(t.l1, std::fabs(e->x) + std::fabs(e->y) + std::fabs(e->z));
}

template <class Prepared>
inline int decide(const Prepared& t, const Vec3& p, Real delta, Real* s) {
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

}  // namespace

void tri_locator::prepareTriangle(int s, Prepared& t) const {
    Corners c;
    decode(s, c);
    prepare(c.v[0], c.v[1], c.v[2], t);
    t.s = s;
}

// The decision agrees with tri_face::isInside: only a point within the band of the threshold,
// or a sliver, is handed to the face. `next` is the neighbour across the edge whose line p's
// projection lies farthest beyond, among edges with a neighbour.
bool tri_locator::insidePrepared(const Prepared& t, const vector& pv, int& next) const {
    const int s = t.s;
    Real sv[3];
    const int decision = decide(t, toVec3(pv), delta_, sv);
    next = -1;
    if (decision == 1) return true;
    if (decision < 0 && tri_[meshIndex_[s]].isInside(pv)) return true;
    int worst = -1;
    for (int i = 0; i < 3; ++i) {
        if (!(sv[i] < 0) || !(t.l2[i] > 0) || link_[6 * s + 3 + i] < 0) continue;
        if (worst < 0 || sv[i] * sv[i] * t.l2[worst] > sv[worst] * sv[worst] * t.l2[i]) worst = i;
    }
    if (worst >= 0) next = link_[6 * s + 3 + worst];
    return false;
}

// Each step crosses the edge whose line p's projection onto the triangle's plane lies farthest
// beyond. A cycle (Brent's method: the state is the current triangle), a boundary in the way, a
// point over the triangle but off the surface, or too many steps end the walk without a result.
tri_locator::Hit tri_locator::walk(int s, const vector& p, Prepared& cache, int* last) const {
    BrentCycle<int> cycle(s);
    for (int step = 0; step < kMaxWalk; ++step) {
        if (cache.s != s) prepareTriangle(s, cache);
        int next;
        if (insidePrepared(cache, p, next)) return {meshIndex_[s], s};
        if (next < 0 || cycle.seen(next)) break;
        s = next;
    }
    if (last != nullptr) *last = s;
    return {-1, -1};
}

// False when q lies beyond the box of snapshot triangle s grown by the reach of a triangle whose
// edges are as long as the box's extents together (which no edge exceeds), as the cell boxes
// are grown: far cheaper than preparing the triangle.
bool tri_locator::mayContain(int s, const Real* q) const {
    Real blo[3], bhi[3];
    stepBox(s, blo, bhi);
    const Real sum = (bhi[0] - blo[0]) + (bhi[1] - blo[1]) + (bhi[2] - blo[2]);
    const Real grow = containReach(sum) + 1e-9 * sum;
    for (int j = 0; j < 3; ++j)
        if (q[j] < blo[j] - grow || q[j] > bhi[j] + grow) return false;
    return true;
}

// Every triangle that can contain p has p within its box grown by its tolerance, so it lies in
// a cell of its level whose stored box holds p; such a cell is p's own or a neighbour (the box
// overhangs its cell by at most the level's overhang, below one cell edge). Those triangles are
// asked, then the triangles outside the snapshot.
tri_locator::Hit tri_locator::exactLocate(const vector& p) const {
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    bool near = nSnap_ > 0;
    for (int j = 0; j < 3 && near; ++j) {
        const Real margin = levelSize_[nLevel_ - 1] + delta_;
        near = q[j] >= lo_[j] - margin && q[j] <= hi_[j] + margin;
    }
    const std::int64_t top = std::int64_t(1) << bits_;
    Prepared t;
    for (int level = 0; near && level < nLevel_; ++level) {
        if (levelCells_[level] == 0) continue;
        const Real inv = 1.0 / levelSize_[level];
        const Real over = levelOverhang_[level] * inv + 1e-6;
        std::int64_t c[3], from[3], to[3];
        for (int j = 0; j < 3; ++j) {
            const Real f = (q[j] - lo_[j]) * inv;
            c[j] = floorOf(f);
            const Real fl = Real(c[j]);
            from[j] = std::max<std::int64_t>(c[j] - (f - fl <= over ? 1 : 0), 0);
            to[j] = std::min<std::int64_t>(c[j] + (fl + 1 - f <= over ? 1 : 0), top - 1);
        }
        for (std::int64_t x = from[0]; x <= to[0]; ++x)
            for (std::int64_t y = from[1]; y <= to[1]; ++y)
                for (std::int64_t z = from[2]; z <= to[2]; ++z) {
                    const int cell = findCell(cellKey(level, x, y, z));
                    if (cell < 0) continue;
                    Real blo[3], bhi[3];
                    cellBounds(cell, blo, bhi);
                    if (boxDistance2(blo, bhi, q) > 0) continue;
                    for (int s = cellStart_[cell]; s < cellStart_[cell + 1]; ++s) {
                        if (!mayContain(s, q)) continue;
                        int next;
                        prepareTriangle(s, t);
                        if (insidePrepared(t, p, next)) return {meshIndex_[s], s};
                    }
                }
    }
    for (int k = 0; k < nOdd_; ++k)
        if (tri_[odd_[k]].isInside(p)) return {odd_[k], -1};
    return {-1, -1};
}

// The first triangle of p's level-0 cell, or -1 when the cell is empty or p lies off the grid.
int tri_locator::seedFor(const vector& p) const {
    if (nSnap_ == 0 || levelCells_[0] == 0) return -1;
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    const Real inv = 1.0 / cell0_;
    const Real top = Real(std::int64_t(1) << bits_);
    std::int64_t c[3];
    for (int j = 0; j < 3; ++j) {
        const Real f = (q[j] - lo_[j]) * inv;
        if (!(f >= 0 && f < top)) return -1;
        c[j] = static_cast<std::int64_t>(f);
    }
    const int cell = findCell(cellKey(0, c[0], c[1], c[2]));
    return cell < 0 ? -1 : cellStart_[cell];
}

tri_locator::Hit tri_locator::locateFrom(int seed, const vector& p) const {
    if (seed >= 0) {
        Prepared cache;
        const Hit h = walk(seed, p, cache, nullptr);
        if (h.mesh >= 0) return h;
    }
    return exactLocate(p);
}

}  // namespace Ostrel
