// The build of the nearest-triangle tree: the frame, the Hilbert curve order of the triangles, the
// single-precision leaves with their certified slabs, and the tree of eight children per node
// whose cuts along the curve the surface area heuristic chooses.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

#include "ostrel/detail/geometry.h"
#include "ostrel/detail/large_block.h"
#include "ostrel/detail/morton.h"
#include "ostrel/detail/parallel.h"
#include "ostrel/detail/radix_sort.h"
#include "ostrel/locator/bvh.h"
#include "ostrel/trimesh_declaration.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OSTREL_BUILD_AVX2 1
#endif

namespace Ostrel {
namespace locator {

using detail::Vec3;

namespace {

const Real kInf = std::numeric_limits<Real>::infinity();
// Beyond this conditioning (longest edge squared over twice the area) the exact distance of a
// triangle may stray from the true one by up to its longest edge (its normal is not to be
// trusted); below it the stray is far inside the searches' allowance.
const Real kTrustedConditioning = 1e7;
// No node: above every node's index.
const std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
// Below this many triangles the build runs on one thread.
const std::int64_t kFewTriangles = 65536;
// Nodes or triangles per range of the parallel steps over them.
const std::int64_t kItemChunk = std::int64_t(1) << 16;
// Leaves per range of a cut scanned on the threads.
const std::int64_t kCutChunk = 8192;
// Leaves per range of the parallel leaf step.
const std::int64_t kLeafChunk = 512;
// How many triangles ahead the leaf step and the curve's keys ask for their corners.
const std::int64_t kPrefetch = 16;

// A box in the frame, in double precision.
struct Box {
    Real lo[3] = {kInf, kInf, kInf};
    Real hi[3] = {-kInf, -kInf, -kInf};
    void grow(const Box& b) {
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], b.lo[j]);
            hi[j] = std::max(hi[j], b.hi[j]);
        }
    }
    // grow for a fold run from the last box back to the first: equal bounds (0 and -0) keep
    // b's, the earlier box's, so that the fold ends where grow run forward ends, bit for bit.
    void growBefore(const Box& b) {
        for (int j = 0; j < 3; ++j) {
            lo[j] = b.lo[j] <= lo[j] ? b.lo[j] : lo[j];
            hi[j] = b.hi[j] >= hi[j] ? b.hi[j] : hi[j];
        }
    }
    // Half the surface area (0 for an empty box).
    Real area() const {
        const Real d[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
        if (!(d[0] >= 0)) return 0;
        return d[0] * d[1] + d[1] * d[2] + d[2] * d[0];
    }
};

// detail::forRanges over the items 0 .. n-1 in ranges of `chunk`, with `task` run once beside
// them (handed out first, as one more range): work that needs no thread of its own, done while
// the other threads take the ranges.
void forRangesBeside(const std::function<void()>& task, std::int64_t n, std::int64_t chunk,
                     int threads, const std::function<void(std::int64_t, std::int64_t)>& visit) {
    detail::forRanges(
        n + chunk, chunk, threads,
        [&](std::int64_t begin, std::int64_t end) {
            if (begin == 0)
                task();
            else
                visit(begin - chunk, end - chunk);
        },
        nullptr);
}

Real longest2Of(const Vec3& a, const Vec3& b, const Vec3& c) {
    return std::max(detail::norm2(b - a), std::max(detail::norm2(c - b), detail::norm2(a - c)));
}

// The bounds, lane by lane, of the leaves' triangles in a frame of rows b[0], b[1], b[2]: along
// row j, the least and greatest b[j] . v over the corners v of lane k's triangles, less and more
// its reach (the loss of a triangle its box bounds, w < 0, and `rounding`). Kept by lane so that
// the vector code needs no fold across lanes; the order of the folds changes no bound, since a
// coordinate less or more a positive reach is never -0: no two candidates of a bound are equal
// but for their sign. The portable and the vector code give the same bounds, bit for bit.
struct LaneBounds {
    Real lo[3][kBvhWidth];
    Real hi[3][kBvhWidth];

    LaneBounds() {
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < kBvhWidth; ++k) {
                lo[j][k] = kInf;
                hi[j][k] = -kInf;
            }
    }
    // Grows by the `count` leaves from `leaf` on, lane by lane up to the first empty one.
    void grow(const BvhLeaf* leaf, std::int64_t count, const Real (*b)[3], Real rounding) {
        for (std::int64_t l = 0; l < count; ++l)
            for (int k = 0; k < kBvhWidth && leaf[l].tri[k] >= 0; ++k) {
                const Real reach = (leaf[l].w[k] < 0 ? -Real(leaf[l].w[k]) : 0.0) + rounding;
                for (int i = 0; i < 3; ++i) {
                    const float* v[3] = {leaf[l].v[3 * i], leaf[l].v[3 * i + 1],
                                         leaf[l].v[3 * i + 2]};
                    for (int j = 0; j < 3; ++j) {
                        const Real x = b[j][0] * v[0][k] + b[j][1] * v[1][k] + b[j][2] * v[2][k];
                        lo[j][k] = std::min(lo[j][k], x - reach);
                        hi[j][k] = std::max(hi[j][k], x + reach);
                    }
                }
            }
    }
#ifdef OSTREL_BUILD_AVX2
    void growAvx2(const BvhLeaf* leaf, std::int64_t count, const Real (*b)[3], Real rounding);
#endif
    // The bounds of all lanes.
    Box box() const {
        Box all;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < kBvhWidth; ++k) {
                all.lo[j] = std::min(all.lo[j], lo[j][k]);
                all.hi[j] = std::max(all.hi[j], hi[j][k]);
            }
        return all;
    }
};

