// Private (never installed): the location of a point on one triangle when the distance to it
// is already known, and the part of it that only the corners' positions give.
#ifndef OSTREL_DETAIL_LOCATION_H
#define OSTREL_DETAIL_LOCATION_H

#include "ostrel/trimesh_location.h"

namespace Ostrel {

// locationOnTriangle(mesh, index, p), its distance taken as `distance` (the face's distanceEdge
// of p, measured before) unless that is NaN.
tri_location locationWithDistance(const tri_mesh& mesh, int index, vector p, Real distance);
// The same from the positions of the triangle's corners, `corner` (those of its nodes, in its
// order), read elsewhere: the triangle's record is read only to name its nodes.
tri_location locationWithCorners(const tri_mesh& mesh, int index, vector p, Real distance,
                                 const vector* corner);

// The closest point of the triangle (a, b, c) to p and its weights, written to `loc` (nothing
// else of it); false, with nothing written, when a coordinate is not finite.
bool locateOnCorners(const vector& p, const vector& a, const vector& b, const vector& c,
                     tri_location& loc);

}  // namespace Ostrel

#endif
