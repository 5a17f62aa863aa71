// The triangle record and its geometric queries.
#include "ostrel/trimesh_face.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>

#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_node.h"

#include "ostrel/detail/large_block.h"

namespace Ostrel {

namespace {

// The node that edges a and b share (their nodes 0 and 1), or null.
tri_node* sharedNode(const tri_edge* a, const tri_edge* b) {
    tri_node* a0 = a->getNode(0);
    tri_node* a1 = a->getNode(1);
    tri_node* b0 = b->getNode(0);
    tri_node* b1 = b->getNode(1);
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

// The distance queries below are the walks' hot path. They use this plain copy of the vector
// arithmetic, inline and operation for operation in the order of the vector members (which are
// out of line), so that every result is the same to the last bit as the vector form would give.
struct Pt {
    Real x, y, z;
};
inline Pt toPt(const vector& v) { return {v.getx(), v.gety(), v.getz()}; }
inline Pt sub(const Pt& a, const Pt& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Pt scaled(const Pt& a, Real s) { return {a.x * s, a.y * s, a.z * s}; }
inline Pt cross(const Pt& a, const Pt& r) {
    return {a.y * r.z - a.z * r.y, a.z * r.x - a.x * r.z, a.x * r.y - a.y * r.x};
}
inline Real dot(const Pt& a, const Pt& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Real norm2(const Pt& v) { return dot(v, v); }

// Squared distance from p to the segment [a, b]; a segment of zero length is its end point.
inline Real segmentDistance2(const Pt& p, const Pt& a, const Pt& b) {
    const Pt ab = sub(b, a);
    const Pt ap = sub(p, a);
    const Real t = dot(ap, ab);
    if (!(t > 0)) return norm2(ap);
    const Real l2 = norm2(ab);
    if (t >= l2) return norm2(sub(p, b));
    return norm2(sub(ap, scaled(ab, t / l2)));
}

// Distance from p to the closed triangle (a, b, c). Over the interior it is the distance to
// the plane; elsewhere, and for a triangle of zero area, the distance to the nearest side.
inline Real triangleDistance(const Pt& p, const Pt& a, const Pt& b, const Pt& c) {
    const Real side2 = std::min(segmentDistance2(p, a, b),
                                std::min(segmentDistance2(p, b, c), segmentDistance2(p, c, a)));
    const Pt n = cross(sub(b, a), sub(c, a));
    const Real nn = norm2(n);
    if (nn > 0 && std::isfinite(nn)) {
        const bool over = dot(cross(sub(b, a), sub(p, a)), n) >= 0 &&
                          dot(cross(sub(c, b), sub(p, b)), n) >= 0 &&
                          dot(cross(sub(a, c), sub(p, c)), n) >= 0;
        if (over) {
            const Real h = dot(sub(p, a), n);
            return std::sqrt(std::min(side2, h * h / nn));
        }
    }
    return std::sqrt(side2);
}

// Squares of coordinate differences beyond about 1e154 overflow and below about 1e-154
// underflow. Triangles (and points) at such magnitudes are measured in a frame translated to
// corner a and scaled by a power of two, which is exact, so results within the ordinary range
// are unchanged and those outside it stay meaningful.
const Real SAFE_SQUARE_HIGH = 1e150;    // squared lengths in [1e-150, 1e150]: fourth powers
const Real SAFE_SQUARE_LOW = 1e-150;    // (the squared cross product) stay normal numbers
const Real SAFE_MAGNITUDE_HIGH = 1e75;  // coordinate differences within [1e-75, 1e75]
const Real SAFE_MAGNITUDE_LOW = 1e-75;

inline Real largestMagnitude(const Pt& u, const Pt& v) {
    return std::max(std::max(std::max(std::fabs(u.x), std::fabs(u.y)), std::fabs(u.z)),
                    std::max(std::max(std::fabs(v.x), std::fabs(v.y)), std::fabs(v.z)));
}

inline bool outsideSafeRange(Real m) {
    return !(m <= SAFE_MAGNITUDE_HIGH) || (m < SAFE_MAGNITUDE_LOW && m > 0);
}

// Distance from p to the closed triangle (a, b, c) and the triangle's longest edge, for any
// finite magnitudes; both are NaN or infinite only when a coordinate is. The ordinary case (edges
// from 1e-75 to 1e75, a finite distance) is decided on the longest edge and the result alone, so
// that it costs nothing beyond the plain computation.
Real measure(const Pt& p, const Pt& a, const Pt& b, const Pt& c, Real* longest) {
    const Pt ab = sub(b, a);
    const Pt ac = sub(c, a);
    const Real longest2 = std::max(norm2(ab), std::max(norm2(sub(c, b)), norm2(sub(a, c))));
    if ((longest2 >= SAFE_SQUARE_LOW && longest2 <= SAFE_SQUARE_HIGH) ||
        (longest2 == 0 && largestMagnitude(ab, ac) == 0)) {  // in range, or a point exactly
        const Real d = triangleDistance(p, a, b, c);
        if (d <= std::numeric_limits<Real>::max() || d != d) {  // finite, or NaN from p
            *longest = std::sqrt(longest2);
            return d;
        }
    }
    const Pt ap = sub(p, a);
    const Real m = std::max(largestMagnitude(ab, ac), largestMagnitude(ap, ap));
    if (!std::isfinite(m)) {
        *longest = std::numeric_limits<Real>::infinity();
        return m;  // NaN or infinity
    }
    const int e = std::ilogb(m);
    const Real s = std::ldexp(1.0, -e);
    const Pt o{0, 0, 0};
    const Pt sb = scaled(ab, s);
    const Pt sc = scaled(ac, s);
    *longest =
        std::ldexp(std::sqrt(std::max(norm2(sb), std::max(norm2(sub(sc, sb)), norm2(sc)))), e);
    return std::ldexp(triangleDistance(scaled(ap, s), o, sb, sc), e);
}

}  // namespace

tri_face::tri_face()
    : nEdge_(3), nEdgeSlot_(3), edge_{{nullptr, nullptr, nullptr}}, id_(-1),
      flag_(0), cnt_{-1, -1}, order_{true, true, true}, normal_(true) {}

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

int tri_face::usableSlots() const { return std::min(nEdge_, nEdgeSlot_); }

void tri_face::resetSlots(tri_edge* const* from, int have, int n) {
    const int size = n > 0 ? n : 0;
    // Only the slots `from` really has are read.
    const int keep = from != nullptr ? std::max(0, std::min(have, size)) : 0;
    if (size <= INLINE_EDGES) {
        tri_edge* in[INLINE_EDGES] = {nullptr, nullptr, nullptr};
        for (int i = 0; i < keep; ++i) in[i] = from[i];  // `from` may be this face's own slots
        if (nEdgeSlot_ > INLINE_EDGES) delete[] edge_.heap;
        std::copy(in, in + INLINE_EDGES, edge_.in);
    } else {
        tri_edge** heap = new tri_edge*[size]();
        for (int i = 0; i < keep; ++i) heap[i] = from[i];
        if (nEdgeSlot_ > INLINE_EDGES) delete[] edge_.heap;
        edge_.heap = heap;
    }
    nEdgeSlot_ = size;
}

void tri_face::setEdge(int i, tri_edge* e) {
    if (i >= 0 && i < usableSlots()) slots()[i] = e;
}

tri_edge* tri_face::getEdge(int i) const {
    return (i >= 0 && i < usableSlots()) ? slots()[i] : nullptr;
}

bool tri_face::setEdge3(tri_edge* e0, tri_edge* e1, tri_edge* e2) {
    if (e0 == nullptr || e1 == nullptr || e2 == nullptr || usableSlots() < 3) return false;
    tri_node* c1 = sharedNode(e0, e1);
    tri_node* c2 = sharedNode(e1, e2);
    tri_node* c0 = sharedNode(e2, e0);
    if (c0 == nullptr || c1 == nullptr || c2 == nullptr) return false;
    if (c0 == c1 || c1 == c2 || c2 == c0) return false;
    if (!joins(e0, c0, c1) || !joins(e1, c1, c2) || !joins(e2, c2, c0)) return false;
    tri_edge** s = slots();
    s[0] = e0;
    s[1] = e1;
    s[2] = e2;
    order_[0] = e0->getNode(0) == c0;
    order_[1] = e1->getNode(0) == c1;
    order_[2] = e2->getNode(0) == c2;
    return true;
}

bool tri_face::getOrder(int i) const { return order_[i]; }

tri_node* tri_face::getNode(int i) const {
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
    if (n0 == nullptr || n1 == nullptr || n2 == nullptr) return false;
    Real longest;
    const Real d = measure(toPt(p), toPt(n0->getVector()), toPt(n1->getVector()),
                           toPt(n2->getVector()), &longest);
    // A corner at infinity makes the tolerance infinite: such a triangle contains no point.
    return std::isfinite(longest) && d <= TOL_CHECKISINSIDE * longest;
}

Real tri_face::distanceEdge(vector p) const {
    const tri_node* n0 = getNode(0);
    const tri_node* n1 = getNode(1);
    const tri_node* n2 = getNode(2);
    if (n0 == nullptr || n1 == nullptr || n2 == nullptr)
        return std::numeric_limits<Real>::infinity();
    Real longest;
    return measure(toPt(p), toPt(n0->getVector()), toPt(n1->getVector()), toPt(n2->getVector()),
                   &longest);
}

Real tri_face::getOuterRadius() const {
    const tri_node* n0 = getNode(0);
    const tri_node* n1 = getNode(1);
    const tri_node* n2 = getNode(2);
    if (n0 == nullptr || n1 == nullptr || n2 == nullptr) return 0.0;
    const Pt a = toPt(n0->getVector());
    Pt ab = sub(toPt(n1->getVector()), a);
    Pt ac = sub(toPt(n2->getVector()), a);
    Pt bc = sub(toPt(n2->getVector()), toPt(n1->getVector()));
    // Measured at a power-of-two scale where the products cannot overflow or underflow; the
    // scaling is exact, so ordinary triangles get the same value as without it.
    const Real m = largestMagnitude(ab, ac);
    if (!std::isfinite(m)) return 0.0;
    const int e = (m > 0 && outsideSafeRange(m)) ? std::ilogb(m) : 0;
    if (e != 0) {
        ab = scaled(ab, std::ldexp(1.0, -e));
        ac = scaled(ac, std::ldexp(1.0, -e));
        bc = scaled(bc, std::ldexp(1.0, -e));
    }
    const Real la = std::sqrt(norm2(ab));
    const Real lb = std::sqrt(norm2(bc));
    const Real lc = std::sqrt(norm2(ac));
    const Real twiceArea = std::sqrt(norm2(cross(ab, ac)));
    if (twiceArea > 0) {
        const Real r = la * lb * lc / (2.0 * twiceArea);
        if (std::isfinite(r)) return std::ldexp(r, e);
    }
    return std::ldexp(0.5 * std::max(la, std::max(lb, lc)), e);
}

bool operator==(const tri_face& a, const tri_face& b) {
    const tri_node* ca[3] = {a.getNode(0), a.getNode(1), a.getNode(2)};
    const tri_node* cb[3] = {b.getNode(0), b.getNode(1), b.getNode(2)};
    std::sort(ca, ca + 3, std::less<const tri_node*>());
    std::sort(cb, cb + 3, std::less<const tri_node*>());
    return ca[0] == cb[0] && ca[1] == cb[1] && ca[2] == cb[2];
}

void printTri(tri_face* f) {
    std::cout << "Print Tri:\n";
    for (int i = 0; i < 3; ++i) {
        const tri_node* n = f->getNode(i);
        if (i > 0) std::cout << "\t\t";
        if (n != nullptr)
            std::cout << "(" << n->getx() << "," << n->gety() << "," << n->getz() << ")";
        else
            std::cout << "()";
    }
    std::cout << "\n";
}

// ---- arrays of triangles ------------------------------------------------------------------------

void* tri_face::operator new[](std::size_t bytes) { return detail::allocateLarge(bytes); }
void* tri_face::operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return detail::allocateLarge(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* tri_face::operator new[](std::size_t, void* where) noexcept { return where; }
void tri_face::operator delete[](void* p) noexcept { detail::releaseLarge(p); }
void tri_face::operator delete[](void* p, const std::nothrow_t&) noexcept {
    detail::releaseLarge(p);
}
void tri_face::operator delete[](void*, void*) noexcept {}

}  // namespace Ostrel
