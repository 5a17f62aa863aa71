// Fast point location over a snapshot of a mesh or of arrays: which triangle contains a point,
// for one point or many at once, and which triangle lies nearest to a point off the surface.
#ifndef OSTREL_TRIMESH_LOCATOR_H
#define OSTREL_TRIMESH_LOCATOR_H

#include <cstdint>
#include <limits>
#include <memory>

#include "ostrel/export.h"
#include "ostrel/global.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/trimesh_location.h"
#include "ostrel/trimesh_progress.h"
#include "ostrel/vector.h"

namespace Ostrel {

class tri_locator;
namespace locator {
struct State;
const State& stateOf(const tri_locator& locator);
}  // namespace locator

/// How a batch call runs: the threads it uses and whom it tells how far it got.
struct tri_batch_options {
    /// Threads to run on: the calling one and threads - 1 that the call starts and ends before
    /// it returns; 0 takes one per hardware thread, 1 (the default) or a negative count starts
    /// none. The answers are the same bit for bit for any count.
    int threads = 1;
    /// When set, hears the points done so far on the calling thread (trimesh_progress.h).
    tri_progress progress;
};

/// The arrays a batch call writes its answers into, each optional (null: not written). For n
/// points, `triangle` holds n entries and `point` and `weight` 3n (point i at [3i, 3i + 3)).
/// A point without an answer gets triangle -1, point (0, 0, 0), weights 0 and distance
/// +infinity, as a tri_location that is none.
struct tri_batch_answers {
    std::int64_t* triangle = nullptr;  ///< index of the triangle in the locator's triangles
    Real* point = nullptr;             ///< closest point of that closed triangle, x y z
    Real* weight = nullptr;            ///< its barycentric weights for corners 0, 1, 2
    Real* distance = nullptr;          ///< tri_face::distanceEdge of the point to the triangle
};

/// Point location at scale over one mesh, or over triangles given as arrays.
///
/// The nearest-triangle searches run on a tree: eight children per node, each child's box in
/// the frame of its mean normal where that is smaller, leaves of eight triangles in single
/// precision whose certified lower bounds (SIMD where the processor has AVX2, the same answers
/// without) leave only the triangles that can still win to the exact double-precision distance.
/// Locate (locate, locateIndex, locateOnSurface and their batches) walks on a snapshot, in
/// compact arrays: the corner positions (quantized to 32 bits per coordinate over the bounding
/// box), the three corners and the triangle across each edge of every triangle, and a sparse
/// hashed grid of the triangle centroids (a few levels, coarser ones for the few triangles too
/// large for the finest), each cell with the box of its triangles. A query jumps through the
/// grid to a triangle near the point and walks across edges on the snapshot; when the walk meets
/// a boundary, a cycle (Brent's method) or a point off the surface, the nearest tree tells
/// whether any triangle contains the point (for most points off the surface it answers none near
/// its root), and when one does, an exact search of the grid cells whose box holds the point
/// decides.
///
/// What is built when: the constructor builds the nearest tree and the grid's frame (the
/// bounding box and cell size, along which the batches order their points). The snapshot and
/// the grid are built by the first locate call, once: calls made at once on other threads wait
/// for it, and an exception of that build (std::bad_alloc) reaches the caller with nothing of
/// it kept, the next locate call building again. The nearest searches, the transfers and the
/// side queries (trimesh_side.h) never build them. Either way the answers are the same, bit for
/// bit. A mesh's snapshot is taken from the mesh as it is at that first call.
///
/// Answers mean what the mesh's own searches mean: `locate` returns a triangle whose
/// tri_face::isInside accepts the point (distance to the closed triangle at most
/// TOL_CHECKISINSIDE times its longest edge), or null exactly when no triangle of the mesh
/// does; `locateNearest` returns the triangle of least tri_face::distanceEdge. Where the
/// snapshot's arithmetic cannot settle a decision beyond its error bound (a point within a
/// hair of the tolerance, a sliver triangle), the triangle's own isInside or distanceEdge
/// decides, so the answers never differ from the mesh's.
///
/// Built from arrays, the locator holds its own copy of the positions and corners and measures
/// with the very function behind isInside and distanceEdge, so that over the same coordinates
/// (and sides paired as one edge record per node pair pairs them) a mesh-built and an
/// array-built locator give the same answers bit for bit. It answers by index: the calls that
/// answer by face pointer (locate, locateNearest, locateAll into faces) answer null, a
/// location's `tri` is null and its `index` and `node` name the arrays' triangle and nodes.
///
/// Validity: a mesh's locator answers for the mesh as it was when the locator was built (and,
/// for the snapshot, at the first locate call). It never changes the mesh and does not follow
/// later changes. After the mesh's arrays are replaced or released (reinitialize, an import,
/// setTriPtr/setEdgePtr/setNodePtr, freeMemory: tri_mesh::getGeneration changes) every query
/// throws std::logic_error instead of reading them. After moving nodes or changing triangles
/// or edges in place, isCurrent() tells; build the locator again, since its answers would mix
/// the positions it read with the new ones.
/// Results point into the mesh's triangle array and stay valid until that array is released; the
/// mesh must outlive every use of the locator (queries read its triangles when they confirm a
/// decision). An array-built locator depends on nothing of the caller's once built.
///
/// Threads: queries are const and keep all their state in locals (the snapshot and grid, made
/// once under a lock, are their only shared change), so several threads may query one locator
/// at once while nobody changes the mesh. The batch calls start threads only when asked to
/// (tri_batch_options::threads).
///
/// Memory: about 60 bytes per triangle for the nearest tree with 28 for its copy of the exact
/// geometry: 85 to 90 bytes per triangle on meshes with about twice as many triangles as nodes;
/// from the first locate on, 12 bytes per node plus 28 bytes per triangle plus the grid (a few
/// bytes per triangle) more, 125 to 130 in all; the arrays' copy adds 24 bytes per node and 12
/// per triangle. Build time is linear in the number of triangles (radix sorts, hashing), on the
/// threads the constructor is given: the nearest tree's in the constructor, the snapshot's in
/// the first locate call.
///
/// Triangles the snapshot cannot hold (a corner missing or outside the mesh's node array, a
/// coordinate that is not finite or beyond 1e100 in magnitude), and slivers (twice the area
/// below 1e-3 times the longest edge squared, whose own distance may stray from the true one),
/// are kept by index and asked directly (isInside, distanceEdge) by every query that does not
/// find a triangle otherwise; many of them make such queries slower, never wrong.
///
/// Invariant: the state behind `state_` is never null and never changes after construction,
/// but for the snapshot and grid, made once on first use.
class OSTREL_API tri_locator {
public:
    /// Builds the nearest tree over the corners of the triangles of `mesh` (tri_face::getNode);
    /// the first locate call takes the snapshot: those corners and, to guide the walks, the
    /// triangle across each edge (the other triangle holding the same edge record, or the
    /// edge's findOtherTriangle for an edge outside the mesh's array). The answers do not
    /// depend on the edges, only the speed does. Reads the mesh, changes nothing. An empty mesh
    /// gives a locator that answers null to everything. Exhausted memory throws std::bad_alloc,
    /// with everything made so far released. The build runs on options.threads threads (the
    /// grid's frame beside the nearest tree, the tree on the rest) and makes the same locator
    /// for any count; it does not call options.progress.
    explicit tri_locator(const tri_mesh& mesh, const tri_batch_options& options = {});
    /// Takes a copy of `nNode` positions (xyz: x y z of node k at [3k, 3k + 3)) and `nTri`
    /// triangles (corners: the node indices of triangle t's corners 0, 1, 2 at [3t, 3t + 3), in
    /// its orientation), and builds the nearest tree over them; in the snapshot the first
    /// locate call takes, the triangle across each side is the first other triangle with the
    /// same two corners. The caller's arrays are not kept. Throws
    /// std::invalid_argument, with a message saying what, for a count below 0 or above
    /// MAX_COUNT (trimesh_error.h), a null array for a count above 0, or a corner index outside
    /// 0 .. nNode - 1; std::bad_alloc when memory is exhausted. Positions that are not finite
    /// are taken: their triangles contain no point and have no finite distance. Threads as for
    /// the mesh.
    tri_locator(std::int64_t nNode, const Real* xyz, std::int64_t nTri, const std::int32_t* corners,
                const tri_batch_options& options = {});
    /// The same with 64-bit corner indices.
    tri_locator(std::int64_t nNode, const Real* xyz, std::int64_t nTri, const std::int64_t* corners,
                const tri_batch_options& options = {});
    /// Releases the tree and the snapshot; the mesh is untouched.
    ~tri_locator();
    // The locator owns its snapshot and is not copied.
    tri_locator(const tri_locator&) = delete;
    tri_locator& operator=(const tri_locator&) = delete;

