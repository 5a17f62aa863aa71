// Rays over the locator's triangles: the watertight test of one triangle, in double precision
// with exact signs and a symbolic tie-break, and the tree of boxes that finds the triangles a
// ray can meet (binned surface area heuristic, boxes rounded outward to single precision).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "ostrel/locator/bvh.h"
#include "ostrel/locator/side.h"

namespace Ostrel {
namespace locator {

namespace {

// Triangles a leaf holds at most when the heuristic does not split it further, and at most
// before a split is forced.
const int kLeafSmall = 4;
const int kLeafLarge = 16;
const int kBins = 16;
// Past this depth the build halves by count, so that no path is longer than 64 + 31 nodes.
const int kMedianDepth = 64;
const int kStackSize = 128;
// Relative widening of a box's entry and exit parameters: far beyond the three roundings of
// (lo - o) / d, and beyond the rounding of the sheared corners for an origin far from the
// triangles (the boxes' own margin covers one near them).
const Real kBoxRelative = 1e-12;
// The boxes' margin, per unit of the largest coordinate: covers the rounding of the sheared
// corners (a few units in the last place of the largest coordinate of corner or origin).
const Real kBoxMargin = 1e-13;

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

struct Box {
    Real lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
    Real hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    void grow(const Box& b) {
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], b.lo[j]);
            hi[j] = std::max(hi[j], b.hi[j]);
        }
    }
    void grow(const Real* x) {
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], x[j]);
            hi[j] = std::max(hi[j], x[j]);
        }
    }
    Real area() const {
        const Real e[3] = {std::max(hi[0] - lo[0], Real(0)), std::max(hi[1] - lo[1], Real(0)),
                           std::max(hi[2] - lo[2], Real(0))};
        return e[0] * e[1] + e[1] * e[2] + e[2] * e[0];
    }
};

struct Item {
    Box box;
    Real centre[3];
    std::int32_t tri;
};

// The build: items ordered in place, nodes appended depth first.
class Builder {
public:
    Builder(std::vector<Item>& items, Real margin, std::vector<RayTree::Node>& nodes)
        : items_(items), margin_(margin), nodes_(nodes) {}
    std::int32_t build(std::int64_t begin, std::int64_t end, int depth);

private:
    std::int64_t split(std::int64_t begin, std::int64_t end, const Box& centres, int depth);

    std::vector<Item>& items_;
    Real margin_;
    std::vector<RayTree::Node>& nodes_;
};