#ifdef OSTREL_BUILD_AVX2
// grow for `count` full leaves, four lanes a vector. The same operations as grow in the same
// order, without fused multiply-adds (which would round differently); a corner's bound less
// (more) the reach is taken once per triangle, on the least (greatest) of its corners: rounding
// is monotone, so that is the same bound.
__attribute__((target("avx2"))) void LaneBounds::growAvx2(const BvhLeaf* leaf, std::int64_t count,
                                                          const Real (*b)[3], Real rounding) {
    __m256d row[3][3];
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c) row[j][c] = _mm256_set1_pd(b[j][c]);
    const __m256d zero = _mm256_setzero_pd(), round = _mm256_set1_pd(rounding);
    for (int g = 0; g < kBvhWidth; g += 4) {
        __m256d low[3], high[3];
        for (int j = 0; j < 3; ++j) {
            low[j] = _mm256_loadu_pd(&lo[j][g]);
            high[j] = _mm256_loadu_pd(&hi[j][g]);
        }
        for (std::int64_t l = 0; l < count; ++l) {
            const __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(&leaf[l].w[g]));
            const __m256d loss =
                _mm256_and_pd(_mm256_cmp_pd(w, zero, _CMP_LT_OQ), _mm256_sub_pd(zero, w));
            const __m256d reach = _mm256_add_pd(loss, round);
            __m256d v[3][3];
            for (int c = 0; c < 9; ++c)
                v[c / 3][c % 3] = _mm256_cvtps_pd(_mm_loadu_ps(&leaf[l].v[c][g]));
            for (int j = 0; j < 3; ++j) {
                __m256d x[3];
                for (int i = 0; i < 3; ++i)
                    x[i] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(row[j][0], v[i][0]),
                                                       _mm256_mul_pd(row[j][1], v[i][1])),
                                         _mm256_mul_pd(row[j][2], v[i][2]));
                const __m256d least = _mm256_min_pd(_mm256_min_pd(x[0], x[1]), x[2]);
                const __m256d most = _mm256_max_pd(_mm256_max_pd(x[0], x[1]), x[2]);
                low[j] = _mm256_min_pd(low[j], _mm256_sub_pd(least, reach));
                high[j] = _mm256_max_pd(high[j], _mm256_add_pd(most, reach));
            }
        }
        for (int j = 0; j < 3; ++j) {
            _mm256_storeu_pd(&lo[j][g], low[j]);
            _mm256_storeu_pd(&hi[j][g], high[j]);
        }
    }
}
#endif

}  // namespace

struct Bvh::Builder {
    Bvh& t;
    const Real* xyz;
    const std::int32_t* corners;
    std::vector<std::int32_t> order;     // kept triangles along the curve
    std::vector<Box> leafBox;            // box of each leaf's triangles, widened by their loss
    std::vector<Vec3> leafNormal;        // sum of each leaf's triangles' doubled-area normals
    std::vector<Real> chunkLongest;      // per range of kLeafChunk leaves: its longest finite side
    std::vector<std::int32_t> renumber;  // per node of the caller: its index in t.xyz_, -1 unused
    std::int32_t used = 0;               // nodes of the caller used by the tree

    Vec3 frameCorner(std::int32_t node) const {
        const Real* x = xyz + 3 * static_cast<std::size_t>(node);
        return {(x[0] - t.centre_[0]) * t.scale_, (x[1] - t.centre_[1]) * t.scale_,
                (x[2] - t.centre_[2]) * t.scale_};
    }
    Vec3 frameCorner(std::int64_t tri, int i) const {
        return frameCorner(corners[3 * static_cast<std::size_t>(tri) + i]);
    }
    Box keepTriangles(std::int64_t nNode, int threads, std::vector<std::int64_t>* leftOut);
    void chooseFrame(const Box& box);
    void sortAlongCurve(int threads, const std::function<void()>& beside);
    void allocateLeaves();
    void fillLane(BvhLeaf& leaf, int lane, std::int64_t tri, Box& box, Vec3& normal) const;
    void fillLeaves(int threads);
    Real longestSide() const;
    Box orientedBox(std::int64_t begin, std::int64_t end, const std::int16_t* n) const;
    void chooseChildFrame(std::int64_t begin, std::int64_t end, const Box& axes, BvhNode& node,
                          int k) const;
    // A run of leaves [begin, end) along the curve, and its box.
    struct Part {
        std::int64_t begin, end;
        Box box;
    };
    Part partOf(std::int64_t begin, std::int64_t end) const;
    std::vector<Part> partsOf(const Part& whole, int threads) const;
    void fillSlot(BvhNode& node, int k, const Part* p, std::int32_t child) const;
    std::int32_t buildNode(const Part& part, int depth, std::vector<BvhNode>& out,
                           int& deepest) const;
    // The top of the tree while it is built: the root's parts, each child's parts (none for a
    // leaf), their nodes, and the subtrees under the children with their depths (per job of
    // buildTree; empty for a job that measures a slot).
    struct Top {
        std::vector<Part> rootParts;
        std::vector<std::vector<Part>> childParts;
        BvhNode root;
        std::vector<BvhNode> child;
        std::vector<std::vector<BvhNode>> sub;
        std::vector<int> deepest;
    };
    void buildTree(int threads, const std::function<void()>& beside);
    void layTree(Top& top, std::size_t firstSubtree, int threads);
    void numberNodes(std::int64_t nNode);
    void copyGeometry(std::int64_t nNode, int threads);
    void bestCut(const Part& whole, int threads, std::vector<Box>& prefix, Part& left,
                 Part& right) const;
};

