// Rays over the locator's wide tree: the ray moved into the tree's frame, the slab tests of a
// node's eight child boxes (each in its own frame) and of a leaf's eight triangle boxes in single
// precision, a portable set and an AVX2 set, and the traversal that hands the triangles left to
// the exact watertight test.
//
// Why no box the ray touches is rejected: let p(t) be the ray in the tree's frame and B the
// basis of a child's frame (exact from its 16-bit normal, as the build used it). The kernels
// compute B p(t) as o' + t d' from the single-precision origin and direction and a
// single-precision basis; each of o' and d' is off by a few units in the last place of a float
// times |o| and |d|. Where p(t) is in the box, t |d'| is at most |o'| + sqrt(3) (R + delta) (R
// bounds every box coordinate), so the point the kernels see is off by some 40 float units of
// |o| + R; the slab parameters' subtraction and product move it by a few units more. The
// allowance delta added to every box is 128 float units of |o|_1 + R, beside the frame's own
// rounding of the corners and the origin (and the double test's rounding, far smaller), so the
// widened box holds every point the true box holds as the kernels see it. A direction component
// below 2^-40 of the largest is raised to it: the line moves by less than 2^-39 (|o| + R) where it
// matters. Both kernel sets round differently; either is conservative, and the exact test alone
// decides a hit, so the answers are the same bit for bit.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ostrel/locator/bvh.h"
#include "ostrel/locator/side.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OSTREL_RAYS_AVX2 1
#endif

