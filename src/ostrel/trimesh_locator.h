// Fast point location over a snapshot of a mesh: which triangle contains a point, for one
// point or many at once, and which triangle lies nearest to a point off the surface.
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

/// Point location at scale over one mesh.
///
/// The constructor takes a snapshot of what location needs, in compact arrays: the corner
/// positions (quantized to 32 bits per coordinate over the mesh's bounding box), the three
/// corners and the triangle across each edge of every triangle, and a sparse hashed grid of
/// the triangle centroids (a few levels, coarser ones for the few triangles too large for the
/// finest), each cell with the box of its triangles. A query jumps through the grid to a
/// triangle near the point and walks across edges on the snapshot; when the walk meets a
/// boundary, a cycle (Brent's method) or a point off the surface, an exact search of the grid
/// cells whose box holds the point decides. A shallow hierarchy of boxes over the cells (eight
/// cells, then eight nodes, per node) guides the nearest-triangle searches, nearest first,
/// pruned by the best distance found so far.
///
/// Answers mean what the mesh's own searches mean: `locate` returns a triangle whose
/// tri_face::isInside accepts the point (distance to the closed triangle at most
/// TOL_CHECKISINSIDE times its longest edge), or null exactly when no triangle of the mesh
/// does; `locateNearest` returns the triangle of least tri_face::distanceEdge. Where the
/// snapshot's arithmetic cannot settle a decision beyond its error bound (a point within a
/// hair of the tolerance, a sliver triangle), the triangle's own isInside or distanceEdge
/// decides, so the answers never differ from the mesh's.
///
/// Validity: the locator answers for the mesh as it was when the locator was built. It never
/// changes the mesh and does not follow later changes: after moving nodes, changing triangles
/// or edges, reinitialize, an import, setTriPtr/setEdgePtr/setNodePtr or freeMemory, build it
/// again; until then its answers are not defined (they would mix the snapshot's positions with
/// the mesh's new ones). Results point into the mesh's triangle array and stay valid until that
/// array is released; the mesh must outlive every use of the locator (queries read its triangles
/// when they confirm a decision).
///
/// Threads: queries are const and keep all their state in locals (no caches, no mutable
/// members), so several threads may query one locator at once while nobody changes the mesh.
/// The batch calls start threads only when asked to (their `threads` argument).
///
/// Memory: about 12 bytes per node plus 28 bytes per triangle plus the grid and the hierarchy
/// over its cells (a few bytes per triangle): 35 to 40 bytes per triangle on meshes with about
/// twice as many triangles as nodes. Build time is linear in the number of triangles (radix sorts,
/// hashing).
///
/// Triangles the snapshot cannot hold (a corner missing or outside the mesh's node array, a
/// coordinate that is not finite or beyond 1e100 in magnitude), and slivers (twice the area
/// below 1e-3 times the longest edge squared, whose own distance may stray from the true one),
/// are kept by index and asked directly (isInside, distanceEdge) by every query that does not
/// find a triangle otherwise; many of them make such queries slower, never wrong.
class OSTREL_API tri_locator {
public:
    /// Takes the snapshot of `mesh`: the corners of its triangles (tri_face::getNode) and, to
    /// guide the walks, the triangle across each edge (the other triangle holding the same
    /// edge record, or the edge's findOtherTriangle for an edge outside the mesh's array). The
    /// answers do not depend on the edges, only the speed does. Reads the mesh, changes
    /// nothing. An empty mesh gives a locator that answers null to everything. Exhausted memory
    /// throws std::bad_alloc, with everything made so far released.
    explicit tri_locator(const tri_mesh& mesh);
    /// Releases the snapshot; the mesh is untouched.
    ~tri_locator();
    // The locator owns its snapshot and is not copied.
    tri_locator(const tri_locator&) = delete;
    tri_locator& operator=(const tri_locator&) = delete;

    /// A triangle of the mesh that contains `p` (tri_face::isInside), or null when none does,
    /// or when a coordinate of `p` is NaN or infinite. Which triangle, when several contain
    /// `p` (a point on a shared edge), is not fixed.
    const tri_face* locate(vector p) const;
    /// locate for `n` points: result[i] answers points[i]. The points are visited along a
    /// Morton (Z-order) curve, in ranges of a few thousand, and each walk starts from the answer
    /// of the point visited before in its range, so coherent and random sets both run fast.
    /// `points` and `result` are the caller's arrays of at least `n` entries (not checked);
    /// nothing happens for n <= 0.
    ///
    /// Batch calls (this one, nearestAll, locateOnSurfaceAll, and the transfers built on them)
    /// run on `threads` threads: the calling one and threads - 1 that the call starts and ends
    /// before it returns (0: one per hardware thread; the default, 1, or a negative count starts
    /// none). The ranges do not depend on the number of threads, so neither do the answers: bit
    /// for bit those of one thread. `progress` (trimesh_progress.h), when set, hears the points
    /// done, on the calling thread. Exhausted memory throws std::bad_alloc, before any entry is
    /// written here; nearestAll and locateOnSurfaceAll may throw it with some entries written.
    void locateAll(int n, const vector* points, const tri_face** result, int threads = 1,
                   const tri_progress& progress = nullptr) const;
    /// The triangle nearest to `p` by tri_face::distanceEdge, exactly; of triangles at the same
    /// distance the one with the lower index in the mesh's array. When `distance` is not null
    /// it receives that distance (or +infinity with a null result). Null for an empty mesh, a
    /// point with a NaN or infinite coordinate, or when no triangle has a finite distance.
    const tri_face* locateNearest(vector p, Real* distance = nullptr) const;

