// The single-precision bounds of the nearest-triangle tree, lane by lane: the distance from a
// point to the eight child boxes of a node, and a lower bound of its distance to each of a
// leaf's eight triangles (the larger of the box bound and the bound of the triangle's slab and
// side planes) and the distance to a point of it (an upper bound, once the search adds its
// allowance). A portable set and an AVX2 set chosen at run time; they may round differently,
// which changes only what is looked at, never an answer.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "ostrel/locator/bvh.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OSTREL_BVH_AVX2 1
#endif

namespace Ostrel {
namespace locator {

namespace {

inline float gap(float lo, float hi, float q) { return std::max(std::max(lo - q, q - hi), 0.0f); }

void childDistancesScalar(const BvhNode& node, const BvhPoint& p, float* d2) {
    for (int k = 0; k < kBvhWidth; ++k) {
        const float n[3] = {node.n[0][k] * kUnitStep, node.n[1][k] * kUnitStep,
                            node.n[2][k] * kUnitStep};
        float b[3][3];
        completeBasis(n, b[0], b[1]);
        for (int j = 0; j < 3; ++j) b[2][j] = n[j];
        float s = 0;
        for (int j = 0; j < 3; ++j) {
            const float x = b[j][0] * p.q[0] + b[j][1] * p.q[1] + b[j][2] * p.q[2];
            const float g = gap(node.lo[j][k], node.hi[j][k], x);
            s += g * g;
        }
        d2[k] = s;
    }
}

// The bound of lane k's slab and side planes, squared: the distance across the slab and, in the
// plane, beyond the side that p lies farthest outside of (the two directions are orthogonal).
float planeBound2(const BvhLeaf& l, int k, const float* q) {
    float d[3][3], v[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            v[i][j] = l.v[3 * i + j][k];
            d[i][j] = q[j] - v[i][j];
        }
    const float n[3] = {l.n[0][k] * kUnitStep, l.n[1][k] * kUnitStep, l.n[2][k] * kUnitStep};
    const float h = n[0] * d[0][0] + n[1] * d[0][1] + n[2] * d[0][2];
    const float across = std::max(std::fabs(h) - l.w[k], 0.0f);
    float side2 = 0;
    for (int i = 0; i < 3; ++i) {
        const float* a = v[i];
        const float* b = v[i == 2 ? 0 : i + 1];
        const float e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        // n x e points into the triangle.
        const float m[3] = {n[1] * e[2] - n[2] * e[1], n[2] * e[0] - n[0] * e[2],
                            n[0] * e[1] - n[1] * e[0]};
        const float dd = m[0] * d[i][0] + m[1] * d[i][1] + m[2] * d[i][2];
        if (dd < 0) side2 = std::max(side2, dd * dd / (e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
    }
    return across * across + side2;
}

// x within [0, 1], NaN to 0.
inline float clampUnit(float x) { return x > 0 ? (x < 1 ? x : 1) : 0; }

// The distance from q to a point of lane k's triangle: the foot of q in the triangle's plane, its
// weights clamped into the triangle. Any weights in the triangle would do (the search's allowance
// does not depend on them): the foot only makes the bound tight where it falls inside.
float upperDistance(const BvhLeaf& l, int k, const float* q) {
    float e1[3], e2[3], d[3];
    for (int j = 0; j < 3; ++j) {
        const float v0 = l.v[j][k];
        e1[j] = l.v[3 + j][k] - v0;
        e2[j] = l.v[6 + j][k] - v0;
        d[j] = q[j] - v0;
    }
    const auto dot = [](const float* x, const float* y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    const float a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2), r1 = dot(d, e1), r2 = dot(d, e2);
    const float inv = 1.0f / (a * c - b * b);
    float s = clampUnit((c * r1 - b * r2) * inv), t = clampUnit((a * r2 - b * r1) * inv);
    const float sum = s + t;
    if (sum > 1) {
        const float f = 1.0f / sum;
        s *= f;
        t *= f;
    }
    float g2 = 0;
    for (int j = 0; j < 3; ++j) {
        const float g = d[j] - s * e1[j] - t * e2[j];
        g2 += g * g;
    }
    return std::sqrt(g2);
}

void leafBoundsScalar(const BvhLeaf& l, const BvhPoint& p, float* lower, float* upper) {
    for (int k = 0; k < kBvhWidth; ++k) {
        float box2 = 0;
        for (int j = 0; j < 3; ++j) {
            const float a = l.v[j][k], b = l.v[3 + j][k], c = l.v[6 + j][k];
            const float g = gap(std::min(a, std::min(b, c)), std::max(a, std::max(b, c)), p.q[j]);
            box2 += g * g;
        }
        const float w = l.w[k];
        const float box = std::sqrt(box2);
        // The plane bound only where the box leaves the triangle within reach, and only where
        // its squares stay finite: for a point some 2^64 frame units away they overflow where
        // the box's do not, and an infinite bound would skip a triangle within reach.
        const float plane2 = w < 0 || box > p.reach ? 0.0f : planeBound2(l, k, p.q);
        lower[k] = w < 0           ? box + w
                   : box > p.reach ? box
                                   : std::sqrt(plane2 <= FLT_MAX ? std::max(box2, plane2) : box2);
        upper[k] = w < 0 ? INFINITY : upperDistance(l, k, p.q);
    }
}

const BvhKernels kScalar = {childDistancesScalar, leafBoundsScalar};

#ifdef OSTREL_BVH_AVX2

// Eight 16-bit unit components as floats.
__attribute__((target("avx2,fma"))) inline __m256 unitsAvx2(const std::int16_t* c) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(bits)),
                         _mm256_set1_ps(kUnitStep));
}

__attribute__((target("avx2,fma"))) void childDistancesAvx2(const BvhNode& node, const BvhPoint& p,
                                                            float* d2) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 n[3] = {unitsAvx2(node.n[0]), unitsAvx2(node.n[1]), unitsAvx2(node.n[2])};
    // completeBasis, lane by lane.
    const __m256 sign = _mm256_or_ps(one, _mm256_and_ps(signBit, n[2]));
    const __m256 a = _mm256_div_ps(_mm256_set1_ps(-1.0f), _mm256_add_ps(sign, n[2]));
    const __m256 b = _mm256_mul_ps(_mm256_mul_ps(n[0], n[1]), a);
    const __m256 sa = _mm256_mul_ps(sign, a);
    const __m256 row[3][3] = {
        {_mm256_fmadd_ps(_mm256_mul_ps(sa, n[0]), n[0], one), _mm256_mul_ps(sign, b),
         _mm256_xor_ps(signBit, _mm256_mul_ps(sign, n[0]))},
        {b, _mm256_fmadd_ps(_mm256_mul_ps(n[1], n[1]), a, sign), _mm256_xor_ps(signBit, n[1])},
        {n[0], n[1], n[2]}};
    const __m256 q[3] = {_mm256_set1_ps(p.q[0]), _mm256_set1_ps(p.q[1]), _mm256_set1_ps(p.q[2])};
    __m256 s = zero;
    for (int j = 0; j < 3; ++j) {
        const __m256 x = _mm256_fmadd_ps(
            row[j][0], q[0], _mm256_fmadd_ps(row[j][1], q[1], _mm256_mul_ps(row[j][2], q[2])));
        const __m256 g = _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(node.lo[j]), x),
                                                     _mm256_sub_ps(x, _mm256_loadu_ps(node.hi[j]))),
                                       zero);
        s = _mm256_fmadd_ps(g, g, s);
    }
    _mm256_storeu_ps(d2, s);
}