// Marks the triangles the tree keeps, those whose corners are nodes with finite coordinates
// (slotOf_ 0; -1 for the others, listed ascending in `leftOut` when it is not null), and returns
// the box of their corners. The box is folded range by range in any order, which gives each
// bound the value one pass node by node gives: a bound's value is unique but for the sign of a
// 0, and that sign is the first node's (in node order) whose coordinate is 0.
Box Bvh::Builder::keepTriangles(std::int64_t nNode, int threads,
                                std::vector<std::int64_t>* leftOut) {
    struct Range {
        Box box;
        std::int64_t zero[3] = {kNone, kNone, kNone};  // least node of coordinate 0, by axis
        std::int64_t kept = 0;
    };
    std::vector<Range> ranges(static_cast<std::size_t>(t.nTri_ / kItemChunk + 1));
    const auto usable = [&](std::int64_t k, int i) {
        const std::int32_t c = corners[3 * k + i];
        return c >= 0 && c < nNode;
    };
    detail::assignLarge(t.slotOf_, static_cast<std::size_t>(t.nTri_), 0);
    detail::forRanges(
        t.nTri_, kItemChunk, threads,
        [&](std::int64_t begin, std::int64_t end) {
            Range r;
            for (std::int64_t k = begin; k < end; ++k) {
                if (k + kPrefetch < end)  // the corners lie scattered: asked for ahead of use
                    for (int i = 0; i < 3; ++i)
                        if (usable(k + kPrefetch, i))
                            __builtin_prefetch(xyz +
                                               3 * std::size_t(corners[3 * (k + kPrefetch) + i]));
                bool ok = true;
                for (int i = 0; i < 3 && ok; ++i) {
                    ok = usable(k, i);
                    const Real* x = ok ? xyz + 3 * std::size_t(corners[3 * k + i]) : nullptr;
                    ok = ok && std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
                }
                t.slotOf_[k] = ok ? 0 : -1;  // kept; the slot comes with the curve's order
                r.kept += ok;
                for (int i = 0; i < 3 && ok; ++i) {
                    const std::int32_t c = corners[3 * k + i];
                    for (int j = 0; j < 3; ++j) {
                        const Real x = xyz[3 * std::size_t(c) + j];
                        r.box.lo[j] = std::min(r.box.lo[j], x);
                        r.box.hi[j] = std::max(r.box.hi[j], x);
                        if (x == 0) r.zero[j] = std::min<std::int64_t>(r.zero[j], c);
                    }
                }
            }
            ranges[begin / kItemChunk] = r;
        },
        nullptr);
    Range all;
    for (const Range& r : ranges) {
        all.box.grow(r.box);
        for (int j = 0; j < 3; ++j) all.zero[j] = std::min(all.zero[j], r.zero[j]);
        all.kept += r.kept;
    }
    t.nKept_ = all.kept;
    for (int j = 0; j < 3 && t.nKept_ > 0; ++j) {
        if (all.box.lo[j] == 0) all.box.lo[j] = xyz[3 * all.zero[j] + j];
        if (all.box.hi[j] == 0) all.box.hi[j] = xyz[3 * all.zero[j] + j];
    }
    if (leftOut != nullptr && t.nKept_ < t.nTri_)
        for (std::int64_t k = 0; k < t.nTri_; ++k)
            if (t.slotOf_[k] < 0) leftOut->push_back(k);
    return all.box;
}

// Centre of the box of the kept corners and a power-of-two scale that brings it within
// [-1, 1]. The largest magnitudes, of a corner and of its frame coordinates, lie at the box's
// bounds: rounding is monotone.
void Bvh::Builder::chooseFrame(const Box& box) {
    Real half = 0, centreMax = 0, big = 0;
    for (int j = 0; j < 3; ++j) {
        t.centre_[j] = box.lo[j] / 2 + box.hi[j] / 2;  // halves first: no overflow
        half = std::max(half, box.hi[j] / 2 - box.lo[j] / 2);
        centreMax = std::max(centreMax, std::fabs(t.centre_[j]));
        big = std::max(big, std::max(std::fabs(box.lo[j]), std::fabs(box.hi[j])));
    }
    t.scale_ =
        half > 0 && std::isfinite(half) ? std::ldexp(1.0, -(detail::scaleExponent(half) + 1)) : 1.0;
    Real radius = 0;
    for (int j = 0; j < 3; ++j)
        for (const Real x : {box.lo[j], box.hi[j]})
            radius = std::max(radius, std::fabs((x - t.centre_[j]) * t.scale_));
    t.frameRadius_ = radius;
    // Each frame coordinate is one subtraction and one exact scaling away from the corner.
    t.frameError_ = 4 * DBL_EPSILON * (big + centreMax) * t.scale_;
}

