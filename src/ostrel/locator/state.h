// Private to the locator (never installed): its state, made of the values its build steps
// return (the exact geometry it answers for, the frame of the grid, the nearest tree, and on
// first use the snapshot, the grid of cells and the hierarchy over the cells), and the
// constants and bit tricks its build and queries share.
#ifndef OSTREL_LOCATOR_STATE_H
#define OSTREL_LOCATOR_STATE_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "ostrel/detail/geometry.h"
#include "ostrel/detail/morton.h"
#include "ostrel/global.h"
#include "ostrel/locator/bvh.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_location.h"
#include "ostrel/vector.h"

namespace Ostrel {
namespace locator {

using detail::cross;
using detail::dot;
using detail::norm2;
using detail::sideDistance2;
using detail::toVec3;
using detail::Vec3;

const Real kInfinity = std::numeric_limits<Real>::infinity();
const Real kEps = std::numeric_limits<Real>::epsilon();
// Coordinates beyond this magnitude stay out of the snapshot: their squares would overflow.
const Real kMaxMagnitude = 1e100;
// Steps after which a walk hands over to the exact cell search; walks from a seed in the
// point's own cell take a handful.
const int kMaxWalk = 1024;
// A triangle whose doubled area is below this fraction of its longest edge squared is a
// sliver: its inside test and distance are left to the exact geometry.
const Real kSliver = 1e-3;
// Relative allowance for the rounding of one distance evaluation (about 4500 units in the
// last place, scaled by the triangle's conditioning): far above what the formulas can lose.
const Real kRounding = 1e-12;
// Points per range of a batch's Morton order: the unit of work a thread takes, and the stretch
// over which each point's search starts from the previous answer.
const int kBatchRange = 4096;
// Largest bits per axis of a cell coordinate: 3 * 19 Morton bits and 5 level bits fit in 64.
const int kMaxBits = 19;
const int kMaxLevels = 32;
// 2^32 - 1: the largest quantized coordinate.
const Real kQuantTop = 4294967295.0;

// floor(x) for finite x well within the range of a 64-bit integer, without a library call.
inline std::int64_t floorOf(Real x) {
    const std::int64_t t = static_cast<std::int64_t>(x);
    return Real(t) > x ? t - 1 : t;
}

// Asks the processor to fetch `p` ahead of its use, where the compiler offers it.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// The finalizer of SplitMix64: spreads cell keys that differ in few bits over the table.
inline std::uint64_t mixKey(std::uint64_t k) {
    k ^= k >> 30;
    k *= 0xbf58476d1ce4e5b9ULL;
    k ^= k >> 27;
    k *= 0x94d049bb133111ebULL;
    k ^= k >> 31;
    return k;
}

// How far q lies below lo or above hi along one axis (0 between them), without a branch: the
// searches test boxes whose outcome no predictor guesses.
inline Real gapTo(Real lo, Real hi, Real q) { return std::max(std::max(lo - q, q - hi), Real(0)); }

// Squared distance from q to the box [lo, hi].
inline Real boxDistance2(const Real* lo, const Real* hi, const Real* q) {
    Real d2 = 0;
    for (int j = 0; j < 3; ++j) {
        const Real g = gapTo(lo[j], hi[j], q[j]);
        d2 += g * g;
    }
    return d2;
}

// Result of a search: the triangle's index (-1 none) and, for a triangle of the snapshot, its
// snapshot index (else -1).
struct Hit {
    int tri;
    int snap;
};

/// The exact geometry the locator answers for: the triangles of a mesh (borrowed), or the
/// locator's own copy of a caller's arrays. Whatever the snapshot cannot settle it decides, by
/// the very function behind tri_face::isInside and distanceEdge, so a mesh and arrays of the
/// same coordinates get the same answers bit for bit.
///
/// Invariant: exactly one of `faces_` (with `mesh_`) and the arrays describes the triangles;
/// an array triangle's corners are indices below nNode_.
class Source {
public:
    Source() = default;
    /// The triangles of `mesh`, borrowed; the mesh must outlive the source.
    explicit Source(const tri_mesh& mesh);
    /// A copy of `nNode` positions (xyz, 3 each) and `nTri` triangles (corners, 3 node indices
    /// each, checked by the caller to lie below nNode).
    Source(int nNode, const Real* xyz, int nTri, std::vector<std::int32_t> corners);

