// The error codes that importFromArrays, the file readers and writers and exportToArrays return,
// and the largest node and triangle counts a mesh may have. Every failing call also sends one
// line to the message sink (trimesh_message.h) saying what and where, and leaves the mesh as it
// was.
#ifndef OSTREL_TRIMESH_ERROR_H
#define OSTREL_TRIMESH_ERROR_H

#include <climits>

namespace Ostrel {

/// Success.
constexpr int ERR_NONE = 0;
/// A file cannot be opened, read or written, or is not a regular file (a folder, a device, a
/// pipe); also a null file name.
constexpr int ERR_OPEN = -1;
/// Syntax: text where a number or keyword belongs, a line with the wrong number of fields, a bad
/// header, a file that ends early or has content after its last element.
constexpr int ERR_SYNTAX = -2;
/// A count that is negative, larger than MAX_COUNT, or larger than the file can hold.
constexpr int ERR_COUNT = -3;
/// A node index or id out of range, a repeated id, a triangle repeating a corner.
constexpr int ERR_INDEX = -4;
/// A NaN or infinite coordinate, or a value that does not fit its type.
constexpr int ERR_VALUE = -5;
/// Out of memory.
constexpr int ERR_MEMORY = -6;
/// A null array for a non-zero count.
constexpr int ERR_NULL_ARRAY = -7;
/// A format that cannot be told from the content or the extension, or a mesh that cannot be
/// written (a triangle without its three corners in this mesh's node array).
constexpr int ERR_FORMAT = -8;
/// A file that holds no triangle (no faces, or a text that is no mesh): a reader refuses it
/// rather than build an empty mesh; tri_mesh::importNodesFromFile reads its points.
constexpr int ERR_EMPTY = -9;

/// The largest node count and the largest triangle count of a mesh: three entries per node or
/// triangle must fit in an int, so 715827882 (INT_MAX / 3). importFromArrays, ImportByTri and
/// every reader refuse a larger count (ERR_COUNT) before they allocate; a reader also refuses
/// header counts whose numbers cannot fit in the bytes that follow (ERR_COUNT), and a binary
/// STL counting more facets at byte 80 is refused from its first 84 bytes, unread. A file is
/// otherwise read whole: a read needs its size in memory, then the mesh's arrays (ERR_MEMORY
/// when they cannot be had). On a 64-bit build every array is sized in size_t, where MAX_COUNT
/// times any record's size fits, so no size wraps around.
constexpr int MAX_COUNT = INT_MAX / 3;

}  // namespace Ostrel

#endif
