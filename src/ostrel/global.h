// Basic numeric type of the library and the largest distance a walk starts from.
#ifndef OSTREL_GLOBAL_H
#define OSTREL_GLOBAL_H

namespace Ostrel {

/// Coordinates, lengths and distances.
typedef double Real;

/// Start value of the edge walk's smallest distance; a neighbour at this distance or beyond is
/// never chosen by distance.
const Real MAX_DOUBLEFLOAT = 1e10;

}  // namespace Ostrel

#endif
