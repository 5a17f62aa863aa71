// The fast, approximate winding number: far-field expansions of the solid angles of every node
// of the locator's nearest-triangle tree, summed where a point is far enough from a node, the
// exact solid angles of a leaf's triangles where it is not.
//
// The solid angle of an element dA of normal n at y, seen from q, is (y - q) . n dA / |y - q|^3
// = -n . grad phi(y - q) with phi(R) = 1 / |R|. About a node's centre c, with r = c - q and
// y = c + delta, the Taylor series of grad phi gives, with the node's moments N_i = sum n_i dA,
// S_ij = sum n_i delta_j dA and T_ijk = sum n_i delta_j delta_k dA, of which only the trace-free
// symmetric parts S0 and T0 meet the derivatives of phi (symmetric, and trace-free as phi is
// harmonic):
//   4 pi w = N . r / s^3 - 3 r.S0.r / s^5 + 7.5 T0(r, r, r) / s^7,   s = |r|,
// with S0 = sym S - (tr S / 3) I and T0_ijk = sym T_ijk - (delta_ij v_k + delta_ik v_j +
// delta_jk v_i) / 5, v_k = sym T_iik. Each is kept without its components along zz, which the
// vanishing traces give.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OSTREL_WINDING_AVX2 1
#endif

#include "ostrel/locator/batches.h"
#include "ostrel/locator/side.h"

namespace Ostrel {
namespace locator {

using detail::Vec3;

namespace {

const Real kPi = 3.14159265358979323846;
const Real kInf = std::numeric_limits<Real>::infinity();
// The symmetric pairs (j, k) as the index of xx xy xz yy yz zz.
const int kPair[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
// The symmetric triples i <= j <= k that the expansions keep: xxx xxy xxz xyy xyz yyy yyz.
const int kTriple[7][3] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 1, 1},
                           {0, 1, 2}, {1, 1, 1}, {1, 1, 2}};

// x rounded up to a float, slightly more, so that a bound measured in double stays a bound.
float boundUp(Real x) { return floatUp(x * (1 + 1e-6)); }
const int kLanes = 8;

}  // namespace

// The moments of some triangles about the frame's origin, in double precision: area, area times
// centroid, and the integrals of n_i, n_i y_j and n_i y_j y_k (the last symmetric in j, k), with
// the box of their corners.
struct FastWinding::Moments {
    Real area = 0;
    Real weighted[3] = {0, 0, 0};
    Real dipole[3] = {0, 0, 0};
    Real first[9] = {};    // row i: n_i y_j
    Real second[18] = {};  // row i: n_i y_j y_k for the pairs of kPair
    Real lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};

    void add(const Moments& m) {
        area += m.area;
        for (int j = 0; j < 3; ++j) {
            weighted[j] += m.weighted[j];
            dipole[j] += m.dipole[j];
            lo[j] = std::min(lo[j], m.lo[j]);
            hi[j] = std::max(hi[j], m.hi[j]);
        }
        for (int j = 0; j < 9; ++j) first[j] += m.first[j];
        for (int j = 0; j < 18; ++j) second[j] += m.second[j];
    }

    // One triangle of corners a, b, c in the frame.
    void addTriangle(const Vec3& a, const Vec3& b, const Vec3& c) {
        const Vec3 n = cross(b - a, c - a) * 0.5;  // area times unit normal
        const Real A = std::sqrt(norm2(n));
        const Vec3 g = (a + b + c) * (1.0 / 3);
        const Real nv[3] = {n.x, n.y, n.z}, gv[3] = {g.x, g.y, g.z};
        const Vec3 v[3] = {a, b, c};
        // The integral of y_j y_k over the triangle over its area: (sum of the corners'
        // products + 9 g_j g_k) / 12.
        Real mean2[6];
        for (int j = 0; j < 3; ++j)
            for (int k = j; k < 3; ++k) {
                Real sum = 9 * gv[j] * gv[k];
                for (const Vec3& x : v) {
                    const Real xv[3] = {x.x, x.y, x.z};
                    sum += xv[j] * xv[k];
                }
                mean2[kPair[j][k]] = sum / 12;
            }
        area += A;
        for (int i = 0; i < 3; ++i) {
            weighted[i] += A * gv[i];
            dipole[i] += nv[i];
            for (int j = 0; j < 3; ++j) first[3 * i + j] += nv[i] * gv[j];
            for (int j = 0; j < 6; ++j) second[6 * i + j] += nv[i] * mean2[j];
            for (const Vec3& x : v) {
                const Real xv[3] = {x.x, x.y, x.z};
                lo[i] = std::min(lo[i], xv[i]);
                hi[i] = std::max(hi[i], xv[i]);
            }
        }
    }
};

