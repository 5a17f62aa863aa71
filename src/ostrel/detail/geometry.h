// Private geometry of the library (never installed): plain 3-vector arithmetic, the distances
// from a point to a segment and to a closed triangle, the finiteness of a point, and the exact
// power-of-two rescaling that keeps those distances meaningful at any finite magnitude.
#ifndef OSTREL_DETAIL_GEOMETRY_H
#define OSTREL_DETAIL_GEOMETRY_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/global.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/vector.h"

namespace Ostrel {
namespace detail {

// A point or vector of three coordinates, with inline arithmetic written operation for
// operation in the order of the out-of-line members of `vector`, so that every result is the
// same to the last bit as the `vector` form would give. The distance queries of the faces and
// the locator are the walks' hot path.
struct Vec3 {
    Real x, y, z;
};
inline Vec3 toVec3(const vector& v) { return {v.getx(), v.gety(), v.getz()}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(const Vec3& a, Real s) { return {a.x * s, a.y * s, a.z * s}; }
inline Real dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Real norm2(const Vec3& a) { return dot(a, a); }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The angle at corner a of the triangle (a, b, c), in [0, pi].
inline Real cornerAngle(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 u = b - a, v = c - a;
    return std::atan2(std::sqrt(norm2(cross(u, v))), dot(u, v));
}

// True when no coordinate of `p` is NaN or infinite.
inline bool isFinite(const vector& p) {
    return std::isfinite(p.getx()) && std::isfinite(p.gety()) && std::isfinite(p.getz());
}

// True when a coordinate of v is NaN.
inline bool hasNaN(const Vec3& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

// Squared distance from p to the segment [a, b]; a segment of zero length is its end point.
inline Real segmentDistance2(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = b - a;
    const Vec3 ap = p - a;
    const Real t = dot(ap, ab);
    if (!(t > 0)) return norm2(ap);
    const Real l2 = norm2(ab);
    if (t >= l2) return norm2(p - b);
    return norm2(ap - ab * (t / l2));
}

// Squared distance from p to the nearest side of the triangle (a, b, c).
inline Real sideDistance2(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    return std::min(segmentDistance2(p, a, b),
                    std::min(segmentDistance2(p, b, c), segmentDistance2(p, c, a)));
}

// A triangle whose doubled area is below this share of its longest side squared is flat to
// the rounding of its normal (its direction is then noise): it is measured by its sides, which
// stray from its plane by less than this share of the longest side.
const Real FLAT_SHARE = 1024 * std::numeric_limits<Real>::epsilon();

// Distance from p to the closed triangle (a, b, c) whose longest side squared is longest2. Over
// the interior it is the distance to the plane; elsewhere, and for a triangle of zero area or
// flat to the rounding (FLAT_SHARE), the distance to the nearest side.
inline Real triangleDistance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c,
                             Real longest2) {
    const Real side2 = sideDistance2(p, a, b, c);
    const Vec3 n = cross(b - a, c - a);
    const Real nn = norm2(n);
    if (nn > FLAT_SHARE * FLAT_SHARE * longest2 * longest2 && std::isfinite(nn)) {
        const bool over = dot(cross(b - a, p - a), n) >= 0 && dot(cross(c - b, p - b), n) >= 0 &&
                          dot(cross(a - c, p - c), n) >= 0;
        if (over) {
            const Real h = dot(p - a, n);
            return std::sqrt(std::min(side2, h * h / nn));
        }
    }
    return std::sqrt(side2);
}

// The exponent e that scales m (finite, not 0) by 2^-e into [1, 2), or as near as doubles
// allow: below 2^-1022 (a subnormal m) the factor 2^-e would overflow, so e stops at -1022 and
// m 2^-e lands in [2^-52, 1).
inline int scaleExponent(Real m) { return std::max(std::ilogb(m), -1022); }

// |v| without squares that could overflow or underflow: measured at the power-of-two scale of
// its largest component.
inline Real safeNorm(const Vec3& v) {
    const Real m = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    if (!(m > 0) || !std::isfinite(m)) return m;  // 0, NaN or infinity
    const int e = scaleExponent(m);
    return std::ldexp(std::sqrt(norm2(v * std::ldexp(1.0, -e))), e);
}

// v / |v| for v not zero and finite.
inline Vec3 unitOf(const Vec3& v) {
    const Real m = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    const Vec3 w = v * std::ldexp(1.0, -scaleExponent(m));
    return w * (1 / std::sqrt(norm2(w)));
}

// Distance from p to the segment [a, b] from lengths alone (no squares of them).
inline Real safeSegmentDistance(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = b - a, ap = p - a;
    const Real l = safeNorm(ab);
    if (!(l > 0)) return safeNorm(ap);
    const Vec3 u = unitOf(ab);
    const Real t = dot(ap, u);
    if (!(t > 0)) return safeNorm(ap);
    if (t >= l) return safeNorm(p - b);
    return safeNorm(ap - u * t);
}

// Distance from p to the closed triangle (a, b, c) from lengths and unit vectors alone, so that
// no square or product of small and large lengths overflows or vanishes: for a triangle and
// point scaled to magnitudes of about 1 whatever the triangle's shape (sides 1 and 1e-190 with a
// point 1e-190 off it). Slower than triangleDistance; measureTriangle takes it only outside the
// ordinary range.
inline Real scaledTriangleDistance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Real side =
        std::min(safeSegmentDistance(p, a, b),
                 std::min(safeSegmentDistance(p, b, c), safeSegmentDistance(p, c, a)));
    const Vec3 n = cross(b - a, c - a);
    const Real m = std::max(std::fabs(n.x), std::max(std::fabs(n.y), std::fabs(n.z)));
    if (!(m > 0) || !std::isfinite(m) || !(safeNorm(b - a) > 0) || !(safeNorm(c - b) > 0) ||
        !(safeNorm(a - c) > 0))
        return side;
    const Vec3 u = unitOf(n);
    const bool over = dot(cross(unitOf(b - a), p - a), u) >= 0 &&
                      dot(cross(unitOf(c - b), p - b), u) >= 0 &&
                      dot(cross(unitOf(a - c), p - c), u) >= 0;
    return over ? std::min(side, std::fabs(dot(p - a, u))) : side;
}

// The distance to a triangle squares the height over its plane, a sixth power of lengths
// (h = (p - a) . n with n the cross product of two sides), and the weights multiply fourth
// powers; beyond about 1e51 they overflow, below about 1e-51 they underflow. Triangles (and
// points) at such magnitudes are measured in a frame translated to a corner and scaled by a
// power of two, which is exact, so results within the ordinary range are unchanged and those
// outside it stay meaningful.
const Real SAFE_SQUARE_HIGH = 1e100;    // squared lengths in [1e-100, 1e100]: sixth powers
const Real SAFE_SQUARE_LOW = 1e-100;    // stay normal numbers
const Real SAFE_MAGNITUDE_HIGH = 1e50;  // coordinate differences within [1e-50, 1e50]
const Real SAFE_MAGNITUDE_LOW = 1e-50;

// The largest coordinate magnitude of u and v.
inline Real largestMagnitude(const Vec3& u, const Vec3& v) {
    return std::max(std::max(std::max(std::fabs(u.x), std::fabs(u.y)), std::fabs(u.z)),
                    std::max(std::max(std::fabs(v.x), std::fabs(v.y)), std::fabs(v.z)));
}

// True when coordinate differences of magnitude m (not 0) are to be rescaled.
inline bool outsideSafeRange(Real m) {
    return !(m <= SAFE_MAGNITUDE_HIGH) || (m < SAFE_MAGNITUDE_LOW && m > 0);
}

// True when the triangle of sides ab, ac (from corner a) whose longest side squared is longest2
// is measured as it stands: squares of its sides within [1e-100, 1e100], or a point exactly.
inline bool ordinarySides(Real longest2, const Vec3& ab, const Vec3& ac) {
    return (longest2 >= SAFE_SQUARE_LOW && longest2 <= SAFE_SQUARE_HIGH) ||
           (longest2 == 0 && largestMagnitude(ab, ac) == 0);
}

// The longest side of the triangle (0, sb, sc), scaled back by 2^e.
inline Real scaledLongestSide(const Vec3& sb, const Vec3& sc, int e) {
    return std::ldexp(std::sqrt(std::max(norm2(sb), std::max(norm2(sc - sb), norm2(sc)))), e);
}

// Distance from p to the closed triangle (a, b, c) and the triangle's longest edge, for any
// finite magnitudes; both are NaN or infinite only when a coordinate is, and the distance is
// NaN whenever a corner has a NaN coordinate. The ordinary case (edges from 1e-50 to 1e50, a
// distance up to 1e50, so that the point lies within 2e50 of the corner and no sixth power
// overflows) is decided on the longest edge and the result alone, so that it costs nothing
// beyond the plain computation.
inline Real measureTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c,
                            Real* longest) {
    const Vec3 ab = b - a;
    const Vec3 ac = c - a;
    const Real l2[3] = {norm2(ab), norm2(c - b), norm2(a - c)};
    // A NaN corner leaves NaN in two sides' squares, which std::max and the side distances
    // would pass over, measuring the triangle by its other corners; their sum keeps it. So
    // does a side between two corners infinite along one axis: that triangle is infinitely far.
    if (std::isnan(l2[0] + l2[1] + l2[2])) {
        const bool nan = hasNaN(p) || hasNaN(a) || hasNaN(b) || hasNaN(c);
        *longest = std::numeric_limits<Real>::infinity();
        return nan ? std::numeric_limits<Real>::quiet_NaN() : *longest;
    }
    const Real longest2 = std::max(l2[0], std::max(l2[1], l2[2]));
    if (ordinarySides(longest2, ab, ac)) {
        const Real d = triangleDistance(p, a, b, c, longest2);
        if (d <= SAFE_MAGNITUDE_HIGH || d != d) {  // near enough, or NaN from p
            *longest = std::sqrt(longest2);
            // A point's squared distance vanishes below about 1e-154: measured by its length.
            return longest2 == 0 && d < SAFE_MAGNITUDE_LOW ? safeNorm(p - a) : d;
        }
    }
    const Vec3 ap = p - a;
    const Real m = std::max(largestMagnitude(ab, ac), largestMagnitude(ap, ap));
    if (!std::isfinite(m)) {
        *longest = std::numeric_limits<Real>::infinity();
        return m;  // NaN or infinity
    }
    const int e = scaleExponent(m);
    const Real s = std::ldexp(1.0, -e);
    const Vec3 o{0, 0, 0};
    const Vec3 sb = ab * s;
    const Vec3 sc = ac * s;
    *longest = scaledLongestSide(sb, sc, e);
    return std::ldexp(scaledTriangleDistance(ap * s, o, sb, sc), e);
}

// The longest edge of the triangle (a, b, c) of finite corners, as measureTriangle gives it for
// a point at corner a (there the distance is 0), without measuring a distance.
inline Real longestEdge(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 ab = b - a;
    const Vec3 ac = c - a;
    const Real l2[3] = {norm2(ab), norm2(c - b), norm2(a - c)};
    if (std::isnan(l2[0] + l2[1] + l2[2])) return std::numeric_limits<Real>::infinity();
    const Real longest2 = std::max(l2[0], std::max(l2[1], l2[2]));
    if (ordinarySides(longest2, ab, ac)) return std::sqrt(longest2);
    const Real m = largestMagnitude(ab, ac);
    if (!std::isfinite(m)) return std::numeric_limits<Real>::infinity();
    const int e = scaleExponent(m);
    const Real s = std::ldexp(1.0, -e);
    return scaledLongestSide(ab * s, ac * s, e);
}

// Whether the closed triangle (a, b, c) contains p: its distance at most TOL_CHECKISINSIDE
// times the longest edge. A corner at infinity makes the tolerance infinite: such a triangle
// contains no point.
inline bool containsPoint(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    Real longest;
    const Real d = measureTriangle(p, a, b, c, &longest);
    return std::isfinite(longest) && d <= TOL_CHECKISINSIDE * longest;
}

}  // namespace detail
}  // namespace Ostrel

#endif
