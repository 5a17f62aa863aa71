// The locator's build: the snapshot of a mesh (quantized corners, corners and neighbours of
// every triangle) and the sparse hashed grid of the triangle centroids over it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ostrel/detail/locator_internal.h"
#include "ostrel/detail/radix_sort.h"
#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

using namespace detail;

namespace {

// Triangles per level-0 cell the grid aims at, by area.
const Real kTrianglesPerCell = 8.0;

// A mesh triangle as the build reads it: its corners as node indices (-1: not usable) and the
// triangle across each edge (-1: none).
struct BuildTri {
    std::int32_t corner[3];
    std::int32_t across[3];
};

// Arranges cells idx[b, e) so that every run of `chunk` consecutive entries from b (and within
// it every run of chunk / 8, down to 8) holds cells that lie close together: the range is split
// at a multiple of `chunk` along the longest extent of its cells' centres (a k-d tree laid out
// in place, balanced to the hierarchy's fan-out of eight).
void kdOrder(std::vector<int>& idx, const std::vector<Vec3>& centre, int b, int e, long chunk) {
    while (e - b > 8) {
        if (e - b <= chunk) {
            chunk /= 8;
            continue;
        }
        Real lo[3] = {kInfinity, kInfinity, kInfinity},
             hi[3] = {-kInfinity, -kInfinity, -kInfinity};
        for (int k = b; k < e; ++k) {
            const Vec3& c = centre[idx[k]];
            const Real x[3] = {c.x, c.y, c.z};
            for (int j = 0; j < 3; ++j)
                lo[j] = std::min(lo[j], x[j]), hi[j] = std::max(hi[j], x[j]);
        }
        int axis = 0;
        for (int j = 1; j < 3; ++j)
            if (hi[j] - lo[j] > hi[axis] - lo[axis]) axis = j;
        const long groups = (e - b + chunk - 1) / chunk;
        const int mid = b + static_cast<int>(groups / 2 * chunk);
        std::nth_element(idx.begin() + b, idx.begin() + mid, idx.begin() + e, [&](int u, int v) {
            const Vec3& cu = centre[u];
            const Vec3& cv = centre[v];
            const Real a = axis == 0 ? cu.x : axis == 1 ? cu.y : cu.z;
            const Real d = axis == 0 ? cv.x : axis == 1 ? cv.y : cv.z;
            return a < d || (a == d && u < v);
        });
        kdOrder(idx, centre, b, mid, chunk);
        b = mid;
    }
}

}  // namespace

// The constructor's steps, in order, over the temporaries they share. Every array the locator
// keeps goes straight into its owning member, so that an allocation failing at any step
// releases what the steps before it made.
struct tri_locator::Builder {
    tri_locator& L;
    const tri_mesh& mesh;
    int nMeshNode = 0;
    const tri_node* node0 = nullptr;  // borrowed: the mesh's node array
    int nMeshEdge = 0;
    const tri_edge* edge0 = nullptr;  // borrowed: the mesh's edge array
    std::vector<Vec3> pos;            // node positions, in the mesh's order
    std::vector<char> nodeOk;         // 1 for a node the snapshot can hold
    std::vector<BuildTri> tris;
    std::vector<std::int32_t> edgeFirst;  // first (3 * triangle + slot) seen on each edge
    std::vector<char> regular;            // 1 in the snapshot, 2 a sliver, 0 kept out
    std::vector<char> used;               // 1 for a node of a triangle in the snapshot
    int nRegular = 0;
    Real sumEdge = 0;
    std::vector<Real> area;  // of each triangle in the snapshot, for the cell size
    Real cellSize[kMaxLevels], cellInv[kMaxLevels];
    std::vector<std::uint64_t> key;    // cell key of each snapshot triangle, then sorted
    std::vector<std::int32_t> order;   // mesh index of each snapshot triangle, in key order
    std::vector<std::int32_t> nodeOf;  // snapshot index of each mesh node (-1: none)
    std::vector<std::int32_t> meshNodeOf;
    std::vector<Real> cellExact;  // 6 per cell: its triangles' box, lo then hi