namespace Ostrel {
namespace locator {

/// The ray in the tree's frame, single precision: o + u d for u = t toU.
struct BvhRays::BoxRay {
    float o[3];    // origin (0 when not bounded)
    float d[3];    // direction scaled by a power of two: its largest component in [1, 2)
    float inv[3];  // 1 / d, each d kept off 0 by kDirectionFloor
    float delta;   // allowance added to every box on every side
    float umin;    // the ray's tmin in units of d, rounded down
    Real toU;      // u = t toU, a power of two (0 or +infinity beyond the doubles' range)
    bool bounded;  // false: every box counts as entered at umin
    /// The least float at or above t in units of d.
    float upTo(Real t) const;
};

namespace {

using BoxRay = BvhRays::BoxRay;

// The allowance per unit of |o|_1 + R (see the top of the file).
const Real kBoxSlack = 128 * FLT_EPSILON;
// Least magnitude of a direction component in any frame, against the largest one's [1, 2).
const float kDirectionFloor = 0x1p-40f;
// An origin farther from the frame's centre, in frame units, is not bounded by boxes.
const Real kFarOrigin = 0x1p100;

// The exponent e of x > 0 (finite) with x in [2^e, 2^(e + 1)), read from its bits but for the
// subnormals.
inline int exponentOf(Real x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    return biased > 0 ? biased - 1023 : std::ilogb(x);
}

// 2^e: exact within the doubles' normal range, else 0 or +infinity (as ldexp rounds them).
inline Real powerOfTwo(int e) {
    if (e < -1022 || e > 1023) return std::ldexp(1.0, e);
    const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
    Real x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// A float at or above x > 0 (a normal float's rounding to nearest is within 2^-24 of x).
inline float atLeast(Real x) { return static_cast<float>(x * (1 + 0x1p-20)); }

inline float awayFromZero(float d) {
    return std::fabs(d) < kDirectionFloor ? std::copysign(kDirectionFloor, d) : d;
}

// Entry and exit of the slab [lo, hi] (already widened) along one axis, folded into [near, far].
inline void slab(float lo, float hi, float o, float inv, float& near, float& far) {
    const float t0 = (lo - o) * inv, t1 = (hi - o) * inv;
    near = std::max(near, std::min(t0, t1));
    far = std::min(far, std::max(t0, t1));
}

unsigned childEntriesScalar(const BvhNode& node, const BoxRay& r, float ufar, float* unear) {
    unsigned mask = 0;
    for (int k = 0; k < kBvhWidth; ++k) {
        const float n[3] = {node.n[0][k] * kUnitStep, node.n[1][k] * kUnitStep,
                            node.n[2][k] * kUnitStep};
        float b[3][3];
        completeBasis(n, b[0], b[1]);
        for (int j = 0; j < 3; ++j) b[2][j] = n[j];
        float near = r.umin, far = ufar;
        for (int j = 0; j < 3; ++j) {
            const float o = b[j][0] * r.o[0] + b[j][1] * r.o[1] + b[j][2] * r.o[2];
            const float d = awayFromZero(b[j][0] * r.d[0] + b[j][1] * r.d[1] + b[j][2] * r.d[2]);
            slab(node.lo[j][k] - r.delta, node.hi[j][k] + r.delta, o, 1.0f / d, near, far);
        }
        unear[k] = near;
        if (near <= far) mask |= 1u << k;
    }
    return mask;
}

unsigned leafCandidatesScalar(const BvhLeaf& l, const BoxRay& r, float ufar) {
    unsigned mask = 0;
    for (int k = 0; k < kBvhWidth; ++k) {
        float near = r.umin, far = ufar;
        for (int j = 0; j < 3; ++j) {
            const float a = l.v[j][k], b = l.v[3 + j][k], c = l.v[6 + j][k];
            slab(std::min(a, std::min(b, c)) - r.delta, std::max(a, std::max(b, c)) + r.delta,
                 r.o[j], r.inv[j], near, far);
        }
        if (near <= far) mask |= 1u << k;
    }
    return mask;
}

// The kernels of the traversal, one set per instruction set.
struct RayKernels {
    // Bit k set when the ray enters child k's box (widened) within [r.umin, ufar]; unear[k]
    // gets the entry. Empty slots may be set too.
    unsigned (*childEntries)(const BvhNode& node, const BoxRay& r, float ufar, float* unear);
    // Bit k set when the ray enters the box of lane k's triangle (widened) within
    // [r.umin, ufar]. Empty lanes may be set too.
    unsigned (*leafCandidates)(const BvhLeaf& leaf, const BoxRay& r, float ufar);
};

const RayKernels kScalar = {childEntriesScalar, leafCandidatesScalar};

#ifdef OSTREL_RAYS_AVX2

#define OSTREL_AVX2 __attribute__((target("avx2,fma")))

OSTREL_AVX2 inline __m256 unitsAvx2(const std::int16_t* c) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(bits)),
                         _mm256_set1_ps(kUnitStep));
}

// x . (r0, r1, r2), lane by lane.
OSTREL_AVX2 inline __m256 dotAvx2(const __m256* row, const __m256* x) {
    return _mm256_fmadd_ps(row[0], x[0],
                           _mm256_fmadd_ps(row[1], x[1], _mm256_mul_ps(row[2], x[2])));
}

// 1 / x, lane by lane: the processor's estimate refined by one Newton step, within a few units in
// the last place (the allowance counts on less than 40 of its 128).
OSTREL_AVX2 inline __m256 inverseAvx2(__m256 x) {
    const __m256 r = _mm256_rcp_ps(x);
    return _mm256_mul_ps(r, _mm256_fnmadd_ps(x, r, _mm256_set1_ps(2.0f)));
}

// The slab of [lo, hi] for origin times inverse `oinv` and inverse `inv`, folded in.
OSTREL_AVX2 inline void slabAvx2(__m256 lo, __m256 hi, __m256 oinv, __m256 inv, __m256& near,
                                 __m256& far) {
    const __m256 t0 = _mm256_fmsub_ps(lo, inv, oinv), t1 = _mm256_fmsub_ps(hi, inv, oinv);
    near = _mm256_max_ps(near, _mm256_min_ps(t0, t1));
    far = _mm256_min_ps(far, _mm256_max_ps(t0, t1));
}

OSTREL_AVX2 unsigned childEntriesAvx2(const BvhNode& node, const BoxRay& r, float ufar,
                                      float* unear) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 n[3] = {unitsAvx2(node.n[0]), unitsAvx2(node.n[1]), unitsAvx2(node.n[2])};
    // completeBasis, lane by lane.
    const __m256 sign = _mm256_or_ps(one, _mm256_and_ps(signBit, n[2]));
    const __m256 a = _mm256_xor_ps(signBit, inverseAvx2(_mm256_add_ps(sign, n[2])));
    const __m256 b = _mm256_mul_ps(_mm256_mul_ps(n[0], n[1]), a);
    const __m256 sa = _mm256_mul_ps(sign, a);
    const __m256 row[3][3] = {
        {_mm256_fmadd_ps(_mm256_mul_ps(sa, n[0]), n[0], one), _mm256_mul_ps(sign, b),
         _mm256_xor_ps(signBit, _mm256_mul_ps(sign, n[0]))},
        {b, _mm256_fmadd_ps(_mm256_mul_ps(n[1], n[1]), a, sign), _mm256_xor_ps(signBit, n[1])},
        {n[0], n[1], n[2]}};
    const __m256 o[3] = {_mm256_set1_ps(r.o[0]), _mm256_set1_ps(r.o[1]), _mm256_set1_ps(r.o[2])};
    const __m256 d[3] = {_mm256_set1_ps(r.d[0]), _mm256_set1_ps(r.d[1]), _mm256_set1_ps(r.d[2])};
    const __m256 delta = _mm256_set1_ps(r.delta);
    const __m256 floor = _mm256_set1_ps(kDirectionFloor);
    __m256 near = _mm256_set1_ps(r.umin), far = _mm256_set1_ps(ufar);
    for (int j = 0; j < 3; ++j) {
        const __m256 dj = dotAvx2(row[j], d);
        const __m256 away = _mm256_or_ps(_mm256_max_ps(_mm256_andnot_ps(signBit, dj), floor),
                                         _mm256_and_ps(signBit, dj));
        const __m256 inv = inverseAvx2(away);
        const __m256 oinv = _mm256_mul_ps(dotAvx2(row[j], o), inv);
        slabAvx2(_mm256_sub_ps(_mm256_loadu_ps(node.lo[j]), delta),
                 _mm256_add_ps(_mm256_loadu_ps(node.hi[j]), delta), oinv, inv, near, far);
    }
    _mm256_storeu_ps(unear, near);
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(near, far, _CMP_LE_OQ)));
}