    /// Triangles the locator answers for (the mesh's, or the arrays').
    std::int64_t nTri() const;

    /// A triangle of the mesh that contains `p` (tri_face::isInside), or null when none does,
    /// or when a coordinate of `p` is NaN or infinite. Which triangle, when several contain
    /// `p` (a point on a shared edge), is not fixed.
    const tri_face* locate(vector p) const;
    /// The index of the triangle locate finds, for any locator; -1 for none.
    std::int64_t locateIndex(vector p) const;
    /// locate for `n` points: triangle[i] answers point i (x y z at points[3i .. 3i + 2]) with
    /// the index of a triangle that contains it, or -1. The points are visited along a Morton
    /// (Z-order) curve, in ranges of a few thousand, and each walk starts from the answer of the
    /// point visited before in its range, so coherent and random sets both run fast. `points`
    /// holds 3n values and `triangle` n (not checked); nothing happens for n <= 0.
    ///
    /// Batch calls (this one, nearestAll, locateOnSurfaceAll, and the transfers built on them)
    /// run on options.threads threads. The ranges do not depend on the number of threads, so
    /// neither do the answers: bit for bit those of one thread. options.progress, when set,
    /// hears the points done, on the calling thread. Exhausted memory throws std::bad_alloc,
    /// before any entry is written here; nearestAll and locateOnSurfaceAll may throw it with
    /// some entries written.
    void locateAll(std::int64_t n, const Real* points, std::int64_t* triangle,
                   const tri_batch_options& options = {}) const;
    /// locateAll into face pointers: result[i] answers points[i] (null for none). `points` and
    /// `result` are the caller's arrays of at least `n` entries.
    void locateAll(int n, const vector* points, const tri_face** result, int threads = 1,
                   const tri_progress& progress = nullptr) const;
    /// The triangle nearest to `p` by tri_face::distanceEdge, exactly; of triangles at the same
    /// distance the one with the lower index in the mesh's array (for a point more than 1e50
    /// from the mesh, where the distances of whole regions round to one value, one of them).
    /// When `distance` is not null
    /// it receives that distance (or +infinity with a null result). Null for an empty mesh, a
    /// point with a NaN or infinite coordinate, or when no triangle has a finite distance.
    const tri_face* locateNearest(vector p, Real* distance = nullptr) const;