    Builder(tri_locator& locator, const tri_mesh& m) : L(locator), mesh(m) {}
    void readNodes();
    void linkAcross(int t, int i);
    void readTriangles();
    void keepOdd();
    void setGrid();
    void assignCells();
    void makeCells();
    void orderCells();
    void chooseSeeds();
    void makeSnapshot();
    void quantize();
    void makeCellBoxes();
    void makeHash();
    void makeTree();
    void quantizeCellBoxes();
};

// Node positions, read once in array order; nodes the snapshot can hold are finite and of a
// magnitude whose squares stay finite.
void tri_locator::Builder::readNodes() {
    nMeshNode = mesh.getnNode() > 0 && mesh.getNodePtr(0) != nullptr ? mesh.getnNode() : 0;
    node0 = nMeshNode > 0 ? mesh.getNodePtr(0) : nullptr;
    nMeshEdge = mesh.getnEdge() > 0 && mesh.getEdgePtr(0) != nullptr ? mesh.getnEdge() : 0;
    edge0 = nMeshEdge > 0 ? mesh.getEdgePtr(0) : nullptr;
    pos.resize(static_cast<std::size_t>(nMeshNode));
    nodeOk.resize(static_cast<std::size_t>(nMeshNode));
    for (int k = 0; k < nMeshNode; ++k) {
        const tri_node& nd = node0[k];
        pos[k] = {nd.getx(), nd.gety(), nd.getz()};
        bool ok = true;
        for (Real x : {pos[k].x, pos[k].y, pos[k].z})
            ok = ok && std::isfinite(x) && std::fabs(x) <= kMaxMagnitude;
        nodeOk[k] = ok;
    }
}

// The triangle across edge slot i of triangle t, paired through the edge record the two share
// (on a mesh whose edges hold at most two triangles this is the edge's own binding).
void tri_locator::Builder::linkAcross(int t, int i) {
    const tri_face& f = L.tri_[t];
    BuildTri& tr = tris[t];
    tr.across[i] = -1;
    const tri_edge* e = f.getEdge(i);
    if (e == nullptr) return;
    const std::less<const tri_edge*> edgeBefore;
    if (edge0 != nullptr && !edgeBefore(e, edge0) && edgeBefore(e, edge0 + nMeshEdge)) {
        std::int32_t& first = edgeFirst[e - edge0];
        if (first < 0) {
            first = 3 * t + i;
        } else if (first / 3 != t) {
            tr.across[i] = first / 3;
            if (tris[first / 3].across[first % 3] < 0) tris[first / 3].across[first % 3] = t;
        }
        return;
    }
    // An edge outside the mesh's edge array: ask it.
    const std::less<const tri_face*> faceBefore;
    const tri_face* other = e->findOtherTriangle(&f);
    if (other != nullptr && other != &f && !faceBefore(other, L.tri_) &&
        faceBefore(other, L.tri_ + L.nTri_))
        tr.across[i] = static_cast<std::int32_t>(other - L.tri_);
}