OSTREL_AVX2 unsigned leafCandidatesAvx2(const BvhLeaf& l, const BoxRay& r, float ufar) {
    const __m256 delta = _mm256_set1_ps(r.delta);
    __m256 near = _mm256_set1_ps(r.umin), far = _mm256_set1_ps(ufar);
    for (int j = 0; j < 3; ++j) {
        const __m256 a = _mm256_loadu_ps(l.v[j]), b = _mm256_loadu_ps(l.v[3 + j]),
                     c = _mm256_loadu_ps(l.v[6 + j]);
        const __m256 lo = _mm256_sub_ps(_mm256_min_ps(a, _mm256_min_ps(b, c)), delta);
        const __m256 hi = _mm256_add_ps(_mm256_max_ps(a, _mm256_max_ps(b, c)), delta);
        const __m256 inv = _mm256_set1_ps(r.inv[j]);
        slabAvx2(lo, hi, _mm256_set1_ps(r.o[j] * r.inv[j]), inv, near, far);
    }
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(near, far, _CMP_LE_OQ)));
}

#undef OSTREL_AVX2

const RayKernels kAvx2 = {childEntriesAvx2, leafCandidatesAvx2};

#endif

// The set the tree's own searches run (bvh.h: usingAvx2Kernels).
const RayKernels& rayKernels() {
#ifdef OSTREL_RAYS_AVX2
    if (usingAvx2Kernels()) return kAvx2;
#endif
    return kScalar;
}

