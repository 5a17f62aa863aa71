// The triangle record of the mesh: three edges, the corner order derived from them, and the
// geometric queries that point location asks of a triangle.
#ifndef OSTREL_TRIMESH_FACE_H
#define OSTREL_TRIMESH_FACE_H

#include <cstddef>
#include <new>

#include "ostrel/export.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/vector.h"

namespace Ostrel {

/// A triangle of the mesh, given by its three edges.
///
/// Invariant (after a successful setEdge3): edge i joins corner i and corner i+1 (mod 3), and
/// `order_[i]` tells its direction: true when the edge's node 0 is corner i (it runs from
/// corner i to corner i+1), false when it runs the other way. getNode(i) is therefore node 0 of
/// edge i when order_[i] is true, else its node 1. Example: corners P, Q, R with edges
/// e0 = P->Q, e1 = R->Q, e2 = R->P give order_ = {true, false, true}.
///
/// Storage: up to three edge slots, and the three orders, live inside the record; only a count
/// above three (setnEdge, InitEdge) takes a heap array, which the face owns and releases when
/// it replaces it and when it is destroyed. The face never owns the edges or nodes it points
/// at. A copy holds the same edge pointers in slots of its own. The mesh keeps its
/// triangles in one array; a pointer to a triangle stays valid until that array is released.
class OSTREL_API tri_face {
public:
    /// Three null edge slots, number -1, every order true, flag 0, normal flag true, both
    /// counters -1.
    tri_face();
    /// Own slots with the same edge pointers; every other member copied.
    tri_face(const tri_face& right);
    tri_face& operator=(const tri_face& right);
    /// Releases the heap slot array, if any; never the edges or nodes.
    ~tri_face();

    /// Arrays of records (array new and array delete, also the nothrow and placement forms)
    /// work as for any class; a large array is backed by huge pages where the system offers
    /// them, which makes building and releasing a large mesh cheaper.
    static void* operator new[](std::size_t bytes);
    static void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept;
    static void* operator new[](std::size_t bytes, void* where) noexcept;
    static void operator delete[](void* p) noexcept;
    static void operator delete[](void* p, const std::nothrow_t&) noexcept;
    static void operator delete[](void* p, void* where) noexcept;

    /// Sets the slot count only; the array keeps its size and content until InitEdge. Until
    /// then only the slots below both the count and the array's size are used (setEdge,
    /// getEdge, getNode, setEdge3, copying).
    void setnEdge(int n);
    int getnEdge() const;
    /// Replaces the slots by getnEdge() null slots.
    void InitEdge();
    /// Stores `e` in slot `i`; an index outside the slots is ignored. The corner orders are not
    /// recomputed: use setEdge3 to give a triangle its edges.
    void setEdge(int i, tri_edge* e);
    /// The edge in slot `i`; null when the slot is empty or `i` lies outside the slots.
    tri_edge* getEdge(int i) const;
    /// Stores the three edges and derives the corners: corner 1 is the node e0 and e1 share,
    /// corner 2 the node e1 and e2 share, corner 0 the node e2 and e0 share (node identity).
    /// Returns false and leaves the face as it was when an argument is null or the edges do not
    /// close a triangle of three distinct corners.
    bool setEdge3(tri_edge* e0, tri_edge* e1, tri_edge* e2);
    /// True when edge i runs from corner i to corner i+1.
    bool getOrder(int i) const;
    /// Corner i (0, 1 or 2) in the triangle's cyclic order; null when edge i is not set or `i`
    /// lies outside 0..2.
    tri_node* getNode(int i) const;

    void setId(int i);
    int getId() const;
    void setFlag(int f);
    /// The triangle's flag (a material or region mark), 0 unless set.
    int getFlag() const;
    void setNormal(bool n);
    bool getNormalFlag() const;
    /// Counter `i` (0 or 1, not checked) becomes `j`.
    void setCnt(int i, int j);
    int getCnt(int i) const;

    /// True when the distance from `p` to the closed triangle is at most TOL_CHECKISINSIDE
    /// times the triangle's longest edge: a point on a shared edge belongs to both triangles.
    /// False for a point with a NaN coordinate, for a triangle without its three corners and
    /// for one with a corner at infinity. Any finite magnitude works (1e-300 to 1e300): the
    /// triangle is then measured at an exact power-of-two scale.
    bool isInside(vector p) const;
    /// Euclidean distance from `p` to the closed triangle (0 inside it, never negative). A
    /// degenerate triangle is treated as the segment or point it is. Infinite for a triangle
    /// without its three corners or when `p` or a corner is infinite; NaN when `p` or a corner
    /// has a NaN coordinate.
    Real distanceEdge(vector p) const;
    /// Circumradius (product of the edge lengths over four times the area); half the longest
    /// edge for a triangle of zero area (or of an area so small that the quotient overflows),
    /// 0 without corners or with a non-finite corner. Never NaN or infinite.
    Real getOuterRadius() const;

private:
    static const int INLINE_EDGES = 3;  // slots inside the record
    // Edge slots: `in` while nEdgeSlot_ <= INLINE_EDGES, else `heap` (owned, array new).
    union EdgeSlots {
        tri_edge* in[INLINE_EDGES];
        tri_edge** heap;
    };

    int nEdge_;       // number of edge slots
    int nEdgeSlot_;   // slots the storage really has (nEdge_ may differ until InitEdge)
    EdgeSlots edge_;  // the edge slots; borrowed edges
    int id_;          // triangle number
    int flag_;        // flag (material or region)
    int cnt_[2];      // counters
    bool order_[3];   // order_[i]: edge i runs from corner i to corner i+1
    bool normal_;     // orientation mark

    int usableSlots() const;
    tri_edge** slots() { return nEdgeSlot_ <= INLINE_EDGES ? edge_.in : edge_.heap; }
    tri_edge* const* slots() const { return nEdgeSlot_ <= INLINE_EDGES ? edge_.in : edge_.heap; }
    // Replaces the storage by `n` slots (none for n <= 0) holding the first `have` of `from`
    // and null after them; allocates before it releases, so a failure changes nothing.
    void resetSlots(tri_edge* const* from, int have, int n);
};

/// The same triangle: the same three corner nodes (node identity), in any order.
OSTREL_API bool operator==(const tri_face& a, const tri_face& b);

/// Writes "Print Tri:\n" and then the three corner positions as "(x,y,z)" separated by two tab
/// characters, ending with a newline; a missing corner prints as "()".
OSTREL_API void printTri(tri_face* f);

}  // namespace Ostrel

#endif