// One pass over the triangles in array order: the corners as node indices (a triangle the
// snapshot cannot hold is odd), the triangle across each edge, and the mean area and edge,
// which set the cell size.
void tri_locator::Builder::readTriangles() {
    tris.resize(static_cast<std::size_t>(L.nTri_));
    edgeFirst.assign(static_cast<std::size_t>(nMeshEdge), -1);
    regular.assign(static_cast<std::size_t>(L.nTri_), 1);
    used.assign(static_cast<std::size_t>(nMeshNode), 0);
    const std::less<const tri_node*> nodeBefore;
    for (int t = 0; t < L.nTri_; ++t) {
        const tri_face& f = L.tri_[t];
        BuildTri& tr = tris[t];
        for (int i = 0; i < 3; ++i) {
            const tri_node* nd = f.getNode(i);
            if (nd == nullptr || node0 == nullptr || nodeBefore(nd, node0) ||
                !nodeBefore(nd, node0 + nMeshNode) || !nodeOk[nd - node0]) {
                regular[t] = 0;
                tr.corner[i] = -1;
            } else {
                tr.corner[i] = static_cast<std::int32_t>(nd - node0);
            }
            linkAcross(t, i);
        }
        if (!regular[t]) continue;
        ++nRegular;
        const Vec3& a = pos[tr.corner[0]];
        const Vec3& b = pos[tr.corner[1]];
        const Vec3& c = pos[tr.corner[2]];
        const Real nn = norm2(cross(b - a, c - a));
        const Real l2 = std::max(norm2(b - a), std::max(norm2(c - b), norm2(a - c)));
        area.push_back(0.5 * std::sqrt(nn));
        sumEdge += std::sqrt(l2);
        used[tr.corner[0]] = used[tr.corner[1]] = used[tr.corner[2]] = 1;
        // A sliver's own distance may stray from the true one by more than the grid's margins
        // (its normal is ill-conditioned), so the exact searches ask it directly as well.
        if (!(nn > kSliver * kSliver * l2 * l2)) regular[t] = 2;
    }
}

// The triangles asked directly, by mesh index ascending.
void tri_locator::Builder::keepOdd() {
    L.nOdd_ = 0;
    for (int t = 0; t < L.nTri_; ++t)
        if (regular[t] != 1) ++L.nOdd_;
    if (L.nOdd_ == 0) return;
    L.odd_.reset(new std::int32_t[L.nOdd_]);
    int k = 0;
    for (int t = 0; t < L.nTri_; ++t)
        if (regular[t] != 1) L.odd_[k++] = t;
}

// The bounding box of the nodes in use, the level-0 cell edge (about kTrianglesPerCell
// triangles of median area per cell) and the bits per axis of a cell coordinate.
void tri_locator::Builder::setGrid() {
    for (int j = 0; j < 3; ++j) {
        L.lo_[j] = kInfinity;
        L.hi_[j] = -kInfinity;
    }
    for (int k = 0; k < nMeshNode; ++k) {
        if (!used[k]) continue;
        const Real c[3] = {pos[k].x, pos[k].y, pos[k].z};
        for (int j = 0; j < 3; ++j) {
            L.lo_[j] = std::min(L.lo_[j], c[j]);
            L.hi_[j] = std::max(L.hi_[j], c[j]);
        }
    }
    Real extent = 0;
    for (int j = 0; j < 3; ++j) {
        extent = std::max(extent, L.hi_[j] - L.lo_[j]);
        L.maxCoord_ = std::max(L.maxCoord_, std::max(std::fabs(L.lo_[j]), std::fabs(L.hi_[j])));
    }
    Real& cell0 = L.cell0_;
    // The median area, not the mean: on a mesh of mixed triangle sizes the many small triangles
    // get cells of a few each, the few large ones coarser levels (the mean would put whole
    // clusters of small triangles in one cell, and every search there would measure them all).
    std::nth_element(area.begin(), area.begin() + area.size() / 2, area.end());
    cell0 = std::sqrt(kTrianglesPerCell * area[area.size() / 2]);
    std::vector<Real>().swap(area);
    if (!(cell0 > 0)) cell0 = 2.0 * sumEdge / nRegular;
    if (!(cell0 > 0)) cell0 = std::max(1.0, L.maxCoord_);
    // Keep cell coordinates within kMaxBits bits at every level.
    cell0 = std::max(cell0, extent / Real((1 << kMaxBits) - 4));
    L.bits_ = 1;
    while (L.bits_ < kMaxBits && Real(1 << L.bits_) <= extent / cell0 + 2) ++L.bits_;
    for (int l = 0; l < kMaxLevels; ++l) {
        cellSize[l] = std::ldexp(cell0, 2 * l);
        cellInv[l] = 1.0 / cellSize[l];  // the same expression as the queries'
        L.levelSize_[l] = cellSize[l];
    }
}