struct StackEntry {
    std::int32_t ref;  // a node's child entry
    float unear;       // where the ray enters its box
};

// The children of `node` whose boxes the ray enters within [r.umin, ufar], into `near` by
// ascending entry; returns their number.
int enteredChildren(const BvhNode& node, const BoxRay& r, float ufar, const RayKernels& k,
                    StackEntry* near) {
    float unear[kBvhWidth];
    unsigned m = 0xffu;
    if (r.bounded)
        m = k.childEntries(node, r, ufar, unear);
    else
        std::fill(unear, unear + kBvhWidth, r.umin);
    int n = 0;
    for (; m != 0; m &= m - 1) {
        const int c = __builtin_ctz(m);
        if (node.child[c] < 0) continue;
        int to = n++;  // insertion by ascending entry
        for (; to > 0 && near[to - 1].unear > unear[c]; --to) near[to] = near[to - 1];
        near[to] = {node.child[c], unear[c]};
    }
    return n;
}

}  // namespace

BvhRays::BvhRays(const Bvh& tree, const Surface& s) : tree_(&tree) {
    for (std::int64_t t = 0; t < s.nTri; ++t)
        if (s.usable(t) && (t >= tree.nTri_ || tree.slotOf_[t] < 0))
            extra_.push_back(static_cast<std::int32_t>(t));
    radius_ = tree.frameRadius_;
    for (const BvhNode& node : tree.nodes_)
        for (int k = 0; k < kBvhWidth; ++k)
            if (node.child[k] >= 0)
                for (int j = 0; j < 3; ++j)
                    radius_ = std::max(radius_, std::max(std::fabs(Real(node.lo[j][k])),
                                                         std::fabs(Real(node.hi[j][k]))));
}

BvhRays::BoxRay BvhRays::boxRay(const Ray& ray) const {
    const Bvh& t = *tree_;
    BoxRay r{};
    Real of[3], big = 0, norm1 = 0, omax = 0, cmax = 0, dmax = 0;
    for (int j = 0; j < 3; ++j) {
        of[j] = (ray.o[j] - t.centre_[j]) * t.scale_;
        big = std::max(big, std::fabs(of[j]));
        norm1 += std::fabs(of[j]);
        omax = std::max(omax, std::fabs(ray.o[j]));
        cmax = std::max(cmax, std::fabs(t.centre_[j]));
        dmax = std::max(dmax, std::fabs(ray.d[j]));
    }
    r.bounded = big <= kFarOrigin;
    const int e = exponentOf(dmax);
    const Real down = powerOfTwo(-e);
    for (int j = 0; j < 3; ++j) {
        r.o[j] = r.bounded ? nearestFloat(of[j]) : 0.0f;
        r.d[j] = static_cast<float>(e > -1022 ? ray.d[j] * down : std::ldexp(ray.d[j], -e));
        r.inv[j] = 1.0f / awayFromZero(r.d[j]);
    }
    r.delta = atLeast(kBoxSlack * (norm1 + radius_) + 2 * t.frameError_ +
                      8 * DBL_EPSILON * (omax + cmax) * t.scale_ + 1e-30);
    r.toU = powerOfTwo(e + exponentOf(t.scale_));
    r.umin = ray.tmin == 0 ? 0.0f : floatDown(ray.tmin * r.toU);
    return r;
}

float BvhRays::BoxRay::upTo(Real t) const {
    return t == std::numeric_limits<Real>::infinity() ? INFINITY : floatUp(t * toU);
}

void BvhRays::fetch(std::int32_t ref) const {
    const char* at = ref & 1 ? reinterpret_cast<const char*>(&tree_->leaves_[ref >> 1])
                             : reinterpret_cast<const char*>(&tree_->nodes_[ref >> 1]);
    const std::size_t size = ref & 1 ? sizeof(BvhLeaf) : sizeof(BvhNode);
    for (std::size_t b = 0; b < size; b += 64) __builtin_prefetch(at + b);
    if (ref & 1) {  // and the corners of its slots, read once a lane is a candidate
        const std::int32_t* c = &tree_->corner_[3 * static_cast<std::size_t>(ref >> 1) * kBvhWidth];
        __builtin_prefetch(c);
        __builtin_prefetch(c + 16);
    }
}