    /// Triangles answered for.
    int nTri() const { return nTri_; }
    /// Nodes their corners index: the mesh's node array, or the copied nodes.
    int nNode() const;
    /// The mesh the triangles belong to, null for arrays.
    const tri_mesh* mesh() const { return mesh_; }
    /// Triangle t of the mesh, null for arrays.
    const tri_face* face(int t) const { return faces_ != nullptr ? faces_ + t : nullptr; }
    /// The copied positions (3 per node) and corners (3 per triangle); empty for a mesh.
    const std::vector<Real>& xyz() const { return xyz_; }
    const std::vector<std::int32_t>& corners() const { return corner_; }
    /// tri_face::distanceEdge of triangle t for p: +infinity without its three corners.
    Real distance(int t, const vector& p) const;
    /// tri_face::isInside of triangle t for p.
    bool contains(int t, const vector& p) const;
    /// The location of p on triangle t (locationOnTriangle), its distance taken as `distance`
    /// unless that is NaN; for arrays `tri` stays null and the corners are the triangle's.
    tri_location location(int t, const vector& p, Real distance) const;
    /// The same from the positions of the triangle's three corners, `corner` (those of its
    /// nodes, in its order): only the triangle's own record is read (for a mesh, to name its
    /// nodes).
    tri_location location(int t, const vector& p, Real distance, const vector* corner) const;
    /// True when the location lies within `tolerance` times its triangle's longest edge.
    bool withinTolerance(const tri_location& loc, Real tolerance) const;
    /// Bytes of the copied arrays.
    std::int64_t bytes() const;
    /// Throws std::logic_error when the mesh's arrays were replaced or released since the
    /// source was made (its generation changed); nothing for arrays.
    void check() const;
    /// True when the mesh's arrays are those the source was made over and every triangle's
    /// corners are the nodes and positions they were (a fingerprint of them); true for arrays.
    bool current() const;

private:
    // Corners of an array triangle.
    void cornersOf(int t, vector* v) const;

    // A hash of the mesh triangles' corner nodes and their positions.
    std::uint64_t fingerprint() const;

    const tri_mesh* mesh_ = nullptr;   // borrowed: the mesh, or null for arrays
    std::uint64_t generation_ = 0;     // the mesh's generation when the source was made
    std::uint64_t fingerprint_ = 0;    // fingerprint() when the source was made
    const tri_face* faces_ = nullptr;  // borrowed: the mesh's triangle array
    int nTri_ = 0;
    int nNode_ = 0;                     // copied nodes (arrays only)
    std::vector<Real> xyz_;             // 3 per copied node
    std::vector<std::int32_t> corner_;  // 3 per copied triangle
};

/// The bounding box of the nodes in use, the size of a coordinate in it and the cells' sizes.
struct Frame {
    Real lo[3] = {0, 0, 0};           // lower corner of the bounding box of the snapshot's nodes
    Real hi[3] = {0, 0, 0};           // upper corner of that box
    Real maxCoord = 0;                // largest coordinate magnitude of the snapshot
    Real cell0 = 1.0;                 // cell edge of level 0; level l has cell0 * 4^l
    int bits = 1;                     // bits per axis of a cell coordinate
    Real levelSize[kMaxLevels] = {};  // cell edge of each level, cell0 * 4^level

    /// The key of a cell: its level above its Morton code.
    std::uint64_t cellKey(int level, std::int64_t ix, std::int64_t iy, std::int64_t iz) const {
        return (static_cast<std::uint64_t>(level) << (3 * bits)) |
               detail::spreadBits(static_cast<std::uint64_t>(ix)) |
               (detail::spreadBits(static_cast<std::uint64_t>(iy)) << 1) |
               (detail::spreadBits(static_cast<std::uint64_t>(iz)) << 2);
    }
    int levelOf(std::uint64_t key) const { return static_cast<int>(key >> (3 * bits)); }
    /// The box of the cell of `key` in space.
    void cellBoxOf(std::uint64_t key, Real* blo, Real* bhi) const {
        const std::uint64_t m = key & ((std::uint64_t(1) << (3 * bits)) - 1);
        const Real h = levelSize[levelOf(key)];
        for (int j = 0; j < 3; ++j) {
            blo[j] = lo[j] + h * Real(detail::compactBits(m >> j));
            bhi[j] = blo[j] + h;
        }
    }
};

// The corner positions of one snapshot triangle, decoded.
struct Corners {
    Vec3 v[3];
};

/// The snapshot: the corner positions of the regular triangles quantized to 32 bits per
/// coordinate over the frame's box, the corners and the triangle across each edge of every
/// one, in the grid's cell order; and the triangles left to the exact geometry.
///
/// Invariant: link[6s .. 6s+2] are snapshot nodes below nNode, link[6s+3+i] a snapshot
/// triangle or -1; tri[s] is the triangle of the source that snapshot triangle s stands for.
struct Snapshot {
    int nSnap = 0;                    // triangles in the snapshot
    int nNode = 0;                    // nodes in the snapshot
    std::vector<std::uint32_t> qxyz;  // 3 quantized coordinates per snapshot node
    std::vector<std::int32_t> link;   // 6 per triangle: 3 corners, the triangle across edge i
    std::vector<std::int32_t> tri;    // source index of each snapshot triangle
    std::vector<std::int32_t> odd;    // triangles asked directly (kept out, slivers), ascending
    Real lo[3] = {0, 0, 0};           // the frame's lower corner, where steps start
    Real scale[3] = {0, 0, 0};        // quantization step per axis
    Real delta = 0;                   // bound on a decoded coordinate's error
    Real maxCoord = 0;                // largest coordinate magnitude

