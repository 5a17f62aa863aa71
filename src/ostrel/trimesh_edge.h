// The edge record of the mesh: a run of node slots, the triangles bound to it, and its geometry.
#ifndef OSTREL_TRIMESH_EDGE_H
#define OSTREL_TRIMESH_EDGE_H

#include <cstddef>
#include <new>

#include "ostrel/constants.h"
#include "ostrel/export.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/vector.h"

namespace Ostrel {

/// An edge of the mesh: an ordered run of node slots (two after construction; the edge runs
/// from node 0 to node 1), its number, the slots of the triangles bound to it, and two integer
/// counters (getCnt, setCnt).
///
/// Triangle slots: under bindTriangle, slot 0 holds the triangle whose corner order runs from
/// node 0 to node 1 and slot 1 the triangle that runs from node 1 to node 0; a null slot is
/// empty. Example: the edge P->Q with A = (P, Q, R) and B = (Q, P, S) bound holds A in slot 0
/// and B in slot 1, and findOtherTriangle(A) is B. addTriangle and setTri fill slots without
/// regard to orientation.
///
/// Storage: a run of up to two node slots, and up to two triangle slots, lives inside the
/// record; only a longer run takes a heap array, so the edges of a mesh cost one allocation
/// for the whole array. The edge owns such a heap array, releases it when it replaces it and
/// when it is destroyed, and never owns the nodes and faces the slots point at. A copy points
/// at the same nodes and faces from slots of its own. The mesh keeps its edges in one array; a
/// pointer to an edge stays valid until that array is released.
class OSTREL_API tri_edge {
public:
    /// Two null node slots, number -1, no triangle slots, both counters -1.
    tri_edge();
    /// Own slots holding the same node and face pointers as `right`; same number and counters.
    /// The copy has getNNode() node slots; when `right`'s count was raised by setnNode without
    /// InitNode, the slots `right` does not have come out null.
    tri_edge(const tri_edge& right);
    /// Makes this edge what the copy constructor would make of `right`; self-assignment is a
    /// no-op.
    tri_edge& operator=(const tri_edge& right);
    /// Node slots `a`, `b` (not validated; null and equal nodes are accepted), number -1, no
    /// triangle slots, both counters 0.
    tri_edge(tri_node* a, tri_node* b);
    /// Releases the heap slot arrays, if any; nodes and faces are untouched.
    ~tri_edge();

    /// Arrays of records (array new and array delete, also the nothrow and placement forms)
    /// work as for any class; a large array is backed by huge pages where the system offers
    /// them, which makes building and releasing a large mesh cheaper.
    static void* operator new[](std::size_t bytes);
    static void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept;
    static void* operator new[](std::size_t bytes, void* where) noexcept;
    static void operator delete[](void* p) noexcept;
    static void operator delete[](void* p, const std::nothrow_t&) noexcept;
    static void operator delete[](void* p, void* where) noexcept;

    /// Sets the slot count only; the array keeps its size and content until InitNode.
    void setnNode(int n);
    /// Replaces the node slots by getNNode() null slots.
    void InitNode();
    /// Stores `nd` in node slot `i`; `i` must lie within the node array (not checked).
    void setNode(int i, tri_node* nd);
    /// The node in slot `i` (null when the slot is empty); `i` must lie within the node array
    /// (not checked).
    tri_node* getNode(int i) const;
    int getNNode() const;
    void setId(int i);
    /// The edge number, or -1 when not numbered.
    int getId() const;

    /// Position of the last node minus that of node 0.
    vector getEdgeVector() const;
    /// The slot index of `node` in the run of node slots (first match), or -1 when the edge
    /// does not hold it. Compares pointers.
    int findLocalId(const tri_node* node) const;
    /// (P0 + P1) * 0.5.
    vector getMidPoint() const;
    /// Distance of `a` from the infinite line through nodes 0 and 1. When the two nodes
    /// coincide the line is undefined and the distance to node 0 is returned.
    Real distanceExt(vector a) const;
    /// Distance of `a` from the segment node 0 - node 1, choosing the end-node branch by the
    /// signs of the two scalar products.
    Real distance(vector a) const;
    /// P1 - P0.
    vector getVector() const;
    /// Length of the polyline through the whole run; 0 for fewer than two slots.
    Real getLength() const;

