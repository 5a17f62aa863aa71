// The locator's searches on the wide tree over the triangles (bvh.h), the nearest triangle and
// the nearest one that contains the point, with the few triangles the tree cannot hold measured
// beside it, ties to the lower index.
#include <cmath>
#include <cstdint>

#include "ostrel/locator/queries.h"

namespace Ostrel {
namespace locator {

namespace {

// `best`, or a triangle the tree leaves out that is nearer (as near and lower in index) and
// within maxDistance; only those that contain p when `inside`.
Hit betterLeftOut(const State& st, Bvh::Answer best, const vector& p, Real maxDistance, bool inside,
                  Real& distance) {
    for (const std::int32_t t : st.nearest.leftOut) {
        if (inside && !st.source.contains(t, p)) continue;
        const Real d = st.source.distance(t, p);
        if (!(d >= 0) || d == kInfinity || d > maxDistance) continue;
        if (best.tri < 0 || d < best.distance || (d == best.distance && t < best.tri))
            best = {t, d};
    }
    if (best.tri < 0) return {-1, -1};
    distance = best.distance;
    return {static_cast<int>(best.tri), -1};
}

}  // namespace

Hit nearestHit(const State& st, int seed, const vector& p, Real maxDistance, Real& distance) {
    distance = std::numeric_limits<Real>::quiet_NaN();
    if (!detail::isFinite(p) || st.source.nTri() == 0 || !(maxDistance >= 0)) return {-1, -1};
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    return betterLeftOut(st, st.nearest.tree.nearest(q, maxDistance, seed), p, maxDistance, false,
                         distance);
}

tri_location nearestLocation(const State& st, int t, const vector& p, Real distance) {
    Real x[9];
    if (!st.nearest.tree.corners(t, x)) return st.source.location(t, p, distance);
    const vector v[3] = {vector(x[0], x[1], x[2]), vector(x[3], x[4], x[5]),
                         vector(x[6], x[7], x[8])};
    return st.source.location(t, p, distance, v);
}

Hit containingHit(const State& st, int seed, const vector& p) {
    if (!detail::isFinite(p) || st.source.nTri() == 0) return {-1, -1};
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    Real distance;
    return betterLeftOut(st, st.nearest.tree.containing(q, seed), p, kInfinity, true, distance);
}

}  // namespace locator
}  // namespace Ostrel
