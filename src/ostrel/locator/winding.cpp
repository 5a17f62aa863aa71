// The generalized winding number of the locator's surface at a point, exactly, from the
// crossings of one ray and the boundary of the surface.
#include <cmath>
#include <limits>

#include "ostrel/locator/side.h"

namespace Ostrel {
namespace locator {

using detail::Vec3;

namespace {

const Real kPi = 3.14159265358979323846;
// Ray directions tried in turn: none along an axis, a diagonal or a simple ratio of them, so
// that the rays of points on a grid do not run along the sides of a grid-like mesh.
const Real kDirections[][3] = {{0.3141592653589793, 0.5772156649015329, 0.7548776662466927},
                               {-0.6180339887498949, 0.2718281828459045, 0.4142135623730950},
                               {0.1732050807568877, -0.8660254037844386, 0.3010299956639812},
                               {-0.4472135954999579, -0.3678794411714423, -0.6931471805599453}};
const int kDirectionCount = 4;
// A boundary side whose strip passes this close to the point, relative to the lengths, sits
// near the branch cut of its solid angle, where the ray's crossing decision and the angle's
// sign could disagree: another direction is taken.
const Real kNearCut = 1e-10;

inline Real length(const Vec3& v) { return std::sqrt(norm2(v)); }

// The solid angle's numerator and denominator (Van Oosterom and Strackee).
inline void angleTerms(const Vec3& a, const Vec3& b, const Vec3& c, Real& num, Real& den) {
    const Real la = length(a), lb = length(b), lc = length(c);
    num = dot(a, cross(b, c));
    den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
}

}  // namespace

Real solidAngle(const Vec3& a, const Vec3& b, const Vec3& c) {
    Real num, den;
    angleTerms(a, b, c, num, den);
    return 2 * std::atan2(num, den);
}

Real windingNumber(const Surface& s, const BvhRays& rays, const Boundary& b, const Real* p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return std::numeric_limits<Real>::quiet_NaN();
    const Vec3 q{p[0], p[1], p[2]};
    for (int k = 0;; ++k) {
        const Real* r = kDirections[k];
        const Vec3 away{-r[0], -r[1], -r[2]};
        const bool last = k + 1 == kDirectionCount;
        Real sum = 0;
        bool clean = true;
        for (std::size_t e = 0; e < b.from.size() && (clean || last); ++e) {
            const Vec3 u = s.at(b.from[e]) - q, v = s.at(b.to[e]) - q;
            Real num, den;
            angleTerms(u, v, away, num, den);
            if (den < 0 && std::fabs(num) <= kNearCut * length(u) * length(v) * length(away))
                clean = false;
            sum += Real(b.times[e]) * 2 * std::atan2(num, den);
        }
        if (!clean && !last) continue;
        std::int64_t sides = 0;
        rays.count(s, prepareRay(p, r, 0, std::numeric_limits<Real>::infinity()), &sides);
        return Real(sides) + sum / (4 * kPi);
    }
}

}  // namespace locator
}  // namespace Ostrel