    /// Makes `n` empty triangle slots; with `n` equal to the current count the faces stay.
    /// A negative `n` is rejected: nothing changes.
    void setNTri(int n);
    int getNTri() const;
    /// Puts `f` (or null, to empty it) into slot `n`, growing the slot array to exactly n + 1
    /// slots when `n` lies beyond it. A negative `n`, and INT_MAX (whose n + 1 slots cannot be
    /// counted), are rejected: nothing changes.
    void setTri(int n, tri_face* f);
    /// The face in slot `n`; null when the slot is empty or `n` lies outside the slots.
    tri_face* getTri(int n) const;
    /// The face bound across the edge from `input` (slots 0 and 1 only): slot 1 when slot 0
    /// equals `input`, else slot 0 when slot 1 equals `input`, else null. Null also means the
    /// edge has no face on the other side (a boundary edge). `input` must not be null.
    tri_face* findOtherTriangle(const tri_face* input) const;
    /// Distance of `nn` from the segment node 0 - node 1 by the sine formula. When the sine's
    /// divisor getLength() * |nn - P0| is zero (nn on node 0, or a run of zero length) the
    /// distance to the nearer of nodes 0 and 1 is returned.
    Real getDistance(vector nn) const;
    /// Stores `input` in the first empty slot unless an equal face is bound before it; without
    /// room writes "error! Try to bind more than 2 triangles to edge \n" to standard output.
    /// `input` must not be null.
    void addTriangle(tri_face* input);
    /// Binds `tria` and `trib` (either may be null) to slot 0 or 1 by orientation; returns 0
    /// when the pair is consistent (or both are null), -1 for a problematic pair, -2 when only
    /// `tria` is given and lacks the edge, -3 likewise for `trib`, after a warning block on
    /// standard output. Stores made stay whatever the result. A face without its three corners,
    /// or an edge with an empty node slot 0 or 1, matches no side (flag 0) instead of being
    /// dereferenced.
    int bindTriangle(tri_face* tria, tri_face* trib);
    /// Counter `i` (0 or 1, not checked) becomes `j`.
    void setCnt(int i, int j);
    int getCnt(int i) const;

private:
    // The slots that live inside the record; longer runs are on the heap.
    static const int INLINE_NODES = 2;
    static const int INLINE_TRIS = 2;
    // Node slots: `in` while nNodeSlot_ <= INLINE_NODES, else `heap` (owned, array new).
    union NodeSlots {
        tri_node* in[INLINE_NODES];
        tri_node** heap;
    };
    // Triangle slots: `in` while nTri_ <= INLINE_TRIS, else `heap` (owned, array new).
    union TriSlots {
        tri_face* in[INLINE_TRIS];
        tri_face** heap;
    };

    int nNode_;       // number of node slots
    int nNodeSlot_;   // slots the node storage really has (nNode_ may differ until InitNode)
    NodeSlots node_;  // the node slots
    int id_;          // edge number, NOT_NUMBERED until set
    int nTri_;        // number of triangle slots
    TriSlots tri_;    // the triangle slots
    int cnt_[2];      // counters with accessors

    tri_node** nodeSlots() { return nNodeSlot_ <= INLINE_NODES ? node_.in : node_.heap; }
    tri_node* const* nodeSlots() const {
        return nNodeSlot_ <= INLINE_NODES ? node_.in : node_.heap;
    }
    tri_face** triSlots() { return nTri_ <= INLINE_TRIS ? tri_.in : tri_.heap; }
    tri_face* const* triSlots() const { return nTri_ <= INLINE_TRIS ? tri_.in : tri_.heap; }
    // Replaces the node storage by `n` slots (none for n <= 0) holding the first `have` of
    // `from` and null after them; allocates before it releases, so a failure changes nothing.
    void resetNodes(tri_node* const* from, int have, int n);
    // Replaces the triangle storage by `n` slots holding the first `have` of `from` and null
    // after them; allocates before it releases.
    void resetTris(tri_face* const* from, int have, int n);
};

/// Writes "Print Edge:\n" and then "(x,y,z)\t\t(x,y,z)\n" with the positions of nodes 0 and 1,
/// each coordinate in the stream's current format; an empty node slot prints as "()". Node
/// slots 0 and 1 must exist.
OSTREL_API void printEdge(tri_edge* iedgep);

}  // namespace Ostrel

#endif
