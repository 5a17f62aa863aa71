// Interpolation of nodal fields at locations, and field transfer by nearest location.
#include "ostrel/trimesh_transfer.h"

#include <algorithm>
#include <cstddef>

#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

namespace {

// Points are located in blocks: nearestAll sorts each block along its Morton curve and seeds
// every search with the previous answer, so a block must be large enough for that to pay, and
// small enough that its locations (80 bytes each) stay a modest buffer beside the values.
const int kBlock = 1 << 16;

void fill(Real* value, int nComp) { std::fill(value, value + nComp, TRANSFER_FILL); }

// What a transfer hands to nearestAll besides the points: the caller's arguments.
struct Batch {
    Real maxDistance;
    int threads;
    const tri_progress& progress;
};

// Locates points 0 .. n-1 in blocks and hands each location to `use(i, loc)`. `block(first, m,
// scratch)` gives the address of points first .. first+m-1, in `scratch` if it must copy them.
// The progress of each block's nearestAll is told as progress over all n points.
template <class Block, class Use>
void locateInBlocks(const tri_locator& source, int n, const Batch& batch, Block block, Use use) {
    const int size = std::min(n, kBlock);
    std::vector<vector> scratch;
    std::vector<tri_location> locs(static_cast<std::size_t>(size));
    tri_progress progress;
    int first = 0;
    if (batch.progress)
        progress = [&](std::int64_t done, std::int64_t) { batch.progress(first + done, n); };
    for (; first < n; first += size) {
        const int m = std::min(size, n - first);
        source.nearestAll(m, block(first, m, scratch), locs.data(), batch.maxDistance,
                          batch.threads, progress);
        for (int j = 0; j < m; ++j) use(first + j, locs[j]);
    }
}

// The check every transfer makes before it writes: a count or a null array refused (`arrays`:
// the caller's points and values are there).
int checkArguments(const Real* field, int nComp, int n, bool arrays) {
    if (nComp < 1 || n < 0) return ERR_COUNT;
    if (n > 0 && (field == nullptr || !arrays)) return ERR_NULL_ARRAY;
    return 0;
}

// The points of a transfer to the caller's array: its blocks are used in place.
auto arrayBlocks(const vector* points) {
    return [points](int first, int, std::vector<vector>&) { return points + first; };
}

// The points of a transfer to a mesh's nodes: each block copied out of the node array.
auto nodeBlocks(const tri_mesh& target) {
    return [&target](int first, int m, std::vector<vector>& scratch) {
        scratch.resize(static_cast<std::size_t>(m));
        for (int j = 0; j < m; ++j) scratch[j] = target.getNodePtr(first + j)->getVector();
        return static_cast<const vector*>(scratch.data());
    };
}

// A transfer over arguments already checked: a point within reach gets `valueOf(loc, value)`
// (false: its triangle has no value there, the point is listed in `broken`), any other point
// the fill value and an entry in `far`.
template <class Block, class ValueOf>
tri_transfer carry(const tri_locator& source, int nComp, int n, Block block, Real* values,
                   const Batch& batch, ValueOf valueOf) {
    tri_transfer report;
    locateInBlocks(source, n, batch, block, [&](int i, const tri_location& loc) {
        Real* value = values + static_cast<std::size_t>(i) * nComp;
        if (!loc.found()) {
            fill(value, nComp);
            report.far.push_back(i);
        } else if (!valueOf(loc, value)) {
            report.broken.push_back(i);
        }
    });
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
    return carry(source, nComp, n, arrayBlocks(points), values, {maxDistance, threads, progress},
                 nodalValue(field, nComp));
}

tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                const tri_mesh& target, std::vector<Real>& values, Real maxDistance,
                                int threads, const tri_progress& progress) {
    const int n = target.getnNode();
    if (const int status = checkArguments(field, nComp, n, true)) return refused(status);
    values.resize(static_cast<std::size_t>(n) * nComp);
    return carry(source, nComp, n, nodeBlocks(target), values.data(),
                 {maxDistance, threads, progress}, nodalValue(field, nComp));
}

tri_transfer transferTriangleField(const tri_locator& source, const Real* field, int nComp, int n,
                                   const vector* points, Real* values, Real maxDistance,
                                   int threads, const tri_progress& progress) {
    if (const int status = checkArguments(field, nComp, n, points && values))
        return refused(status);
    return carry(source, nComp, n, arrayBlocks(points), values, {maxDistance, threads, progress},
                 triangleValue(field, nComp));
}

tri_transfer transferTriangleField(const tri_locator& source, const Real* field, int nComp,
                                   const tri_mesh& target, std::vector<Real>& values,
                                   Real maxDistance, int threads, const tri_progress& progress) {
    const int n = target.getnNode();
    if (const int status = checkArguments(field, nComp, n, true)) return refused(status);
    values.resize(static_cast<std::size_t>(n) * nComp);
    return carry(source, nComp, n, nodeBlocks(target), values.data(),
                 {maxDistance, threads, progress}, triangleValue(field, nComp));
}

}  // namespace Ostrel