template <class Visit>
void BvhRays::traverse(const Surface& s, const Ray& ray, Real* tmax, Visit visit) const {
    if (!ray.usable) return;
    RayHit hit;
    for (const std::int32_t t : extra_)
        if (hitTriangle(ray, s.cornerOf(t, 0), s.cornerOf(t, 1), s.cornerOf(t, 2), hit) &&
            hit.t >= ray.tmin && hit.t <= *tmax && !visit(t, hit))
            return;
    if (tree_ == nullptr || tree_->root_ < 0) return;
    const Bvh& tree = *tree_;
    const BoxRay r = boxRay(ray);
    const RayKernels& k = rayKernels();
    Real seen = *tmax;
    float ufar = r.upTo(seen);
    BvhStack<StackEntry> frames(tree.depth_);
    StackEntry* stack = frames.data();
    const auto at = [&tree](std::int32_t node) {
        const Real* x = &tree.xyz_[3 * static_cast<std::size_t>(node)];
        return detail::Vec3{x[0], x[1], x[2]};
    };
    // The exact test of the candidates of a leaf; false once visit asks to stop.
    const auto openLeaf = [&](std::int64_t leaf) {
        const BvhLeaf& l = tree.leaves_[leaf];
        const unsigned candidates = r.bounded ? k.leafCandidates(l, r, ufar) : 0xffu;
        const std::int32_t* slots = &tree.corner_[3 * leaf * kBvhWidth];
        for (unsigned m = candidates; m != 0; m &= m - 1)
            for (int i = 0; i < 3; ++i)
                __builtin_prefetch(&tree.xyz_[3 * slots[3 * __builtin_ctz(m) + i]]);
        for (unsigned m = candidates; m != 0; m &= m - 1) {
            const int lane = __builtin_ctz(m);
            const std::int32_t* c = slots + 3 * lane;
            if (l.tri[lane] < 0 || !hitTriangle(ray, at(c[0]), at(c[1]), at(c[2]), hit) ||
                hit.t < ray.tmin || hit.t > *tmax)
                continue;
            if (!visit(l.tri[lane], hit)) return false;
            if (*tmax != seen) {
                seen = *tmax;
                ufar = r.upTo(seen);
            }
        }
        return true;
    };
    // The nearest child entered goes on at once, the others onto the stack, the nearer on top.
    std::int32_t ref = tree.root_;
    int top = 0;
    for (;;) {
        if (ref & 1) {
            if (!openLeaf(ref >> 1)) return;
        } else {
            StackEntry near[kBvhWidth];
            const int n = enteredChildren(tree.nodes_[ref >> 1], r, ufar, k, near);
            if (n > 0) {
                for (int c = n - 1; c > 0; --c) {
                    stack[top++] = near[c];
                    fetch(near[c].ref);
                }
                ref = near[0].ref;
                continue;
            }
        }
        do {
            if (top == 0) return;
            --top;
        } while (stack[top].unear > ufar);
        ref = stack[top].ref;
    }
}

std::int64_t BvhRays::first(const Surface& s, const Ray& ray, RayHit& hit) const {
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

bool BvhRays::any(const Surface& s, const Ray& ray) const {
    bool found = false;
    Real tmax = ray.tmax;
    traverse(s, ray, &tmax, [&](std::int32_t, const RayHit&) {
        found = true;
        return false;
    });
    return found;
}

std::int64_t BvhRays::count(const Surface& s, const Ray& ray, std::int64_t* sides) const {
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

std::int64_t BvhRays::bytes() const {
    return static_cast<std::int64_t>(extra_.capacity() * sizeof(std::int32_t));
}

}  // namespace locator
}  // namespace Ostrel
