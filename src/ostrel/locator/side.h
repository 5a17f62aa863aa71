// Private to the locator (never installed): which side of the surface. The locator's triangles
// copied by node index, rays over the locator's wide tree, the watertight ray test, the
// boundary of the surface as a chain of sides, and the pseudo-normals that sign a distance.
#ifndef OSTREL_LOCATOR_SIDE_H
#define OSTREL_LOCATOR_SIDE_H

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "ostrel/detail/geometry.h"
#include "ostrel/global.h"
#include "ostrel/locator/bvh.h"
#include "ostrel/locator/state.h"
#include "ostrel/trimesh_locator.h"

namespace Ostrel {
namespace locator {

/// The locator's triangles by node index: positions (3 per node) and corners (3 per
/// triangle). A mesh's nodes keep their index in its node array; corners outside it are added
/// after them, once per node record. A triangle that lacks a corner or has a corner that is not
/// finite is left out: its corners are -1, no ray hits it and it has no side.
///
/// Invariant: corner[3t + i] is -1 for the three corners of a left-out triangle, else a node
/// below nNode; the same node record always has the same index, so two triangles that share a
/// node read the very same coordinates.
struct Surface {
    std::int64_t nNode = 0;
    std::int64_t nTri = 0;
    std::vector<Real> xyz;             // 3 per node
    std::vector<std::int32_t> corner;  // 3 per triangle, -1 for a left-out triangle

    bool usable(std::int64_t t) const { return corner[3 * t] >= 0; }
    detail::Vec3 at(std::int32_t node) const {
        const Real* x = &xyz[3 * static_cast<std::size_t>(node)];
        return {x[0], x[1], x[2]};
    }
    detail::Vec3 cornerOf(std::int64_t t, int i) const { return at(corner[3 * t + i]); }
};

/// The surface of the locator's source: its triangles read once, by node.
Surface surfaceOf(const Source& source);

/// A ray prepared for the watertight test (Woop, Benthin and Wald, "Watertight Ray/Triangle
/// Intersection", JCGT 2013): its origin, the axis kz of its largest direction component and
/// the shear that maps the direction onto that axis, so that a corner's position in the ray's
/// frame is a function of that corner alone.
struct Ray {
    Real o[3], d[3];
    Real tmin, tmax;
    int kx, ky, kz;
    Real sx, sy, sz;
    bool usable;  // finite origin, a direction neither 0 nor NaN, tmin <= tmax
};
Ray prepareRay(const Real* origin, const Real* direction, Real tmin, Real tmax);

/// A hit of a ray on one triangle: the parameter t, the weights of the corners and the side
/// met: +1 when the ray leaves through the front (the side its corners run counterclockwise
/// round, seen from there), -1 through the back.
struct RayHit {
    Real t;
    Real w[3];
    int side;
};

/// The watertight test of triangle (a, b, c) for `ray` over the whole line (t not bounded):
/// true with `hit` filled when the ray meets it. A ray through a side shared by two triangles
/// (the same two nodes, so the same coordinates) meets exactly one of them when the two lie on
/// either side of it as the ray sees them, neither or both when they fold over each other, and
/// the same holds at a shared corner: the decision is that of the ray moved by an infinitesimal
/// offset (symbolic perturbation) whenever the exact decision is a tie. Each side's sign is the
/// exact sign of a 2 x 2 determinant of the sheared coordinates (the products compared, then
/// their rounding errors by fma), so nothing is lost to rounding in the decision itself.
/// Coordinates beyond 2^500 (a corner's or the origin's), whose products would overflow, are
/// first scaled by a power of two: each side's sign at the scale of its own corners, t and the
/// weights at the triangle's.
bool hitTriangle(const Ray& ray, const detail::Vec3& a, const detail::Vec3& b,
                 const detail::Vec3& c, RayHit& hit);

/// Rays cast over the locator's own wide tree (bvh.h): each node's eight child boxes tested at
/// once in single precision, each in its own frame (the ray's origin and direction rotated into
/// it), nearest entry first; a leaf's eight triangles screened by their boxes, then each left
/// tested exactly (hitTriangle) on the tree's double corners. Every box is widened by an allowance
/// that covers the quantized frame, the rounding of the ray into single precision and of every
/// step of the test, so that no box the ray touches is rejected and no hit the exact test accepts
/// is lost: the answers are those of testing every triangle, whatever the kernels round.
///
/// A ray whose origin lies beyond 2^100 of the tree's frame from its centre (about 2^100 times
/// the size of the surface) is not bounded by boxes: every triangle is tested exactly, as the
/// exact test alone decides what such a ray meets.
///
/// Invariant: `tree_` is the locator's tree (borrowed: the locator outlives this); `extra_` lists,
/// ascending, the usable triangles of the surface that the tree leaves out (tested directly on
/// every ray); `radius_` bounds the magnitude of every finite box coordinate of the tree.
class BvhRays {
public:
    /// The ray as the box kernels read it (bvh_rays.cpp).
    struct BoxRay;

