// Which side of the surface: rays cast over a locator's triangles (the first hit, any hit, the
// crossings), the generalized winding number and the inside test, and the signed distance.
#ifndef OSTREL_TRIMESH_SIDE_H
#define OSTREL_TRIMESH_SIDE_H

#include <cstdint>
#include <limits>
#include <memory>

#include "ostrel/export.h"
#include "ostrel/global.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/vector.h"

namespace Ostrel {

namespace locator {
struct SideState;
}

/// How a signed distance gets its sign.
enum class SignBy {
    /// By the angle-weighted pseudo-normal of the nearest feature (the face, side or corner on
    /// which the closest point lies): exact for a closed, consistently oriented surface, refused
    /// (std::logic_error) for any other (tri_side::closed).
    pseudoNormal,
    /// By the generalized winding number: inside where it is at least 0.5. Any surface: open,
    /// non-manifold, overlapping or inconsistently oriented.
    windingNumber,
};

/// How the calls that rest on the winding number (windingNumber, contains, the sign by
/// SignBy::windingNumber) find it.
struct tri_winding_options {
    /// False: exactly, from the crossings of one ray and the boundary (see tri_side). True: the
    /// fast approximation of Barill et al. (2018): the far-field expansions (to second order)
    /// of a tree of eight children per node over the locator's tree leaves, built on the first
    /// fast call (about 11 bytes per triangle; memoryBytes() counts them from then on), and the
    /// exact solid angles of the triangles near the point.
    bool fast = false;
    /// For fast: a node of radius r at distance d from the point is summed by its expansion
    /// when d > accuracy * r, else by its children. At least 1; +infinity sums every
    /// triangle's solid angle. At 2, |fast - exact| <= 1e-2 for a point not within a
    /// thousandth of the mesh's size from the surface (about 3e-3 at most on the meshes
    /// tested); at 4 about twenty times less, and four to five times slower.
    Real accuracy = 2;
};

/// The first hit of a ray: the triangle's index in the locator's triangles (-1 for none), the
/// ray's parameter t there (the point origin + t direction; +infinity for none) and the
/// barycentric weights of that point for corners 0, 1, 2 (0 for none).
struct OSTREL_API tri_ray_hit {
    std::int64_t triangle = -1;                      ///< index of the triangle hit, -1 for none
    Real t = std::numeric_limits<Real>::infinity();  ///< ray parameter of the hit
    Real weight[3] = {0, 0, 0};                      ///< weights of the hit for corners 0, 1, 2

    /// True when the ray hit a triangle.
    bool found() const { return triangle >= 0; }
};

/// The arrays a batch of first hits writes, each optional (null: not written). For n rays,
/// `triangle` and `t` hold n entries and `weight` 3n (ray i at [3i, 3i + 3)). A ray without a
/// hit gets triangle -1, t +infinity and weights 0, as a tri_ray_hit that is none.
struct tri_ray_answers {
    std::int64_t* triangle = nullptr;  ///< index of the triangle hit
    Real* t = nullptr;                 ///< ray parameter of the hit
    Real* weight = nullptr;            ///< its weights for corners 0, 1, 2
};

/// Rays, winding numbers and signed distances over the triangles of a locator.
///
/// Built from a tri_locator, it copies the triangles by node (so that triangles sharing a node
/// read the very same coordinates) and finds the boundary of the surface as a chain of sides
/// (sides run both ways cancel); for a closed surface also the pseudo-normals. Rays run on the
/// locator's own tree of boxes (single precision, widened by every rounding involved, so that a
/// box never hides a triangle the exact test accepts) and its exact corners; the signed
/// distances ask the locator's nearest search: the locator must outlive it. It answers for the
/// triangles as they were when it was built.
///
/// Rays: a ray is origin + t direction for t in [tmin, tmax]; the direction need not be of unit
/// length (t counts in its lengths) and both sides of every triangle are hit. Each triangle is
/// tested in double precision in the ray's own sheared frame (Woop, Benthin and Wald, 2013),
/// with the exact sign of every side's determinant and, for an exact tie, the decision of the
/// ray moved by an infinitesimal offset. Hence the rule at shared sides and corners: a ray
/// through a side or corner shared by triangles that lie round it as the ray sees them (a
/// closed or open surface, not folded there) hits exactly one of them; where the surface folds
/// over as seen by the ray (a silhouette), it hits none or two, never changing the parity of
/// the crossings. A ray that lies in a triangle's plane does not hit it. A ray with a NaN or
/// infinite coordinate, a zero direction, or tmin > tmax (or NaN) hits nothing. Triangles
/// left out of the locator's exact geometry (a corner missing or not finite) are never hit.
/// Coordinates of any finite magnitude work: where a corner or the origin lies beyond 2^500
/// (whose products would overflow) the exact test runs on coordinates scaled by a power of
/// two, every decision exact unless that triangle also has a corner within about 2^-300 of the
/// ray. A ray from some 2^100 times the surface's size away tests every triangle.
///
/// Winding number: the solid angles of the triangles summed, over 4 pi (1 inside a closed,
/// outward-oriented surface, 0 outside, -1 inside an inward-oriented one, fractions near an
/// open one). It is found exactly, without visiting every triangle: the signed crossings of one
/// ray from the point (+1 through a front, -1 through a back) plus the solid angles of the
/// boundary's sides swept to infinity (an identity of the sum, not an approximation; a ray that
/// would pass within a rounding error of a boundary side is replaced by another). For a closed
/// surface the boundary is empty and the answer an integer, exactly. On the surface itself it
/// is not defined; the answer there is one of the values on either side. Asked for fast
/// (tri_winding_options), it is instead approximated as Barill et al. ("Fast winding numbers
/// for soups and clouds", 2018) do, over the locator's tree: nodes far from the point by their
/// expansions, the triangles near it exactly; the answers are then fractions everywhere.
///
/// Threads: queries are const and keep their state in locals; several threads may query one
/// object at once. Batch calls run on options.threads threads, in fixed ranges of 4096, with the
/// same answers for any count; options.progress hears the items done on the calling thread. The
/// first fast call builds the expansions on its thread while any other that asks waits.
///
/// Invariant: the state behind `state_` is never null and never changes after construction,
/// but for the fast winding number's expansions, made once on first use.
class OSTREL_API tri_side {
public:
    /// Copies the locator's triangles and builds the tree, the boundary and, for a closed
    /// surface, the pseudo-normals. Throws std::logic_error when the locator's mesh was
    /// replaced, std::bad_alloc when memory is exhausted.
    explicit tri_side(const tri_locator& locator);
    ~tri_side();
    // The object owns its state and is not copied.
    tri_side(const tri_side&) = delete;
    tri_side& operator=(const tri_side&) = delete;

