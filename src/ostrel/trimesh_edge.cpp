// The edge record: node slots, triangle binding and geometry.
#include "ostrel/trimesh_edge.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_node.h"

#include "ostrel/detail/large_block.h"

namespace Ostrel {

namespace {

// Fills the `n` slots at `to` with the first `have` pointers of `from` and null after them.
// An edge's count may exceed the slots it really has (setnNode without InitNode), so only the
// slots that exist are read.
template <class T>
void fillSlots(T** to, int n, T* const* from, int have) {
    // The count is clamped to what both sides really have: a null `from` copies nothing, a
    // negative `have` counts as 0, and `have` 3 with `n` 2 copies only two pointers, so no slot
    // beyond `from`'s storage is read.
    const int keep = from != nullptr ? std::max(0, std::min(have, n)) : 0;
    for (int i = 0; i < keep; ++i) to[i] = from[i];
    for (int i = keep; i < n; ++i) to[i] = nullptr;
}

}  // namespace

// A zero or negative `n` gives zero slots kept in the inline array. Example: shrinking a heap run
// of 4 to 2 copies slots 0 and 1 into the temporary first, then deletes the heap, then moves the
// temporary inline.
void tri_edge::resetNodes(tri_node* const* from, int have, int n) {
    const int size = n > 0 ? n : 0;
    if (size <= INLINE_NODES) {
        tri_node* in[INLINE_NODES] = {nullptr, nullptr};
        // Filling the temporary before any release keeps `from` readable even when it is
        // `node_.in` or the heap about to be deleted.
        fillSlots(in, size, from, have);  // `from` may be this edge's own slots
        if (nNodeSlot_ > INLINE_NODES) delete[] node_.heap;
        std::copy(in, in + INLINE_NODES, node_.in);
    } else {
        // The new array is made before the old one is released, so a failed allocation leaves the
        // old storage and `nNodeSlot_` as they were.
        tri_node** heap = new tri_node*[size];
        fillSlots(heap, size, from, have);
        if (nNodeSlot_ > INLINE_NODES) delete[] node_.heap;
        node_.heap = heap;
    }
    // `nNodeSlot_` decides which union member nodeSlots() reads, so it changes only once the new
    // storage is in place.
    nNodeSlot_ = size;
}

// Unlike resetNodes, this does not clamp a negative `n`; the callers in this file pass only counts
// of zero or more.
void tri_edge::resetTris(tri_face* const* from, int have, int n) {
    if (n <= INLINE_TRIS) {
        tri_face* in[INLINE_TRIS] = {nullptr, nullptr};
        fillSlots(in, n, from, have);
        if (nTri_ > INLINE_TRIS) delete[] tri_.heap;
        std::copy(in, in + INLINE_TRIS, tri_.in);
    } else {
        tri_face** heap = new tri_face*[n];
        fillSlots(heap, n, from, have);
        if (nTri_ > INLINE_TRIS) delete[] tri_.heap;
        tri_.heap = heap;
    }
    // `nTri_` is both the slot count and the selector between `tri_.in` and `tri_.heap`.
    nTri_ = n;
}

// The default edge has counters -1, while the node constructor below sets them to 0.
tri_edge::tri_edge()
    : nNode_(2), nNodeSlot_(2), node_{{nullptr, nullptr}}, id_(NOT_NUMBERED),
      nTri_(0), tri_{{nullptr, nullptr}}, cnt_{-1, -1} {}

tri_edge::tri_edge(tri_node* a, tri_node* b)
    : nNode_(2), nNodeSlot_(2), node_{{a, b}}, id_(NOT_NUMBERED),
      nTri_(0), tri_{{nullptr, nullptr}}, cnt_{0, 0} {}

// Both counts start at 0 so resetNodes and resetTris see inline storage and release nothing.
tri_edge::tri_edge(const tri_edge& right)
    : nNode_(right.nNode_), nNodeSlot_(0), node_{{nullptr, nullptr}}, id_(right.id_),
      nTri_(0), tri_{{nullptr, nullptr}}, cnt_{right.cnt_[0], right.cnt_[1]} {
    // `right`'s real slot count is passed as `have`, so a count raised by setnNode copies only
    // existing slots and pads the rest with null.
    resetNodes(right.nodeSlots(), right.nNodeSlot_, right.nNode_);
    try {
        resetTris(right.triSlots(), right.nTri_, right.nTri_);
    } catch (...) {
        // A constructor that throws runs no destructor for its own object, so the node heap made
        // on the line before is released here.
        if (nNodeSlot_ > INLINE_NODES) delete[] node_.heap;  // no destructor for a half-built edge
        throw;
    }
}

tri_edge& tri_edge::operator=(const tri_edge& right) {
    if (this == &right) return *this;
    // Both heap arrays (if any) are made before anything changes, so a failed allocation
    // leaves the target intact.
    tri_edge copy(right);
    // The swaps leave this edge's old arrays in `copy`, whose destructor releases them on return.
    std::swap(nNode_, copy.nNode_);
    std::swap(nNodeSlot_, copy.nNodeSlot_);
    std::swap(node_, copy.node_);
    std::swap(nTri_, copy.nTri_);
    std::swap(tri_, copy.tri_);
    id_ = right.id_;
    cnt_[0] = right.cnt_[0];
    cnt_[1] = right.cnt_[1];
    return *this;
}

tri_edge::~tri_edge() {
    if (nNodeSlot_ > INLINE_NODES) delete[] node_.heap;
    if (nTri_ > INLINE_TRIS) delete[] tri_.heap;
}

// The stored count can now differ from the real slot count until InitNode realizes it.
void tri_edge::setnNode(int n) { nNode_ = n; }

// Every slot becomes null, even when the count did not change.
void tri_edge::InitNode() { resetNodes(nullptr, 0, nNode_); }

void tri_edge::setNode(int i, tri_node* nd) { nodeSlots()[i] = nd; }
tri_node* tri_edge::getNode(int i) const { return nodeSlots()[i]; }
int tri_edge::getNNode() const { return nNode_; }
void tri_edge::setId(int i) { id_ = i; }
int tri_edge::getId() const { return id_; }

int tri_edge::findLocalId(const tri_node* node) const {
    // Only slots that both the count and the storage have are searched.
    const int n = std::min(nNode_, nNodeSlot_);
    tri_node* const* slots = nodeSlots();
    for (int i = 0; i < n; ++i)
        if (slots[i] == node) return i;
    return -1;
}

// ---- triangle slots -------------------------------------------------------------------------

void tri_edge::setNTri(int n) {
    // An unchanged count keeps the bound faces; any other count discards them all.
    if (n < 0 || n == nTri_) return;
    resetTris(nullptr, 0, n);
}

int tri_edge::getNTri() const { return nTri_; }

void tri_edge::setTri(int n, tri_face* f) {
    if (n < 0 || n == std::numeric_limits<int>::max()) return;  // n + 1 slots must be countable
    // Example: with no slots, setTri(1, f) makes two slots (slot 0 null, slot 1 `f`), still inline
    // because 2 is at most INLINE_TRIS.
    if (n >= nTri_) resetTris(triSlots(), nTri_, n + 1);        // grows by exactly what n needs
    triSlots()[n] = f;
}

// Unlike getNode, the index is checked here.
tri_face* tri_edge::getTri(int n) const { return (n >= 0 && n < nTri_) ? triSlots()[n] : nullptr; }

// Equality means the same corner set (operator== on faces). With no slots, which is the state
// after either constructor, every call prints the error, so slots must be made with setNTri first.
void tri_edge::addTriangle(tri_face* input) {
    tri_face** slots = triSlots();
    for (int i = 0; i < nTri_; ++i) {
        if (slots[i] == nullptr) {
            slots[i] = input;
            return;
        }
        if (*slots[i] == *input) return;
    }
    std::cout << "error! Try to bind more than 2 triangles to edge \n";
}

tri_face* tri_edge::findOtherTriangle(const tri_face* input) const {
    // A face always equals itself, so the pointer test only saves the corner comparison.
    tri_face* const* slots = triSlots();
    // A slot is read only when it exists; a missing one counts as empty.
    tri_face* s0 = nTri_ > 0 ? slots[0] : nullptr;
    tri_face* s1 = nTri_ > 1 ? slots[1] : nullptr;
    if (s0 != nullptr && (input == s0 || *input == *s0)) return s1;
    if (s1 != nullptr && (input == s1 || *input == *s1)) return s0;
    return nullptr;
}

int tri_edge::bindTriangle(tri_face* tria, tri_face* trib) {
    int flag[2] = {0, 0};
    // An edge without its two nodes, or a face without its three corners, matches no side:
    // the pair is then reported, never dereferenced.
    tri_node* const* nodes = nodeSlots();
    const bool hasNodes = nodes[0] != nullptr && nodes[1] != nullptr;
    const vector p0 = hasNodes ? nodes[0]->getVector() : vector();
    const vector p1 = hasNodes ? nodes[1]->getVector() : vector();
    tri_face* faces[2] = {tria, trib};
    // Each directed corner pair i to i+1 of a face is tested against the edge by position, not by
    // node pointer. A face running P0 to P1 goes to slot 0 with flag -1, and one running P1 to P0
    // goes to slot 1 with flag +1.
    for (int k = 0; k < 2; ++k) {
        tri_face* f = faces[k];
        if (f == nullptr || !hasNodes) continue;
        const tri_node* q[3] = {f->getNode(0), f->getNode(1), f->getNode(2)};
        if (q[0] == nullptr || q[1] == nullptr || q[2] == nullptr) continue;
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            const vector qi = q[i]->getVector();
            const vector qj = q[j]->getVector();
            if (p0 == qi && p1 == qj) {
                // setTri grows the slot array when needed, so binding works on an edge with no
                // slots yet.
                setTri(0, f);
                flag[k] = -1;
                break;
            }
            if (p1 == qi && p0 == qj) {
                setTri(1, f);
                flag[k] = +1;
                break;
            }
        }
    }

