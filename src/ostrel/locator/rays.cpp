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

namespace {

// Beyond this magnitude of a corner or of the origin the sheared coordinates' products (the
// determinants) and t's numerator could overflow: the test then scales the coordinates by a
// power of two, to about 2^kScaledTo, which leaves every sign and ratio as it was.
const Real kScaleBeyond = 0x1p500;
const int kScaledTo = 300;

int shiftFor(Real magnitude) {
    return magnitude > kScaleBeyond ? std::ilogb(magnitude) - kScaledTo : 0;
}

Real magnitudeOf(const Real* x) {
    return std::max(std::fabs(x[0]), std::max(std::fabs(x[1]), std::fabs(x[2])));
}

// Corner v in the ray's frame: moved to the origin, sheared along the direction, with the
// corner and the origin first taken times 2^-shift (exactly; differences then come out scaled).
void shear(const Ray& ray, const detail::Vec3& v, int shift, Real* out) {
    const Real x[3] = {v.x, v.y, v.z};
    Real p[3];
    for (int j = 0; j < 3; ++j)
        p[j] =
            shift == 0 ? x[j] - ray.o[j] : std::ldexp(x[j], -shift) - std::ldexp(ray.o[j], -shift);
    out[0] = p[ray.kx] - ray.sx * p[ray.kz];
    out[1] = p[ray.ky] - ray.sy * p[ray.kz];
    out[2] = ray.sz * p[ray.kz];
}

// The sign of side (a, b), ra and rb their corners sheared at the triangle's `shift`: decided
// at the side's own scale (that of its corners and the origin, `magnitude`), so that the
// triangles sharing the side decide it alike. `value` gets the determinant at the triangle's
// scale.
int sideAt(const Ray& ray, const detail::Vec3& a, const detail::Vec3& b, Real magnitude, int shift,
           const Real* ra, const Real* rb, Real* value) {
    const int sign = sideSign(ra, rb, value);
    const int own = shiftFor(magnitude);
    if (own == shift) return sign;
    Real pa[3], pb[3], unused;
    shear(ray, a, own, pa);
    shear(ray, b, own, pb);
    return sideSign(pa, pb, &unused);
}

}  // namespace

bool hitTriangle(const Ray& ray, const detail::Vec3& a, const detail::Vec3& b,
                 const detail::Vec3& c, RayHit& hit) {
    const Real va[3] = {a.x, a.y, a.z}, vb[3] = {b.x, b.y, b.z}, vc[3] = {c.x, c.y, c.z};
    const Real mo = magnitudeOf(ray.o), ma = std::max(mo, magnitudeOf(va)),
               mb = std::max(mo, magnitudeOf(vb)), mc = std::max(mo, magnitudeOf(vc));
    const int shift = shiftFor(std::max(ma, std::max(mb, mc)));
    Real ra[3], rb[3], rc[3];
    shear(ray, a, shift, ra);
    shear(ray, b, shift, rb);
    shear(ray, c, shift, rc);
    Real eAB, eBC, eCA;
    const int sAB = sideAt(ray, a, b, std::max(ma, mb), shift, ra, rb, &eAB);
    if (sAB == 0 || sideAt(ray, b, c, std::max(mb, mc), shift, rb, rc, &eBC) != sAB ||
        sideAt(ray, c, a, std::max(mc, ma), shift, rc, ra, &eCA) != sAB)
        return false;
    const Real det = eBC + eCA + eAB;  // in the order of the numerator below
    if (det == 0) return false;        // the signs agree only on a triangle of nonzero area
    const Real w[3] = {eBC / det, eCA / det, eAB / det};
    // Scaled, the numerator (cubed coordinates) could underflow: t from the weights instead.
    const Real t = shift == 0 ? (eBC * ra[2] + eCA * rb[2] + eAB * rc[2]) / det
                              : std::ldexp(w[0] * ra[2] + w[1] * rb[2] + w[2] * rc[2], shift);
    if (!std::isfinite(t)) return false;
    hit.t = t;
    std::copy(w, w + 3, hit.w);
    hit.side = sAB;
    return true;
}

}  // namespace locator
}  // namespace Ostrel
