// The location of a point on one triangle: closest point and barycentric weights.
#include "ostrel/trimesh_location.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/detail/array_index.h"
#include "ostrel/detail/geometry.h"
#include "ostrel/detail/location.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

using detail::Vec3;

namespace {

// Weights of the point of segment [a, b] closest to p: (1 - t, t).
Real segmentParameter(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = b - a;
    const Real l2 = dot(ab, ab);
    if (!(l2 > 0)) return 0;
    const Real t = dot(p - a, ab) / l2;
    return t <= 0 ? 0 : (t >= 1 ? 1 : t);
}

// A triangle of zero area: the closest point of its longest side.
void degenerateWeights(const Vec3& p, const Vec3* v, Real* w) {
    int longest = 0;
    Real best = -1;
    for (int i = 0; i < 3; ++i) {
        const Vec3 e = v[(i + 1) % 3] - v[i];
        const Real l2 = dot(e, e);
        if (l2 > best) {
            best = l2;
            longest = i;
        }
    }
    const Real t = segmentParameter(p, v[longest], v[(longest + 1) % 3]);
    w[0] = w[1] = w[2] = 0;
    w[longest] = 1 - t;
    w[(longest + 1) % 3] += t;
}

}  // namespace

// Closest point by the Voronoi regions of the corners and sides (Ericson, Real-Time Collision
// Detection, 5.1.5), in a frame translated to corner a so that large offsets cost no digits.
// The weights are those of a frame scaled by a power of two (exact) when the sides are outside
// the range where fourth powers of lengths stay normal numbers.
void closestPointWeights(const vector& pv, const vector& av, const vector& bv, const vector& cv,
                         Real* w, vector* q) {
    const Vec3 a = detail::toVec3(av);
    Vec3 v[3] = {a, detail::toVec3(bv), detail::toVec3(cv)};
    const Vec3 sideB = v[1] - a;
    const Vec3 sideC = v[2] - a;
    const Real m = detail::largestMagnitude(sideB, sideC);
    const Real frame = m > 0 && std::isfinite(m) && detail::outsideSafeRange(m)
                           ? std::ldexp(1.0, -detail::scaleExponent(m))
                           : 1.0;
    const Vec3 ab = sideB * frame;
    const Vec3 ac = sideC * frame;
    Vec3 ap = (detail::toVec3(pv) - a) * frame;
    if (frame > 1.0 && !(std::isfinite(ap.x) && std::isfinite(ap.y) && std::isfinite(ap.z))) {
        // A point far beyond a tiny triangle overflows in the triangle's frame: it is put 2^400
        // frame units from a along its direction (halves keep the difference finite), which
        // gives the far point's closest point but for a share 2^-399 of the sides.
        ap = detail::unitOf(detail::toVec3(pv) * 0.5 - a * 0.5) * std::ldexp(1.0, 400);
    }
    if (frame != 1.0) v[0] = Vec3{0, 0, 0}, v[1] = ab, v[2] = ac;
    const Vec3 n = detail::cross(ab, ac);
    const Real nn = dot(n, n);
    const Real scale = std::max(dot(ab, ab), dot(ac, ac));
    if (!(nn > 1e-24 * scale * scale) || !std::isfinite(nn)) {
        degenerateWeights(frame != 1.0 ? ap : detail::toVec3(pv), v, w);
    } else {
        const Real d1 = dot(ab, ap), d2 = dot(ac, ap);
        const Vec3 bp = ap - ab;
        const Real d3 = dot(ab, bp), d4 = dot(ac, bp);
        const Vec3 cp = ap - ac;
        const Real d5 = dot(ab, cp), d6 = dot(ac, cp);
        const Real va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
        if (d1 <= 0 && d2 <= 0) {
            w[0] = 1, w[1] = 0, w[2] = 0;
        } else if (d3 >= 0 && d4 <= d3) {
            w[0] = 0, w[1] = 1, w[2] = 0;
        } else if (d6 >= 0 && d5 <= d6) {
            w[0] = 0, w[1] = 0, w[2] = 1;
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            const Real t = d1 / (d1 - d3);
            w[0] = 1 - t, w[1] = t, w[2] = 0;
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            const Real t = d2 / (d2 - d6);
            w[0] = 1 - t, w[1] = 0, w[2] = t;
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            const Real t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
            w[0] = 0, w[1] = 1 - t, w[2] = t;
        } else {
            const Real denom = va + vb + vc;
            const Real s = vb / denom, t = vc / denom;
            w[0] = 1 - s - t, w[1] = s, w[2] = t;
            if (w[0] < 0) {  // rounding at a side: clamp and renormalize
                w[0] = 0;
                const Real sum = w[1] + w[2];
                w[1] /= sum, w[2] /= sum;
            }
        }
    }
    if (q != nullptr) {
        const Vec3 r{a.x + w[1] * sideB.x + w[2] * sideC.x, a.y + w[1] * sideB.y + w[2] * sideC.y,
                     a.z + w[1] * sideB.z + w[2] * sideC.z};
        *q = vector(r.x, r.y, r.z);
    }
}

tri_location locationOnTriangle(const tri_mesh& mesh, int index, vector p) {
    return locationWithDistance(mesh, index, p, std::numeric_limits<Real>::quiet_NaN());
}

bool locateOnCorners(const vector& p, const vector& a, const vector& b, const vector& c,
                     tri_location& loc) {
    // Each coordinate on its own: a sum of magnitudes overflows for finite corners near 1e308.
    if (!detail::isFinite(p) || !detail::isFinite(a) || !detail::isFinite(b) ||
        !detail::isFinite(c))
        return false;
    closestPointWeights(p, a, b, c, loc.weight, &loc.point);
    return true;
}

tri_location locationWithDistance(const tri_mesh& mesh, int index, vector p, Real distance) {
    const tri_face* t = mesh.getTriPtr(index);
    const tri_node* c[3] = {t->getNode(0), t->getNode(1), t->getNode(2)};
    if (c[0] == nullptr || c[1] == nullptr || c[2] == nullptr) return tri_location();
    const vector corner[3] = {c[0]->getVector(), c[1]->getVector(), c[2]->getVector()};
    return locationWithCorners(mesh, index, p, distance, corner);
}

tri_location locationWithCorners(const tri_mesh& mesh, int index, vector p, Real distance,
                                 const vector* corner) {
    tri_location loc;
    if (!locateOnCorners(p, corner[0], corner[1], corner[2], loc)) return loc;
    const tri_face* t = mesh.getTriPtr(index);
    loc.tri = t;
    loc.index = index;
    for (int i = 0; i < 3; ++i)
        loc.node[i] = static_cast<int>(
            detail::indexInArray(t->getNode(i), mesh.getNodePtr(0), mesh.getnNode()));
    loc.distance = std::isnan(distance) ? t->distanceEdge(p) : distance;
    return loc;
}

}  // namespace Ostrel