FastWinding::FastWinding(const Bvh& tree, const Surface& surface) : tree_(&tree) {
    for (int j = 0; j < 3; ++j) origin_[j] = tree.centre_[j];
    scale_ = tree.scale_;
    for (std::int64_t t = 0; t < surface.nTri; ++t)
        if (surface.usable(t) && (t >= tree.nTri_ || tree.slotOf_[t] < 0))
            extra_.push_back(static_cast<std::int32_t>(t));
    if (tree.leaves_.empty()) return;
    // The levels and their blocks: level 0 the leaves, each level above an eighth of the one
    // below, rounded up, up to one item.
    std::int64_t items = static_cast<std::int64_t>(tree.leaves_.size()), blocks = 0;
    for (;;) {
        levelItems_.push_back(items);
        levelStart_.push_back(blocks);
        blocks += (items + kLanes - 1) / kLanes;
        if (items == 1) break;
        items = (items + kLanes - 1) / kLanes;
    }
    blocks_.resize(static_cast<std::size_t>(blocks));
    for (Block& b : blocks_)
        for (int k = 0; k < kLanes; ++k) b.radius[k] = std::numeric_limits<float>::quiet_NaN();
    std::vector<Moments> below;
    for (std::int64_t l = 0; l < levelItems_[0]; ++l) below.push_back(leafMoments(l));
    for (std::size_t level = 0; level < levelItems_.size(); ++level) {
        std::vector<Moments> above(
            level + 1 < levelItems_.size() ? static_cast<std::size_t>(levelItems_[level + 1]) : 0);
        for (std::int64_t i = 0; i < levelItems_[level]; ++i) {
            store(below[i], static_cast<int>(level), i);
            if (!above.empty()) above[i / kLanes].add(below[i]);
        }
        below.swap(above);
    }
}

// The moments of leaf `leaf`'s triangles, in the frame.
FastWinding::Moments FastWinding::leafMoments(std::int64_t leaf) const {
    Moments m;
    forLeafCorners(leaf, [&](const Vec3* v) { m.addTriangle(v[0], v[1], v[2]); });
    return m;
}

// visit(v) with the three corners v of each triangle of leaf `leaf`, in the frame.
template <class Visit>
void FastWinding::forLeafCorners(std::int64_t leaf, Visit visit) const {
    const Bvh& b = *tree_;
    for (int k = 0; k < kBvhWidth; ++k) {
        if (b.leaves_[leaf].tri[k] < 0) continue;
        const std::size_t slot = static_cast<std::size_t>(leaf) * kBvhWidth + k;
        Vec3 v[3];
        for (int i = 0; i < 3; ++i) {
            const Real* x = &b.xyz_[3 * static_cast<std::size_t>(b.corner_[3 * slot + i])];
            v[i] = {(x[0] - origin_[0]) * scale_, (x[1] - origin_[1]) * scale_,
                    (x[2] - origin_[2]) * scale_};
        }
        visit(v);
    }
}

