// Map once, apply every step: a transfer of fields from a locator's triangles to a set of
// points kept as a sparse matrix, its application to fields (and its transpose, for values
// that must keep their sum), and the lumped nodal areas of a mesh.
#ifndef OSTREL_TRIMESH_TRANSFER_OPERATOR_H
#define OSTREL_TRIMESH_TRANSFER_OPERATOR_H

#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/export.h"
#include "ostrel/global.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_transfer.h"

namespace Ostrel {

/// Where the values of a field live on the source: one per node of its node array, or one per
/// triangle.
enum class FieldSite { node, triangle };

/// What a mapping with the operator W keeps (tri_transfer_operator::map).
///  - consistent: the source's field carried to the points, W f. A field constant (or linear in
///    position, for nodal fields) on the source stays so at the points' closest points; the
///    integral of the field does not stay, nor the sum of its values.
///  - conservative: values given at the points (forces, masses, fluxes: extensive quantities)
///    gathered on the source's columns, W^T g. The sum of the values at the points that have a
///    row is kept to rounding (the far and broken points are left out, and listed); the integral
///    of a density is not (over a curved or a coarser target the sum of the loads is not the
///    integral), nor smoothness: a target much coarser than the source leaves source nodes
///    with nothing.
///  - scaledConsistent: W f rescaled, one factor per component, so that its area-weighted
///    integral over the points that have a row equals the source's (the caller's areas of both:
///    lumpedNodeAreas for nodes, triangle areas for triangles). It keeps that integral to
///    rounding and the field's shape up to the factor; it does not keep a constant field's value
///    when the two surfaces' areas differ, nor the source's values where it is refined.
enum class TransferConstraint { consistent, conservative, scaledConsistent };

/// The transfer of a field to `nRow` points as the sparse matrix W in compressed rows: the value
/// point i receives is the sum over the entries k of row i of value[k] times the field's value
/// at column[k] (a source node, or triangle). A nodal row holds the three corners of the
/// point's nearest triangle in corner order, with the barycentric weights of its closest point
/// (the row interpolateNodal applies, entries kept when a weight is 0); a triangle row holds
/// that triangle with weight 1. Applying W to a field gives what transferNodalField or
/// transferTriangleField gives, bit for bit.
///
/// Invariant: rowStart has nRow + 1 entries, rowStart[0] = 0, ascending by 3 (nodal), 1
/// (triangle) or 0 (an empty row) to the length of `column` and `value`; every column is below
/// nColumn; the empty rows are exactly those in `far` and `broken`, ascending and disjoint.
/// Example: two points, the first on triangle 4 with corners 7, 2, 9 at weights 0.5, 0.25, 0.25,
/// the second far: rowStart {0, 3, 3}, column {7, 2, 9}, value {0.5, 0.25, 0.25}, far {1}.
struct OSTREL_API tri_transfer_operator {
    FieldSite site = FieldSite::node;  ///< what the columns are: source nodes or triangles
    std::int64_t nRow = 0;             ///< points mapped to
    std::int64_t nColumn = 0;          ///< nodes (or triangles) of the source
    std::vector<std::int64_t>
        rowStart;  ///< nRow + 1 offsets: row i is [rowStart[i], rowStart[i + 1])
    std::vector<std::int64_t> column;    ///< node (or triangle) index of each entry
    std::vector<Real> value;             ///< weight of each entry
    std::vector<std::int64_t> far;       ///< rows without a triangle within the largest distance
    std::vector<std::int64_t> broken;    ///< rows whose triangle has a corner outside the source's
                                         ///< node array (a mesh's locator, nodal rows only)
    std::vector<std::int64_t> fellBack;  ///< along normals: rows whose rays missed, built from
                                         ///< the nearest location (ascending, none in `far`)
    int status = ERR_NONE;  ///< ERR_INDEX when `broken` is not empty; ERR_COUNT, ERR_NULL_ARRAY
                            ///< or ERR_VALUE for refused arguments (no rows then)

