// Where a point lands on a mesh: the triangle, the closest point of that closed triangle to the
// point, its barycentric weights and the distance; and the location on one given triangle.
#ifndef OSTREL_TRIMESH_LOCATION_H
#define OSTREL_TRIMESH_LOCATION_H

#include <limits>

#include "ostrel/export.h"
#include "ostrel/global.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/vector.h"

namespace Ostrel {

/// The location of a query point on a triangle of a mesh.
///
/// Invariant: either none (`tri` null, `index` -1, `node` all -1, `point` (0, 0, 0), weights 0,
/// `distance` +infinity), or `index` names the triangle: triangle `index` of the mesh's array
/// (`tri` pointing at it), or of the arrays an array-built tri_locator holds (`tri` null);
/// `node[i]` is the index of its corner i in the mesh's node array (-1 when that corner lies
/// outside it) or in the arrays' nodes; the weights are not negative and sum to 1, `point` is
/// w0 P0 + w1 P1 + w2 P2 to rounding, and `distance` is tri_face::distanceEdge of the query
/// (the closest point's distance up to rounding).
///
/// Ownership: `tri` is borrowed, a pointer into the mesh's triangle array; it stays valid until
/// that array is released, like every triangle pointer the mesh hands out.
struct OSTREL_API tri_location {
    const tri_face* tri = nullptr;  ///< borrowed: the mesh's triangle, null for none or arrays
    int index = -1;                 ///< index of the triangle, -1 for none
    int node[3] = {-1, -1, -1};     ///< indices of corners 0, 1, 2 in the node array
    vector point;                   ///< closest point of the closed triangle to the query
    Real weight[3] = {0, 0, 0};     ///< barycentric weights of `point` for corners 0, 1, 2
    Real distance = std::numeric_limits<Real>::infinity();  ///< from the query to the triangle

    /// True when the location names a triangle.
    bool found() const { return index >= 0; }
};

/// The location of `p` on triangle `index` of `mesh` (no check of the index): the closest point
/// of the closed triangle, its weights for corners 0, 1, 2 and tri_face::distanceEdge. For a
/// triangle of zero area the weights are those of the closest point on its longest side (or of
/// its single position, weight 1 on corner 0): never NaN for finite coordinates. None when the
/// triangle lacks a corner or `p` or a corner is not finite.
OSTREL_API tri_location locationOnTriangle(const tri_mesh& mesh, int index, vector p);

/// The weights of the point of the closed triangle (a, b, c) closest to `p`, written to `w`, and
/// that point, written to `q`. Zero-area triangles as for locationOnTriangle. The coordinates
/// must be finite.
OSTREL_API void closestPointWeights(const vector& p, const vector& a, const vector& b,
                                    const vector& c, Real* w, vector* q);

}  // namespace Ostrel

#endif
