// Interpolation of nodal fields at locations, and field transfer by nearest location.
#include "ostrel/trimesh_transfer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/detail/geometry.h"
#include "ostrel/detail/morton.h"
#include "ostrel/detail/parallel.h"
#include "ostrel/detail/radix_sort.h"

#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

namespace {

// Points are located in blocks: nearestAll sorts each block along its Morton curve and seeds
// every search with the previous answer, so a block must be large enough for that to pay, and
// small enough that its locations (80 bytes each) stay a modest buffer beside the values.
const int kBlock = 1 << 16;
// Points per range of a block's reads of the points and uses of their locations on threads.
const int kCopyRange = 4096;

void fill(Real* value, int nComp) { std::fill(value, value + nComp, TRANSFER_FILL); }

// What a transfer hands to nearestAll besides the points: the caller's arguments.
struct Batch {
    Real maxDistance;
    int threads;
    const tri_progress& progress;
};

// Points 0 .. n-1 (`pointAt(i)`) in the order of the Morton curve over their bounding box, 10
// bits per axis, so that every block of a transfer holds points that lie together (a block of
// the caller's order may be spread over the whole surface, and each search would then start
// far from the previous answer). Points that are not finite go first.
template <class PointAt>
std::vector<std::int32_t> curveOrder(int n, PointAt pointAt, int threads) {
    const Real inf = std::numeric_limits<Real>::infinity();
    Real lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    for (int i = 0; i < n; ++i) {
        const vector p = pointAt(i);
        if (!detail::isFinite(p)) continue;
        const Real c[3] = {p.getx(), p.gety(), p.getz()};
        for (int j = 0; j < 3; ++j) lo[j] = std::min(lo[j], c[j]), hi[j] = std::max(hi[j], c[j]);
    }
    Real inv[3];
    for (int j = 0; j < 3; ++j) inv[j] = hi[j] > lo[j] ? 1023.0 / (hi[j] - lo[j]) : 0.0;
    std::vector<std::uint32_t> key(static_cast<std::size_t>(n));
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    detail::forRanges(
        n, std::int64_t(1) << 16, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i) {
                const vector p = pointAt(i);
                const Real c[3] = {p.getx(), p.gety(), p.getz()};
                key[i] = detail::isFinite(p)
                             ? static_cast<std::uint32_t>(detail::mortonKey(c, lo, inv, 1023))
                             : 0;
                order[i] = i;
            }
        },
        nullptr);
    detail::radixSort(key, order, 30);
    return order;
}

// Locates points 0 .. n-1 (`pointAt(i)`) in blocks and hands each location to `use(i, loc)`,
// once for each point, on the batch's threads: `use` may touch only what belongs to point i.
// The points of a block are read, and their locations used, on the threads too (along the
// curve, these reads and writes are scattered over the caller's arrays). The progress of each
// block's nearestAll is told as progress over all n points.
template <class PointAt, class Use>
void locateInBlocks(const tri_locator& source, int n, const Batch& batch, PointAt pointAt,
                    Use use) {
    const int size = std::min(n, kBlock);
    std::vector<std::int32_t> order;
    if (n > size) order = curveOrder(n, pointAt, batch.threads);
    const auto indexAt = [&](int k) { return order.empty() ? k : order[k]; };
    std::vector<vector> points(static_cast<std::size_t>(size));
    std::vector<tri_location> locs(static_cast<std::size_t>(size));
    tri_progress progress;
    int first = 0;
    if (batch.progress)
        progress = [&](std::int64_t done, std::int64_t) { batch.progress(first + done, n); };
    for (; first < n; first += size) {
        const int m = std::min(size, n - first);
        const auto inRanges = [&](auto visit) {
            detail::forRanges(
                m, kCopyRange, batch.threads,
                [&](std::int64_t b, std::int64_t e) {
                    for (int j = static_cast<int>(b); j < static_cast<int>(e); ++j) visit(j);
                },
                nullptr);
        };
        inRanges([&](int j) { points[j] = pointAt(indexAt(first + j)); });
        source.nearestAll(m, points.data(), locs.data(), batch.maxDistance, batch.threads,
                          progress);
        inRanges([&](int j) { use(indexAt(first + j), locs[j]); });
    }
}

// The check every transfer makes before it writes: a count or a null array refused (`arrays`:
// the caller's points and values are there).
int checkArguments(const Real* field, int nComp, int n, bool arrays) {
    if (nComp < 1 || n < 0) return ERR_COUNT;
    if (n > 0 && (field == nullptr || !arrays)) return ERR_NULL_ARRAY;
    return 0;
}