    /// Triangles answered for (the locator's).
    std::int64_t nTri() const;
    /// The locator it was built from.
    const tri_locator& locator() const;
    /// True when the surface is closed and consistently oriented: every side of a triangle is
    /// met by exactly one other side, running the other way, and no other (the pseudo-normal
    /// sign is then available).
    bool closed() const;
    /// Pairs of nodes on the boundary chain: those whose sides do not cancel (0 when closed).
    std::int64_t boundarySides() const;

    /// The nearest hit of the ray with t in [tmin, tmax] (a hit at either end counts); of hits
    /// at the same t, the triangle of lower index. None when the ray hits nothing there.
    tri_ray_hit firstHit(vector origin, vector direction, Real tmin = 0,
                         Real tmax = std::numeric_limits<Real>::infinity()) const;
    /// True when the ray hits some triangle with t in [tmin, tmax]; stops at the first found.
    bool anyHit(vector origin, vector direction, Real tmin = 0,
                Real tmax = std::numeric_limits<Real>::infinity()) const;
    /// The number of triangles the ray hits with t in [tmin, tmax].
    std::int64_t crossings(vector origin, vector direction, Real tmin = 0,
                           Real tmax = std::numeric_limits<Real>::infinity()) const;

    /// firstHit for n rays: origin i at origins[3i .. 3i + 2], direction i at directions[3i ..
    /// 3i + 2], the answers written to the arrays of `answers` that are not null (tri_ray_answers
    /// says their sizes; not checked). Nothing happens for n <= 0.
    void firstHitAll(std::int64_t n, const Real* origins, const Real* directions,
                     const tri_ray_answers& answers, Real tmin = 0,
                     Real tmax = std::numeric_limits<Real>::infinity(),
                     const tri_batch_options& options = {}) const;
    /// anyHit for n rays: hit[i] is 1 when ray i hits, else 0 (n entries).
    void anyHitAll(std::int64_t n, const Real* origins, const Real* directions, std::uint8_t* hit,
                   Real tmin = 0, Real tmax = std::numeric_limits<Real>::infinity(),
                   const tri_batch_options& options = {}) const;
    /// crossings for n rays into count (n entries).
    void crossingsAll(std::int64_t n, const Real* origins, const Real* directions,
                      std::int64_t* count, Real tmin = 0,
                      Real tmax = std::numeric_limits<Real>::infinity(),
                      const tri_batch_options& options = {}) const;

    /// The generalized winding number at p (see the class), exactly or fast as `how` says; NaN
    /// for a point with a NaN or infinite coordinate; 0 without triangles. Throws
    /// std::invalid_argument for a fast accuracy below 1 or NaN.
    Real windingNumber(vector p, const tri_winding_options& how = {}) const;
    /// windingNumber for n points (x y z of point i at points[3i .. 3i + 2]) into winding (n).
    void windingNumberAll(std::int64_t n, const Real* points, Real* winding,
                          const tri_batch_options& options = {},
                          const tri_winding_options& how = {}) const;
    /// True when the winding number at p is at least 0.5: inside a closed outward-oriented
    /// surface, or the part of space an open one mostly wraps. False for a point that is not
    /// finite.
    bool contains(vector p, const tri_winding_options& how = {}) const;
    /// contains for n points: inside[i] is 1 or 0 (n entries).
    void containsAll(std::int64_t n, const Real* points, std::uint8_t* inside,
                     const tri_batch_options& options = {},
                     const tri_winding_options& how = {}) const;

    /// The distance from p to the surface, negative inside: its magnitude is, bit for bit, the
    /// distance of the locator's nearest location of p; the sign as `sign` says (a point on
    /// the surface gets +0). +infinity when the locator has no nearest location (no triangle
    /// with a finite distance), NaN for a point that is not finite. SignBy::pseudoNormal on
    /// a surface that is not closed() throws std::logic_error. `how` serves
    /// SignBy::windingNumber.
    Real signedDistance(vector p, SignBy sign = SignBy::pseudoNormal,
                        const tri_winding_options& how = {}) const;
    /// signedDistance for n points into distance (n entries), the nearest locations found as
    /// tri_locator::nearestAll finds them. Progress counts the nearest searches, then (with the
    /// winding number) the signs, as 2n items in all.
    void signedDistanceAll(std::int64_t n, const Real* points, Real* distance,
                           SignBy sign = SignBy::pseudoNormal,
                           const tri_batch_options& options = {},
                           const tri_winding_options& how = {}) const;

    /// Bytes this object holds (its copy of the triangles, the boundary, the pseudo-normals, and
    /// the fast winding number's expansions once built), beside the locator's.
    std::int64_t memoryBytes() const;

private:
    std::unique_ptr<const locator::SideState> state_;  // owned: made by the constructor
};

}  // namespace Ostrel

#endif