// The kept triangles sorted by the Hilbert index of their centroids, 10 bits per axis over the
// frame's box (a finer order buys nothing: a cell is about the size of a triangle of a mesh of
// several million); equal codes keep the triangles' order. `beside` runs beside the keys.
void Bvh::Builder::sortAlongCurve(int threads, const std::function<void()>& beside) {
    std::vector<std::int32_t> kept;  // the kept triangles ascending; none when all are kept
    if (t.nKept_ < t.nTri_) {
        detail::assignLarge(kept, static_cast<std::size_t>(t.nKept_), 0);
        std::size_t next = 0;
        for (std::int64_t k = 0; k < t.nTri_; ++k)
            if (t.slotOf_[k] >= 0) kept[next++] = static_cast<std::int32_t>(k);
    }
    const auto keptAt = [&](std::int64_t k) {
        return kept.empty() ? static_cast<std::int32_t>(k) : kept[k];
    };
    std::vector<std::uint32_t> key;
    detail::assignLarge(key, static_cast<std::size_t>(t.nKept_), 0u);
    forRangesBeside(
        beside, t.nKept_, kItemChunk, threads, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) {
                if (k + kPrefetch < end)
                    for (int i = 0; i < 3; ++i)
                        __builtin_prefetch(
                            xyz + 3 * static_cast<std::size_t>(
                                          corners[3 * std::size_t(keptAt(k + kPrefetch)) + i]));
                const std::int32_t tri = keptAt(k);
                const Vec3 a = frameCorner(tri, 0), b = frameCorner(tri, 1),
                           c = frameCorner(tri, 2);
                std::uint32_t cell[3];
                const Real q[3] = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3,
                                   (a.z + b.z + c.z) / 3};
                for (int j = 0; j < 3; ++j) {
                    const Real f = (q[j] + 1) * 511.5;
                    cell[j] = static_cast<std::uint32_t>(f >= 0 ? (f <= 1023 ? f : 1023) : 0);
                }
                key[k] =
                    static_cast<std::uint32_t>(detail::hilbertIndex(cell[0], cell[1], cell[2], 10));
            }
        });
    std::vector<std::int32_t> at = detail::sortedOrder(key, 30, threads);
    if (kept.empty()) {
        order.swap(at);
        return;
    }
    detail::assignLarge(order, kept.size(), 0);
    detail::forRanges(
        static_cast<std::int64_t>(at.size()), kItemChunk, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) order[k] = kept[at[k]];
        },
        nullptr);
}

// Lane `lane` of `leaf` for triangle `tri`; `box` grows by its box, widened by its loss, and
// `normal` by its doubled-area normal.
void Bvh::Builder::fillLane(BvhLeaf& leaf, int lane, std::int64_t tri, Box& box,
                            Vec3& normal) const {
    const Vec3 v[3] = {frameCorner(tri, 0), frameCorner(tri, 1), frameCorner(tri, 2)};
    // The exact distance's trust, judged on the frame's corners as measureTriangle would.
    const Real l2 = longest2Of(v[0], v[1], v[2]);
    const Real nn = std::sqrt(detail::norm2(detail::cross(v[1] - v[0], v[2] - v[0])));
    const bool trusted = nn > 0 && l2 <= kTrustedConditioning * nn;
    const Real loss = trusted ? 0.0 : 1.001 * std::sqrt(l2);
    Vec3 f[3];
    for (int i = 0; i < 3; ++i) {
        const Real c[3] = {v[i].x, v[i].y, v[i].z};
        for (int j = 0; j < 3; ++j) {
            leaf.v[3 * i + j][lane] = nearestFloat(c[j]);
            box.lo[j] = std::min(box.lo[j], c[j] - loss);
            box.hi[j] = std::max(box.hi[j], c[j] + loss);
        }
        f[i] = {leaf.v[3 * i][lane], leaf.v[3 * i + 1][lane], leaf.v[3 * i + 2][lane]};
    }
    leaf.tri[lane] = static_cast<std::int32_t>(tri);
    // The slab of the single-precision triangle across its own normal, measured in double
    // precision on the stored values, so that it holds whatever the normal's rounding.
    const Vec3 n = detail::cross(f[1] - f[0], f[2] - f[0]);
    normal = normal + n;
    const Real fn = std::sqrt(detail::norm2(n));
    const Real fl2 = longest2Of(f[0], f[1], f[2]);
    const bool slab = trusted && fn > 0 && fl2 <= kTrustedConditioning * fn && fl2 >= 1e-18;
    for (int j = 0; j < 3; ++j) leaf.n[j][lane] = 0;
    if (!slab) {
        leaf.w[lane] = floatDown(-(loss + 1e-30));
        return;
    }
    const Vec3 unit = n * (1.0 / fn);
    leaf.n[0][lane] = unitToBits(unit.x);
    leaf.n[1][lane] = unitToBits(unit.y);
    leaf.n[2][lane] = unitToBits(unit.z);
    const Vec3 un = {leaf.n[0][lane] * Real(kUnitStep), leaf.n[1][lane] * Real(kUnitStep),
                     leaf.n[2][lane] * Real(kUnitStep)};
    const Real w =
        std::max(std::fabs(detail::dot(un, f[1] - f[0])), std::fabs(detail::dot(un, f[2] - f[0])));
    leaf.w[lane] = floatUp(w * (1 + 1e-6) + 1e-30);
}

// The arrays fillLeaves fills, allocated (large blocks: a good part of the build's time goes to
// their pages, so this runs beside the curve's keys).
void Bvh::Builder::allocateLeaves() {
    const std::size_t nLeaf = static_cast<std::size_t>((t.nKept_ + kBvhWidth - 1) / kBvhWidth);
    detail::assignLarge(t.leaves_, nLeaf, BvhLeaf());
    detail::assignLarge(leafBox, nLeaf, Box());
    detail::assignLarge(leafNormal, nLeaf, Vec3{0, 0, 0});
    chunkLongest.assign((nLeaf + kLeafChunk - 1) / kLeafChunk, 0.0);
    // Each slot's corners as the caller numbers them, while they are at hand; copyGeometry
    // renumbers them.
    detail::assignLarge(t.corner_, 3 * nLeaf * kBvhWidth, 0);
}