    /// The nearest location of `p`: the triangle of least tri_face::distanceEdge, exactly (ties
    /// to the lower index, as locateNearest), with the closest point, weights and distance
    /// (tri_location). None when that distance exceeds `maxDistance`, for an empty mesh, a point
    /// with a NaN or infinite coordinate, or when no triangle has a finite distance.
    tri_location nearest(vector p, Real maxDistance = std::numeric_limits<Real>::infinity()) const;
    /// nearest for `n` points: result[i] answers points[i], exactly as nearest would. The points
    /// are visited along the Morton curve, each search bounded first by the previous answer.
    /// `points` and `result` hold at least `n` entries (not checked); nothing happens for n <= 0.
    /// Threads and progress as for locateAll.
    void nearestAll(int n, const vector* points, tri_location* result,
                    Real maxDistance = std::numeric_limits<Real>::infinity(), int threads = 1,
                    const tri_progress& progress = nullptr) const;
    /// The location of `p` on a triangle that contains it: one whose distance from `p` is at
    /// most `tolerance` times its longest edge. With the default tolerance the triangle is the
    /// one locate answers (tri_face::isInside); a wider tolerance also takes points off the
    /// surface, answering the nearest triangle when it is within its tolerance. None otherwise.
    tri_location locateOnSurface(vector p, Real tolerance = TOL_CHECKISINSIDE) const;
    /// locateOnSurface for `n` points, in the order of locateAll; same contract for the arrays,
    /// the threads and the progress (with a wider tolerance, the points the surface holds count
    /// as the first half of the work, the nearest locations of the others as the second).
    void locateOnSurfaceAll(int n, const vector* points, tri_location* result,
                            Real tolerance = TOL_CHECKISINSIDE, int threads = 1,
                            const tri_progress& progress = nullptr) const;

    /// Bytes the locator holds (its object and its arrays), or the largest int when that does
    /// not fit in an int.
    int memCost() const;

private:
    // One decoded snapshot triangle, and what the inside test needs of it.
    struct Corners;
    struct Prepared;
    // The steps of the constructor and their temporaries.
    struct Builder;
    // The state of one nearest-triangle search.
    struct NearestSearch;
    // Result of a search: the mesh's triangle index (-1 none) and, for a triangle of the
    // snapshot, its snapshot index (else -1).
    struct Hit {
        int mesh;
        int snap;
    };

    void decode(int s, Corners& c) const;
    // How far beyond its decoded corners' box a triangle with edges up to `longest` can
    // contain a point (see locator_internal.h).
    Real containReach(Real longest) const;
    // The box of snapshot triangle s's decoded corners, without decoding them.
    void stepBox(int s, Real* lo, Real* hi) const;
    // Inside decision for the prepared snapshot triangle t, agreeing with tri_face::isInside;
    // when the triangle does not contain p, `next` receives the snapshot triangle to walk to
    // (-1: the walk cannot go on).
    void prepareTriangle(int s, Prepared& t) const;
    bool insidePrepared(const Prepared& t, const vector& p, int& next) const;
    // Walks from snapshot triangle `start` toward p. `cache` holds the triangle prepared last
    // (its member s, -1 for none) and is reused when the walk starts on it; `last`, when not
    // null, receives the triangle where a walk without result stopped.
    Hit walk(int start, const vector& p, Prepared& cache, int* last) const;
    Hit exactLocate(const vector& p) const;
    // False when snapshot triangle s cannot contain the point q (its box, grown by the
    // tolerance, does not hold it).
    bool mayContain(int s, const Real* q) const;
    Hit locateFrom(int seed, const vector& p) const;
    int seedFor(const vector& p) const;
    // The nearest triangle within maxDistance (by the rules of nearest; the single candidate
    // left is not measured again), the search bounded first by snapshot triangle `seed` when
    // it is not -1; {-1, -1} for none. `distance` gets the face's distance of the answer when
    // the search measured it, NaN otherwise.
    Hit nearestFrom(int seed, const vector& p, Real maxDistance, Real& distance) const;
    // The location of p on the triangle of h (whose face's distance is `distance`, or NaN when
    // not known), none when h names none or the distance exceeds maxDistance.
    tri_location locationOf(const Hit& h, const vector& p, Real maxDistance, Real distance) const;
    int findCell(std::uint64_t key) const;
    std::uint64_t cellKey(int level, std::int64_t ix, std::int64_t iy, std::int64_t iz) const;
    // The box of cell `cell` in space, and the stored box of its triangles (each grown by its
    // inside tolerance), rounded outward; the stored box is in steps over the box of the cell's
    // node of tier 1, which cellFrame decodes once for the eight cells under it.
    void cellBoxOf(int cell, Real* lo, Real* hi) const;
    void cellBounds(int cell, Real* lo, Real* hi) const;
    void cellFrame(int node, Real* plo, Real* step) const;
    void cellBoundsIn(int cell, const Real* plo, const Real* step, Real* lo, Real* hi) const;
    // The box of node `node` of tier `tier` (1..nTier_) of the hierarchy over the cells,
    // rounded outward.
    void treeBoxOf(int tier, int node, Real* lo, Real* hi) const;
    // Sorts points along the Morton curve of the grid: order[k] is the k-th point to visit.
    void mortonOrder(int n, const vector* points, std::int32_t* order, int threads) const;
    // locateAll into `found`, and when `located` is not null each point's location too.
    void locateBatch(int n, const vector* points, const tri_face** found, tri_location* located,
                     int threads, const tri_progress& progress) const;
    // The walks of locateAll for the points order[begin] .. order[end - 1], the first seeded
    // by the grid, each later one by the answer before it.
    void locateRange(const vector* points, const std::int32_t* order, int begin, int end,
                     const tri_face** result) const;