// Where [begin, end) is cut: by the binned surface area heuristic along the widest axis of the
// centres, or at the middle (by count) past kMedianDepth or when the heuristic leaves a side
// empty; `end` when a leaf is cheaper.
std::int64_t Builder::split(std::int64_t begin, std::int64_t end, const Box& centres, int depth) {
    const std::int64_t n = end - begin;
    int axis = 0;
    for (int j = 1; j < 3; ++j)
        if (centres.hi[j] - centres.lo[j] > centres.hi[axis] - centres.lo[axis]) axis = j;
    // Halves of the coordinates: the extent of centres near -DBL_MAX and DBL_MAX overflowed,
    // and an infinite extent made the bins NaN.
    const Real extent = 0.5 * centres.hi[axis] - 0.5 * centres.lo[axis];
    const auto byAxis = [axis](const Item& a, const Item& b) {
        return a.centre[axis] < b.centre[axis];
    };
    const std::int64_t middle = begin + n / 2;
    if (depth >= kMedianDepth || !(extent > 0)) {
        if (!(extent > 0) && n <= kLeafLarge) return end;
        std::nth_element(items_.begin() + begin, items_.begin() + middle, items_.begin() + end,
                         byAxis);
        return middle;
    }
    Box bin[kBins];
    std::int64_t count[kBins] = {};
    // The share of the extent, in [0, 1] (a product with the extent's inverse would overflow
    // for an extent near the least doubles).
    const auto binOf = [&](const Item& it) {
        const Real share = (0.5 * it.centre[axis] - 0.5 * centres.lo[axis]) / extent;
        return std::min(kBins - 1, static_cast<int>(share * kBins));
    };
    for (std::int64_t k = begin; k < end; ++k) {
        const int b = binOf(items_[k]);
        bin[b].grow(items_[k].box);
        ++count[b];
    }
    Real rightArea[kBins];
    Box acc;
    for (int b = kBins - 1; b > 0; --b) {
        acc.grow(bin[b]);
        rightArea[b] = acc.area();
    }
    std::int64_t rightCount = n, leftCount = 0;
    Box left;
    Real best = DBL_MAX;
    int cut = -1;
    for (int b = 0; b < kBins - 1; ++b) {
        left.grow(bin[b]);
        leftCount += count[b];
        rightCount -= count[b];
        if (leftCount == 0 || rightCount == 0) continue;
        const Real cost = Real(leftCount) * left.area() + Real(rightCount) * rightArea[b + 1];
        if (cost < best) best = cost, cut = b;
    }
    Box all = left;
    all.grow(bin[kBins - 1]);
    if (cut < 0) {
        std::nth_element(items_.begin() + begin, items_.begin() + middle, items_.begin() + end,
                         byAxis);
        return middle;
    }
    // A triangle test costs about as much as a box test: a leaf wins below its count times area.
    if (n <= kLeafSmall || (n <= kLeafLarge && !(best < Real(n) * all.area()))) return end;
    const auto mid = std::partition(items_.begin() + begin, items_.begin() + end,
                                    [&](const Item& it) { return binOf(it) <= cut; });
    return mid - items_.begin();
}

std::int32_t Builder::build(std::int64_t begin, std::int64_t end, int depth) {
    const std::int32_t index = static_cast<std::int32_t>(nodes_.size());
    nodes_.emplace_back();
    Box box, centres;
    for (std::int64_t k = begin; k < end; ++k) {
        box.grow(items_[k].box);
        centres.grow(items_[k].centre);
    }
    RayTree::Node node{};
    for (int j = 0; j < 3; ++j) {
        node.lo[j] = floatDown(box.lo[j] - margin_);
        node.hi[j] = floatUp(box.hi[j] + margin_);
    }
    const std::int64_t mid = end - begin <= kLeafSmall ? end : split(begin, end, centres, depth);
    if (mid == end) {
        node.next = static_cast<std::int32_t>(begin);
        node.count = static_cast<std::int32_t>(end - begin);
        nodes_[index] = node;
        return index;
    }
    build(begin, mid, depth + 1);
    node.next = build(mid, end, depth + 1);
    node.count = 0;
    nodes_[index] = node;
    return index;
}

// Where the ray enters the box of `node` within [ray.tmin, tmax], into `enter`; false when it
// misses it.
inline bool enters(const RayTree::Node& node, const Ray& ray, Real tmax, Real& enter) {
    Real lo = ray.tmin, hi = tmax;
    for (int j = 0; j < 3; ++j) {
        if (ray.flat[j]) {
            if (ray.o[j] < node.lo[j] || ray.o[j] > node.hi[j]) return false;
            continue;
        }
        Real a = (Real(node.lo[j]) - ray.o[j]) * ray.inv[j];
        Real b = (Real(node.hi[j]) - ray.o[j]) * ray.inv[j];
        if (a > b) std::swap(a, b);
        a -= kBoxRelative * std::fabs(a);
        b += kBoxRelative * std::fabs(b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
    }
    enter = lo;
    return lo <= hi;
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
        r.flat[j] = direction[j] == 0;
        r.inv[j] = r.flat[j] ? 0 : 1 / direction[j];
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

RayTree::RayTree(const Surface& s) {
    std::vector<Item> items;
    items.reserve(static_cast<std::size_t>(s.nTri));
    Real largest = 0;
    for (std::int64_t t = 0; t < s.nTri; ++t) {
        if (!s.usable(t)) continue;
        Item it;
        for (int i = 0; i < 3; ++i) {
            const detail::Vec3 v = s.cornerOf(t, i);
            const Real x[3] = {v.x, v.y, v.z};
            it.box.grow(x);
            largest = std::max(largest,
                               std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))));
        }
        for (int j = 0; j < 3; ++j) it.centre[j] = 0.5 * it.box.lo[j] + 0.5 * it.box.hi[j];
        it.tri = static_cast<std::int32_t>(t);
        items.push_back(it);
    }
    if (items.empty()) return;
    nodes_.reserve(items.size() / 2 + 1);
    Builder(items, kBoxMargin * largest + DBL_MIN, nodes_)
        .build(0, static_cast<std::int64_t>(items.size()), 0);
    slots_.resize(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::int32_t t = items[k].tri;
        slots_[k] = {t, {s.corner[3 * t], s.corner[3 * t + 1], s.corner[3 * t + 2]}};
    }
}