// The expansion of item `item` of `level` (its moments m) into its block's lane: the centre of
// area (the centre of the box for no area), rounded to single precision, the moments about it
// and the radius (radiusOf).
void FastWinding::store(const Moments& m, int level, std::int64_t item) {
    Block& b = blocks_[static_cast<std::size_t>(levelStart_[level] + item / kLanes)];
    const int k = static_cast<int>(item % kLanes);
    Real c[3];
    for (int j = 0; j < 3; ++j) {
        const Real mid = m.area > 0 ? m.weighted[j] / m.area : (m.lo[j] + m.hi[j]) / 2;
        b.centre[j][k] = nearestFloat(mid);
        c[j] = b.centre[j][k];
        b.dipole[j][k] = nearestFloat(m.dipole[j]);
    }
    // S_ij = first_ij - N_i c_j, symmetrised, less its trace.
    Real sm[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sm[i][j] = m.first[3 * i + j] - m.dipole[i] * c[j];
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) sm[i][j] = sm[j][i] = (sm[i][j] + sm[j][i]) / 2;
    const Real third = (sm[0][0] + sm[1][1] + sm[2][2]) / 3;
    const Real first[5] = {sm[0][0] - third, sm[0][1], sm[0][2], sm[1][1] - third, sm[1][2]};
    for (int t = 0; t < 5; ++t) b.first[t][k] = nearestFloat(first[t]);
    // T_i{jk} = second_i{jk} - c_k first_ij - c_j first_ik + N_i c_j c_k, symmetrised over the
    // three places, less its traces.
    const auto raw = [&](int i, int j, int l) {
        return m.second[6 * i + kPair[j][l]] - c[l] * m.first[3 * i + j] -
               c[j] * m.first[3 * i + l] + m.dipole[i] * c[j] * c[l];
    };
    const auto sym = [&](int i, int j, int l) {
        return (raw(i, j, l) + raw(j, i, l) + raw(l, i, j)) / 3;
    };
    Real v[3];
    for (int l = 0; l < 3; ++l) v[l] = sym(0, 0, l) + sym(1, 1, l) + sym(2, 2, l);
    for (int t = 0; t < 7; ++t) {
        const int i = kTriple[t][0], j = kTriple[t][1], l = kTriple[t][2];
        const Real trace = ((i == j) * v[l] + (i == l) * v[j] + (j == l) * v[i]) / 5;
        b.second[t][k] = nearestFloat(sym(i, j, l) - trace);
    }
    b.radius[k] = boundUp(radiusOf(m, level, item, c));
}

// The radius of a ball about c holding every corner beneath item `item` of `level` (moments m):
// for a leaf through the farthest corner, above it the smaller of the ball round the children's
// balls and the one round the box.
Real FastWinding::radiusOf(const Moments& m, int level, std::int64_t item, const Real* c) const {
    const auto from = [&](const Real* x) {
        return std::sqrt((x[0] - c[0]) * (x[0] - c[0]) + (x[1] - c[1]) * (x[1] - c[1]) +
                         (x[2] - c[2]) * (x[2] - c[2]));
    };
    Real radius = 0;
    if (level == 0) {
        forLeafCorners(item, [&](const Vec3* t) {
            for (int i = 0; i < 3; ++i) {
                const Real x[3] = {t[i].x, t[i].y, t[i].z};
                radius = std::max(radius, from(x));
            }
        });
        return radius;
    }
    Real box[3];
    for (int j = 0; j < 3; ++j)
        box[j] = std::fabs(m.lo[j] - c[j]) > std::fabs(m.hi[j] - c[j]) ? m.lo[j] : m.hi[j];
    const std::int64_t nBelow = levelItems_[level - 1];
    const Block& below = blocks_[static_cast<std::size_t>(levelStart_[level - 1] + item)];
    for (int l = 0; l < kLanes && item * kLanes + l < nBelow; ++l) {
        const Real x[3] = {below.centre[0][l], below.centre[1][l], below.centre[2][l]};
        radius = std::max(radius, from(x) + Real(below.radius[l]));
    }
    return std::min(radius, from(box));
}

// Asks memory for what the walk reads of item `item` of `level`: a leaf's corner indices, or the
// block of an item's children.
void FastWinding::prefetch(int level, std::int64_t item) const {
    const char* at = level == 0
                         ? reinterpret_cast<const char*>(
                               &tree_->corner_[3 * kBvhWidth * static_cast<std::size_t>(item)])
                         : reinterpret_cast<const char*>(
                               &blocks_[static_cast<std::size_t>(levelStart_[level - 1] + item)]);
    const int size = level == 0 ? 3 * kBvhWidth * 4 : static_cast<int>(sizeof(Block));
    for (int line = 0; line < size; line += 64) __builtin_prefetch(at + line);
}