// Eight triangles of the curve per leaf, the last one padded with empty lanes; the longest side
// of each range of leaves, measured on the caller's coordinates.
void Bvh::Builder::fillLeaves(int threads) {
    const std::int64_t nLeaf = static_cast<std::int64_t>(t.leaves_.size());
    const auto corner = [&](std::int64_t at, int i) {
        return corners[3 * static_cast<std::size_t>(order[at]) + i];
    };
    const auto point = [&](std::int32_t node) {
        const Real* x = xyz + 3 * static_cast<std::size_t>(node);
        return Vec3{x[0], x[1], x[2]};
    };
    detail::forRanges(
        nLeaf, kLeafChunk, threads,
        [&](std::int64_t begin, std::int64_t end) {
            Real longest = 0;
            for (std::int64_t l = begin; l < end; ++l) {
                BvhLeaf& leaf = t.leaves_[l];
                for (int k = 0; k < kBvhWidth; ++k) {
                    const std::int64_t at = l * kBvhWidth + k;
                    if (at < t.nKept_) {
                        // The triangles' corners lie scattered: asked for well ahead of use.
                        if (at + 2 * kPrefetch < t.nKept_)
                            __builtin_prefetch(
                                &corners[3 * static_cast<std::size_t>(order[at + 2 * kPrefetch])]);
                        if (at + kPrefetch < t.nKept_)
                            for (int i = 0; i < 3; ++i)
                                __builtin_prefetch(
                                    xyz + 3 * static_cast<std::size_t>(corner(at + kPrefetch, i)));
                        fillLane(leaf, k, order[at], leafBox[l], leafNormal[l]);
                        for (int i = 0; i < 3; ++i) t.corner_[3 * at + i] = corner(at, i);
                        const Real side = detail::longestEdge(
                            point(corner(at, 0)), point(corner(at, 1)), point(corner(at, 2)));
                        if (std::isfinite(side)) longest = std::max(longest, side);
                        continue;
                    }
                    for (auto& c : leaf.v) c[k] = FLT_MAX;
                    for (auto& c : leaf.n) c[k] = 0;
                    leaf.w[k] = -1;
                    leaf.tri[k] = -1;
                }
            }
            chunkLongest[begin / kLeafChunk] = longest;
        },
        nullptr);
}

// The longest finite side of the tree's triangles (0 for none).
Real Bvh::Builder::longestSide() const {
    Real longest = 0;
    for (const Real side : chunkLongest) longest = std::max(longest, side);
    return longest;
}

// The cut of `whole` (more than one leaf) into `left` and `right` of least surface area cost;
// `prefix` is scratch. Each part's box is the forward fold of its leaves' boxes, bit for bit. A
// part of many leaves is scanned on `threads` threads, range by range of kCutChunk leaves: the
// folds and the choice of each range combined in their order, so that the cut is the one a single
// scan gives (the first of least cost, then nearest the middle, scanning from the end).
void Bvh::Builder::bestCut(const Part& whole, int threads, std::vector<Box>& prefix, Part& left,
                           Part& right) const {
    const std::int64_t begin = whole.begin, n = whole.end - whole.begin;
    if (prefix.size() < static_cast<std::size_t>(n)) prefix.resize(static_cast<std::size_t>(n));
    struct Cut {
        std::int64_t k;  // after k leaves; -1: none
        Real cost;
        Box behind;  // the box of the leaves behind the cut
    };
    // Ties go to the cut nearer the middle, so that boxes of no area still halve.
    const auto better = [n](const Cut& a, const Cut& b) {
        return b.k < 0 ? !std::isnan(a.cost)
                       : a.cost < b.cost ||
                             (a.cost == b.cost && std::abs(2 * a.k - n) < std::abs(2 * b.k - n));
    };
    // The best cut within leaves [first, last) of the part, given the folds of the leaves before
    // and after them.
    const auto scan = [&](std::int64_t first, std::int64_t last, const Box& before,
                          const Box& after) {
        Box acc = before;
        for (std::int64_t k = first; k < last; ++k) {
            acc.grow(leafBox[begin + k]);
            prefix[k] = acc;
        }
        Box suffix = after;
        Cut best{-1, kInf, Box()};
        for (std::int64_t k = last - 1; k >= std::max<std::int64_t>(first, 1); --k) {
            suffix.growBefore(leafBox[begin + k]);
            const Box& ahead = k == first ? before : prefix[k - 1];
            const Cut cut{k, ahead.area() * Real(k) + suffix.area() * Real(n - k), suffix};
            if (better(cut, best)) best = cut;
        }
        return best;
    };
    const std::int64_t nChunk = (n + kCutChunk - 1) / kCutChunk;
    Cut best{n / 2, kInf, Box()};
    if (nChunk == 1) {
        const Cut cut = scan(0, n, Box(), Box());
        if (cut.k >= 0 && better(cut, best)) best = cut;
    } else {
        std::vector<Box> total(static_cast<std::size_t>(nChunk)), before(total), after(total);
        std::vector<Cut> cuts(static_cast<std::size_t>(nChunk));
        const auto range = [&](std::int64_t c) {
            return std::make_pair(c * kCutChunk, std::min(n, (c + 1) * kCutChunk));
        };
        detail::forRanges(
            nChunk, 1, threads,
            [&](std::int64_t c0, std::int64_t c1) {
                for (std::int64_t c = c0; c < c1; ++c)
                    total[c] = partOf(begin + range(c).first, begin + range(c).second).box;
            },
            nullptr);
        for (std::int64_t c = 1; c < nChunk; ++c) {
            before[c] = before[c - 1];
            before[c].grow(total[c - 1]);
        }
        for (std::int64_t c = nChunk - 2; c >= 0; --c) {
            after[c] = after[c + 1];
            after[c].growBefore(total[c + 1]);
        }
        detail::forRanges(
            nChunk, 1, threads,
            [&](std::int64_t c0, std::int64_t c1) {
                for (std::int64_t c = c0; c < c1; ++c)
                    cuts[c] = scan(range(c).first, range(c).second, before[c], after[c]);
            },
            nullptr);
        for (std::int64_t c = nChunk - 1; c >= 0; --c)
            if (cuts[c].k >= 0 && better(cuts[c], best)) best = cuts[c];
    }
    left = Part{begin, begin + best.k, prefix[best.k - 1]};
    right = Part{begin + best.k, whole.end,
                 std::isinf(best.cost) ? partOf(begin + best.k, whole.end).box : best.behind};
}