// The dot products of eight pairs of vectors, x[axis] and y[axis] lane by lane.
__attribute__((target("avx2,fma"))) inline __m256 dotAvx2(const __m256* x, const __m256* y) {
    return _mm256_fmadd_ps(x[0], y[0], _mm256_fmadd_ps(x[1], y[1], _mm256_mul_ps(x[2], y[2])));
}

// upperDistance, lane by lane: e1 = v1 - v0, e2 = v2 - v0, d = q - v0.
__attribute__((target("avx2,fma"))) inline __m256 upperDistanceAvx2(const __m256* e1,
                                                                    const __m256* e2,
                                                                    const __m256* d) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 a = dotAvx2(e1, e1), b = dotAvx2(e1, e2), c = dotAvx2(e2, e2), r1 = dotAvx2(d, e1),
                 r2 = dotAvx2(d, e2);
    const __m256 inv = _mm256_div_ps(one, _mm256_fmsub_ps(a, c, _mm256_mul_ps(b, b)));
    // max takes 0 where its first operand is NaN.
    __m256 s = _mm256_min_ps(
        _mm256_max_ps(_mm256_mul_ps(_mm256_fmsub_ps(c, r1, _mm256_mul_ps(b, r2)), inv), zero), one);
    __m256 t = _mm256_min_ps(
        _mm256_max_ps(_mm256_mul_ps(_mm256_fmsub_ps(a, r2, _mm256_mul_ps(b, r1)), inv), zero), one);
    const __m256 sum = _mm256_add_ps(s, t);
    const __m256 f =
        _mm256_blendv_ps(one, _mm256_div_ps(one, sum), _mm256_cmp_ps(sum, one, _CMP_GT_OQ));
    s = _mm256_mul_ps(s, f);
    t = _mm256_mul_ps(t, f);
    __m256 g2 = zero;
    for (int j = 0; j < 3; ++j) {
        const __m256 g = _mm256_fnmadd_ps(t, e2[j], _mm256_fnmadd_ps(s, e1[j], d[j]));
        g2 = _mm256_fmadd_ps(g, g, g2);
    }
    return _mm256_sqrt_ps(g2);
}