    // Invariant: the arrays describe the snapshot of *mesh_ taken by the constructor; every
    // array is owned (null when empty) and released with the locator.
    const tri_mesh* mesh_;  // borrowed: the mesh the snapshot was taken of
    const tri_face* tri_;   // borrowed: the mesh's triangle array; valid while it lives
    int nTri_;              // triangles in the mesh
    int nSnap_;             // triangles in the snapshot
    int nNode_;             // nodes in the snapshot
    std::unique_ptr<std::uint32_t[]> qxyz_;      // 3 quantized coordinates per snapshot node
    std::unique_ptr<std::int32_t[]> link_;       // 6 per snapshot triangle, its 3 corners
                                                 // (snapshot node indices) and the snapshot
                                                 // triangle across edge i (-1: none)
    std::unique_ptr<std::int32_t[]> meshIndex_;  // mesh index of each snapshot triangle
    int nOdd_;  // triangles asked directly: kept out of the snapshot, or slivers
    std::unique_ptr<std::int32_t[]> odd_;        // their mesh indices, ascending
    int nCell_;                                  // non-empty grid cells, all levels
    std::unique_ptr<std::uint64_t[]> cellKey_;   // key of each cell (level, Morton code)
    std::unique_ptr<std::int32_t[]> cellStart_;  // nCell_ + 1 offsets into the snapshot triangles
    std::unique_ptr<std::uint8_t[]> cellBox_;    // 6 per cell, its triangles' box in 8-bit steps
                                                 // over its tier-1 node's box
    std::uint32_t hashMask_;                     // hash table size - 1 (a power of two minus one)
    std::unique_ptr<std::uint32_t[]> hash_;      // cell index + 1 per slot, 0 for an empty slot
    int nLevel_;                                 // grid levels
    // The hierarchy over the cells in their order (a k-d order: every eight consecutive cells
    // from a multiple of eight lie close together, and so on up): node j of tier 1 bounds cells
    // 8j..8j+7, node j of tier t > 1 bounds nodes 8j..8j+7 of tier t - 1; tier nTier_ has one
    // node.
    int nTier_;                                 // tiers of the hierarchy (0: no cells)
    int tierStart_[16];                         // first node of tier t in treeBox_ (t >= 1)
    std::unique_ptr<std::uint16_t[]> treeBox_;  // 6 per node, its box in 16-bit steps
    Real treeLo_[3];                            // lower corner of the hierarchy's box
    Real treeStep_[3];                          // its 16-bit step per axis
    Real treeMargin_;                           // covers the rounding of a decoded node box
    Real levelSize_[32];                        // cell edge of each level, cell0_ * 4^level
    int levelCells_[32];                        // cells of each level
    Real levelOverhang_[32];  // how far a level's triangle boxes reach beyond their cells
    int bits_;                // bits per axis of a cell coordinate
    Real lo_[3];              // lower corner of the bounding box of the snapshot's nodes
    Real hi_[3];              // upper corner of that box
    Real scale_[3];           // quantization step per axis
    Real cell0_;              // cell edge of level 0; level l has cell0_ * 4^l
    Real delta_;              // bound on a decoded coordinate's error
    Real maxCoord_;           // largest coordinate magnitude of the snapshot
};

}  // namespace Ostrel

#endif
