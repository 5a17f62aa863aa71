// Fields on a mesh carried to points: the value of a nodal field at a location, and nodal or
// triangle-wise fields of a source mesh carried to any set of points (another mesh's nodes
// above all) by the nearest location on the source and its barycentric weights, or by the hit
// of a ray along each point's normal (thin shells and two-sided plates).
#ifndef OSTREL_TRIMESH_TRANSFER_H
#define OSTREL_TRIMESH_TRANSFER_H

#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/export.h"
#include "ostrel/global.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_location.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_progress.h"
#include "ostrel/vector.h"

namespace Ostrel {

class tri_locator;
class tri_side;

// Field layout, for every function here: a field of nComp components per element is one array,
// element k (node k of the mesh's node array, or triangle k of its triangle array) at
// field[k * nComp] .. field[k * nComp + nComp - 1]. The caller's field must hold nComp values
// for every node (or triangle) of the source mesh; its length cannot be checked.
//
// Status codes (trimesh_error.h), returned by interpolateNodal and in tri_transfer::status:
//   ERR_NONE        done,
//   ERR_COUNT       a count out of range: nComp < 1, or a negative number of points (nothing
//                   written),
//   ERR_INDEX       a location whose triangle has a corner outside the mesh's node array, so
//                   that the nodal field has no value there (that point gets TRANSFER_FILL),
//   ERR_NULL_ARRAY  a null array where values are read or written, for a non-zero count
//                   (nothing written).
// The transfers run their nearest locations on `threads` threads and report the points done to
// `progress`, as tri_locator::nearestAll does (the same values for any number of threads).
// No function here throws on bad input, prints or changes a mesh; the transfers throw only
// std::bad_alloc, when memory is exhausted, some values (and a target's resized vector) then
// written.

/// The value given to every component of a point that has no value: quiet NaN, so that it never
/// passes for a number. tri_transfer lists the points that received it.
const Real TRANSFER_FILL = std::numeric_limits<Real>::quiet_NaN();

/// What a transfer did beyond writing the values.
///
/// Invariant: `far` and `broken` are ascending, disjoint indices of points (of the caller's
/// array, or target nodes), and every point listed received TRANSFER_FILL in all components;
/// every other point received its value. `fellBack` is ascending and disjoint from `far`, and
/// empty unless the transfer went along normals. All three are empty when `status` is
/// ERR_COUNT, ERR_NULL_ARRAY or ERR_VALUE (nothing was written then).
struct OSTREL_API tri_transfer {
    int status = ERR_NONE;      ///< or ERR_COUNT, ERR_NULL_ARRAY, ERR_VALUE (rays of another
                                ///  locator), or ERR_INDEX (exactly when `broken` is not empty)
    std::vector<int> far;       ///< points without a triangle within the largest distance: farther,
                                ///  a coordinate NaN or infinite, or a source without triangles
    std::vector<int> broken;    ///< points whose nearest triangle has a corner outside the source's
                                ///  node array (a nodal field only)
    std::vector<int> fellBack;  ///< along normals: points whose rays both missed within the
                                ///  largest distance and that took their nearest location instead
    /// True when every point received its value.
    bool complete() const { return status == 0 && far.empty(); }
};

/// The value of a nodal field at `loc`: value[c] = sum over corners i of loc.weight[i] *
/// field[loc.node[i] * nComp + c], for c = 0 .. nComp - 1. Exact for a field linear in position
/// over the triangle, up to rounding, at the location's point. Returns ERR_NONE; ERR_NULL_ARRAY
/// for a null `field` or `value`, ERR_COUNT for nComp < 1 (nothing written then); ERR_INDEX when
/// `loc` is none or a corner index is -1, `value` then all TRANSFER_FILL. The field must hold the
/// values of every node of the location's mesh.
OSTREL_API int interpolateNodal(const tri_location& loc, const Real* field, int nComp, Real* value);

/// Carries the nodal field `field` of the locator's mesh to `n` points: point i receives, at
/// values[i * nComp], the field interpolated (interpolateNodal) at its nearest location
/// (tri_locator::nearestAll, so the answer is the one nearest gives) when that location lies
/// within `maxDistance`, and TRANSFER_FILL otherwise, the point then listed in `far`. `values`
/// holds n * nComp entries. n = 0 writes nothing and succeeds. Status codes as above; ERR_COUNT
/// and ERR_NULL_ARRAY come back before anything is written.
OSTREL_API tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                           int n, const vector* points, Real* values,
                                           Real maxDistance = std::numeric_limits<Real>::infinity(),
                                           int threads = 1, const tri_progress& progress = nullptr);
