// The triangle record and its geometric queries.
#include "ostrel/trimesh_face.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>

#include "ostrel/detail/geometry.h"
#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_node.h"

#include "ostrel/detail/large_block.h"

namespace Ostrel {

using detail::toVec3;
using detail::Vec3;

namespace {

// The node that edges a and b share (their nodes 0 and 1), or null.
tri_node* sharedNode(const tri_edge* a, const tri_edge* b) {
    tri_node* a0 = a->getNode(0);
    tri_node* a1 = a->getNode(1);
    tri_node* b0 = b->getNode(0);
    tri_node* b1 = b->getNode(1);
    // Node a0 is tested first, so two edges sharing both nodes yield a0. A null node never counts
    // as shared.
    if (a0 != nullptr && (a0 == b0 || a0 == b1)) return a0;
    if (a1 != nullptr && (a1 == b0 || a1 == b1)) return a1;
    return nullptr;
}

// True when edge e joins nodes u and v, in either direction.
bool joins(const tri_edge* e, const tri_node* u, const tri_node* v) {
    const tri_node* n0 = e->getNode(0);
    const tri_node* n1 = e->getNode(1);
    return (n0 == u && n1 == v) || (n0 == v && n1 == u);
}

}  // namespace

tri_face::tri_face()
    : nEdge_(3), nEdgeSlot_(3), edge_{{nullptr, nullptr, nullptr}}, id_(-1),
      flag_(0), cnt_{-1, -1}, order_{true, true, true}, normal_(true) {}

// `nEdgeSlot_` starts at 0 so resetSlots releases nothing, and only the slots `right` really has
// are copied.
tri_face::tri_face(const tri_face& right)
    : nEdge_(right.nEdge_), nEdgeSlot_(0), edge_{{nullptr, nullptr, nullptr}}, id_(right.id_),
      flag_(right.flag_), cnt_{right.cnt_[0], right.cnt_[1]}, order_{right.order_[0],
                                                                     right.order_[1],
                                                                     right.order_[2]},
      normal_(right.normal_) {
    resetSlots(right.slots(), right.nEdgeSlot_, right.nEdge_);
}

tri_face& tri_face::operator=(const tri_face& right) {
    if (this == &right) return *this;
    // The other members are plain values, so a throw from this step leaves the target unchanged.
    resetSlots(right.slots(), right.nEdgeSlot_, right.nEdge_);  // the only step that can fail
    nEdge_ = right.nEdge_;
    id_ = right.id_;
    std::copy(right.order_, right.order_ + 3, order_);
    flag_ = right.flag_;
    normal_ = right.normal_;
    cnt_[0] = right.cnt_[0];
    cnt_[1] = right.cnt_[1];
    return *this;
}

tri_face::~tri_face() {
    if (nEdgeSlot_ > INLINE_EDGES) delete[] edge_.heap;
}

void tri_face::setnEdge(int n) { nEdge_ = n; }
int tri_face::getnEdge() const { return nEdge_; }

void tri_face::InitEdge() { resetSlots(nullptr, 0, nEdge_); }

// This bounds setEdge, getEdge and getNode, so a count raised by setnEdge without InitEdge never
// reads past the storage.
int tri_face::usableSlots() const { return std::min(nEdge_, nEdgeSlot_); }

void tri_face::resetSlots(tri_edge* const* from, int have, int n) {
    const int size = n > 0 ? n : 0;
    // Only the slots `from` really has are read.
    const int keep = from != nullptr ? std::max(0, std::min(have, size)) : 0;
    if (size <= INLINE_EDGES) {
        tri_edge* in[INLINE_EDGES] = {nullptr, nullptr, nullptr};
        // The temporary is filled before anything is released because `from` may be this face's
        // inline or heap slots.
        for (int i = 0; i < keep; ++i) in[i] = from[i];  // `from` may be this face's own slots
        if (nEdgeSlot_ > INLINE_EDGES) delete[] edge_.heap;
        std::copy(in, in + INLINE_EDGES, edge_.in);
    } else {
        // Value-initialization makes every slot past `keep` null.
        tri_edge** heap = new tri_edge*[size]();
        for (int i = 0; i < keep; ++i) heap[i] = from[i];
        if (nEdgeSlot_ > INLINE_EDGES) delete[] edge_.heap;
        edge_.heap = heap;
    }
    // Set last because it selects which union member slots() reads.
    nEdgeSlot_ = size;
}

void tri_face::setEdge(int i, tri_edge* e) {
    // An index outside the usable slots is ignored.
    if (i >= 0 && i < usableSlots()) slots()[i] = e;
}

tri_edge* tri_face::getEdge(int i) const {
    return (i >= 0 && i < usableSlots()) ? slots()[i] : nullptr;
}

// Corner c1 is the node shared by e0 and e1, c2 by e1 and e2, and c0 by e2 and e0, so edge i must
// run from corner i to corner i+1. Example: e0 (A,B), e1 (C,B), e2 (C,A) give c0 A, c1 B, c2 C and
// orders true, false, true.
bool tri_face::setEdge3(tri_edge* e0, tri_edge* e1, tri_edge* e2) {
    if (e0 == nullptr || e1 == nullptr || e2 == nullptr || usableSlots() < 3) return false;
    tri_node* c1 = sharedNode(e0, e1);
    tri_node* c2 = sharedNode(e1, e2);
    tri_node* c0 = sharedNode(e2, e0);
    if (c0 == nullptr || c1 == nullptr || c2 == nullptr) return false;
    // Corners that coincide mean a degenerate or repeated set of edges, which is rejected before
    // any slot changes.
    if (c0 == c1 || c1 == c2 || c2 == c0) return false;
    if (!joins(e0, c0, c1) || !joins(e1, c1, c2) || !joins(e2, c2, c0)) return false;
    tri_edge** s = slots();
    s[0] = e0;
    s[1] = e1;
    s[2] = e2;
    // order_[i] is true when edge i's node 0 is corner i; getNode otherwise takes the edge's node
    // 1.
    order_[0] = e0->getNode(0) == c0;
    order_[1] = e1->getNode(0) == c1;
    order_[2] = e2->getNode(0) == c2;
    return true;
}

bool tri_face::getOrder(int i) const { return order_[i]; }

tri_node* tri_face::getNode(int i) const {
    // Only corners 0 to 2 exist, and only within the usable slots.
    if (i < 0 || i > 2 || i >= usableSlots()) return nullptr;
    const tri_edge* e = slots()[i];
    if (e == nullptr) return nullptr;
    return e->getNode(order_[i] ? 0 : 1);
}

void tri_face::setId(int i) { id_ = i; }
int tri_face::getId() const { return id_; }
void tri_face::setFlag(int f) { flag_ = f; }
int tri_face::getFlag() const { return flag_; }
void tri_face::setNormal(bool n) { normal_ = n; }
bool tri_face::getNormalFlag() const { return normal_; }
void tri_face::setCnt(int i, int j) { cnt_[i] = j; }
int tri_face::getCnt(int i) const { return cnt_[i]; }

bool tri_face::isInside(vector p) const {
    const tri_node* n0 = getNode(0);
    const tri_node* n1 = getNode(1);
    const tri_node* n2 = getNode(2);
    // A missing corner means no triangle, so no point is inside it.
    if (n0 == nullptr || n1 == nullptr || n2 == nullptr) return false;
    return detail::containsPoint(toVec3(p), toVec3(n0->getVector()), toVec3(n1->getVector()),
                                 toVec3(n2->getVector()));
}

Real tri_face::distanceEdge(vector p) const {
    const tri_node* n0 = getNode(0);
    const tri_node* n1 = getNode(1);
    const tri_node* n2 = getNode(2);
    // A missing corner gives infinite distance.
    if (n0 == nullptr || n1 == nullptr || n2 == nullptr)
        return std::numeric_limits<Real>::infinity();
    Real longest;
    return detail::measureTriangle(toVec3(p), toVec3(n0->getVector()), toVec3(n1->getVector()),
                                   toVec3(n2->getVector()), &longest);
}

Real tri_face::getOuterRadius() const {
    const tri_node* n0 = getNode(0);
    const tri_node* n1 = getNode(1);
    const tri_node* n2 = getNode(2);
    // A face with a missing corner has radius 0.
    if (n0 == nullptr || n1 == nullptr || n2 == nullptr) return 0.0;
    const Vec3 a = toVec3(n0->getVector());
    Vec3 ab = toVec3(n1->getVector()) - a;
    Vec3 ac = toVec3(n2->getVector()) - a;
    Vec3 bc = toVec3(n2->getVector()) - toVec3(n1->getVector());
    // Measured at a power-of-two scale where the products cannot overflow or underflow; the
    // scaling is exact, so ordinary triangles get the same value as without it.
    const Real m = detail::largestMagnitude(ab, ac);
    if (!std::isfinite(m)) return 0.0;
    const int e = (m > 0 && detail::outsideSafeRange(m)) ? detail::scaleExponent(m) : 0;
    if (e != 0) {
        ab = ab * std::ldexp(1.0, -e);
        ac = ac * std::ldexp(1.0, -e);
        bc = bc * std::ldexp(1.0, -e);
    }
    const Real la = std::sqrt(detail::norm2(ab));
    const Real lb = std::sqrt(detail::norm2(bc));
    // Here la = |ab|, lb = |bc| and lc = |ac|.
    const Real lc = std::sqrt(detail::norm2(ac));
    const Real twiceArea = std::sqrt(detail::norm2(detail::cross(ab, ac)));
    if (twiceArea > 0) {
        // This is R = abc / (4 · area). Example: legs 3 and 4 with hypotenuse 5 give twiceArea 12
        // and R = 60 / 24 = 2.5.
        const Real r = la * lb * lc / (2.0 * twiceArea);
        if (std::isfinite(r)) return std::ldexp(r, e);
    }
    // Collinear corners, or a radius that would not be finite, fall back to half the longest side.
    // For example, (0,0,0), (1,0,0), (2,0,0) give 1.
    return std::ldexp(0.5 * std::max(la, std::max(lb, lc)), e);
}

bool operator==(const tri_face& a, const tri_face& b) {
    const tri_node* ca[3] = {a.getNode(0), a.getNode(1), a.getNode(2)};
    const tri_node* cb[3] = {b.getNode(0), b.getNode(1), b.getNode(2)};
    // Sorting makes equality ignore corner order and orientation. std::less gives a total order
    // even for unrelated pointers. Missing corners compare as null, so two faces without corners
    // are equal.
    std::sort(ca, ca + 3, std::less<const tri_node*>());
    std::sort(cb, cb + 3, std::less<const tri_node*>());
    return ca[0] == cb[0] && ca[1] == cb[1] && ca[2] == cb[2];
}

void printTri(tri_face* f) {
    std::cout << "Print Tri:\n";
    for (int i = 0; i < 3; ++i) {
        const tri_node* n = f->getNode(i);
        if (i > 0) std::cout << "\t\t";
        // A missing corner prints as "()".
        if (n != nullptr)
            std::cout << "(" << n->getx() << "," << n->gety() << "," << n->getz() << ")";
        else
            std::cout << "()";
    }
    std::cout << "\n";
}

// ---- arrays of triangles ------------------------------------------------------------------------

void* tri_face::operator new[](std::size_t bytes) { return detail::allocateLarge(bytes); }
// This nothrow form returns null where the plain form would throw.
void* tri_face::operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return detail::allocateLargeOrNull(bytes);
}
// Placement array new only hands back `where`; its matching delete does nothing.
void* tri_face::operator new[](std::size_t, void* where) noexcept { return where; }
// Arrays from allocateLarge must go back through releaseLarge.
void tri_face::operator delete[](void* p) noexcept { detail::releaseLarge(p); }
void tri_face::operator delete[](void* p, const std::nothrow_t&) noexcept {
    detail::releaseLarge(p);
}
void tri_face::operator delete[](void*, void*) noexcept {}

}  // namespace Ostrel
