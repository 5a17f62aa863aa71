// The exact geometry a locator answers for: a mesh's own triangles, or its copy of a caller's
// arrays, measured by the same functions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "ostrel/detail/location.h"
#include "ostrel/locator/state.h"
#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {
namespace locator {

using detail::toVec3;

// The mesh's generation is recorded even when it has no triangles; only with a non-null triangle
// array are faces_, nTri_ and the fingerprint set, and otherwise the source answers for no
// triangle.
Source::Source(const tri_mesh& mesh) : mesh_(&mesh), generation_(mesh.getGeneration()) {
    if (mesh.getnTri() <= 0 || mesh.getTriPtr(0) == nullptr) return;
    faces_ = mesh.getTriPtr(0);
    nTri_ = mesh.getnTri();
    fingerprint_ = fingerprint();
}

// The records that place the corners, each array read in order (no pointer chasing): every
// node's position, every edge's two nodes, every triangle's edges and their directions. Each
// item is mixed by a multiply and a shift with its place in the arrays and summed, so the sum
// has no chain of dependent steps.
std::uint64_t Source::fingerprint() const {
    std::uint64_t h = 0, place = 0;
    // Each word is XORed with its running position times an odd constant before mixing, so the
    // sum, which ignores order, still changes when equal words trade places.
    const auto mix = [&h, &place](std::uint64_t w) {
        std::uint64_t x = (w ^ (++place * 0xD6E8FEB86659FD93ull)) * 0x9E3779B97F4A7C15ull;
        h += x ^ (x >> 29);
    };
    const auto address = [](const void* p) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    };
    const tri_mesh& m = *mesh_;
    const tri_node* node = m.getnNode() > 0 ? m.getNodePtr(0) : nullptr;
    for (int k = 0; k < m.getnNode(); ++k) {
        const vector v = node[k].getVector();
        const Real x[3] = {v.getx(), v.gety(), v.getz()};
        std::uint64_t b[3];
        // The coordinates' raw bits are hashed, so any change to a position, down to the sign of a
        // zero, changes the fingerprint.
        std::memcpy(b, x, sizeof b);
        mix(b[0]);
        mix(b[1]);
        mix(b[2]);
    }
    const tri_edge* edge = m.getnEdge() > 0 ? m.getEdgePtr(0) : nullptr;
    for (int e = 0; e < m.getnEdge(); ++e)
        mix(address(edge[e].getNode(0)) ^ (address(edge[e].getNode(1)) << 1));
    for (int t = 0; t < nTri_; ++t)
        for (int j = 0; j < 3; ++j)
            mix(address(faces_[t].getEdge(j)) ^ static_cast<std::uint64_t>(faces_[t].getOrder(j)));
    return h;
}

void Source::check() const {
    // Only the generation is compared here, a constant-time test; current() also recomputes the
    // fingerprint, which reads every node, edge and triangle.
    if (mesh_ != nullptr && mesh_->getGeneration() != generation_)
        throw std::logic_error(
            "tri_locator: the mesh's arrays were replaced or released after the locator was "
            "built; build the locator again");
}

bool Source::current() const {
    // A source over arrays holds its own copy, so nothing outside it can change it.
    return mesh_ == nullptr ||
           (mesh_->getGeneration() == generation_ && fingerprint() == fingerprint_);
}

Source::Source(int nNode, const Real* xyz, int nTri, std::vector<std::int32_t> corners)
    : nTri_(nTri), nNode_(nNode), xyz_(xyz, xyz + 3 * static_cast<std::size_t>(nNode)),
      corner_(std::move(corners)) {}

int Source::nNode() const {
    if (mesh_ == nullptr) return nNode_;
    // A mesh whose node array is null counts as having no nodes.
    return mesh_->getnNode() > 0 && mesh_->getNodePtr(0) != nullptr ? mesh_->getnNode() : 0;
}

void Source::cornersOf(int t, vector* v) const {
    for (int i = 0; i < 3; ++i) {
        // The offset is computed in size_t so that 3 * t and 3 * corner stay in range for large
        // arrays.
        const Real* x =
            &xyz_[3 * static_cast<std::size_t>(corner_[3 * static_cast<std::size_t>(t) + i])];
        v[i] = vector(x[0], x[1], x[2]);
    }
}

Real Source::distance(int t, const vector& p) const {
    if (faces_ != nullptr) return faces_[t].distanceEdge(p);
    vector v[3];
    cornersOf(t, v);
    Real longest;
    // The longest edge that measureTriangle reports is not needed here.
    return detail::measureTriangle(toVec3(p), toVec3(v[0]), toVec3(v[1]), toVec3(v[2]), &longest);
}

bool Source::contains(int t, const vector& p) const {
    if (faces_ != nullptr) return faces_[t].isInside(p);
    vector v[3];
    cornersOf(t, v);
    return detail::containsPoint(toVec3(p), toVec3(v[0]), toVec3(v[1]), toVec3(v[2]));
}

tri_location Source::location(int t, const vector& p, Real dist) const {
    if (faces_ != nullptr) return locationWithDistance(*mesh_, t, p, dist);
    vector v[3];
    cornersOf(t, v);
    return location(t, p, dist, v);
}

tri_location Source::location(int t, const vector& p, Real dist, const vector* corner) const {
    // The record that names the corners, fetched while the weights are computed.
    if (faces_ != nullptr) {
        // locationWithCorners reads the triangle's record only to name its nodes, so fetching it
        // early overlaps that read with the weight computation.
        prefetch(faces_ + t);
        return locationWithCorners(*mesh_, t, p, dist, corner);
    }
    prefetch(&corner_[3 * static_cast<std::size_t>(t)]);
    tri_location loc;
    // When the point does not locate on the corners, loc is returned as locateOnCorners left it,
    // without index, nodes or distance.
    if (!locateOnCorners(p, corner[0], corner[1], corner[2], loc)) return loc;
    loc.index = t;
    for (int i = 0; i < 3; ++i) loc.node[i] = corner_[3 * static_cast<std::size_t>(t) + i];
    // A NaN distance means the caller has not measured one, so it is measured here.
    loc.distance = std::isnan(dist) ? distance(t, p) : dist;
    return loc;
}

bool Source::withinTolerance(const tri_location& loc, Real tolerance) const {
    vector v[3];
    if (faces_ != nullptr) {
        for (int i = 0; i < 3; ++i) v[i] = faces_[loc.index].getNode(i)->getVector();
    } else {
        cornersOf(loc.index, v);
    }
    const Real longest =
        std::max((v[1] - v[0]).norm(), std::max((v[2] - v[1]).norm(), (v[0] - v[2]).norm()));
    // The tolerance is relative: for edges 3, 4 and 5 and a tolerance of 0.01, distances up to
    // 0.05 pass, while a triangle whose corners coincide passes only a zero distance.
    return loc.distance <= tolerance * longest;
}

std::int64_t Source::bytes() const {
    // A mesh source copies nothing, so it reports 0.
    return static_cast<std::int64_t>(sizeof(Real) * xyz_.size() +
                                     sizeof(std::int32_t) * corner_.size());
}

}  // namespace locator
}  // namespace Ostrel