// The corners of leaf `leaf`'s triangles less p: v[corner][axis][lane], an empty lane's corners
// all (1, 0, 0), whose solid angle is 0.
void FastWinding::leafCorners(std::int64_t leaf, const Real* p, Real (*v)[3][kBvhWidth]) const {
    const Bvh& b = *tree_;
    for (int k = 0; k < kBvhWidth; ++k) {
        const std::size_t slot = static_cast<std::size_t>(leaf) * kBvhWidth + k;
        const bool empty = static_cast<std::int64_t>(slot) >= b.nKept_;
        for (int i = 0; i < 3; ++i) {
            const Real* x = &b.xyz_[3 * static_cast<std::size_t>(b.corner_[3 * slot + i])];
            for (int j = 0; j < 3; ++j) v[i][j][k] = empty ? Real(j == 0) : x[j] - p[j];
        }
    }
}

namespace {

// The eight lanes of a block at the point x (in the frame): 4 pi times the winding number of
// each lane farther than accuracy times its radius from x into term (0 for the others), and
// near[k] 1 for the others (0 for the far ones). An empty lane (radius NaN) is near.
template <class B>
inline void laneTerms(const B& b, const float* x, float accuracy, float* term, int* near) {
    const float qx = x[0], qy = x[1], qz = x[2];
    float out[8];
    int in[8];
    for (int k = 0; k < 8; ++k) {
        const float rx = b.centre[0][k] - qx, ry = b.centre[1][k] - qy, rz = b.centre[2][k] - qz;
        const float xx = rx * rx, yy = ry * ry, zz = rz * rz;
        const float s2 = xx + yy + zz;
        const float reach = accuracy * b.radius[k];
        const float nr = b.dipole[0][k] * rx + b.dipole[1][k] * ry + b.dipole[2][k] * rz;
        // S: xx xy xz yy yz, zz = -xx - yy.
        const float rSr =
            b.first[0][k] * (xx - zz) + b.first[3][k] * (yy - zz) +
            2 * (b.first[1][k] * rx * ry + b.first[2][k] * rx * rz + b.first[4][k] * ry * rz);
        // T: xxx xxy xxz xyy xyz yyy yyz; xzz, yzz and zzz from the traces.
        const float rrr = b.second[0][k] * rx * (xx - 3 * zz) +
                          b.second[1][k] * 3 * ry * (xx - zz) +
                          b.second[2][k] * rz * (3 * xx - zz) +
                          b.second[3][k] * 3 * rx * (yy - zz) + b.second[4][k] * 6 * rx * ry * rz +
                          b.second[5][k] * ry * (yy - 3 * zz) + b.second[6][k] * rz * (3 * yy - zz);
        const float inv2 = 1 / s2, inv3 = inv2 / std::sqrt(s2);
        const float t = inv3 * (nr + inv2 * (-3 * rSr + 7.5f * rrr * inv2));
        const bool far = s2 > reach * reach;
        out[k] = far ? t : 0.0f;
        in[k] = far ? 0 : 1;
    }
    for (int k = 0; k < 8; ++k) term[k] = out[k], near[k] = in[k];
}

using LaneTerms = void (*)(const FastWinding::Block&, const float*, float, float*, int*);

void laneTermsScalar(const FastWinding::Block& b, const float* x, float accuracy, float* term,
                     int* near) {
    laneTerms(b, x, accuracy, term, near);
}

#ifdef OSTREL_WINDING_AVX2
// laneTerms on the eight lanes at once.
__attribute__((target("avx2,fma"))) void laneTermsAvx2(const FastWinding::Block& b, const float* x,
                                                       float accuracy, float* term, int* near) {
    const __m256 rx = _mm256_sub_ps(_mm256_load_ps(b.centre[0]), _mm256_set1_ps(x[0]));
    const __m256 ry = _mm256_sub_ps(_mm256_load_ps(b.centre[1]), _mm256_set1_ps(x[1]));
    const __m256 rz = _mm256_sub_ps(_mm256_load_ps(b.centre[2]), _mm256_set1_ps(x[2]));
    const __m256 xx = _mm256_mul_ps(rx, rx), yy = _mm256_mul_ps(ry, ry), zz = _mm256_mul_ps(rz, rz);
    const __m256 s2 = _mm256_add_ps(_mm256_add_ps(xx, yy), zz);
    const __m256 reach = _mm256_mul_ps(_mm256_set1_ps(accuracy), _mm256_load_ps(b.radius));
    const __m256 far = _mm256_cmp_ps(s2, _mm256_mul_ps(reach, reach), _CMP_GT_OQ);
    __m256 nr = _mm256_mul_ps(_mm256_load_ps(b.dipole[0]), rx);
    nr = _mm256_fmadd_ps(_mm256_load_ps(b.dipole[1]), ry, nr);
    nr = _mm256_fmadd_ps(_mm256_load_ps(b.dipole[2]), rz, nr);
    const __m256 xy = _mm256_mul_ps(rx, ry), xz = _mm256_mul_ps(rx, rz), yz = _mm256_mul_ps(ry, rz);
    __m256 cross = _mm256_mul_ps(_mm256_load_ps(b.first[1]), xy);
    cross = _mm256_fmadd_ps(_mm256_load_ps(b.first[2]), xz, cross);
    cross = _mm256_fmadd_ps(_mm256_load_ps(b.first[4]), yz, cross);
    __m256 rSr = _mm256_mul_ps(_mm256_load_ps(b.first[0]), _mm256_sub_ps(xx, zz));
    rSr = _mm256_fmadd_ps(_mm256_load_ps(b.first[3]), _mm256_sub_ps(yy, zz), rSr);
    rSr = _mm256_fmadd_ps(_mm256_set1_ps(2), cross, rSr);
    const __m256 three = _mm256_set1_ps(3);
    __m256 rrr = _mm256_mul_ps(_mm256_load_ps(b.second[0]),
                               _mm256_mul_ps(rx, _mm256_fnmadd_ps(three, zz, xx)));
    rrr = _mm256_fmadd_ps(_mm256_load_ps(b.second[1]),
                          _mm256_mul_ps(_mm256_mul_ps(three, ry), _mm256_sub_ps(xx, zz)), rrr);
    rrr = _mm256_fmadd_ps(_mm256_load_ps(b.second[2]),
                          _mm256_mul_ps(rz, _mm256_fmsub_ps(three, xx, zz)), rrr);
    rrr = _mm256_fmadd_ps(_mm256_load_ps(b.second[3]),
                          _mm256_mul_ps(_mm256_mul_ps(three, rx), _mm256_sub_ps(yy, zz)), rrr);
    rrr = _mm256_fmadd_ps(_mm256_load_ps(b.second[4]),
                          _mm256_mul_ps(_mm256_set1_ps(6), _mm256_mul_ps(xy, rz)), rrr);
    rrr = _mm256_fmadd_ps(_mm256_load_ps(b.second[5]),
                          _mm256_mul_ps(ry, _mm256_fnmadd_ps(three, zz, yy)), rrr);
    rrr = _mm256_fmadd_ps(_mm256_load_ps(b.second[6]),
                          _mm256_mul_ps(rz, _mm256_fmsub_ps(three, yy, zz)), rrr);
    const __m256 inv2 = _mm256_div_ps(_mm256_set1_ps(1), s2);
    const __m256 inv3 = _mm256_div_ps(inv2, _mm256_sqrt_ps(s2));
    const __m256 inner =
        _mm256_fmsub_ps(_mm256_mul_ps(_mm256_set1_ps(7.5f), rrr), inv2, _mm256_mul_ps(three, rSr));
    const __m256 t = _mm256_mul_ps(inv3, _mm256_fmadd_ps(inv2, inner, nr));
    _mm256_storeu_ps(term, _mm256_and_ps(t, far));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(near),
                        _mm256_add_epi32(_mm256_castps_si256(far), _mm256_set1_epi32(1)));
}
#endif

