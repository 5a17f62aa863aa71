// Forward declarations of the mesh records and the tolerance of the triangle inside test.
#ifndef OSTREL_TRIMESH_DECLARATION_H
#define OSTREL_TRIMESH_DECLARATION_H

#include "ostrel/global.h"

namespace Ostrel {

class vector;
class tri_node;
class tri_edge;
class tri_face;
class tri_mesh;
struct tri_sort;

/// A point belongs to a triangle when its distance from the closed triangle is at most this
/// fraction of the triangle's longest edge.
const Real TOL_CHECKISINSIDE = 1e-5;

}  // namespace Ostrel

#endif