// The box of the triangles of leaves [begin, end) in the frame of normal n (completeBasis), each
// widened by its loss; measured on the leaves' single-precision corners (read in order, where the
// double ones lie scattered), widened by the most a corner's rounding and the frame's length can
// move a coordinate.
Box Bvh::Builder::orientedBox(std::int64_t begin, std::int64_t end, const std::int16_t* n) const {
    const Real nd[3] = {n[0] * Real(kUnitStep), n[1] * Real(kUnitStep), n[2] * Real(kUnitStep)};
    Real b[3][3];
    completeBasis(nd, b[0], b[1]);
    for (int j = 0; j < 3; ++j) b[2][j] = nd[j];
    const Real rounding = 4 * FLT_EPSILON * t.frameRadius_ + FLT_MIN;
    LaneBounds lanes;
    // Only the tree's last leaf may have empty lanes; the vector code takes the full ones.
    const std::int64_t full = t.leaves_[end - 1].tri[kBvhWidth - 1] < 0 ? end - 1 : end;
#ifdef OSTREL_BUILD_AVX2
    if (usingAvx2Kernels()) {
        lanes.growAvx2(&t.leaves_[begin], full - begin, b, rounding);
        begin = full;
    }
#endif
    lanes.grow(&t.leaves_[begin], end - begin, b, rounding);
    return lanes.box();
}

// Slot k of `node` for the child over leaves [begin, end): its box in the tree's axes (`axes`)
// or in the frame of its mean normal, whichever has the smaller surface area.
void Bvh::Builder::chooseChildFrame(std::int64_t begin, std::int64_t end, const Box& axes,
                                    BvhNode& node, int k) const {
    Vec3 m{0, 0, 0};
    for (std::int64_t l = begin; l < end; ++l) m = m + leafNormal[l];
    const Real len = std::sqrt(detail::norm2(m));
    // The tree's axes, but for the third row's length of 32767 / 32768 (exactly).
    std::int16_t n[3] = {0, 0, 32767};
    Box box = axes;
    box.lo[2] *= 32767.0 / 32768.0;
    box.hi[2] *= 32767.0 / 32768.0;
    if (len > 0 && std::isfinite(len)) {
        const std::int16_t mean[3] = {unitToBits(m.x / len), unitToBits(m.y / len),
                                      unitToBits(m.z / len)};
        const Box tilted = orientedBox(begin, end, mean);
        if (tilted.area() < box.area()) {
            box = tilted;
            std::copy(mean, mean + 3, n);
        }
    }
    for (int j = 0; j < 3; ++j) {
        node.n[j][k] = n[j];
        node.lo[j][k] = floatDown(box.lo[j]);
        node.hi[j][k] = floatUp(box.hi[j]);
    }
}

// The leaves [begin, end) and their box.
Bvh::Builder::Part Bvh::Builder::partOf(std::int64_t begin, std::int64_t end) const {
    Part p{begin, end, Box()};
    for (std::int64_t k = begin; k < end; ++k) p.box.grow(leafBox[k]);
    return p;
}

// The children of a node over `whole` (more than one leaf): the parts that cutting the part of
// the largest area, again and again, leaves, at most eight.
std::vector<Bvh::Builder::Part> Bvh::Builder::partsOf(const Part& whole, int threads) const {
    std::vector<Part> parts{whole};
    parts.reserve(kBvhWidth);
    std::vector<Box> scratch;
    while (parts.size() < static_cast<std::size_t>(kBvhWidth)) {
        int pick = -1;
        for (int k = 0; k < static_cast<int>(parts.size()); ++k)
            if (parts[k].end - parts[k].begin > 1 &&
                (pick < 0 || parts[k].box.area() > parts[pick].box.area()))
                pick = k;
        if (pick < 0) break;
        Part left, right;
        bestCut(parts[pick], threads, scratch, left, right);
        parts[pick] = left;
        parts.insert(parts.begin() + pick + 1, right);
    }
    return parts;
}

// Slot k of `node` for part `p` (null: an empty slot): its child entry `child`, frame and box.
void Bvh::Builder::fillSlot(BvhNode& node, int k, const Part* p, std::int32_t child) const {
    node.child[k] = p != nullptr ? child : -1;
    if (p != nullptr) {
        chooseChildFrame(p->begin, p->end, p->box, node, k);
        return;
    }
    for (int j = 0; j < 3; ++j) {
        node.n[j][k] = j == 2 ? 32767 : 0;
        node.lo[j][k] = INFINITY;
        node.hi[j][k] = -INFINITY;
    }
}