    /// The nearest location of `p`: the triangle of least tri_face::distanceEdge, exactly (ties
    /// to the lower index, as locateNearest), with the closest point, weights and distance
    /// (tri_location). None when that distance exceeds `maxDistance`, for an empty mesh, a point
    /// with a NaN or infinite coordinate, or when no triangle has a finite distance.
    tri_location nearest(vector p, Real maxDistance = std::numeric_limits<Real>::infinity()) const;
    /// nearest for `n` points (x y z of point i at points[3i .. 3i + 2]), the answers written to
    /// the arrays of `answers` that are not null, exactly as nearest would give them. The points
    /// are visited along the Morton curve, each search bounded first by the previous answer.
    /// The arrays hold what tri_batch_answers says (not checked); nothing happens for n <= 0.
    /// Threads and progress as for locateAll.
    void nearestAll(std::int64_t n, const Real* points, const tri_batch_answers& answers,
                    Real maxDistance = std::numeric_limits<Real>::infinity(),
                    const tri_batch_options& options = {}) const;
    /// nearestAll into locations: result[i] answers points[i]; both hold at least `n` entries.
    void nearestAll(int n, const vector* points, tri_location* result,
                    Real maxDistance = std::numeric_limits<Real>::infinity(), int threads = 1,
                    const tri_progress& progress = nullptr) const;
    /// The location of `p` on a triangle that contains it: one whose distance from `p` is at
    /// most `tolerance` times its longest edge. With the default tolerance the triangle is the
    /// one locate answers (tri_face::isInside); a wider tolerance also takes points off the
    /// surface, answering the nearest triangle when it is within its tolerance. None otherwise.
    tri_location locateOnSurface(vector p, Real tolerance = TOL_CHECKISINSIDE) const;
    /// locateOnSurface for `n` points, in the order of locateAll, the answers written as
    /// nearestAll writes them; same contract for the arrays, the threads and the progress (with
    /// a wider tolerance, the points the surface holds count as the first half of the work, the
    /// nearest locations of the others as the second).
    void locateOnSurfaceAll(std::int64_t n, const Real* points, const tri_batch_answers& answers,
                            Real tolerance = TOL_CHECKISINSIDE,
                            const tri_batch_options& options = {}) const;
    /// locateOnSurfaceAll into locations: result[i] answers points[i].
    void locateOnSurfaceAll(int n, const vector* points, tri_location* result,
                            Real tolerance = TOL_CHECKISINSIDE, int threads = 1,
                            const tri_progress& progress = nullptr) const;

    /// True when the locator still answers for its mesh: the mesh's arrays are the ones it was
    /// built over and every triangle's corners are the nodes, at the positions, they were (one
    /// pass over the corners). Run it after moving nodes or editing records, which no query
    /// detects; false means build the locator again. Always true for an array-built locator.
    bool isCurrent() const;

    /// Bytes the locator holds now (its object, its state and its arrays: the snapshot and grid
    /// only once a locate call has built them), or the largest int when that does not fit in
    /// an int.
    int memCost() const;
    /// The same, in a count that does not overflow.
    std::int64_t memoryBytes() const;

private:
    friend const locator::State& locator::stateOf(const tri_locator& locator);
    std::unique_ptr<const locator::State> state_;  // owned: made by the constructor
};

}  // namespace Ostrel

#endif
