// The sign of a point against a closed surface by the angle-weighted pseudo-normal of the
// feature nearest to it (Baerentzen and Aanaes, "Signed distance computation using the angle
// weighted pseudonormal", 2005): the face, side or corner on which its closest point lies.
#include <algorithm>
#include <cmath>

#include "ostrel/locator/side.h"

namespace Ostrel {
namespace locator {

using detail::cornerAngle;
using detail::Vec3;

namespace {

inline void add(std::vector<Real>& to, std::int64_t at, const Vec3& v, Real times) {
    to[3 * at] += times * v.x;
    to[3 * at + 1] += times * v.y;
    to[3 * at + 2] += times * v.z;
}
inline Vec3 read(const std::vector<Real>& from, std::int64_t at) {
    return {from[3 * at], from[3 * at + 1], from[3 * at + 2]};
}

// The unit normal of triangle t (0 for one of zero area or left out), computed once here for the
// node sums and again for each sign: not inlined, so that both get the same bits.
__attribute__((noinline)) Vec3 unitNormal(const Surface& s, std::int64_t t) {
    if (!s.usable(t)) return {0, 0, 0};
    const Vec3 a = s.cornerOf(t, 0);
    const Vec3 c = cross(s.cornerOf(t, 1) - a, s.cornerOf(t, 2) - a);
    const Real l = std::sqrt(norm2(c));
    return l > 0 ? c * (1 / l) : Vec3{0, 0, 0};
}

}  // namespace

PseudoNormals pseudoNormalsOf(const Surface& s) {
    PseudoNormals n;
    n.node.assign(3 * static_cast<std::size_t>(s.nNode), 0);
    n.across.assign(3 * static_cast<std::size_t>(s.nTri), -1);
    struct Side {
        std::int32_t lo, hi;
        std::int64_t slot;  // 3 t + i
    };
    std::vector<Side> sides;
    sides.reserve(3 * static_cast<std::size_t>(s.nTri));
    for (std::int64_t t = 0; t < s.nTri; ++t) {
        if (!s.usable(t)) continue;
        const Vec3 v[3] = {s.cornerOf(t, 0), s.cornerOf(t, 1), s.cornerOf(t, 2)};
        const Vec3 unit = unitNormal(s, t);
        for (int i = 0; i < 3; ++i) {
            add(n.node, s.corner[3 * t + i], unit,
                cornerAngle(v[i], v[(i + 1) % 3], v[(i + 2) % 3]));
            const std::int32_t a = s.corner[3 * t + i], b = s.corner[3 * t + (i + 1) % 3];
            sides.push_back({std::min(a, b), std::max(a, b), 3 * t + i});
        }
    }
    std::sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
        return a.lo != b.lo ? a.lo < b.lo : (a.hi != b.hi ? a.hi < b.hi : a.slot < b.slot);
    });
    // A pair of nodes held by exactly two sides: each side's triangle is across the other's.
    for (std::size_t k = 0; k + 1 < sides.size(); ++k) {
        const Side& x = sides[k];
        const Side& y = sides[k + 1];
        const bool pair = x.lo == y.lo && x.hi == y.hi;
        const bool alone =
            (k == 0 || sides[k - 1].lo != x.lo || sides[k - 1].hi != x.hi) &&
            (k + 2 == sides.size() || sides[k + 2].lo != x.lo || sides[k + 2].hi != x.hi);
        if (!pair || !alone) continue;
        n.across[x.slot] = static_cast<std::int32_t>(y.slot / 3);
        n.across[y.slot] = static_cast<std::int32_t>(x.slot / 3);
    }
    return n;
}

int pseudoNormalSign(const Surface& s, const PseudoNormals& n, std::int64_t t, const Real* w,
                     const Real* q, const Real* p) {
    int on[3], count = 0;
    for (int i = 0; i < 3; ++i)
        if (w[i] > 0) on[count++] = i;
    Vec3 normal = unitNormal(s, t);
    if (count == 1) {
        normal = read(n.node, s.corner[3 * t + on[0]]);
    } else if (count == 2) {
        // The side from corner i to i + 1 holds the two corners of positive weight.
        const int side = on[0] == 0 && on[1] == 2 ? 2 : on[0];
        const std::int32_t other = n.across[3 * t + side];
        if (other >= 0) normal = normal + unitNormal(s, other);
    }
    const Vec3 away{p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    return dot(away, normal) < 0 ? -1 : 1;
}

}  // namespace locator
}  // namespace Ostrel
