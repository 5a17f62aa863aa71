// The node record.
#include "ostrel/trimesh_node.h"

#include "ostrel/detail/large_block.h"

namespace Ostrel {

tri_node::tri_node() : id_(NOT_NUMBERED), flag(-1), vec_(0.0, 0.0, 0.0) {}

tri_node::tri_node(const tri_node& right) : id_(right.id_), flag(right.flag), vec_(right.vec_) {}

// The copy constructor takes the mark but assignment leaves it alone, so assigning into an
// existing array element keeps that element's own mark.
tri_node& tri_node::operator=(const tri_node& right) {
    id_ = right.id_;
    vec_ = right.vec_;
    return *this;
}

void tri_node::setId(int i) { id_ = i; }
int tri_node::getId() const { return id_; }

void tri_node::setVector(vector v) { vec_ = v; }
vector tri_node::getVector() const { return vec_; }
void tri_node::setCoordinate(double x, double y, double z) { vec_ = vector(x, y, z); }

Real tri_node::getx() const { return vec_.getx(); }
Real tri_node::gety() const { return vec_.gety(); }
Real tri_node::getz() const { return vec_.getz(); }
Real& tri_node::x() { return vec_.x(); }
Real& tri_node::y() { return vec_.y(); }
Real& tri_node::z() { return vec_.z(); }

// ---- arrays of nodes ------------------------------------------------------------------------

void* tri_node::operator new[](std::size_t bytes) { return detail::allocateLarge(bytes); }
// The nothrow form reports exhausted memory as null instead of throwing; the matching nothrow
// delete below is what the language calls if a constructor throws during such an array new.
void* tri_node::operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return detail::allocateLargeOrNull(bytes);
}
// Placement array new only hands back the caller's storage, so the matching delete at the end
// releases nothing.
void* tri_node::operator new[](std::size_t, void* where) noexcept { return where; }
// Arrays from either allocating form go back through releaseLarge.
void tri_node::operator delete[](void* p) noexcept { detail::releaseLarge(p); }
void tri_node::operator delete[](void* p, const std::nothrow_t&) noexcept {
    detail::releaseLarge(p);
}
void tri_node::operator delete[](void*, void*) noexcept {}

}  // namespace Ostrel
