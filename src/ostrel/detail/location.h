// Private (never installed): the location of a point on one triangle when the face's distance
// to it is already known.
#ifndef OSTREL_DETAIL_LOCATION_H
#define OSTREL_DETAIL_LOCATION_H

#include "ostrel/trimesh_location.h"

namespace Ostrel {

// locationOnTriangle(mesh, index, p), its distance taken as `distance` (the face's distanceEdge
// of p, measured before) unless that is NaN.
tri_location locationWithDistance(const tri_mesh& mesh, int index, vector p, Real distance);

}  // namespace Ostrel

#endif