    int result = 0;
    if (tria != nullptr && trib != nullptr) {
        // The product is negative only for opposite orientations (-1 times +1). Two faces running
        // the same way (1) or an unmatched face (0) make the pair problematic.
        if (flag[0] * flag[1] >= 0) result = -1;
    } else if (tria != nullptr) {
        // A single face must contain the edge in one direction or the other.
        if (flag[0] == 0) result = -2;
    } else if (trib != nullptr) {
        if (flag[1] == 0) result = -3;
    }
    if (result != 0) {
        std::cout << "Warning: binding is problematic...\n";
        // printEdge reads node slots 0 and 1, which exist on every edge built by the constructors.
        printEdge(this);
        if (tria != nullptr) printTri(tria);
        if (trib != nullptr) printTri(trib);
    }
    return result;
}

void tri_edge::setCnt(int i, int j) { cnt_[i] = j; }
int tri_edge::getCnt(int i) const { return cnt_[i]; }

// ---- geometry -------------------------------------------------------------------------------

vector tri_edge::getEdgeVector() const {
    // This uses the last slot of the run; for a two-node edge it equals getVector().
    return nodeSlots()[nNode_ - 1]->getVector() - nodeSlots()[0]->getVector();
}

vector tri_edge::getMidPoint() const {
    return (nodeSlots()[0]->getVector() + nodeSlots()[1]->getVector()) * 0.5;
}

