// The locator's nearest-triangle search: the wide tree over the triangles (bvh.h), and the few
// triangles the tree cannot hold measured beside it, ties to the lower index.
#include <cmath>
#include <cstdint>

#include "ostrel/locator/queries.h"

namespace Ostrel {
namespace locator {

Hit nearestHit(const State& st, int seed, const vector& p, Real maxDistance, Real& distance) {
    distance = std::numeric_limits<Real>::quiet_NaN();
    if (!detail::isFinite(p) || st.source.nTri() == 0 || !(maxDistance >= 0)) return {-1, -1};
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    Bvh::Answer best = st.nearest.tree.nearest(q, maxDistance, seed);
    for (const std::int32_t t : st.nearest.leftOut) {
        const Real d = st.source.distance(t, p);
        if (!(d >= 0) || d == kInfinity || d > maxDistance) continue;
        if (best.tri < 0 || d < best.distance || (d == best.distance && t < best.tri))
            best = {t, d};
    }
    if (best.tri < 0) return {-1, -1};
    distance = best.distance;
    return {static_cast<int>(best.tri), -1};
}

}  // namespace locator
}  // namespace Ostrel