// The sum of the solid angles of a leaf's eight triangles of corners v[corner][axis][lane]
// (relative to the point).
using LeafAngles = Real (*)(const Real (*v)[3][8]);

Real leafAnglesScalar(const Real (*v)[3][8]) {
    Real sum = 0;
    for (int k = 0; k < 8; ++k)
        sum +=
            solidAngle({v[0][0][k], v[0][1][k], v[0][2][k]}, {v[1][0][k], v[1][1][k], v[1][2][k]},
                       {v[2][0][k], v[2][1][k], v[2][2][k]});
    return sum;
}

#ifdef OSTREL_WINDING_AVX2
// atan2(y, x) on four lanes to within a unit or two in the last place: the quotient of the
// smaller and the larger magnitude reduced to [0, 0.66] (above it, pi/4 plus the angle of
// (t - 1) / (t + 1)), the rational approximation of Moshier's Cephes library there, then the
// octant restored. atan2(0, 0) is 0.
__attribute__((target("avx2,fma"))) inline __m256d atan2Avx2(__m256d y, __m256d x) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d ax = _mm256_andnot_pd(sign, x), ay = _mm256_andnot_pd(sign, y);
    const __m256d swap = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
    const __m256d n = _mm256_blendv_pd(ay, ax, swap), d = _mm256_blendv_pd(ax, ay, swap);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1);
    // n / d in [0, 1]; 0 for d = 0 (then n = 0 too).
    __m256d t = _mm256_and_pd(_mm256_div_pd(n, d), _mm256_cmp_pd(d, zero, _CMP_GT_OQ));
    const __m256d high = _mm256_cmp_pd(t, _mm256_set1_pd(0.66), _CMP_GT_OQ);
    t = _mm256_blendv_pd(t, _mm256_div_pd(_mm256_sub_pd(t, one), _mm256_add_pd(t, one)), high);
    const __m256d z = _mm256_mul_pd(t, t);
    __m256d p = _mm256_set1_pd(-8.750608600031904122785E-1);
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(-1.615753718733365076637E1));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(-7.500855792314704667340E1));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(-1.228866684490136173410E2));
    p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(-6.485021904942025371773E1));
    __m256d q = _mm256_add_pd(z, _mm256_set1_pd(2.485846490142306297962E1));
    q = _mm256_fmadd_pd(q, z, _mm256_set1_pd(1.650270098316988542046E2));
    q = _mm256_fmadd_pd(q, z, _mm256_set1_pd(4.328810604912902668951E2));
    q = _mm256_fmadd_pd(q, z, _mm256_set1_pd(4.853903996359136964868E2));
    q = _mm256_fmadd_pd(q, z, _mm256_set1_pd(1.945506571482613964425E2));
    __m256d r = _mm256_fmadd_pd(_mm256_mul_pd(t, z), _mm256_div_pd(p, q), t);
    r = _mm256_add_pd(r, _mm256_and_pd(_mm256_set1_pd(kPi / 4), high));
    r = _mm256_blendv_pd(r, _mm256_sub_pd(_mm256_set1_pd(kPi / 2), r), swap);
    r = _mm256_blendv_pd(r, _mm256_sub_pd(_mm256_set1_pd(kPi), r),
                         _mm256_cmp_pd(x, zero, _CMP_LT_OQ));
    return _mm256_or_pd(r, _mm256_and_pd(sign, y));
}