vector tri_edge::getVector() const {
    return nodeSlots()[1]->getVector() - nodeSlots()[0]->getVector();
}

Real tri_edge::getLength() const {
    Real result = 0.0;
    // The lengths of consecutive segments are summed, so fewer than two slots give 0.
    for (int i = 0; i + 1 < nNode_; ++i)
        result = result + (nodeSlots()[i]->getVector() - nodeSlots()[i + 1]->getVector()).norm();
    return result;
}

Real tri_edge::distanceExt(vector a) const {
    const vector thisVec = getVector();
    const vector aToThis = a - nodeSlots()[0]->getVector();
    const Real len = thisVec.norm();
    if (len == 0.0) return aToThis.norm();  // coinciding nodes: no line, distance to the node
    // The norm of the vector product divided by the base length is the height of the parallelogram
    // the two vectors span.
    const Real Height = (aToThis * thisVec).norm() / len;
    return Height;
}

Real tri_edge::distance(vector a) const {
    const vector aToNode0 = a - nodeSlots()[0]->getVector();
    const vector aToNode1 = a - nodeSlots()[1]->getVector();
    const vector thisVec = getVector();
    const Real dotA0This = dotP(aToNode0, thisVec);
    const Real dotA1This = dotP(aToNode1, thisVec);
    const Real flag = dotA0This * dotA1This;
    // Example: P0 (0,0,0), P1 (1,0,0) and `a` (2,1,0) give products 2 and 1. Both are at least 0,
    // so `a` lies past node 1 and the result is √2. Opposite signs mean the foot falls inside the
    // segment, and the distance to the line is used.
    if (flag >= 0) {
        if (dotA0This >= 0 && dotA1This >= 0) return aToNode1.norm();
        if (dotA0This <= 0 && dotA1This <= 0) return aToNode0.norm();
    }
    return distanceExt(a);
}