/// The same to the nodes of `target` (node k of its node array is point k): `values` is resized
/// to target.getnNode() * nComp and filled (left as it was on ERR_COUNT or ERR_NULL_ARRAY).
/// `target` may be the source mesh itself.
OSTREL_API tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                           const tri_mesh& target, std::vector<Real>& values,
                                           Real maxDistance = std::numeric_limits<Real>::infinity(),
                                           int threads = 1, const tri_progress& progress = nullptr);

/// Where a transfer takes each point's value from.
enum class TransferAlong {
    /// The nearest location of the point on the source (tri_locator::nearest).
    nearest,
    /// The hit of a ray from the point along its normal, cast both ways: of the hits of +n and
    /// -n within the largest distance the closer one (equal distances: the one along +n), its
    /// weights those of the hit point. A point whose normal is zero, NaN or infinite, or whose
    /// two rays miss, falls back to its nearest location (listed in tri_transfer::fellBack).
    normal,
};

/// How a transfer to points or to a mesh's nodes finds each point's value.
///
/// Ownership: `normals` and `rays` are borrowed; they must live through the call.
struct tri_transfer_options {
    TransferAlong along = TransferAlong::nearest;  ///< nearest location, or along normals
    /// A point farther than this from its location (along its ray) gets no value.
    Real maxDistance = std::numeric_limits<Real>::infinity();
    /// Along normals: the normal of point i at normals[3i .. 3i + 2], of any length (only its
    /// direction counts). Needed for points given as an array; for a target mesh null takes
    /// nodeNormals(target). Not read for TransferAlong::nearest.
    const Real* normals = nullptr;
    /// Along normals: the rays over the source, built from the very locator the call is given
    /// (ERR_VALUE otherwise); null builds them for the call, a cost of about one locator build.
    const tri_side* rays = nullptr;
    tri_batch_options batch;  ///< threads and progress (along normals: 2n items, see below)
};

/// The angle-weighted normal of every node of `mesh`, x y z of node k at [3k, 3k + 3): the sum
/// over the triangles at the node of the angle at its corner times the triangle's unit normal
/// (right-handed in corner order), scaled to unit length. A boundary node sums the triangles it
/// has (a plate's edge keeps the plate's normal). A node without triangles, or only with
/// triangles of zero area, or whose sum vanishes (two sheets folded onto each other), gets
/// (0, 0, 0): a transfer along normals gives it its nearest location. Triangles with a corner
/// missing or outside the node array add nothing. Exhausted memory throws std::bad_alloc.
OSTREL_API std::vector<Real> nodeNormals(const tri_mesh& mesh);

/// transferNodalField of n points (x y z of point i at points[3i .. 3i + 2], n at most
/// MAX_COUNT) under `options`: along TransferAlong::normal point i casts its rays along
/// options.normals[3i ..] (ERR_NULL_ARRAY when that is null for n > 0) and takes the value at
/// the hit, interpolated with the hit's weights. Progress along normals counts 2n items: the
/// rays, then the fallbacks' nearest searches scaled to the other n. TransferAlong::nearest
/// gives what the other form gives, bit for bit. The values are the same for any number of
/// threads.
OSTREL_API tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                           std::int64_t n, const Real* points, Real* values,
                                           const tri_transfer_options& options);
/// The same to the nodes of `target`, `values` resized to target.getnNode() * nComp; along
/// normals a null options.normals takes nodeNormals(target).
OSTREL_API tri_transfer transferNodalField(const tri_locator& source, const Real* field, int nComp,
                                           const tri_mesh& target, std::vector<Real>& values,
                                           const tri_transfer_options& options);