__attribute__((target("avx2,fma"))) inline __m256d dotAvx2(const __m256d* a, const __m256d* b) {
    return _mm256_fmadd_pd(a[0], b[0], _mm256_fmadd_pd(a[1], b[1], _mm256_mul_pd(a[2], b[2])));
}

// leafAnglesScalar on four lanes at a time.
__attribute__((target("avx2,fma"))) Real leafAnglesAvx2(const Real (*v)[3][8]) {
    __m256d sum = _mm256_setzero_pd();
    for (int h = 0; h < 8; h += 4) {
        __m256d c[3][3], len[3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) c[i][j] = _mm256_loadu_pd(&v[i][j][h]);
            len[i] = _mm256_sqrt_pd(_mm256_fmadd_pd(
                c[i][0], c[i][0],
                _mm256_fmadd_pd(c[i][1], c[i][1], _mm256_mul_pd(c[i][2], c[i][2]))));
        }
        const __m256d* a = c[0];
        const __m256d* b = c[1];
        const __m256d* e = c[2];
        const __m256d bxc[3] = {_mm256_fmsub_pd(b[1], e[2], _mm256_mul_pd(b[2], e[1])),
                                _mm256_fmsub_pd(b[2], e[0], _mm256_mul_pd(b[0], e[2])),
                                _mm256_fmsub_pd(b[0], e[1], _mm256_mul_pd(b[1], e[0]))};
        const __m256d num = dotAvx2(a, bxc);
        __m256d den = _mm256_mul_pd(_mm256_mul_pd(len[0], len[1]), len[2]);
        den = _mm256_fmadd_pd(dotAvx2(a, b), len[2], den);
        den = _mm256_fmadd_pd(dotAvx2(b, e), len[0], den);
        den = _mm256_fmadd_pd(dotAvx2(e, a), len[1], den);
        sum = _mm256_add_pd(sum, atan2Avx2(num, den));
    }
    alignas(32) Real lanes[4];
    _mm256_store_pd(lanes, sum);
    return 2 * ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
}
#endif