Real tri_edge::getDistance(vector nn) const {
    vector L[2];
    L[0] = nn - nodeSlots()[0]->getVector();
    L[1] = nn - nodeSlots()[1]->getVector();
    const vector ll = getVector();
    const Real flag = dotP(L[0], ll) * dotP(L[1], ll);
    // A product of zero or less puts the projection on the segment, and the distance is |L0| times
    // the sine of the angle at node 0.
    if (flag <= 0) {
        const Real divisor = getLength() * L[0].norm();
        if (divisor == 0.0) return std::min(L[0].norm(), L[1].norm());  // 0/0: nearest end
        const Real sin0 = (L[0] * getVector()).norm() / divisor;
        return L[0].norm() * sin0;
    }
    const Real l0 = L[0].norm();
    const Real l1 = L[1].norm();
    // Past either end, the nearer end node gives the distance.
    return l1 > l0 ? l0 : l1;
}

namespace {

// "(x,y,z)", or "()" for an empty node slot.
void printPosition(const tri_node* n) {
    if (n == nullptr) {
        std::cout << "()";
        return;
    }
    std::cout << "(" << n->getx() << "," << n->gety() << "," << n->getz() << ")";
}

}  // namespace

void printEdge(tri_edge* iedgep) {
    std::cout << "Print Edge:\n";
    printPosition(iedgep->getNode(0));
    std::cout << "\t\t";
    printPosition(iedgep->getNode(1));
    std::cout << "\n";
}

// ---- arrays of edges ------------------------------------------------------------------------

void* tri_edge::operator new[](std::size_t bytes) { return detail::allocateLarge(bytes); }
// This nothrow form returns null where the plain form would throw.
void* tri_edge::operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return detail::allocateLargeOrNull(bytes);
}
// Placement array new only hands back `where`; its matching delete below does nothing.
void* tri_edge::operator new[](std::size_t, void* where) noexcept { return where; }
// Arrays made by allocateLarge must be released through releaseLarge, so both array deletes route
// there.
void tri_edge::operator delete[](void* p) noexcept { detail::releaseLarge(p); }
void tri_edge::operator delete[](void* p, const std::nothrow_t&) noexcept {
    detail::releaseLarge(p);
}
void tri_edge::operator delete[](void*, void*) noexcept {}

}  // namespace Ostrel