    /// Corner positions of snapshot triangle s, decoded from their 32-bit steps.
    void decode(int s, Corners& c) const {
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t* q = qxyz.data() + 3 * static_cast<std::size_t>(link[6 * s + i]);
            c.v[i] = {lo[0] + scale[0] * Real(q[0]), lo[1] + scale[1] * Real(q[1]),
                      lo[2] + scale[2] * Real(q[2])};
        }
    }
    /// How far beyond the box of a snapshot triangle's decoded corners a point it contains can
    /// lie, for a longest edge of at most `longest`: the decoding error, the inside tolerance of
    /// that edge (and of the edge's own error), and a few units in the last place.
    Real containReach(Real longest) const {
        return 1.7321 * delta + TOL_CHECKISINSIDE * (longest + 3.5 * delta) * (1.0 + 1e-6) +
               16 * kEps * maxCoord;
    }
    /// The box of snapshot triangle s's decoded corners, from their steps (the decoding is
    /// monotonic in them): cheaper than decoding the corners.
    void stepBox(int s, Real* blo, Real* bhi) const {
        const std::uint32_t* c0 = qxyz.data() + 3 * static_cast<std::size_t>(link[6 * s]);
        const std::uint32_t* c1 = qxyz.data() + 3 * static_cast<std::size_t>(link[6 * s + 1]);
        const std::uint32_t* c2 = qxyz.data() + 3 * static_cast<std::size_t>(link[6 * s + 2]);
        for (int j = 0; j < 3; ++j) {
            blo[j] = lo[j] + scale[j] * Real(std::min(c0[j], std::min(c1[j], c2[j])));
            bhi[j] = lo[j] + scale[j] * Real(std::max(c0[j], std::max(c1[j], c2[j])));
        }
    }
    std::int64_t bytes() const {
        return 12LL * nNode + 28LL * nSnap + 4LL * static_cast<std::int64_t>(odd.size());
    }
};

/// The sparse hashed grid of the snapshot triangles' centroids over the state's frame: a few
/// levels, coarser ones for the triangles too large for the finest; cell c holds snapshot
/// triangles cellStart[c] .. cellStart[c + 1] - 1, its seed first.
struct Grid {
    int nLevel = 0;                       // grid levels
    int levelCells[kMaxLevels] = {};      // cells of each level
    Real levelOverhang[kMaxLevels] = {};  // how far a level's triangle boxes reach beyond cells
    std::vector<std::uint64_t> key;       // key of each cell (level, Morton code)
    std::vector<std::int32_t> start;      // nCell + 1 offsets into the snapshot triangles
    std::uint32_t hashMask = 0;           // hash table size - 1 (a power of two minus one)
    std::vector<std::uint32_t> hash;      // cell index + 1 per slot, 0 for an empty slot

    int nCell() const { return static_cast<int>(key.size()); }
    /// The cell of `k`, or -1.
    int findCell(std::uint64_t k) const {
        if (hash.empty()) return -1;
        std::uint32_t at = static_cast<std::uint32_t>(mixKey(k)) & hashMask;
        for (;;) {
            const std::uint32_t slot = hash[at];
            if (slot == 0) return -1;
            if (key[slot - 1] == k) return static_cast<int>(slot - 1);
            at = (at + 1) & hashMask;
        }
    }
    std::int64_t bytes() const {
        return static_cast<std::int64_t>(key.size()) * (8 + 4) + 4 +
               (hash.empty() ? 0 : 4LL * (static_cast<std::int64_t>(hashMask) + 1));
    }
};

/// The hierarchy over the cells in their order (a k-d order: every eight consecutive cells from
/// a multiple of eight lie close together, and so on up): node j of tier 1 bounds cells
/// 8j..8j+7, node j of tier t > 1 bounds nodes 8j..8j+7 of tier t - 1; tier nTier has one node.
/// Each cell keeps the box of its triangles in 8-bit steps over its tier-1 node's box.
struct Tree {
    int nTier = 0;                      // tiers (0: no cells)
    int tierStart[16] = {};             // first node of tier t in box (t >= 1)
    std::vector<std::uint16_t> box;     // 6 per node, its box in 16-bit steps
    std::vector<std::uint8_t> cellBox;  // 6 per cell, in 8-bit steps over its tier-1 node
    Real lo[3] = {0, 0, 0};             // lower corner of the hierarchy's box
    Real step[3] = {0, 0, 0};           // its 16-bit step per axis
    Real margin = 0;                    // covers the rounding of a decoded node box