    /// The field carried to the points: out[i * nComp + c] = sum over row i's entries k of
    /// value[k] * field[column[k] * nComp + c], added in entry order, and TRANSFER_FILL for every
    /// component of an empty row. `field` holds nColumn * nComp values, `out` nRow * nComp.
    /// Returns ERR_NONE; ERR_COUNT for nComp < 1, ERR_NULL_ARRAY for a null array with rows
    /// and columns (nothing written then).
    int apply(const Real* field, std::int64_t nComp, Real* out) const;
    /// The transpose W^T g: values given at the points (forces, masses, fluxes) gathered on the
    /// source, out[j * nComp + c] = sum over the entries k in column j of value[k] * g[row(k) *
    /// nComp + c], added row by row in ascending order. Empty rows give nothing, so the sum of
    /// the points' values over the rows that are not empty is kept (to rounding: the weights of
    /// a row sum to 1). `g` holds nRow * nComp values, `out` nColumn * nComp (overwritten). Codes
    /// as for apply.
    int applyTransposed(const Real* g, std::int64_t nComp, Real* out) const;
    /// A mapping under `constraint` (see TransferConstraint): consistent is apply(in, nComp,
    /// out) and conservative applyTransposed(in, nComp, out). scaledConsistent writes apply's
    /// values times, for each component c, the factor sum_j columnArea[j] in[j * nComp + c] /
    /// sum_i rowArea[i] out[i * nComp + c], the second sum over the rows that are not empty
    /// (empty rows keep TRANSFER_FILL); `columnArea` holds nColumn entries, `rowArea` nRow.
    /// Returns the codes of apply; ERR_NULL_ARRAY also for a null area array under
    /// scaledConsistent with rows and columns; ERR_VALUE when a component's target integral is
    /// 0 or not finite while the source's is not 0 (that component is then left as apply gives
    /// it; a component whose both integrals are 0 keeps a factor of 1). Meant for fields of one
    /// sign (a density, a pressure): a component whose integral is near 0 gets a factor far
    /// from 1.
    int map(TransferConstraint constraint, const Real* in, std::int64_t nComp, Real* out,
            const Real* columnArea = nullptr, const Real* rowArea = nullptr) const;
};

/// The operator of the transfer of a `site` field of the locator's triangles to `n` points (x y
/// z of point i at points[3i .. 3i + 2]): the row of point i as the transfer gives its value,
/// from its nearest location (tri_locator::nearestAll) when that lies within `maxDistance`; an
/// empty row, listed in `far`, otherwise. Threads and progress as the batch calls take them; the
/// arrays are the same for any number of threads. nColumn is the source's node count (nodal) or
/// triangle count. ERR_COUNT for n < 0 or above MAX_COUNT, ERR_NULL_ARRAY for null points with
/// n > 0, both with no rows. Exhausted memory throws std::bad_alloc.
OSTREL_API tri_transfer_operator
transferOperator(const tri_locator& source, FieldSite site, std::int64_t n, const Real* points,
                 Real maxDistance = std::numeric_limits<Real>::infinity(),
                 const tri_batch_options& options = {});
/// The same for the nodes of `target` (row k for node k of its node array); `target` may be the
/// source mesh itself.
OSTREL_API tri_transfer_operator
transferOperator(const tri_locator& source, FieldSite site, const tri_mesh& target,
                 Real maxDistance = std::numeric_limits<Real>::infinity(),
                 const tri_batch_options& options = {});

/// The operator of the transfer under `options` (trimesh_transfer.h): along normals a row holds
/// the triangle its point's ray hit, with the hit's weights (nodal rows), or its nearest
/// location's row when it fell back (listed in `fellBack`); apply() then gives what
/// transferNodalField or transferTriangleField gives under the same options, bit for bit.
/// ERR_NULL_ARRAY also for null normals along normals with n > 0, ERR_VALUE for rays of another
/// locator; otherwise as the form above.
OSTREL_API tri_transfer_operator transferOperator(const tri_locator& source, FieldSite site,
                                                  std::int64_t n, const Real* points,
                                                  const tri_transfer_options& options);
/// The same for the nodes of `target`; along normals a null options.normals takes
/// nodeNormals(target).
OSTREL_API tri_transfer_operator transferOperator(const tri_locator& source, FieldSite site,
                                                  const tri_mesh& target,
                                                  const tri_transfer_options& options);

/// The lumped area of every node of `mesh` (entry k for node k of its node array): a third of
/// the area of each triangle that has the node as a corner (a third more for each further time
/// a triangle names it). Triangles with a corner missing or outside the node array add nothing.
/// The entries sum to the area of those triangles, to rounding. Exhausted memory throws
/// std::bad_alloc.
OSTREL_API std::vector<Real> lumpedNodeAreas(const tri_mesh& mesh);

}  // namespace Ostrel

#endif