/// transferTriangleField under `options`, as transferNodalField above: a ray hit takes the
/// value of the triangle hit.
OSTREL_API tri_transfer transferTriangleField(const tri_locator& source, const Real* field,
                                              int nComp, std::int64_t n, const Real* points,
                                              Real* values, const tri_transfer_options& options);
/// The same to the nodes of `target`.
OSTREL_API tri_transfer transferTriangleField(const tri_locator& source, const Real* field,
                                              int nComp, const tri_mesh& target,
                                              std::vector<Real>& values,
                                              const tri_transfer_options& options);

/// Carries a triangle-wise field (one value of nComp components per triangle of the locator's
/// mesh) to `n` points: point i receives the value of its nearest triangle (the one nearest
/// answers; on a shared edge the lower index) when it lies within `maxDistance`, else
/// TRANSFER_FILL and an entry in `far`. Arrays, counts and status as for transferNodalField
/// (`broken` stays empty: every triangle has its value).
OSTREL_API tri_transfer transferTriangleField(
    const tri_locator& source, const Real* field, int nComp, int n, const vector* points,
    Real* values, Real maxDistance = std::numeric_limits<Real>::infinity(), int threads = 1,
    const tri_progress& progress = nullptr);
/// The same to the nodes of `target`, `values` resized to target.getnNode() * nComp (left as it
/// was on ERR_COUNT or ERR_NULL_ARRAY).
OSTREL_API tri_transfer transferTriangleField(
    const tri_locator& source, const Real* field, int nComp, const tri_mesh& target,
    std::vector<Real>& values, Real maxDistance = std::numeric_limits<Real>::infinity(),
    int threads = 1, const tri_progress& progress = nullptr);

/// How transferTriangleFieldToTriangles samples a target triangle.
struct tri_cell_transfer_options {
    /// k: the triangle cut into k x k triangles of equal area (its sides in k parts), each
    /// taking the value of the source triangle nearest its centroid, the target triangle the
    /// mean of those k^2 values, an area-weighted average of the source triangles it overlaps
    /// that tends to the exact one as k grows (error about 1/k, where source triangles change
    /// across it). 1 (the default): the value at the centroid alone. At least 1.
    int samplesPerSide = 1;
    /// A target triangle with a sample farther than this from the source gets no value.
    Real maxDistance = std::numeric_limits<Real>::infinity();
    tri_batch_options batch;  ///< threads and progress of the nearest searches (k^2 per triangle)
    /// Along normals each sample casts its rays along its target triangle's normal (a triangle
    /// of zero area has none: its samples fall back to their nearest locations).
    TransferAlong along = TransferAlong::nearest;
    const tri_side* rays = nullptr;  ///< borrowed, as tri_transfer_options::rays
};

/// The centroid of every triangle of `mesh`, x y z of triangle t at [3t, 3t + 3): the points at
/// which transferOperator gives the rows of a transfer to the mesh's triangles. A triangle with
/// a corner missing gets NaN coordinates (no location is within reach of it). Exhausted memory
/// throws std::bad_alloc.
OSTREL_API std::vector<Real> triangleCentroids(const tri_mesh& mesh);

/// Carries a triangle-wise field of the locator's mesh to the triangles of `target`: triangle t
/// receives at values[t * nComp] the value transferTriangleField gives at its centroid (or the
/// mean over its samples, options.samplesPerSide), `values` resized to target.getnTri() * nComp.
/// A triangle with a sample beyond options.maxDistance, or a corner missing, gets TRANSFER_FILL
/// and is listed in `far` (by triangle index); along normals, a triangle with a sample that fell
/// back (and none far) is listed in `fellBack`. ERR_COUNT for nComp < 1 or samplesPerSide < 1,
/// ERR_NULL_ARRAY for a null field with target triangles (`values` left as it was). The values
/// are the same for any number of threads.
OSTREL_API tri_transfer transferTriangleFieldToTriangles(
    const tri_locator& source, const Real* field, int nComp, const tri_mesh& target,
    std::vector<Real>& values, const tri_cell_transfer_options& options = {});

}  // namespace Ostrel

#endif