    /// The box of node `node` of tier `tier` (1..nTier), decoded outward.
    void boxOf(int tier, int node, Real* blo, Real* bhi) const {
        const std::uint16_t* q = &box[6 * static_cast<std::size_t>(tierStart[tier] + node)];
        for (int j = 0; j < 3; ++j) {
            blo[j] = lo[j] + step[j] * Real(q[j]) - margin;
            bhi[j] = lo[j] + step[j] * Real(q[3 + j]) + margin;
        }
    }
    /// What cellBoundsIn needs of the tier-1 node `node`: its lower corner and 1/255 of its
    /// extent.
    void cellFrame(int node, Real* plo, Real* pstep) const {
        Real phi[3];
        boxOf(1, node, plo, phi);
        for (int j = 0; j < 3; ++j) pstep[j] = (phi[j] - plo[j]) / 255;
    }
    /// The box of cell `cell`'s triangles (each grown by its inside tolerance), from its 8-bit
    /// steps over the box [plo, plo + 255 * pstep] of its tier-1 node; the margin covers the
    /// rounding of the steps.
    void cellBoundsIn(int cell, const Real* plo, const Real* pstep, Real* blo, Real* bhi) const {
        const std::uint8_t* b = &cellBox[6 * static_cast<std::size_t>(cell)];
        for (int j = 0; j < 3; ++j) {
            const Real m = 1e-7 * pstep[j] * 255 + margin;
            blo[j] = plo[j] + pstep[j] * Real(b[j]) - m;
            bhi[j] = plo[j] + pstep[j] * Real(b[3 + j]) + m;
        }
    }
    void cellBounds(int cell, Real* blo, Real* bhi) const {
        Real plo[3], pstep[3];
        cellFrame(cell >> 3, plo, pstep);
        cellBoundsIn(cell, plo, pstep, blo, bhi);
    }
    std::int64_t bytes() const {
        const std::int64_t nNode = nTier > 0 ? tierStart[nTier] + 1 : 0;
        return 12 * nNode + 6 * static_cast<std::int64_t>(cellBox.size() / 6);
    }
};

/// The nearest-triangle tree over the source's triangles, and the triangles it leaves out (a
/// corner missing, outside the node array or beyond the snapshot's magnitudes), ascending:
/// every nearest search measures those directly.
struct NearestIndex {
    Bvh tree;
    std::vector<std::int32_t> leftOut;
    std::int64_t bytes() const {
        return tree.treeBytes() + tree.geometryBytes() +
               4 * static_cast<std::int64_t>(leftOut.size());
    }
};

/// What locate walks on: the snapshot, the grid of its cells and the hierarchy over them.
struct WalkIndex {
    Snapshot snap;
    Grid grid;
    Tree tree;
    /// Bytes of the object and its arrays.
    std::int64_t bytes() const {
        return static_cast<std::int64_t>(sizeof(WalkIndex)) + snap.bytes() + grid.bytes() +
               tree.bytes();
    }
};

/// Everything a locator holds, each part the value of its build step (build.h). The source, the
/// frame and the nearest index are made by the build; the walk's index is made from the source
/// on first use (walkIndex()), by the first caller while the others wait, and kept. Queries read
/// the state only, so several threads may share one state.
///
/// Invariant: walkReady_ is null until walk_ holds the complete index, then walk_.get(); walk_
/// is set once, under walkLock_, and never changes after. Not copied or moved.
struct State {
    Source source;
    /// The grid's frame (a default Frame when the snapshot holds no triangle), known before the
    /// grid is made: the batches order their points along it.
    Frame frame;
    NearestIndex nearest;
    /// The thread count the build was given (tri_batch_options::threads): the walk's index is
    /// made on as many, the same for any count.
    int threads = 1;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    /// The walk's index, made by the first call (build.cpp) and kept. What its build throws
    /// (std::bad_alloc) reaches the caller with nothing kept, and a later call builds again.
    const WalkIndex& walkIndex() const;
    /// The walk's index when made, else null.
    const WalkIndex* walkIndexIfBuilt() const { return walkReady_.load(std::memory_order_acquire); }

private:
    mutable std::mutex walkLock_;
    mutable std::unique_ptr<const WalkIndex> walk_;             // owned: made once by walkIndex()
    mutable std::atomic<const WalkIndex*> walkReady_{nullptr};  // walk_ once it is complete
};

}  // namespace locator
}  // namespace Ostrel

#endif