    BvhRays() = default;
    BvhRays(const Bvh& tree, const Surface& surface);

    /// The nearest hit with t in [ray.tmin, ray.tmax], ties to the lower triangle index;
    /// -1 for none.
    std::int64_t first(const Surface& s, const Ray& ray, RayHit& hit) const;
    /// True when some triangle is hit with t in [ray.tmin, ray.tmax].
    bool any(const Surface& s, const Ray& ray) const;
    /// Hits with t in [ray.tmin, ray.tmax]: their number, and the sum of their sides into
    /// `sides` when not null.
    std::int64_t count(const Surface& s, const Ray& ray, std::int64_t* sides) const;

    /// Bytes held beside the locator's tree.
    std::int64_t bytes() const;

private:
    // Calls visit(triangle, hit) for the triangles hit with t in [ray.tmin, *tmax]: first those
    // of extra_, then those of the leaves whose boxes the ray enters, nearest box first; *tmax
    // may shrink as it goes. visit returns false to stop.
    template <class Visit>
    void traverse(const Surface& s, const Ray& ray, Real* tmax, Visit visit) const;
    BoxRay boxRay(const Ray& ray) const;
    // Asks the processor to fetch the node or leaf of child entry `ref` ahead of its use.
    void fetch(std::int32_t ref) const;

    const Bvh* tree_ = nullptr;
    std::vector<std::int32_t> extra_;
    Real radius_ = 0;
};

/// The boundary of the surface as a chain: every pair of nodes whose sides do not cancel (a
/// side from u to v cancels one from v to u), with the number of times it is run from `from`
/// to `to` net. A closed, consistently oriented surface has none.
struct Boundary {
    std::vector<std::int32_t> from, to, times;
    /// Sides whose pair of nodes carries other than one side each way (open, non-manifold or
    /// inconsistently oriented there), the same pair counted once.
    std::int64_t unpaired = 0;
};
Boundary boundaryOf(const Surface& surface);

/// The generalized winding number of the surface at p: the solid angles of its triangles
/// summed, over 4 pi. Found exactly without visiting every triangle: the crossings of a ray
/// from p (each +1 leaving through a front, -1 through a back) plus the solid angles of the
/// boundary's sides swept to infinity against the ray's direction (the strip from side (u, v)
/// is the spherical triangle of u, v and -r as seen from p), which equals the sum of the
/// triangles' solid angles for every ray that misses the boundary; a ray that passes within a
/// rounding error of a boundary side is replaced by one of another direction. NaN for a point
/// that is not finite.
Real windingNumber(const Surface& s, const BvhRays& rays, const Boundary& b, const Real* p);

/// The solid angle of the triangle (a, b, c) as seen from the origin (Van Oosterom and
/// Strackee, 1983): positive when the corners run counterclockwise seen from the origin.
Real solidAngle(const detail::Vec3& a, const detail::Vec3& b, const detail::Vec3& c);

/// The angle-weighted pseudo-normals (Baerentzen and Aanaes, 2005) of a closed surface: the
/// angle-weighted sum of its triangles' unit normals at each node and, for each side, the
/// triangle across it (the one running it the other way). A triangle's own unit normal is
/// computed when asked, from its corners.
struct PseudoNormals {
    std::vector<Real> node;            // 3 per node: sum of angle times unit normal
    std::vector<std::int32_t> across;  // 3 per triangle: across side i (corner i to i + 1)
};
PseudoNormals pseudoNormalsOf(const Surface& surface);

/// The sign of p against the surface at its nearest location on triangle t (the weights of the
/// closest point q name the feature: three above zero a face, two a side, one a corner): -1
/// when p - q points against the feature's pseudo-normal, +1 otherwise.
int pseudoNormalSign(const Surface& s, const PseudoNormals& n, std::int64_t t, const Real* w,
                     const Real* q, const Real* p);

/// The fast, approximate winding number (Barill, Dickson, Schmidt, Levin and Jacobson, "Fast
/// winding numbers for soups and clouds", 2018) over the leaves of the locator's
/// nearest-triangle tree (eight triangles each, along its Hilbert curve): a complete tree of
/// eight children per node above them, level 0 the leaves and item i of level L + 1 the items
/// 8i .. 8i + 7 of level L. For every item, the expansion of its triangles' solid angles about
/// their centre of area (the area-weighted normal sum, then the trace-free first and second
/// moments of the normals about the centre) and the radius of the ball about the centre that
/// holds them. A point at distance d from an item's centre, with d > accuracy * radius, takes
/// the item's expansion; otherwise its children, down to the leaves, whose triangles give their
/// exact solid angles in double precision. Triangles the surface uses but the tree leaves out
/// are summed exactly every time.
///
/// The expansions are kept in single precision in the tree's frame (centred on its box, scaled
/// by a power of two: the winding number does not change with the frame), the eight items of a
/// block lane by lane for the SIMD kernel: 608 bytes per eight items, about 11 bytes per
/// triangle.
///
/// Invariant: block levelStart_[L] + b holds items 8b .. 8b + 7 of level L (the lanes past
/// levelItems_[L] empty: radius NaN, all else 0); every radius is rounded up, so that the ball
/// holds every corner beneath. The tree is borrowed from the locator, which outlives the
/// object.
class FastWinding {
public:
    /// The expansions of eight items, lane by lane.
    struct alignas(32) Block {
        float centre[3][8];  // in the frame
        float radius[8];     // in the frame, rounded up; NaN for an empty lane
        float dipole[3][8];  // the area-weighted normals summed
        float first[5][8];   // the normals' first moments, trace-free: xx xy xz yy yz
        float second[7][8];  // their second moments, trace-free: xxx xxy xxz xyy xyz yyy yyz
    };