// The kernels of the processor (AVX2 where it has it), as the nearest search's kernels choose.
struct Kernels {
    LaneTerms far;
    LeafAngles leaf;
};
Kernels bestWindingKernels() {
#ifdef OSTREL_WINDING_AVX2
    if (usingAvx2Kernels()) return {laneTermsAvx2, leafAnglesAvx2};
#endif
    return {laneTermsScalar, leafAnglesScalar};
}

}  // namespace

Real FastWinding::at(const Surface& s, const Real* p, Real accuracy,
                     std::vector<std::int64_t>& stack) const {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        return std::numeric_limits<Real>::quiet_NaN();
    const Vec3 q{p[0], p[1], p[2]};
    Real sum = 0;
    for (std::int32_t t : extra_)
        sum += solidAngle(s.cornerOf(t, 0) - q, s.cornerOf(t, 1) - q, s.cornerOf(t, 2) - q);
    if (blocks_.empty()) return sum / (4 * kPi);
    const float x[3] = {
        nearestFloat(std::max(-1e30, std::min(1e30, (p[0] - origin_[0]) * scale_))),
        nearestFloat(std::max(-1e30, std::min(1e30, (p[1] - origin_[1]) * scale_))),
        nearestFloat(std::max(-1e30, std::min(1e30, (p[2] - origin_[2]) * scale_)))};
    const float reach = accuracy > FLT_MAX ? INFINITY : static_cast<float>(accuracy);
    const Kernels kernels = bestWindingKernels();
    Real corners[3][3][kBvhWidth];
    // An entry is level * 2^40 + the block's index in its level.
    const int top = static_cast<int>(levelItems_.size()) - 1;
    stack.clear();
    stack.push_back(std::int64_t(top) << 40);
    while (!stack.empty()) {
        const int level = static_cast<int>(stack.back() >> 40);
        const std::int64_t block = stack.back() & ((std::int64_t(1) << 40) - 1);
        stack.pop_back();
        float term[kLanes];
        int near[kLanes];
        kernels.far(blocks_[static_cast<std::size_t>(levelStart_[level] + block)], x, reach, term,
                    near);
        const std::int64_t first = block * kLanes;
        // The near lanes' leaves, or their blocks, asked of memory before they are read.
        for (int k = 0; k < kLanes; ++k) {
            sum += term[k];
            near[k] = near[k] && first + k < levelItems_[level];
            if (near[k]) prefetch(level, first + k);
        }
        for (int k = 0; k < kLanes; ++k) {
            if (!near[k]) continue;
            if (level == 0) {
                leafCorners(first + k, p, corners);
                sum += kernels.leaf(corners);
            } else {
                stack.push_back((std::int64_t(level - 1) << 40) + first + k);
            }
        }
    }
    return sum / (4 * kPi);
}

std::int64_t FastWinding::bytes() const {
    return static_cast<std::int64_t>(
        sizeof(*this) + blocks_.size() * sizeof(Block) + extra_.size() * sizeof(std::int32_t) +
        (levelItems_.size() + levelStart_.size()) * sizeof(std::int64_t));
}

const FastWinding& SideState::fastWinding() const {
    std::call_once(fastOnce_, [this] {
        fast_ = std::make_unique<const FastWinding>(stateOf(*locator).nearest.tree, surface);
        fastReady_.store(fast_.get(), std::memory_order_release);
    });
    return *fast_;
}

}  // namespace locator
}  // namespace Ostrel
