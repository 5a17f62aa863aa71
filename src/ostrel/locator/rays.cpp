// Rays over the locator's triangles: the preparation of a ray and the watertight test of one
// triangle, in double precision with exact signs and a symbolic tie-break.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "ostrel/locator/side.h"

namespace Ostrel {
namespace locator {

namespace {

// The sign of the 2 x 2 determinant p.x q.y - p.y q.x, exactly: the two products compared
// (rounding is monotonic, so unequal products are ordered as the exact ones), then their
// rounding errors, which fma gives exactly; an exact 0 is broken by moving the ray (the origin of
// the sheared plane) to (e, e^2) for an infinitesimal e > 0, which adds e (p.y - q.y) +
// e^2 (q.x - p.x). Swapping p and q negates every step, so a side shared by two triangles gets
// opposite signs in the two. `value` gets the rounded determinant.
int sideSign(const Real* p, const Real* q, Real* value) {
    const Real p1 = p[0] * q[1];
    const Real p2 = p[1] * q[0];
    *value = p1 - p2;
    if (p1 != p2) return p1 > p2 ? 1 : -1;
    const Real e1 = std::fma(p[0], q[1], -p1);
    const Real e2 = std::fma(p[1], q[0], -p2);
    if (e1 != e2) return e1 > e2 ? 1 : -1;
    if (p[1] != q[1]) return p[1] > q[1] ? 1 : -1;
    if (p[0] != q[0]) return q[0] > p[0] ? 1 : -1;
    return 0;
}

}  // namespace

Ray prepareRay(const Real* origin, const Real* direction, Real tmin, Real tmax) {
    Ray r{};
    bool finite = true, moving = false;
    for (int j = 0; j < 3; ++j) {
        r.o[j] = origin[j];
        r.d[j] = direction[j];
        finite = finite && std::isfinite(origin[j]) && std::isfinite(direction[j]);
        moving = moving || direction[j] != 0;
    }
    r.tmin = tmin;
    r.tmax = tmax;
    r.usable = finite && moving && tmin <= tmax;
    if (!r.usable) return r;
    r.kz = 0;
    for (int j = 1; j < 3; ++j)
        if (std::fabs(r.d[j]) > std::fabs(r.d[r.kz])) r.kz = j;
    r.kx = (r.kz + 1) % 3;
    r.ky = (r.kx + 1) % 3;
    // A negative direction along kz mirrors the frame: swapping kx and ky keeps the turn of the
    // corners as the ray sees them.
    if (r.d[r.kz] < 0) std::swap(r.kx, r.ky);
    r.sx = r.d[r.kx] / r.d[r.kz];
    r.sy = r.d[r.ky] / r.d[r.kz];
    r.sz = 1 / r.d[r.kz];
    return r;
}

bool hitTriangle(const Ray& ray, const detail::Vec3& a, const detail::Vec3& b,
                 const detail::Vec3& c, RayHit& hit) {
    // Each corner in the ray's frame: moved to the origin, sheared along the direction.
    const auto shear = [&ray](const detail::Vec3& v, Real* out) {
        const Real p[3] = {v.x - ray.o[0], v.y - ray.o[1], v.z - ray.o[2]};
        out[0] = p[ray.kx] - ray.sx * p[ray.kz];
        out[1] = p[ray.ky] - ray.sy * p[ray.kz];
        out[2] = ray.sz * p[ray.kz];
    };
    Real ra[3], rb[3], rc[3];
    shear(a, ra);
    shear(b, rb);
    shear(c, rc);
    Real eAB, eBC, eCA;
    const int sAB = sideSign(ra, rb, &eAB);
    if (sAB == 0 || sideSign(rb, rc, &eBC) != sAB || sideSign(rc, ra, &eCA) != sAB) return false;
    const Real det = eBC + eCA + eAB;  // in the order of the numerator below
    if (det == 0) return false;        // the signs agree only on a triangle of nonzero area
    const Real t = (eBC * ra[2] + eCA * rb[2] + eAB * rc[2]) / det;
    if (!std::isfinite(t)) return false;
    hit.t = t;
    hit.w[0] = eBC / det;
    hit.w[1] = eCA / det;
    hit.w[2] = eAB / det;
    hit.side = sAB;
    return true;
}

}  // namespace locator
}  // namespace Ostrel
