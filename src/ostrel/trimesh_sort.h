// The ordering of nodes, edges and triangles by position that the mesh's lookup trees use.
#ifndef OSTREL_TRIMESH_SORT_H
#define OSTREL_TRIMESH_SORT_H

#include "ostrel/export.h"
#include "ostrel/trimesh_declaration.h"

namespace Ostrel {

/// Cell size of the grid that node positions are snapped to before they are compared.
const Real TOLERANCE_NODE = 1e-5;

/// Strict weak ordering of mesh records by position, for the lookup trees of tri_mesh.
///
/// - Nodes: by their positions snapped to a grid of cell size TOLERANCE_NODE (the cell index
///   floor(c / TOLERANCE_NODE) of x, then y, then z). Nodes in the same cell are equivalent.
///   A coordinate too large to snap into a 64-bit cell index is compared exactly (after every
///   snapped value when positive, before every one when negative); NaN orders after all
///   numbers and is equivalent to NaN.
/// - Edges: by the unordered pair of the keys of nodes 0 and 1, so an edge and its reverse are
///   equivalent.
/// - Triangles: by the sorted triple of the keys of their three corners, so the same corners in
///   any order are equivalent.
/// A record that lacks a node (a null node pointer, an edge with an empty node slot, a triangle
/// without its three corners) orders before every complete record, and all such records are
/// equivalent among themselves. Null pointers count as such records.
///
/// The order depends on the current node positions: a record must not move while it is in a
/// tree.
struct OSTREL_API tri_sort {
    bool operator()(const tri_node* a, const tri_node* b) const;
    bool operator()(const tri_edge* a, const tri_edge* b) const;
    bool operator()(const tri_face* a, const tri_face* b) const;
    bool operator()(const tri_node& a, const tri_node& b) const;
    bool operator()(const tri_edge& a, const tri_edge& b) const;
    bool operator()(const tri_face& a, const tri_face& b) const;
};

}  // namespace Ostrel

#endif