// The points of a transfer: the caller's array, or a mesh's nodes.
auto arrayPoints(const vector* points) {
    return [points](int i) { return points[i]; };
}
auto nodePoints(const tri_mesh& target) {
    return [&target](int i) { return target.getNodePtr(i)->getVector(); };
}

// A transfer over arguments already checked: a point within reach gets `valueOf(loc, value)`
// (false: its triangle has no value there, the point is listed in `broken`), any other point
// the fill value and an entry in `far`.
template <class PointAt, class ValueOf>
tri_transfer carry(const tri_locator& source, int nComp, int n, PointAt pointAt, Real* values,
                   const Batch& batch, ValueOf valueOf) {
    // What became of each point (0: a value, 1: far, 2: broken), written by the batch's threads
    // and read into the lists in the caller's order.
    std::vector<char> state(static_cast<std::size_t>(n), 0);
    locateInBlocks(source, n, batch, pointAt, [&](int i, const tri_location& loc) {
        Real* value = values + static_cast<std::size_t>(i) * nComp;
        if (!loc.found()) {
            fill(value, nComp);
            state[i] = 1;
        } else if (!valueOf(loc, value)) {
            state[i] = 2;
        }
    });
    tri_transfer report;
    for (int i = 0; i < n; ++i)
        if (state[i] == 1)
            report.far.push_back(i);
        else if (state[i] == 2)
            report.broken.push_back(i);
    if (!report.broken.empty()) report.status = ERR_INDEX;
    return report;
}

// The value of a nodal field at a location (interpolateNodal), and of a triangle-wise field.
auto nodalValue(const Real* field, int nComp) {
    return [=](const tri_location& loc, Real* value) {
        return interpolateNodal(loc, field, nComp, value) == 0;
    };
}
auto triangleValue(const Real* field, int nComp) {
    return [=](const tri_location& loc, Real* value) {
        const Real* from = field + static_cast<std::size_t>(loc.index) * nComp;
        std::copy(from, from + nComp, value);
        return true;
    };
}

}  // namespace

// Linear (barycentric) interpolation: the weights are those of the closest point, so a field
// linear in position is reproduced there up to rounding.
int interpolateNodal(const tri_location& loc, const Real* field, int nComp, Real* value) {
    if (field == nullptr || value == nullptr) return ERR_NULL_ARRAY;
    if (nComp < 1) return ERR_COUNT;
    if (!loc.found() || loc.node[0] < 0 || loc.node[1] < 0 || loc.node[2] < 0) {
        fill(value, nComp);
        return ERR_INDEX;
    }
    const Real* f[3];
    for (int i = 0; i < 3; ++i) f[i] = field + static_cast<std::size_t>(loc.node[i]) * nComp;
    for (int c = 0; c < nComp; ++c)
        value[c] = loc.weight[0] * f[0][c] + loc.weight[1] * f[1][c] + loc.weight[2] * f[2][c];
    return 0;
}

// The status of a refused call.
tri_transfer refused(int status) {
    tri_transfer report;
    report.status = status;
    return report;
}

tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp, int n,
                                const vector* points, Real* values, Real maxDistance, int threads,
                                const tri_progress& progress) {
    if (const int status = checkArguments(field, nComp, n, points && values))
        return refused(status);
    return carry(source, nComp, n, arrayPoints(points), values, {maxDistance, threads, progress},
                 nodalValue(field, nComp));
}

tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                const tri_mesh& target, std::vector<Real>& values, Real maxDistance,
                                int threads, const tri_progress& progress) {
    const int n = target.getnNode();
    if (const int status = checkArguments(field, nComp, n, true)) return refused(status);
    values.resize(static_cast<std::size_t>(n) * nComp);
    return carry(source, nComp, n, nodePoints(target), values.data(),
                 {maxDistance, threads, progress}, nodalValue(field, nComp));
}

tri_transfer transferTriangleField(const tri_locator& source, const Real* field, int nComp, int n,
                                   const vector* points, Real* values, Real maxDistance,
                                   int threads, const tri_progress& progress) {
    if (const int status = checkArguments(field, nComp, n, points && values))
        return refused(status);
    return carry(source, nComp, n, arrayPoints(points), values, {maxDistance, threads, progress},
                 triangleValue(field, nComp));
}

tri_transfer transferTriangleField(const tri_locator& source, const Real* field, int nComp,
                                   const tri_mesh& target, std::vector<Real>& values,
                                   Real maxDistance, int threads, const tri_progress& progress) {
    const int n = target.getnNode();
    if (const int status = checkArguments(field, nComp, n, true)) return refused(status);
    values.resize(static_cast<std::size_t>(n) * nComp);
    return carry(source, nComp, n, nodePoints(target), values.data(),
                 {maxDistance, threads, progress}, triangleValue(field, nComp));
}

}  // namespace Ostrel