template <class Visit>
void RayTree::traverse(const Surface& s, const Ray& ray, Real* tmax, Visit visit) const {
    if (nodes_.empty() || !ray.usable) return;
    struct Entry {
        std::int32_t node;
        Real enter;
    };
    Entry stack[kStackSize];
    int top = 0;
    Real enter;
    if (!enters(nodes_[0], ray, *tmax, enter)) return;
    stack[top++] = {0, enter};
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.enter > *tmax) continue;
        const Node& node = nodes_[e.node];
        if (node.count > 0) {
            for (std::int32_t k = node.next; k < node.next + node.count; ++k) {
                const Slot& slot = slots_[k];
                const std::int32_t t = slot.tri;
                RayHit hit;
                if (!hitTriangle(ray, s.at(slot.corner[0]), s.at(slot.corner[1]),
                                 s.at(slot.corner[2]), hit) ||
                    hit.t < ray.tmin || hit.t > *tmax)
                    continue;
                if (!visit(t, hit)) return;
            }
            continue;
        }
        Entry near{e.node + 1, 0}, far{node.next, 0};
        const bool hitNear = enters(nodes_[near.node], ray, *tmax, near.enter);
        const bool hitFar = enters(nodes_[far.node], ray, *tmax, far.enter);
        if (hitNear && hitFar && far.enter < near.enter) std::swap(near, far);
        if (hitNear && hitFar) {
            stack[top++] = far;
            stack[top++] = near;
        } else if (hitNear) {
            stack[top++] = near;
        } else if (hitFar) {
            stack[top++] = far;
        }
    }
}

std::int64_t RayTree::first(const Surface& s, const Ray& ray, RayHit& hit) const {
    std::int64_t best = -1;
    Real tmax = ray.tmax;
    traverse(s, ray, &tmax, [&](std::int32_t t, const RayHit& h) {
        // Every hit reported lies at or before the best so far (tmax shrinks to it).
        if (best < 0 || h.t < hit.t || (h.t == hit.t && t < best)) {
            best = t;
            hit = h;
            tmax = h.t;
        }
        return true;
    });
    return best;
}

bool RayTree::any(const Surface& s, const Ray& ray) const {
    bool found = false;
    Real tmax = ray.tmax;
    traverse(s, ray, &tmax, [&](std::int32_t, const RayHit&) {
        found = true;
        return false;
    });
    return found;
}

std::int64_t RayTree::count(const Surface& s, const Ray& ray, std::int64_t* sides) const {
    std::int64_t n = 0, sum = 0;
    Real tmax = ray.tmax;
    traverse(s, ray, &tmax, [&](std::int32_t, const RayHit& h) {
        ++n;
        sum += h.side;
        return true;
    });
    if (sides != nullptr) *sides = sum;
    return n;
}

std::int64_t RayTree::bytes() const {
    return static_cast<std::int64_t>(nodes_.size() * sizeof(Node) + slots_.size() * sizeof(Slot));
}

}  // namespace locator
}  // namespace Ostrel