// Level and cell key of each regular triangle: the finest level whose cell edge is at least
// its reach (farthest corner from the centroid plus the inside tolerance), so that a point it
// contains lies in its cell or a neighbouring one. Then the triangles sorted by key.
void tri_locator::Builder::assignCells() {
    Real extent = 0;
    for (int j = 0; j < 3; ++j) extent = std::max(extent, L.hi_[j] - L.lo_[j]);
    const Real quantSlack = 8.0 * (0.5 * extent / kQuantTop + 16 * kEps * L.maxCoord_);
    key.reserve(static_cast<std::size_t>(nRegular));
    order.reserve(static_cast<std::size_t>(nRegular));
    int topLevel = 0;
    for (int t = 0; t < L.nTri_; ++t) {
        if (!regular[t]) continue;
        const Vec3& a = pos[tris[t].corner[0]];
        const Vec3& b = pos[tris[t].corner[1]];
        const Vec3& c = pos[tris[t].corner[2]];
        const Vec3 ctr = {(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0,
                          (a.z + b.z + c.z) / 3.0};
        const Real r2 = std::max(norm2(a - ctr), std::max(norm2(b - ctr), norm2(c - ctr)));
        const Real l2 = std::max(norm2(b - a), std::max(norm2(c - b), norm2(a - c)));
        const Real reach = (std::sqrt(r2) + TOL_CHECKISINSIDE * std::sqrt(l2)) * (1.0 + 1e-6) +
                           16 * kEps * L.maxCoord_;
        // With room for the decoded corners' error, so that the stored box of the cell, made
        // from them, stays within the cell's box grown by one cell edge.
        int level = 0;
        while (level < kMaxLevels - 1 && reach + quantSlack > cellSize[level] * (1 - 1e-6)) ++level;
        topLevel = std::max(topLevel, level);
        const Real inv = cellInv[level];
        // The centroid of a triangle on the box's lower face can round to just below the box;
        // a cell coordinate of -1 would spill into the level bits of the key.
        const auto cellOf = [&](Real x, int j) {
            return std::max<std::int64_t>(0, floorOf((x - L.lo_[j]) * inv));
        };
        key.push_back(L.cellKey(level, cellOf(ctr.x, 0), cellOf(ctr.y, 1), cellOf(ctr.z, 2)));
        order.push_back(t);
    }
    L.nLevel_ = topLevel + 1;
    radixSort(key, order, 3 * L.bits_ + 5);
}

// Cells: runs of equal keys, and the first cell of each level.
void tri_locator::Builder::makeCells() {
    L.nSnap_ = nRegular;
    L.nCell_ = 0;
    for (int s = 0; s < L.nSnap_; ++s)
        if (s == 0 || key[s] != key[s - 1]) ++L.nCell_;
    L.cellKey_.reset(new std::uint64_t[L.nCell_]);
    L.cellStart_.reset(new std::int32_t[L.nCell_ + 1]);
    for (int s = 0, c = -1; s < L.nSnap_; ++s)
        if (s == 0 || key[s] != key[s - 1]) {
            L.cellKey_[++c] = key[s];
            L.cellStart_[c] = s;
        }
    L.cellStart_[L.nCell_] = L.nSnap_;
    for (int c = 0; c < L.nCell_; ++c) ++L.levelCells_[L.cellKey_[c] >> (3 * L.bits_)];
}

// The cells in k-d order (see kdOrder), their triangles following them, so that the hierarchy
// over every eight consecutive cells has tight boxes.
void tri_locator::Builder::orderCells() {
    const int nCell = L.nCell_;
    std::vector<Vec3> centre(static_cast<std::size_t>(nCell));
    for (int c = 0; c < nCell; ++c) {
        Real blo[3], bhi[3];
        L.cellBoxOf(c, blo, bhi);
        centre[c] = {0.5 * (blo[0] + bhi[0]), 0.5 * (blo[1] + bhi[1]), 0.5 * (blo[2] + bhi[2])};
    }
    std::vector<int> perm(static_cast<std::size_t>(nCell));
    for (int c = 0; c < nCell; ++c) perm[c] = c;
    long chunk = 8;
    while (chunk * 8 < nCell) chunk *= 8;
    kdOrder(perm, centre, 0, nCell, chunk);
    std::vector<std::uint64_t> newKey(static_cast<std::size_t>(nCell));
    std::vector<std::int32_t> newOrder;
    newOrder.reserve(order.size());
    std::unique_ptr<std::int32_t[]> newStart(new std::int32_t[nCell + 1]);
    for (int k = 0; k < nCell; ++k) {
        const int c = perm[k];
        newKey[k] = L.cellKey_[c];
        newStart[k] = static_cast<std::int32_t>(newOrder.size());
        newOrder.insert(newOrder.end(), order.begin() + L.cellStart_[c],
                        order.begin() + L.cellStart_[c + 1]);
    }
    newStart[nCell] = L.nSnap_;
    std::copy(newKey.begin(), newKey.end(), L.cellKey_.get());
    L.cellStart_.swap(newStart);
    order.swap(newOrder);
}

// The seed of a cell is its first triangle: make it the one whose centroid lies nearest the
// cell's centre, so that walks from it are short.
void tri_locator::Builder::chooseSeeds() {
    for (int c = 0; c < L.nCell_; ++c) {
        const int level = static_cast<int>(L.cellKey_[c] >> (3 * L.bits_));
        Real centre[3];
        const std::uint64_t m = L.cellKey_[c] & ((std::uint64_t(1) << (3 * L.bits_)) - 1);
        for (int j = 0; j < 3; ++j)
            centre[j] = L.lo_[j] + cellSize[level] * (Real(compactBits(m >> j)) + 0.5);
        int best = L.cellStart_[c];
        Real bestD2 = kInfinity;
        for (int s = L.cellStart_[c]; s < L.cellStart_[c + 1]; ++s) {
            const BuildTri& tr = tris[order[s]];
            const Vec3& a = pos[tr.corner[0]];
            const Vec3& b = pos[tr.corner[1]];
            const Vec3& d = pos[tr.corner[2]];
            const Vec3 off = {(a.x + b.x + d.x) / 3.0 - centre[0],
                              (a.y + b.y + d.y) / 3.0 - centre[1],
                              (a.z + b.z + d.z) / 3.0 - centre[2]};
            const Real d2 = norm2(off);
            if (d2 < bestD2) {
                bestD2 = d2;
                best = s;
            }
        }
        std::swap(order[L.cellStart_[c]], order[best]);
    }
}

// Triangles in cell order, nodes numbered by first use in that order, so that a walk reads
// memory that lies close together.
void tri_locator::Builder::makeSnapshot() {
    const int nSnap = L.nSnap_;
    L.meshIndex_.reset(new std::int32_t[nSnap]);
    L.link_.reset(new std::int32_t[6 * static_cast<std::size_t>(nSnap)]);
    std::vector<std::int32_t> snapOf(static_cast<std::size_t>(L.nTri_), -1);
    nodeOf.assign(static_cast<std::size_t>(nMeshNode), -1);
    meshNodeOf.reserve(static_cast<std::size_t>(nSnap) / 2 + 3);
    for (int s = 0; s < nSnap; ++s) {
        if (s + 8 < nSnap) prefetch(&tris[order[s + 8]]);
        const int t = order[s];
        L.meshIndex_[s] = t;
        snapOf[t] = s;
        for (int i = 0; i < 3; ++i) {
            const int k = tris[t].corner[i];
            if (nodeOf[k] < 0) {
                nodeOf[k] = static_cast<std::int32_t>(meshNodeOf.size());
                meshNodeOf.push_back(k);
            }
            L.link_[6 * s + i] = nodeOf[k];
        }
    }
    for (int s = 0; s < nSnap; ++s) {
        if (s + 8 < nSnap) prefetch(&tris[order[s + 8]]);
        const BuildTri& tr = tris[order[s]];
        for (int i = 0; i < 3; ++i)
            L.link_[6 * s + 3 + i] = tr.across[i] >= 0 ? snapOf[tr.across[i]] : -1;
    }
}

// Node positions quantized to 32 bits per axis over the bounding box; delta_ bounds the error
// of a decoded coordinate (measured, plus a few units in the last place for a compiler that
// fuses the decoding's multiply-add differently elsewhere).
void tri_locator::Builder::quantize() {
    L.nNode_ = static_cast<int>(meshNodeOf.size());
    L.qxyz_.reset(new std::uint32_t[3 * static_cast<std::size_t>(L.nNode_)]);
    Real inverse[3];
    for (int j = 0; j < 3; ++j) {
        L.scale_[j] = (L.hi_[j] - L.lo_[j]) / kQuantTop;
        inverse[j] = L.scale_[j] > 0 ? 1.0 / L.scale_[j] : 0.0;
    }
    Real err = 0;
    for (int k = 0; k < L.nNode_; ++k) {
        if (k + 8 < L.nNode_) prefetch(&pos[meshNodeOf[k + 8]]);
        const Vec3& v = pos[meshNodeOf[k]];
        const Real c[3] = {v.x, v.y, v.z};
        for (int j = 0; j < 3; ++j) {
            // The nearest step, give or take one: the measured error covers either.
            const Real q = std::min(std::max((c[j] - L.lo_[j]) * inverse[j] + 0.5, 0.0), kQuantTop);
            L.qxyz_[3 * k + j] = static_cast<std::uint32_t>(q);
            err = std::max(err,
                           std::fabs(c[j] - (L.lo_[j] + L.scale_[j] * Real(L.qxyz_[3 * k + j]))));
        }
    }
    L.delta_ = err * (1.0 + 1e-9) + 8 * kEps * L.maxCoord_;
}

// The box of each cell's triangles, each grown by its inside tolerance, from the decoded
// corners grown by their error (kept in `cellExact` for the hierarchy); then how far each
// level's boxes overhang their cells.
void tri_locator::Builder::makeCellBoxes() {
    cellExact.resize(6 * static_cast<std::size_t>(L.nCell_));
    for (int c = 0; c < L.nCell_; ++c) {
        const int level = static_cast<int>(L.cellKey_[c] >> (3 * L.bits_));
        const Real h = cellSize[level];
        Real* blo = &cellExact[6 * static_cast<std::size_t>(c)];
        Real* bhi = blo + 3;
        for (int j = 0; j < 3; ++j) blo[j] = kInfinity, bhi[j] = -kInfinity;
        for (int s = L.cellStart_[c]; s < L.cellStart_[c + 1]; ++s) {
            Corners v;
            L.decode(s, v);
            const Real l2 = std::max(norm2(v.v[1] - v.v[0]),
                                     std::max(norm2(v.v[2] - v.v[1]), norm2(v.v[0] - v.v[2])));
            const Real grow = L.containReach(std::sqrt(l2)) + 1e-9 * h;
            for (int i = 0; i < 3; ++i) {
                const Real x[3] = {v.v[i].x, v.v[i].y, v.v[i].z};
                for (int j = 0; j < 3; ++j) {
                    blo[j] = std::min(blo[j], x[j] - grow);
                    bhi[j] = std::max(bhi[j], x[j] + grow);
                }
            }
        }
        Real clo[3], chi[3];
        L.cellBoxOf(c, clo, chi);
        for (int j = 0; j < 3; ++j)
            L.levelOverhang_[level] = std::max(
                L.levelOverhang_[level], std::max(clo[j] - blo[j], bhi[j] - chi[j]) + 1e-7 * h);
    }
}

// Hash table of the cells, open addressing with linear probing, load at most three quarters.
void tri_locator::Builder::makeHash() {
    std::uint32_t size = 2;
    while (3ull * size < 4ull * static_cast<std::uint64_t>(L.nCell_)) size *= 2;
    L.hashMask_ = size - 1;
    L.hash_.reset(new std::uint32_t[size]());
    for (int c = 0; c < L.nCell_; ++c) {
        std::uint32_t at = static_cast<std::uint32_t>(mixKey(L.cellKey_[c])) & L.hashMask_;
        while (L.hash_[at] != 0) at = (at + 1) & L.hashMask_;
        L.hash_[at] = static_cast<std::uint32_t>(c) + 1;
    }
}

// The hierarchy over the cells, bottom up: the box of every eight consecutive cells (in key
// order, so mostly neighbours in space), then of every eight of those, up to a single root;
// 16-bit steps over the box of all cells, rounded outward.
void tri_locator::Builder::makeTree() {
    std::vector<Real> box;  // 6 per node of the tier being made: lo then hi
    std::vector<Real> below(cellExact);
    Real all[6] = {kInfinity, kInfinity, kInfinity, -kInfinity, -kInfinity, -kInfinity};
    for (int c = 0; c < L.nCell_; ++c) {
        for (int j = 0; j < 3; ++j) {
            all[j] = std::min(all[j], below[6 * c + j]);
            all[3 + j] = std::max(all[3 + j], below[6 * c + 3 + j]);
        }
    }
    Real largest = 0;
    for (int j = 0; j < 3; ++j) {
        L.treeLo_[j] = all[j];
        L.treeStep_[j] = (all[3 + j] - all[j]) / 65535.0;
        largest = std::max(largest, std::max(std::fabs(all[j]), std::fabs(all[3 + j])));
    }
    L.treeMargin_ = 16 * kEps * largest;
    // Tier sizes first, then one array for all tiers.
    int total = 0;
    L.nTier_ = 0;
    for (int n = L.nCell_; L.nTier_ == 0 || n > 1;) {
        n = (n + 7) / 8;
        L.tierStart_[++L.nTier_] = total;
        total += n;
    }
    L.treeBox_.reset(new std::uint16_t[6 * static_cast<std::size_t>(total)]);
    int nBelow = L.nCell_;
    for (int t = 1; t <= L.nTier_; ++t) {
        const int n = (nBelow + 7) / 8;
        box.assign(6 * static_cast<std::size_t>(n), 0);
        for (int k = 0; k < n; ++k) {
            Real* b = &box[6 * k];
            for (int j = 0; j < 3; ++j) b[j] = kInfinity, b[3 + j] = -kInfinity;
            for (int c = 8 * k; c < std::min(8 * k + 8, nBelow); ++c)
                for (int j = 0; j < 3; ++j) {
                    b[j] = std::min(b[j], below[6 * c + j]);
                    b[3 + j] = std::max(b[3 + j], below[6 * c + 3 + j]);
                }
            std::uint16_t* q = &L.treeBox_[6 * static_cast<std::size_t>(L.tierStart_[t] + k)];
            for (int j = 0; j < 3; ++j) {
                const Real step = L.treeStep_[j];
                const Real qlo = step > 0 ? std::floor((b[j] - all[j]) / step) : 0.0;
                const Real qhi = step > 0 ? std::ceil((b[3 + j] - all[j]) / step) : 0.0;
                q[j] = static_cast<std::uint16_t>(std::min(std::max(qlo - 1, 0.0), 65535.0));
                q[3 + j] = static_cast<std::uint16_t>(std::min(std::max(qhi + 1, 0.0), 65535.0));
            }
        }
        below.swap(box);
        nBelow = n;
    }
}

// Each cell's box in 8-bit steps over the decoded box of its node of tier 1 (which holds it),
// rounded outward.
void tri_locator::Builder::quantizeCellBoxes() {
    L.cellBox_.reset(new std::uint8_t[6 * static_cast<std::size_t>(L.nCell_)]);
    for (int c = 0; c < L.nCell_; ++c) {
        Real plo[3], phi[3];
        L.treeBoxOf(1, c >> 3, plo, phi);
        const Real* b = &cellExact[6 * static_cast<std::size_t>(c)];
        for (int j = 0; j < 3; ++j) {
            const Real ext = phi[j] - plo[j];
            const Real qlo = ext > 0 ? std::floor((b[j] - plo[j]) / ext * 255) : 0.0;
            const Real qhi = ext > 0 ? std::ceil((b[3 + j] - plo[j]) / ext * 255) : 255.0;
            L.cellBox_[6 * c + j] = static_cast<std::uint8_t>(std::min(std::max(qlo, 0.0), 255.0));
            L.cellBox_[6 * c + 3 + j] =
                static_cast<std::uint8_t>(std::min(std::max(qhi, 0.0), 255.0));
        }
    }
}

tri_locator::tri_locator(const tri_mesh& mesh)
    : mesh_(&mesh), tri_(nullptr), nTri_(0), nSnap_(0), nNode_(0), nOdd_(0), nCell_(0),
      hashMask_(0), nLevel_(0), nTier_(0), tierStart_(), treeLo_(), treeStep_(), treeMargin_(0),
      levelSize_(), levelCells_(), levelOverhang_(), bits_(1), lo_(), hi_(), scale_(), cell0_(1.0),
      delta_(0.0), maxCoord_(0.0) {
    if (mesh.getnTri() <= 0 || mesh.getTriPtr(0) == nullptr) return;
    nTri_ = mesh.getnTri();
    tri_ = mesh.getTriPtr(0);
    Builder b(*this, mesh);
    b.readNodes();
    b.readTriangles();
    b.keepOdd();
    if (b.nRegular == 0) return;
    b.setGrid();
    b.assignCells();
    b.makeCells();
    b.orderCells();
    b.chooseSeeds();
    b.makeSnapshot();
    b.quantize();
    b.makeCellBoxes();
    b.makeHash();
    b.makeTree();
    b.quantizeCellBoxes();
}

tri_locator::~tri_locator() = default;

int tri_locator::memCost() const {
    const long long nTreeNode = nTier_ > 0 ? tierStart_[nTier_] + 1 : 0;
    const long long bytes = static_cast<long long>(sizeof(*this)) + 12LL * nNode_ + 28LL * nSnap_ +
                            4LL * nOdd_ + static_cast<long long>(nCell_) * (8 + 4 + 6) + 4 +
                            (hash_ != nullptr ? 4LL * (static_cast<long long>(hashMask_) + 1) : 0) +
                            12LL * nTreeNode;
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

// ---- cells --------------------------------------------------------------------------------

std::uint64_t tri_locator::cellKey(int level, std::int64_t ix, std::int64_t iy,
                                   std::int64_t iz) const {
    return (static_cast<std::uint64_t>(level) << (3 * bits_)) |
           spreadBits(static_cast<std::uint64_t>(ix)) |
           (spreadBits(static_cast<std::uint64_t>(iy)) << 1) |
           (spreadBits(static_cast<std::uint64_t>(iz)) << 2);
}

int tri_locator::findCell(std::uint64_t key) const {
    if (hash_ == nullptr) return -1;
    std::uint32_t at = static_cast<std::uint32_t>(mixKey(key)) & hashMask_;
    for (;;) {
        const std::uint32_t slot = hash_[at];
        if (slot == 0) return -1;
        if (cellKey_[slot - 1] == key) return static_cast<int>(slot - 1);
        at = (at + 1) & hashMask_;
    }
}

void tri_locator::cellBoxOf(int cell, Real* blo, Real* bhi) const {
    const int level = static_cast<int>(cellKey_[cell] >> (3 * bits_));
    const std::uint64_t m = cellKey_[cell] & ((std::uint64_t(1) << (3 * bits_)) - 1);
    const Real h = levelSize_[level];
    for (int j = 0; j < 3; ++j) {
        blo[j] = lo_[j] + h * Real(compactBits(m >> j));
        bhi[j] = blo[j] + h;
    }
}

}  // namespace Ostrel
