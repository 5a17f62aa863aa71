// Interpolation of nodal fields at locations, and field transfer by nearest location.
#include "ostrel/trimesh_transfer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/locator/batches.h"
#include "ostrel/transfer/along.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

namespace {

using locator::Points;

void fill(Real* value, int nComp) { std::fill(value, value + nComp, TRANSFER_FILL); }

using transfer::nearestWithin;
using transfer::Search;
using transfer::searchOf;

// The status of a refused call.
tri_transfer refused(int status) {
    tri_transfer report;
    report.status = status;
    return report;
}

// The check every transfer makes before it writes: a count or a null array refused (`arrays`:
// the caller's points and values are there).
int checkArguments(const Real* field, int nComp, int n, bool arrays) {
    if (nComp < 1 || n < 0) return ERR_COUNT;
    if (n > 0 && (field == nullptr || !arrays)) return ERR_NULL_ARRAY;
    return 0;
}

// A transfer over arguments already checked: a point within reach gets `valueOf(loc, value)`
// (false: its triangle has no value there, the point is listed in `broken`), any other point
// the fill value and an entry in `far`. The values are written on the batch's threads.
template <class ValueOf>
tri_transfer carry(const tri_locator& source, int nComp, int n, const Points& points, Real* values,
                   const Search& search, ValueOf valueOf) {
    // What became of each point (0: a value, 1: far, 2: broken), written by the batch's threads
    // and read into the lists in the caller's order.
    std::vector<char> state(static_cast<std::size_t>(n), 0), fellBack;
    transfer::locateEach(
        source, n, points, search,
        [&](std::int64_t i, const tri_location& loc) {
            Real* value = values + static_cast<std::size_t>(i) * nComp;
            if (!loc.found()) {
                fill(value, nComp);
                state[i] = 1;
            } else if (!valueOf(loc, value)) {
                state[i] = 2;
            }
        },
        fellBack);
    tri_transfer report;
    for (int i = 0; i < n; ++i) {
        if (state[i] == 1)
            report.far.push_back(i);
        else if (state[i] == 2)
            report.broken.push_back(i);
        if (fellBack[i] && state[i] != 1) report.fellBack.push_back(i);
    }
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

// The centroids of the k x k triangles of equal area that cut each triangle of `mesh` (its
// sides in k parts; k = 1: the centroid), triangle t's k^2 points at [3 k^2 t, 3 k^2 (t + 1)),
// upward and downward ones row by row; NaN for a triangle with a corner missing. A point is
// (na a + nb b + nc c) / 3k for its corners a, b, c, so that k = 1 gives (a + b + c) / 3.
std::vector<Real> samplePoints(const tri_mesh& mesh, int k) {
    const std::size_t per = static_cast<std::size_t>(k) * k;
    const int nTri = mesh.getnTri() > 0 ? mesh.getnTri() : 0;
    std::vector<Real> xyz(3 * per * nTri, std::numeric_limits<Real>::quiet_NaN());
    for (int t = 0; t < nTri; ++t) {
        const tri_face* f = mesh.getTriPtr(t);
        if (f->getNode(0) == nullptr || f->getNode(1) == nullptr || f->getNode(2) == nullptr)
            continue;
        const vector a = f->getNode(0)->getVector(), b = f->getNode(1)->getVector(),
                     c = f->getNode(2)->getVector();
        Real* to = &xyz[3 * per * t];
        const auto put = [&](int nb, int nc) {
            const int na = 3 * k - nb - nc;
            const vector p = (a * Real(na) + b * Real(nb) + c * Real(nc)) / Real(3 * k);
            *to++ = p.getx(), *to++ = p.gety(), *to++ = p.getz();
        };
        for (int i = 0; i < k; ++i)
            for (int j = 0; i + j < k; ++j) {
                put(3 * i + 1, 3 * j + 1);
                if (i + j + 2 <= k) put(3 * i + 2, 3 * j + 2);
            }
    }
    return xyz;
}

// The normal of each triangle of `mesh` (the cross product of its sides, in corner order) once
// for each of its k^2 samples, laid out as samplePoints lays them; 0 for a triangle with a
// corner missing.
std::vector<Real> sampleNormals(const tri_mesh& mesh, int k) {
    const std::size_t per = static_cast<std::size_t>(k) * k;
    const int nTri = mesh.getnTri() > 0 ? mesh.getnTri() : 0;
    std::vector<Real> normal(3 * per * nTri, 0);
    for (int t = 0; t < nTri; ++t) {
        const tri_face* f = mesh.getTriPtr(t);
        if (f->getNode(0) == nullptr || f->getNode(1) == nullptr || f->getNode(2) == nullptr)
            continue;
        const vector a = f->getNode(0)->getVector();
        const vector c = (f->getNode(1)->getVector() - a) * (f->getNode(2)->getVector() - a);
        for (std::size_t s = 0; s < per; ++s) {
            Real* to = &normal[3 * (per * t + s)];
            to[0] = c.getx(), to[1] = c.gety(), to[2] = c.getz();
        }
    }
    return normal;
}

// The checks of the option forms over n points: counts and arrays as checkArguments, normals
// along normals, rays of the source's own locator.
int checkOptions(const tri_locator& source, const Real* field, int nComp, std::int64_t n,
                 bool arrays, bool normals, const tri_transfer_options& options) {
    if (n > MAX_COUNT) return ERR_COUNT;
    if (const int status = checkArguments(field, nComp, n < 0 ? -1 : static_cast<int>(n), arrays))
        return status;
    if (n > 0 && options.along == TransferAlong::normal && !normals) return ERR_NULL_ARRAY;
    return transfer::checkRays(source, options.rays);
}

// The option forms to points and to a target's nodes, by `valueOf`.
template <class ValueOf>
tri_transfer carryToPoints(const tri_locator& source, const Real* field, int nComp, std::int64_t n,
                           const Real* points, Real* values, const tri_transfer_options& options,
                           ValueOf valueOf) {
    if (const int status = checkOptions(source, field, nComp, n, points && values,
                                        options.normals != nullptr, options))
        return refused(status);
    return carry(source, nComp, static_cast<int>(n), Points::ofArray(points), values,
                 searchOf(options, options.normals), valueOf);
}
template <class ValueOf>
tri_transfer carryToNodes(const tri_locator& source, const Real* field, int nComp,
                          const tri_mesh& target, std::vector<Real>& values,
                          const tri_transfer_options& options, ValueOf valueOf) {
    const int n = target.getnNode();
    if (const int status = checkOptions(source, field, nComp, n, true, true, options))
        return refused(status);
    std::vector<Real> own;
    const Real* normals = options.along == TransferAlong::normal
                              ? transfer::normalsOf(target, options.normals, own)
                              : nullptr;
    values.resize(static_cast<std::size_t>(n) * nComp);
    return carry(source, nComp, n, Points::ofNodes(n > 0 ? target.getNodePtr(0) : nullptr),
                 values.data(), searchOf(options, normals), valueOf);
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

tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp, int n,
                                const vector* points, Real* values, Real maxDistance, int threads,
                                const tri_progress& progress) {
    if (const int status = checkArguments(field, nComp, n, points && values))
        return refused(status);
    return carry(source, nComp, n, Points::ofVectors(points), values,
                 nearestWithin(maxDistance, {threads, progress}), nodalValue(field, nComp));
}

tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                const tri_mesh& target, std::vector<Real>& values, Real maxDistance,
                                int threads, const tri_progress& progress) {
    const int n = target.getnNode();
    if (const int status = checkArguments(field, nComp, n, true)) return refused(status);
    values.resize(static_cast<std::size_t>(n) * nComp);
    return carry(source, nComp, n, Points::ofNodes(n > 0 ? target.getNodePtr(0) : nullptr),
                 values.data(), nearestWithin(maxDistance, {threads, progress}),
                 nodalValue(field, nComp));
}

tri_transfer transferTriangleField(const tri_locator& source, const Real* field, int nComp, int n,
                                   const vector* points, Real* values, Real maxDistance,
                                   int threads, const tri_progress& progress) {
    if (const int status = checkArguments(field, nComp, n, points && values))
        return refused(status);
    return carry(source, nComp, n, Points::ofVectors(points), values,
                 nearestWithin(maxDistance, {threads, progress}), triangleValue(field, nComp));
}

tri_transfer transferTriangleField(const tri_locator& source, const Real* field, int nComp,
                                   const tri_mesh& target, std::vector<Real>& values,
                                   Real maxDistance, int threads, const tri_progress& progress) {
    const int n = target.getnNode();
    if (const int status = checkArguments(field, nComp, n, true)) return refused(status);
    values.resize(static_cast<std::size_t>(n) * nComp);
    return carry(source, nComp, n, Points::ofNodes(n > 0 ? target.getNodePtr(0) : nullptr),
                 values.data(), nearestWithin(maxDistance, {threads, progress}),
                 triangleValue(field, nComp));
}

tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                std::int64_t n, const Real* points, Real* values,
                                const tri_transfer_options& options) {
    return carryToPoints(source, field, nComp, n, points, values, options,
                         nodalValue(field, nComp));
}

tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                const tri_mesh& target, std::vector<Real>& values,
                                const tri_transfer_options& options) {
    return carryToNodes(source, field, nComp, target, values, options, nodalValue(field, nComp));
}

tri_transfer transferTriangleField(const tri_locator& source, const Real* field, int nComp,
                                   std::int64_t n, const Real* points, Real* values,
                                   const tri_transfer_options& options) {
    return carryToPoints(source, field, nComp, n, points, values, options,
                         triangleValue(field, nComp));
}

tri_transfer transferTriangleField(const tri_locator& source, const Real* field, int nComp,
                                   const tri_mesh& target, std::vector<Real>& values,
                                   const tri_transfer_options& options) {
    return carryToNodes(source, field, nComp, target, values, options, triangleValue(field, nComp));
}

std::vector<Real> triangleCentroids(const tri_mesh& mesh) { return samplePoints(mesh, 1); }

// The samples' values from one transfer, then each triangle's mean (k > 1), or the centroids'
// values written in place (k = 1).
tri_transfer transferTriangleFieldToTriangles(const tri_locator& source, const Real* field,
                                              int nComp, const tri_mesh& target,
                                              std::vector<Real>& values,
                                              const tri_cell_transfer_options& options) {
    const int k = options.samplesPerSide;
    const std::int64_t nTri = target.getnTri() > 0 ? target.getnTri() : 0;
    const std::int64_t per = static_cast<std::int64_t>(k) * k;
    if (k < 1 || per * nTri > std::numeric_limits<int>::max()) return refused(ERR_COUNT);
    if (const int status = checkArguments(field, nComp, static_cast<int>(nTri), true))
        return refused(status);
    if (const int status = transfer::checkRays(source, options.rays)) return refused(status);
    const std::vector<Real> xyz = samplePoints(target, k);
    const bool along = options.along == TransferAlong::normal;
    const std::vector<Real> normals = along ? sampleNormals(target, k) : std::vector<Real>();
    const int n = static_cast<int>(per * nTri);
    Search search = nearestWithin(options.maxDistance, options.batch);
    search.along = options.along;
    search.normals = normals.data();
    search.rays = options.rays;
    values.resize(static_cast<std::size_t>(nTri) * nComp);
    if (k == 1)
        return carry(source, nComp, n, Points::ofArray(xyz.data()), values.data(), search,
                     triangleValue(field, nComp));
    std::vector<Real> sampled(static_cast<std::size_t>(n) * nComp);
    const tri_transfer samples = carry(source, nComp, n, Points::ofArray(xyz.data()),
                                       sampled.data(), search, triangleValue(field, nComp));
    // 1: a sample far, 2: a sample fell back (and none far).
    std::vector<char> mark(static_cast<std::size_t>(nTri), 0);
    for (int i : samples.fellBack) mark[i / per] = 2;
    for (int i : samples.far) mark[i / per] = 1;
    tri_transfer report;
    for (std::int64_t t = 0; t < nTri; ++t) {
        Real* to = &values[t * nComp];
        if (mark[t] == 2) report.fellBack.push_back(static_cast<int>(t));
        if (mark[t] == 1) {
            fill(to, nComp);
            report.far.push_back(static_cast<int>(t));
            continue;
        }
        for (int c = 0; c < nComp; ++c) {
            Real sum = 0;
            for (std::int64_t s = 0; s < per; ++s) sum += sampled[(t * per + s) * nComp + c];
            to[c] = sum / Real(per);
        }
    }
    return report;
}

}  // namespace Ostrel