    FastWinding(const Bvh& tree, const Surface& surface);

    /// The approximate winding number at p (accuracy >= 1, +infinity for the exact sum of every
    /// triangle's solid angle); NaN for a point that is not finite. `stack` is scratch space,
    /// reused across calls.
    Real at(const Surface& s, const Real* p, Real accuracy, std::vector<std::int64_t>& stack) const;
    std::int64_t bytes() const;

private:
    struct Moments;
    Moments leafMoments(std::int64_t leaf) const;
    template <class Visit>
    void forLeafCorners(std::int64_t leaf, Visit visit) const;
    void store(const Moments& m, int level, std::int64_t item);
    Real radiusOf(const Moments& m, int level, std::int64_t item, const Real* c) const;
    void leafCorners(std::int64_t leaf, const Real* p, Real (*v)[3][kBvhWidth]) const;
    void prefetch(int level, std::int64_t item) const;

    const Bvh* tree_;  // borrowed: the locator's
    Real origin_[3] = {0, 0, 0};
    Real scale_ = 1;
    std::vector<std::int64_t> levelItems_, levelStart_;  // per level: items, first block
    std::vector<Block> blocks_;
    std::vector<std::int32_t> extra_;  // usable triangles that the tree leaves out
};

/// Everything a tri_side holds, each part made once by its constructor and read only after;
/// the fast winding number's expansions alone are made on first use (fastWinding()).
struct SideState {
    const tri_locator* locator = nullptr;  // borrowed: asked for nearest locations
    Surface surface;
    BvhRays rays;
    Boundary boundary;
    bool closed = false;    // no boundary and every pair of nodes one side each way
    PseudoNormals normals;  // empty unless closed

    /// The expansions of the fast winding number, built by the first caller (the others wait
    /// for it) and kept.
    const FastWinding& fastWinding() const;
    /// The same when already built, else null.
    const FastWinding* fastWindingIfBuilt() const {
        return fastReady_.load(std::memory_order_acquire);
    }

private:
    mutable std::once_flag fastOnce_;
    mutable std::unique_ptr<const FastWinding> fast_;  // owned: made once by fastWinding()
    mutable std::atomic<const FastWinding*> fastReady_{nullptr};  // fast_ once it is complete
};

}  // namespace locator
}  // namespace Ostrel

#endif
