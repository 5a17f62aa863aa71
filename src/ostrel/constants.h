// Integer constants shared by the mesh records.
#ifndef OSTREL_CONSTANTS_H
#define OSTREL_CONSTANTS_H

namespace Ostrel {

/// The number of a node or edge that the mesh has not numbered yet.
const int NOT_NUMBERED = -1;

}  // namespace Ostrel

#endif
