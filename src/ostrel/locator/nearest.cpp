// The locator's searches on the wide tree over the triangles (bvh.h), the nearest triangle and
// the nearest one that contains the point, with the few triangles the tree cannot hold measured
// beside it, ties to the lower index.
#include <cmath>
#include <cstdint>
#include <limits>

#include "ostrel/locator/queries.h"

namespace Ostrel {
namespace locator {

namespace {

// `best`, or a triangle the tree leaves out that is nearer (as near and lower in index) and
// within maxDistance; only those that contain p when `inside`.
Bvh::Answer betterLeftOut(const State& st, Bvh::Answer best, const vector& p, Real maxDistance,
                          bool inside) {
    for (const std::int32_t t : st.nearest.leftOut) {
        if (inside && !st.source.contains(t, p)) continue;
        const Real d = st.source.distance(t, p);
        if (!(d >= 0) || d == kInfinity || d > maxDistance) continue;
        if (best.tri < 0 || d < best.distance || (d == best.distance && t < best.tri))
            best = {t, d};
    }
    return best;
}

// The nearest triangle within maxDistance, ties to the lower index, seeded by `seed`; none for
// a point that is not finite or a maxDistance below 0.
Bvh::Answer nearestAnswer(const State& st, int seed, const vector& p, Real maxDistance) {
    if (!detail::isFinite(p) || st.source.nTri() == 0 || !(maxDistance >= 0)) return {};
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    return betterLeftOut(st, st.nearest.tree.nearest(q, maxDistance, seed), p, maxDistance, false);
}

}  // namespace

Hit nearestHit(const State& st, int seed, const vector& p, Real maxDistance, Real& distance) {
    const Bvh::Answer a = nearestAnswer(st, seed, p, maxDistance);
    distance = a.tri >= 0 ? a.distance : std::numeric_limits<Real>::quiet_NaN();
    return {static_cast<int>(a.tri), -1};
}

tri_location nearestLocation(const State& st, const vector& p, Real maxDistance) {
    const Bvh::Answer a = nearestAnswer(st, -1, p, maxDistance);
    const int t = static_cast<int>(a.tri);
    if (a.tri < 0) return tri_location();
    if (a.slot < 0) return st.source.location(t, p, a.distance);
    Real x[9];
    st.nearest.tree.slotCorners(a.slot, x);
    const vector v[3] = {vector(x[0], x[1], x[2]), vector(x[3], x[4], x[5]),
                         vector(x[6], x[7], x[8])};
    return st.source.location(t, p, a.distance, v);
}

Hit containingHit(const State& st, int seed, const vector& p) {
    if (!detail::isFinite(p) || st.source.nTri() == 0) return {-1, -1};
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    return {static_cast<int>(
                betterLeftOut(st, st.nearest.tree.containing(q, seed), p, kInfinity, true).tri),
            -1};
}

}  // namespace locator
}  // namespace Ostrel