// The subtree over `part` (more than one leaf), appended to `out` in depth-first preorder (node
// indices count from the start of `out`); `depth` is its root's, `deepest` grows to the deepest
// node's. Returns the root's child entry.
std::int32_t Bvh::Builder::buildNode(const Part& part, int depth, std::vector<BvhNode>& out,
                                     int& deepest) const {
    deepest = std::max(deepest, depth);
    const std::vector<Part> parts = partsOf(part, 1);
    const std::size_t index = out.size();
    out.emplace_back();
    for (int k = 0; k < kBvhWidth; ++k) {
        const Part* p = k < static_cast<int>(parts.size()) ? &parts[k] : nullptr;
        std::int32_t child = -1;
        if (p != nullptr)
            child = p->end - p->begin == 1 ? static_cast<std::int32_t>(2 * p->begin + 1)
                                           : buildNode(*p, depth + 1, out, deepest);
        fillSlot(out[index], k, p, child);  // after the recursion: `out` may have moved
    }
    return static_cast<std::int32_t>(2 * index);
}

// The whole tree. Its top (the root and the root's children) is cut before the threads start;
// the top's slots and the subtrees below it are built on the threads, each subtree into an array
// of its own, then laid behind their parents in the order one depth-first pass gives (layTree):
// the tree is the same for any number of threads. `beside` runs beside the jobs.
void Bvh::Builder::buildTree(int threads, const std::function<void()>& beside) {
    const std::int64_t nLeaf = static_cast<std::int64_t>(t.leaves_.size());
    if (nLeaf == 1) {
        t.root_ = 1;
        beside();
        return;
    }
    Top top;
    top.rootParts = partsOf(partOf(0, nLeaf), threads);
    const int nRoot = static_cast<int>(top.rootParts.size());
    top.childParts.resize(nRoot);
    top.child.resize(nRoot);
    detail::forRanges(
        nRoot, 1, threads,
        [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t k = first; k < last; ++k)
                if (top.rootParts[k].end - top.rootParts[k].begin > 1)
                    top.childParts[k] = partsOf(top.rootParts[k], 1);
        },
        nullptr);
    // The work on the threads, the largest first: the root's slots, the subtrees under the
    // root's children (in the order of layTree), the children's slots.
    struct Job {
        int child;  // the root's child whose part `part` is; -1: the root's part
        int part;
        bool subtree;  // builds the subtree under the part, else measures its slot
    };
    std::vector<Job> jobs;
    for (int k = 0; k < nRoot; ++k) jobs.push_back({-1, k, false});
    for (int pass = 0; pass < 2; ++pass)
        for (int c = 0; c < nRoot; ++c)
            for (int g = 0; g < static_cast<int>(top.childParts[c].size()); ++g)
                if (pass == 1 || top.childParts[c][g].end - top.childParts[c][g].begin > 1)
                    jobs.push_back({c, g, pass == 0});
    top.sub.resize(jobs.size());
    top.deepest.assign(jobs.size(), 0);
    forRangesBeside(beside, static_cast<std::int64_t>(jobs.size()), 1, threads,
                    [&](std::int64_t first, std::int64_t last) {
                        for (std::int64_t j = first; j < last; ++j) {
                            const Job& job = jobs[j];
                            const Part& p = job.child < 0 ? top.rootParts[job.part]
                                                          : top.childParts[job.child][job.part];
                            if (job.subtree)
                                buildNode(p, 3, top.sub[j], top.deepest[j]);
                            else
                                chooseChildFrame(p.begin, p.end, p.box,
                                                 job.child < 0 ? top.root : top.child[job.child],
                                                 job.part);
                        }
                    });
    layTree(top, nRoot, threads);
}

// The nodes of `top` in depth-first preorder: the root, then each child of the root followed by
// the subtrees under it. The top is laid first, then the subtrees are copied to their places on
// the threads, their node indices moved with them.
void Bvh::Builder::layTree(Top& top, std::size_t firstSubtree, int threads) {
    std::size_t total = 1;
    for (const std::vector<BvhNode>& nodes : top.sub) total += nodes.size();
    for (const std::vector<Part>& parts : top.childParts) total += !parts.empty();
    t.nodes_.reserve(total);  // exactly: no slack to trim afterwards
    detail::adviseLarge(t.nodes_.data(), total * sizeof(BvhNode));
    t.nodes_.resize(total);
    t.nodes_[0] = top.root;
    t.depth_ = 1;
    std::vector<std::size_t> offset(top.sub.size(), 0);  // per subtree: the index of its root
    std::size_t next = 1, j = firstSubtree;
    const auto leafEntry = [](const Part& p) { return static_cast<std::int32_t>(2 * p.begin + 1); };
    for (int k = 0; k < kBvhWidth; ++k) {
        if (k >= static_cast<int>(top.rootParts.size())) {
            fillSlot(t.nodes_[0], k, nullptr, -1);
            continue;
        }
        const std::vector<Part>& parts = top.childParts[k];
        if (parts.empty()) {
            t.nodes_[0].child[k] = leafEntry(top.rootParts[k]);
            continue;
        }
        const std::size_t at = next++;
        t.nodes_[0].child[k] = static_cast<std::int32_t>(2 * at);
        t.nodes_[at] = top.child[k];
        t.depth_ = std::max(t.depth_, 2);
        for (int g = 0; g < kBvhWidth; ++g) {
            if (g >= static_cast<int>(parts.size())) {
                fillSlot(t.nodes_[at], g, nullptr, -1);
            } else if (parts[g].end - parts[g].begin == 1) {
                t.nodes_[at].child[g] = leafEntry(parts[g]);
            } else {
                offset[j] = next;
                t.nodes_[at].child[g] = static_cast<std::int32_t>(2 * next);
                next += top.sub[j].size();
                t.depth_ = std::max(t.depth_, top.deepest[j++]);
            }
        }
    }
    detail::forRanges(
        static_cast<std::int64_t>(j - firstSubtree), 1, threads,
        [&](std::int64_t first, std::int64_t last) {
            for (std::size_t s = firstSubtree + first; s < firstSubtree + last; ++s) {
                const std::int32_t move = static_cast<std::int32_t>(2 * offset[s]);
                for (std::size_t n = 0; n < top.sub[s].size(); ++n) {
                    BvhNode& node = t.nodes_[offset[s] + n];
                    node = top.sub[s][n];
                    for (std::int32_t& c : node.child)
                        if (c >= 0 && (c & 1) == 0) c += move;
                }
                std::vector<BvhNode>().swap(top.sub[s]);
            }
        },
        nullptr);
    t.root_ = 0;
}