__attribute__((target("avx2,fma"))) void leafBoundsAvx2(const BvhLeaf& l, const BvhPoint& p,
                                                        float* lower, float* upper) {
    const __m256 zero = _mm256_setzero_ps();
    __m256 v[3][3], d[3][3], q[3];
    for (int j = 0; j < 3; ++j) q[j] = _mm256_set1_ps(p.q[j]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            v[i][j] = _mm256_loadu_ps(l.v[3 * i + j]);
            d[i][j] = _mm256_sub_ps(q[j], v[i][j]);
        }
    __m256 box2 = zero;
    for (int j = 0; j < 3; ++j) {
        const __m256 lo = _mm256_min_ps(v[0][j], _mm256_min_ps(v[1][j], v[2][j]));
        const __m256 hi = _mm256_max_ps(v[0][j], _mm256_max_ps(v[1][j], v[2][j]));
        const __m256 g =
            _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(lo, q[j]), _mm256_sub_ps(q[j], hi)), zero);
        box2 = _mm256_fmadd_ps(g, g, box2);
    }
    const __m256 n[3] = {unitsAvx2(l.n[0]), unitsAvx2(l.n[1]), unitsAvx2(l.n[2])};
    const __m256 w = _mm256_loadu_ps(l.w);
    const __m256 h = _mm256_fmadd_ps(n[0], d[0][0],
                                     _mm256_fmadd_ps(n[1], d[0][1], _mm256_mul_ps(n[2], d[0][2])));
    const __m256 absH = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), h);
    const __m256 across = _mm256_max_ps(_mm256_sub_ps(absH, w), zero);
    __m256 side2 = zero;
    for (int i = 0; i < 3; ++i) {
        const int b = i == 2 ? 0 : i + 1;
        const __m256 e[3] = {_mm256_sub_ps(v[b][0], v[i][0]), _mm256_sub_ps(v[b][1], v[i][1]),
                             _mm256_sub_ps(v[b][2], v[i][2])};
        const __m256 m0 = _mm256_fmsub_ps(n[1], e[2], _mm256_mul_ps(n[2], e[1]));
        const __m256 m1 = _mm256_fmsub_ps(n[2], e[0], _mm256_mul_ps(n[0], e[2]));
        const __m256 m2 = _mm256_fmsub_ps(n[0], e[1], _mm256_mul_ps(n[1], e[0]));
        const __m256 dd =
            _mm256_fmadd_ps(m0, d[i][0], _mm256_fmadd_ps(m1, d[i][1], _mm256_mul_ps(m2, d[i][2])));
        const __m256 ee =
            _mm256_fmadd_ps(e[0], e[0], _mm256_fmadd_ps(e[1], e[1], _mm256_mul_ps(e[2], e[2])));
        const __m256 g2 = _mm256_and_ps(_mm256_div_ps(_mm256_mul_ps(dd, dd), ee),
                                        _mm256_cmp_ps(dd, zero, _CMP_LT_OQ));
        side2 = _mm256_max_ps(g2, side2);  // a NaN bound (a side of no length) is dropped
    }
    // A plane bound whose squares overflow (a point some 2^64 frame units away) is no bound:
    // the box's stands there (max takes box2 where plane2 is NaN).
    const __m256 plane2 = _mm256_fmadd_ps(across, across, side2);
    const __m256 overflowed = _mm256_cmp_ps(plane2, _mm256_set1_ps(FLT_MAX), _CMP_GT_OQ);
    const __m256 trusted = _mm256_blendv_ps(plane2, zero, overflowed);
    const __m256 boxOnly = _mm256_cmp_ps(w, zero, _CMP_LT_OQ);
    const __m256 bound = _mm256_blendv_ps(_mm256_sqrt_ps(_mm256_max_ps(trusted, box2)),
                                          _mm256_add_ps(_mm256_sqrt_ps(box2), w), boxOnly);
    _mm256_storeu_ps(lower, bound);
    const __m256 e1[3] = {_mm256_sub_ps(v[1][0], v[0][0]), _mm256_sub_ps(v[1][1], v[0][1]),
                          _mm256_sub_ps(v[1][2], v[0][2])};
    const __m256 e2[3] = {_mm256_sub_ps(v[2][0], v[0][0]), _mm256_sub_ps(v[2][1], v[0][1]),
                          _mm256_sub_ps(v[2][2], v[0][2])};
    _mm256_storeu_ps(upper, _mm256_blendv_ps(upperDistanceAvx2(e1, e2, d[0]),
                                             _mm256_set1_ps(INFINITY), boxOnly));
}

const BvhKernels kAvx2 = {childDistancesAvx2, leafBoundsAvx2};

bool processorHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}

#else

bool processorHasAvx2() { return false; }

#endif

std::atomic<bool> gForceScalar{false};

}  // namespace

const BvhKernels& scalarKernels() { return kScalar; }

const BvhKernels& bestKernels() {
#ifdef OSTREL_BVH_AVX2
    if (usingAvx2Kernels()) return kAvx2;
#endif
    return kScalar;
}

void forceScalarKernels(bool scalar) { gForceScalar.store(scalar, std::memory_order_relaxed); }

bool usingAvx2Kernels() {
    return !gForceScalar.load(std::memory_order_relaxed) && processorHasAvx2();
}

}  // namespace locator
}  // namespace Ostrel