// The numbers of the nodes in the exact geometry of the tree's order (slot 8 * leaf + lane holds
// the corners of that lane's triangle, filled by fillLeaves): in order of first use along the
// slots, so that the triangles a search measures together lie together in memory; t.xyz_
// allocated for them.
void Bvh::Builder::numberNodes(std::int64_t nNode) {
    detail::assignLarge(renumber, static_cast<std::size_t>(nNode), -1);
    used = 0;
    for (std::size_t k = 0; k < 3 * order.size(); ++k)
        if (renumber[t.corner_[k]] < 0) renumber[t.corner_[k]] = used++;
    detail::assignLarge(t.xyz_, 3 * static_cast<std::size_t>(used), 0.0);
}

// The exact geometry in the tree's order, after numberNodes: the nodes copied, the slots'
// corners renumbered, each triangle's slot.
void Bvh::Builder::copyGeometry(std::int64_t nNode, int threads) {
    const std::int64_t nSlot = static_cast<std::int64_t>(order.size());
    detail::forRanges(
        nNode, kItemChunk, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t c = begin; c < end; ++c)
                if (renumber[c] >= 0)
                    std::copy(xyz + 3 * c, xyz + 3 * c + 3, t.xyz_.begin() + 3 * renumber[c]);
        },
        nullptr);
    detail::forRanges(
        nSlot, kItemChunk, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t slot = begin; slot < end; ++slot) {
                for (int i = 0; i < 3; ++i)
                    t.corner_[3 * slot + i] = renumber[t.corner_[3 * slot + i]];
                t.slotOf_[order[slot]] = static_cast<std::int32_t>(slot);
            }
        },
        nullptr);
}

Bvh Bvh::build(std::int64_t nNode, const Real* xyz, std::int64_t nTri, const std::int32_t* corners,
               int threads, std::vector<std::int64_t>* leftOut) {
    Bvh t;
    if (leftOut != nullptr) leftOut->clear();
    nNode = std::max<std::int64_t>(nNode, 0);
    t.nTri_ = std::max<std::int64_t>(nTri, 0);
    // Below this many triangles, starting threads costs more than they save.
    if (t.nTri_ < kFewTriangles) threads = 1;
    Builder b{t, xyz, corners, {}, {}, {}, {}, {}, 0};
    const Box box = b.keepTriangles(nNode, threads, leftOut);
    if (t.nKept_ == 0) return t;
    if (t.nKept_ < kFewTriangles) threads = 1;
    b.chooseFrame(box);
    b.sortAlongCurve(threads, [&] { b.allocateLeaves(); });
    b.fillLeaves(threads);
    b.buildTree(threads, [&] { b.numberNodes(nNode); });
    b.copyGeometry(nNode, threads);
    t.containReach_ = b.longestSide() * TOL_CHECKISINSIDE * (1 + 1e-9);
    return t;
}

bool Bvh::sameTree(const Bvh& o) const {
    const auto same = [](const auto& a, const auto& b) {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
    };
    return nTri_ == o.nTri_ && nKept_ == o.nKept_ && root_ == o.root_ && depth_ == o.depth_ &&
           std::memcmp(centre_, o.centre_, sizeof(centre_)) == 0 && scale_ == o.scale_ &&
           frameRadius_ == o.frameRadius_ && frameError_ == o.frameError_ &&
           containReach_ == o.containReach_ && same(nodes_, o.nodes_) && same(leaves_, o.leaves_) &&
           same(slotOf_, o.slotOf_) && same(corner_, o.corner_) && same(xyz_, o.xyz_);
}

std::int64_t Bvh::treeBytes() const {
    return static_cast<std::int64_t>(nodes_.capacity() * sizeof(BvhNode) +
                                     leaves_.capacity() * sizeof(BvhLeaf));
}

std::int64_t Bvh::geometryBytes() const {
    return static_cast<std::int64_t>(xyz_.capacity() * sizeof(Real) +
                                     (corner_.capacity() + slotOf_.capacity()) *
                                         sizeof(std::int32_t));
}

}  // namespace locator
}  // namespace Ostrel
