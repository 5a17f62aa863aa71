// The locator's build: the exact geometry read, the frame of the grid and the nearest tree; on
// first use the walk's index: the snapshot (quantized corners, corners and neighbours of every
// triangle) and the sparse hashed grid of the triangle centroids over it, then the hierarchy
// over the grid's cells. Each step returns what it makes.
#include "ostrel/locator/build.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ostrel/detail/parallel.h"
#include "ostrel/detail/radix_sort.h"
#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {
namespace locator {

using detail::compactBits;
using detail::norm2;

namespace {

// Triangles per level-0 cell the grid aims at, by area.
const Real kTrianglesPerCell = 8.0;

// A triangle as the build reads it: its corners as node indices (-1: not usable) and the
// triangle across each edge (-1: none).
struct BuildTri {
    std::int32_t corner[3];
    std::int32_t across[3];
};

// What the build reads of the triangles: node positions in the source's order (1 in nodeOk for
// a node the snapshot can hold: finite, of a magnitude whose squares stay finite), the
// triangles' corners and neighbours.
struct Input {
    std::vector<Vec3> pos;
    std::vector<char> nodeOk;
    std::vector<BuildTri> tris;
};

bool snapshotHolds(const Vec3& v) {
    bool ok = true;
    for (Real x : {v.x, v.y, v.z}) ok = ok && std::isfinite(x) && std::fabs(x) <= kMaxMagnitude;
    return ok;
}

// The mesh's triangles: their corners by node-array index (a corner missing or outside the
// array is not usable); the triangle across each edge is left to pairEdges. The nodes, then the
// triangles, in ranges on `threads` threads.
Input readMesh(const tri_mesh& mesh, int threads) {
    Input in;
    const int nNode = mesh.getnNode() > 0 && mesh.getNodePtr(0) != nullptr ? mesh.getnNode() : 0;
    const tri_node* node0 = nNode > 0 ? mesh.getNodePtr(0) : nullptr;
    const int nTri = mesh.getnTri();
    const tri_face* faces = mesh.getTriPtr(0);
    in.pos.resize(static_cast<std::size_t>(nNode));
    in.nodeOk.resize(static_cast<std::size_t>(nNode));
    const std::int64_t chunk = std::int64_t(1) << 15;
    detail::forRanges(
        nNode, chunk, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) {
                in.pos[k] = {node0[k].getx(), node0[k].gety(), node0[k].getz()};
                in.nodeOk[k] = snapshotHolds(in.pos[k]);
            }
        },
        nullptr);
    in.tris.resize(static_cast<std::size_t>(nTri));
    const std::less<const tri_node*> nodeBefore;
    detail::forRanges(
        nTri, chunk, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t) {
                const tri_face& f = faces[t];
                BuildTri& tr = in.tris[t];
                for (int i = 0; i < 3; ++i) {
                    const tri_node* nd = f.getNode(i);
                    const bool usable = nd != nullptr && node0 != nullptr &&
                                        !nodeBefore(nd, node0) && nodeBefore(nd, node0 + nNode) &&
                                        in.nodeOk[nd - node0];
                    tr.corner[i] = usable ? static_cast<std::int32_t>(nd - node0) : -1;
                    tr.across[i] = -1;
                }
            }
        },
        nullptr);
    return in;
}

// The triangle across each edge slot of the mesh's triangles read into `in`, paired through the
// edge record the two share (on a mesh whose edges hold at most two triangles this is the
// edge's own binding).
void pairEdges(const tri_mesh& mesh, Input& in) {
    const int nEdge = mesh.getnEdge() > 0 && mesh.getEdgePtr(0) != nullptr ? mesh.getnEdge() : 0;
    const tri_edge* edge0 = nEdge > 0 ? mesh.getEdgePtr(0) : nullptr;
    const int nTri = static_cast<int>(in.tris.size());
    const tri_face* faces = mesh.getTriPtr(0);
    std::vector<std::int32_t> edgeFirst(static_cast<std::size_t>(nEdge), -1);
    const std::less<const tri_edge*> edgeBefore;
    const std::less<const tri_face*> faceBefore;
    for (int t = 0; t < nTri; ++t) {
        const tri_face& f = faces[t];
        BuildTri& tr = in.tris[t];
        for (int i = 0; i < 3; ++i) {
            const tri_edge* e = f.getEdge(i);
            if (e == nullptr) continue;
            if (edge0 != nullptr && !edgeBefore(e, edge0) && edgeBefore(e, edge0 + nEdge)) {
                std::int32_t& first = edgeFirst[e - edge0];
                if (first < 0) {
                    first = 3 * t + i;
                } else if (first / 3 != t) {
                    tr.across[i] = first / 3;
                    BuildTri& other = in.tris[first / 3];
                    if (other.across[first % 3] < 0) other.across[first % 3] = t;
                }
                continue;
            }
            // An edge outside the mesh's edge array: ask it.
            const tri_face* o = e->findOtherTriangle(&f);
            if (o != nullptr && o != &f && !faceBefore(o, faces) && faceBefore(o, faces + nTri))
                tr.across[i] = static_cast<std::int32_t>(o - faces);
        }
    }
}

// The arrays' triangles: their corners (a node the snapshot cannot hold makes its corner not
// usable); the triangle across each side is left to pairSides.
Input readArrays(const Source& src) {
    Input in;
    const std::vector<Real>& xyz = src.xyz();
    const std::vector<std::int32_t>& corner = src.corners();
    const std::size_t nNode = xyz.size() / 3;
    in.pos.resize(nNode);
    in.nodeOk.resize(nNode);
    for (std::size_t k = 0; k < nNode; ++k) {
        in.pos[k] = {xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]};
        in.nodeOk[k] = snapshotHolds(in.pos[k]);
    }
    in.tris.resize(static_cast<std::size_t>(src.nTri()));
    for (std::size_t t = 0; t < in.tris.size(); ++t)
        for (int i = 0; i < 3; ++i) {
            const std::int32_t a = corner[3 * t + i];
            in.tris[t].corner[i] = in.nodeOk[a] ? a : -1;
            in.tris[t].across[i] = -1;
        }
    return in;
}

// The triangle across each side of the arrays' triangles read into `in`: sides paired by their
// two corners, sorted by the corner pair (a radix sort, stable, so the first side of a pair is
// the one of the lowest triangle); the first side and the second are across each other, every
// later one across the first, as one edge record per node pair pairs them.
void pairSides(const Source& src, Input& in) {
    const std::vector<std::int32_t>& corner = src.corners();
    const std::size_t nNode = in.pos.size();
    const int nTri = src.nTri();
    std::vector<std::uint64_t> key(3 * static_cast<std::size_t>(nTri));
    std::vector<std::int32_t> side(key.size());
    for (int t = 0; t < nTri; ++t)
        for (int i = 0; i < 3; ++i) {
            const std::size_t at = 3 * static_cast<std::size_t>(t) + i;
            const std::int32_t a = corner[at],
                               b = corner[3 * static_cast<std::size_t>(t) + (i + 1) % 3];
            key[at] = static_cast<std::uint64_t>(std::min(a, b)) << 32 |
                      static_cast<std::uint32_t>(std::max(a, b));
            side[at] = static_cast<std::int32_t>(at);
        }
    int bits = 1;
    while (bits < 64 && (std::uint64_t(1) << bits) <= nNode) ++bits;
    detail::radixSort(key, side, 32 + bits);
    for (std::size_t k = 0; k < key.size();) {
        std::size_t e = k + 1;
        while (e < key.size() && key[e] == key[k]) ++e;
        const std::int32_t first = side[k];
        for (std::size_t j = k + 1; j < e; ++j) {
            const std::int32_t s = side[j];
            if (s / 3 == first / 3) continue;
            in.tris[s / 3].across[s % 3] = first / 3;
            if (in.tris[first / 3].across[first % 3] < 0)
                in.tris[first / 3].across[first % 3] = s / 3;
        }
        k = e;
    }
}

// Which triangles the snapshot holds (1), holds but leaves to the exact geometry (2, a sliver:
// its own distance may stray from the true one by more than the grid's margins, its normal
// being ill-conditioned) or keeps out (0); the nodes they use; the areas and mean edge, which
// set the cell size.
struct Census {
    std::vector<char> regular;
    std::vector<char> used;
    int nRegular = 0;
    Real sumEdge = 0;
    std::vector<Real> area;  // of each triangle in the snapshot
};

Census takeCensus(const Input& in) {
    Census c;
    c.regular.assign(in.tris.size(), 1);
    c.used.assign(in.pos.size(), 0);
    for (std::size_t t = 0; t < in.tris.size(); ++t) {
        const BuildTri& tr = in.tris[t];
        if (tr.corner[0] < 0 || tr.corner[1] < 0 || tr.corner[2] < 0) {
            c.regular[t] = 0;
            continue;
        }
        ++c.nRegular;
        const Vec3& a = in.pos[tr.corner[0]];
        const Vec3& b = in.pos[tr.corner[1]];
        const Vec3& d = in.pos[tr.corner[2]];
        const Vec3 n = cross(b - a, d - a);
        const Real nn = norm2(n);
        const Real l2 = std::max(norm2(b - a), std::max(norm2(d - b), norm2(a - d)));
        // Sides beyond about 1e77 overflow the square of the doubled area, not the area itself.
        c.area.push_back(0.5 * (std::isfinite(nn) ? std::sqrt(nn) : detail::safeNorm(n)));
        c.sumEdge += std::sqrt(l2);
        c.used[tr.corner[0]] = c.used[tr.corner[1]] = c.used[tr.corner[2]] = 1;
        if (!(nn > kSliver * kSliver * l2 * l2)) c.regular[t] = 2;
    }
    return c;
}

// The triangles asked directly, ascending.
std::vector<std::int32_t> oddTriangles(const Census& c) {
    std::vector<std::int32_t> odd;
    std::size_t n = 0;
    for (const char r : c.regular) n += r != 1;
    odd.reserve(n);
    for (std::size_t t = 0; t < c.regular.size(); ++t)
        if (c.regular[t] != 1) odd.push_back(static_cast<std::int32_t>(t));
    return odd;
}

// The bounding box of the nodes in use, the level-0 cell edge (about kTrianglesPerCell
// triangles of median area per cell) and the bits per axis of a cell coordinate.
Frame frameOf(const Input& in, Census& census) {
    Frame f;
    for (int j = 0; j < 3; ++j) {
        f.lo[j] = kInfinity;
        f.hi[j] = -kInfinity;
    }
    for (std::size_t k = 0; k < in.pos.size(); ++k) {
        if (!census.used[k]) continue;
        const Real c[3] = {in.pos[k].x, in.pos[k].y, in.pos[k].z};
        for (int j = 0; j < 3; ++j) {
            f.lo[j] = std::min(f.lo[j], c[j]);
            f.hi[j] = std::max(f.hi[j], c[j]);
        }
    }
    Real extent = 0;
    for (int j = 0; j < 3; ++j) {
        extent = std::max(extent, f.hi[j] - f.lo[j]);
        f.maxCoord = std::max(f.maxCoord, std::max(std::fabs(f.lo[j]), std::fabs(f.hi[j])));
    }
    // The median area, not the mean: on a mesh of mixed triangle sizes the many small triangles
    // get cells of a few each, the few large ones coarser levels (the mean would put whole
    // clusters of small triangles in one cell, and every search there would measure them all).
    std::vector<Real>& area = census.area;
    std::nth_element(area.begin(), area.begin() + area.size() / 2, area.end());
    Real cell0 = std::sqrt(kTrianglesPerCell * area[area.size() / 2]);
    std::vector<Real>().swap(area);
    if (!(cell0 > 0)) cell0 = 2.0 * census.sumEdge / census.nRegular;
    if (!(cell0 > 0)) cell0 = std::max(1.0, f.maxCoord);
    // Keep cell coordinates within kMaxBits bits at every level.
    cell0 = std::max(cell0, extent / Real((1 << kMaxBits) - 4));
    f.cell0 = cell0;
    f.bits = 1;
    while (f.bits < kMaxBits && Real(1 << f.bits) <= extent / cell0 + 2) ++f.bits;
    for (int l = 0; l < kMaxLevels; ++l) f.levelSize[l] = std::ldexp(cell0, 2 * l);
    return f;
}

// The cell key of each regular triangle, sorted, with the triangle of each (`order`), and the
// levels in use.
struct Assignment {
    std::vector<std::uint64_t> key;
    std::vector<std::int32_t> order;
    int nLevel = 0;
};

// Level and cell key of each regular triangle: the finest level whose cell edge is at least
// its reach (farthest corner from the centroid plus the inside tolerance), so that a point it
// contains lies in its cell or a neighbouring one; computed on `threads` threads, each key from
// its triangle alone. Then the triangles sorted by key.
Assignment assignCells(const Input& in, const Census& census, const Frame& f, int threads) {
    Real extent = 0;
    for (int j = 0; j < 3; ++j) extent = std::max(extent, f.hi[j] - f.lo[j]);
    const Real quantSlack = 8.0 * (0.5 * extent / kQuantTop + 16 * kEps * f.maxCoord);
    const auto keyOf = [&](std::size_t t) {
        const Vec3& a = in.pos[in.tris[t].corner[0]];
        const Vec3& b = in.pos[in.tris[t].corner[1]];
        const Vec3& c = in.pos[in.tris[t].corner[2]];
        const Vec3 ctr = {(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0,
                          (a.z + b.z + c.z) / 3.0};
        const Real r2 = std::max(norm2(a - ctr), std::max(norm2(b - ctr), norm2(c - ctr)));
        const Real l2 = std::max(norm2(b - a), std::max(norm2(c - b), norm2(a - c)));
        const Real reach = (std::sqrt(r2) + TOL_CHECKISINSIDE * std::sqrt(l2)) * (1.0 + 1e-6) +
                           16 * kEps * f.maxCoord;
        // With room for the decoded corners' error, so that the stored box of the cell, made
        // from them, stays within the cell's box grown by one cell edge.
        int level = 0;
        while (level < kMaxLevels - 1 && reach + quantSlack > f.levelSize[level] * (1 - 1e-6))
            ++level;
        const Real inv = 1.0 / f.levelSize[level];  // the same expression as the queries'
        // The centroid of a triangle on the box's lower face can round to just below the box;
        // a cell coordinate of -1 would spill into the level bits of the key.
        const auto cellOf = [&](Real x, int j) {
            return std::max<std::int64_t>(0, floorOf((x - f.lo[j]) * inv));
        };
        return f.cellKey(level, cellOf(ctr.x, 0), cellOf(ctr.y, 1), cellOf(ctr.z, 2));
    };
    std::vector<std::uint64_t> key(in.tris.size());
    detail::forRanges(
        static_cast<std::int64_t>(key.size()), std::int64_t(1) << 15, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t)
                if (census.regular[t]) key[t] = keyOf(static_cast<std::size_t>(t));
        },
        nullptr);
    Assignment as;
    as.key.reserve(static_cast<std::size_t>(census.nRegular));
    as.order.reserve(static_cast<std::size_t>(census.nRegular));
    int topLevel = 0;
    for (std::size_t t = 0; t < key.size(); ++t) {
        if (!census.regular[t]) continue;
        topLevel = std::max(topLevel, f.levelOf(key[t]));
        as.key.push_back(key[t]);
        as.order.push_back(static_cast<std::int32_t>(t));
    }
    as.nLevel = topLevel + 1;
    detail::radixSort(as.key, as.order, 3 * f.bits + 5);
    return as;
}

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

// The cells of the grid (runs of equal keys) in k-d order (see kdOrder), so that the hierarchy
// over every eight consecutive cells has tight boxes, and the triangles of the snapshot in
// cell order (`order`, of source triangles), each cell's seed first.
struct Cells {
    Grid grid;
    std::vector<std::int32_t> order;
};

// The seed of a cell is its first triangle: make it the one whose centroid lies nearest the
// cell's centre, so that walks from it are short.
void chooseSeeds(const Input& in, const Frame& f, Cells& cells, int threads) {
    const Grid& g = cells.grid;
    detail::forRanges(
        g.nCell(), 1 << 12, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (int c = static_cast<int>(begin); c < end; ++c) {
                const Real h = f.levelSize[f.levelOf(g.key[c])];
                const std::uint64_t m = g.key[c] & ((std::uint64_t(1) << (3 * f.bits)) - 1);
                Real centre[3];
                for (int j = 0; j < 3; ++j)
                    centre[j] = f.lo[j] + h * (Real(compactBits(m >> j)) + 0.5);
                int best = g.start[c];
                Real bestD2 = kInfinity;
                for (int s = g.start[c]; s < g.start[c + 1]; ++s) {
                    const BuildTri& tr = in.tris[cells.order[s]];
                    const Vec3& a = in.pos[tr.corner[0]];
                    const Vec3& b = in.pos[tr.corner[1]];
                    const Vec3& d = in.pos[tr.corner[2]];
                    const Vec3 off = {(a.x + b.x + d.x) / 3.0 - centre[0],
                                      (a.y + b.y + d.y) / 3.0 - centre[1],
                                      (a.z + b.z + d.z) / 3.0 - centre[2]};
                    const Real d2 = norm2(off);
                    if (d2 < bestD2) {
                        bestD2 = d2;
                        best = s;
                    }
                }
                std::swap(cells.order[g.start[c]], cells.order[best]);
            }
        },
        nullptr);
}

Cells makeCells(const Assignment& as, const Frame& f, const Input& in, int threads) {
    const std::vector<std::uint64_t>& key = as.key;
    const int nSnap = static_cast<int>(key.size());
    std::vector<std::uint64_t> runKey;
    std::vector<std::int32_t> runStart;
    for (int s = 0; s < nSnap; ++s)
        if (s == 0 || key[s] != key[s - 1]) {
            runKey.push_back(key[s]);
            runStart.push_back(s);
        }
    runStart.push_back(nSnap);
    const int nCell = static_cast<int>(runKey.size());
    std::vector<Vec3> centre(static_cast<std::size_t>(nCell));
    for (int c = 0; c < nCell; ++c) {
        Real blo[3], bhi[3];
        f.cellBoxOf(runKey[c], blo, bhi);
        centre[c] = {0.5 * (blo[0] + bhi[0]), 0.5 * (blo[1] + bhi[1]), 0.5 * (blo[2] + bhi[2])};
    }
    std::vector<int> perm(static_cast<std::size_t>(nCell));
    for (int c = 0; c < nCell; ++c) perm[c] = c;
    long chunk = 8;
    while (chunk * 8 < nCell) chunk *= 8;
    kdOrder(perm, centre, 0, nCell, chunk);
    Cells cells;
    Grid& g = cells.grid;
    g.nLevel = as.nLevel;
    g.key.resize(static_cast<std::size_t>(nCell));
    g.start.resize(static_cast<std::size_t>(nCell) + 1);
    cells.order.reserve(as.order.size());
    for (int k = 0; k < nCell; ++k) {
        const int c = perm[k];
        g.key[k] = runKey[c];
        g.start[k] = static_cast<std::int32_t>(cells.order.size());
        cells.order.insert(cells.order.end(), as.order.begin() + runStart[c],
                           as.order.begin() + runStart[c + 1]);
        ++g.levelCells[f.levelOf(runKey[c])];
    }
    g.start[nCell] = nSnap;
    chooseSeeds(in, f, cells, threads);
    return cells;
}

// Triangles in cell order, nodes numbered by first use in that order, so that a walk reads
// memory that lies close together; node positions quantized to 32 bits per axis over the
// frame's box. delta bounds the error of a decoded coordinate (measured, plus a few units in
// the last place for a compiler that fuses the decoding's multiply-add differently elsewhere).
Snapshot makeSnapshot(const Input& in, const std::vector<std::int32_t>& order, const Frame& f,
                      std::vector<std::int32_t> odd) {
    Snapshot snap;
    snap.odd = std::move(odd);
    const int nSnap = static_cast<int>(order.size());
    snap.nSnap = nSnap;
    snap.tri.resize(static_cast<std::size_t>(nSnap));
    snap.link.resize(6 * static_cast<std::size_t>(nSnap));
    std::vector<std::int32_t> snapOf(in.tris.size(), -1);
    std::vector<std::int32_t> nodeOf(in.pos.size(), -1);
    std::vector<std::int32_t> sourceNode;
    sourceNode.reserve(static_cast<std::size_t>(nSnap) / 2 + 3);
    for (int s = 0; s < nSnap; ++s) {
        if (s + 8 < nSnap) prefetch(&in.tris[order[s + 8]]);
        const int t = order[s];
        snap.tri[s] = t;
        snapOf[t] = s;
        for (int i = 0; i < 3; ++i) {
            const int k = in.tris[t].corner[i];
            if (nodeOf[k] < 0) {
                nodeOf[k] = static_cast<std::int32_t>(sourceNode.size());
                sourceNode.push_back(k);
            }
            snap.link[6 * s + i] = nodeOf[k];
        }
    }
    for (int s = 0; s < nSnap; ++s) {
        if (s + 8 < nSnap) prefetch(&in.tris[order[s + 8]]);
        const BuildTri& tr = in.tris[order[s]];
        for (int i = 0; i < 3; ++i)
            snap.link[6 * s + 3 + i] = tr.across[i] >= 0 ? snapOf[tr.across[i]] : -1;
    }
    snap.nNode = static_cast<int>(sourceNode.size());
    snap.qxyz.resize(3 * static_cast<std::size_t>(snap.nNode));
    snap.maxCoord = f.maxCoord;
    Real inverse[3];
    for (int j = 0; j < 3; ++j) {
        snap.lo[j] = f.lo[j];
        snap.scale[j] = (f.hi[j] - f.lo[j]) / kQuantTop;
        // A step so small that its inverse overflows (an extent near the least doubles) puts
        // every node on step 0; the measured error then covers the extent.
        const Real inv = snap.scale[j] > 0 ? 1.0 / snap.scale[j] : 0.0;
        inverse[j] = std::isfinite(inv) ? inv : 0.0;
    }
    Real err = 0;
    for (int k = 0; k < snap.nNode; ++k) {
        if (k + 8 < snap.nNode) prefetch(&in.pos[sourceNode[k + 8]]);
        const Vec3& v = in.pos[sourceNode[k]];
        const Real c[3] = {v.x, v.y, v.z};
        for (int j = 0; j < 3; ++j) {
            // The nearest step, give or take one: the measured error covers either.
            const Real q = std::min(std::max((c[j] - f.lo[j]) * inverse[j] + 0.5, 0.0), kQuantTop);
            snap.qxyz[3 * k + j] = static_cast<std::uint32_t>(q);
            err = std::max(
                err, std::fabs(c[j] - (f.lo[j] + snap.scale[j] * Real(snap.qxyz[3 * k + j]))));
        }
    }
    snap.delta = err * (1.0 + 1e-9) + 8 * kEps * f.maxCoord;
    return snap;
}

// The box of each cell's triangles, each grown by its inside tolerance, from the decoded
// corners grown by their error (6 per cell, lo then hi); and how far each level's boxes
// overhang their cells.
struct CellBoxes {
    std::vector<Real> exact;
    Real overhang[kMaxLevels] = {};
};

// Cells in ranges on `threads` threads, each range with its own overhangs, the largest taken.
CellBoxes cellBoxes(const Snapshot& snap, const Grid& grid, const Frame& f, int threads) {
    CellBoxes boxes;
    std::vector<Real>& exact = boxes.exact;
    exact.resize(6 * static_cast<std::size_t>(grid.nCell()));
    const int chunk = 1 << 12;
    std::vector<Real> over(static_cast<std::size_t>(grid.nCell() / chunk + 1) * kMaxLevels, 0.0);
    const auto boxesIn = [&](std::int64_t begin, std::int64_t end) {
        Real* rangeOver = &over[static_cast<std::size_t>(begin / chunk) * kMaxLevels];
        for (int c = static_cast<int>(begin); c < end; ++c) {
            const int level = f.levelOf(grid.key[c]);
            const Real h = f.levelSize[level];
            Real* blo = &exact[6 * static_cast<std::size_t>(c)];
            Real* bhi = blo + 3;
            for (int j = 0; j < 3; ++j) blo[j] = kInfinity, bhi[j] = -kInfinity;
            for (int s = grid.start[c]; s < grid.start[c + 1]; ++s) {
                Corners v;
                snap.decode(s, v);
                const Real l2 = std::max(norm2(v.v[1] - v.v[0]),
                                         std::max(norm2(v.v[2] - v.v[1]), norm2(v.v[0] - v.v[2])));
                const Real grow = snap.containReach(std::sqrt(l2)) + 1e-9 * h;
                for (int i = 0; i < 3; ++i) {
                    const Real x[3] = {v.v[i].x, v.v[i].y, v.v[i].z};
                    for (int j = 0; j < 3; ++j) {
                        blo[j] = std::min(blo[j], x[j] - grow);
                        bhi[j] = std::max(bhi[j], x[j] + grow);
                    }
                }
            }
            Real clo[3], chi[3];
            f.cellBoxOf(grid.key[c], clo, chi);
            for (int j = 0; j < 3; ++j)
                rangeOver[level] = std::max(rangeOver[level],
                                            std::max(clo[j] - blo[j], bhi[j] - chi[j]) + 1e-7 * h);
        }
    };
    detail::forRanges(grid.nCell(), chunk, threads, boxesIn, nullptr);
    for (std::size_t r = 0; r < over.size(); r += kMaxLevels)
        for (int l = 0; l < kMaxLevels; ++l)
            boxes.overhang[l] = std::max(boxes.overhang[l], over[r + l]);
    return boxes;
}

// Hash table of the cells, open addressing with linear probing, load at most three quarters.
struct CellHash {
    std::uint32_t mask = 0;
    std::vector<std::uint32_t> slot;
};

CellHash makeHash(const std::vector<std::uint64_t>& key) {
    CellHash h;
    std::uint32_t size = 2;
    while (3ull * size < 4ull * static_cast<std::uint64_t>(key.size())) size *= 2;
    h.mask = size - 1;
    h.slot.assign(size, 0);
    for (std::size_t c = 0; c < key.size(); ++c) {
        std::uint32_t at = static_cast<std::uint32_t>(mixKey(key[c])) & h.mask;
        while (h.slot[at] != 0) at = (at + 1) & h.mask;
        h.slot[at] = static_cast<std::uint32_t>(c) + 1;
    }
    return h;
}

// The tiers of boxes over the cells' exact boxes, bottom up: the box of every eight consecutive
// cells, then of every eight of those, up to a single root; 16-bit steps over the box of all
// cells, rounded outward.
void makeTiers(const std::vector<Real>& exact, int nCell, Tree& tree) {
    std::vector<Real> box;  // 6 per node of the tier being made: lo then hi
    std::vector<Real> below(exact);
    Real all[6] = {kInfinity, kInfinity, kInfinity, -kInfinity, -kInfinity, -kInfinity};
    for (int c = 0; c < nCell; ++c) {
        for (int j = 0; j < 3; ++j) {
            all[j] = std::min(all[j], below[6 * c + j]);
            all[3 + j] = std::max(all[3 + j], below[6 * c + 3 + j]);
        }
    }
    Real largest = 0;
    for (int j = 0; j < 3; ++j) {
        tree.lo[j] = all[j];
        tree.step[j] = (all[3 + j] - all[j]) / 65535.0;
        largest = std::max(largest, std::max(std::fabs(all[j]), std::fabs(all[3 + j])));
    }
    tree.margin = 16 * kEps * largest;
    // Tier sizes first, then one array for all tiers.
    int total = 0;
    tree.nTier = 0;
    for (int n = nCell; tree.nTier == 0 || n > 1;) {
        n = (n + 7) / 8;
        tree.tierStart[++tree.nTier] = total;
        total += n;
    }
    tree.box.resize(6 * static_cast<std::size_t>(total));
    int nBelow = nCell;
    for (int t = 1; t <= tree.nTier; ++t) {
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
            std::uint16_t* q = &tree.box[6 * static_cast<std::size_t>(tree.tierStart[t] + k)];
            for (int j = 0; j < 3; ++j) {
                const Real step = tree.step[j];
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

// The hierarchy over the cells, then each cell's box in 8-bit steps over the decoded box of
// its node of tier 1 (which holds it), rounded outward.
Tree makeTree(const std::vector<Real>& exact, int nCell) {
    Tree tree;
    makeTiers(exact, nCell, tree);
    tree.cellBox.resize(6 * static_cast<std::size_t>(nCell));
    for (int c = 0; c < nCell; ++c) {
        Real plo[3], phi[3];
        tree.boxOf(1, c >> 3, plo, phi);
        const Real* b = &exact[6 * static_cast<std::size_t>(c)];
        for (int j = 0; j < 3; ++j) {
            const Real ext = phi[j] - plo[j];
            const Real qlo = ext > 0 ? std::floor((b[j] - plo[j]) / ext * 255) : 0.0;
            const Real qhi = ext > 0 ? std::ceil((b[3 + j] - plo[j]) / ext * 255) : 255.0;
            tree.cellBox[6 * c + j] =
                static_cast<std::uint8_t>(std::min(std::max(qlo, 0.0), 255.0));
            tree.cellBox[6 * c + 3 + j] =
                static_cast<std::uint8_t>(std::min(std::max(qhi, 0.0), 255.0));
        }
    }
    return tree;
}

// The nearest-triangle tree over the usable triangles of `in` (the corners the snapshot holds),
// the others listed to be measured directly.
NearestIndex makeNearestIndex(const Input& in, int threads) {
    std::vector<Real> xyz(3 * in.pos.size());
    for (std::size_t k = 0; k < in.pos.size(); ++k) {
        xyz[3 * k] = in.pos[k].x;
        xyz[3 * k + 1] = in.pos[k].y;
        xyz[3 * k + 2] = in.pos[k].z;
    }
    std::vector<std::int32_t> corners(3 * in.tris.size());
    for (std::size_t t = 0; t < in.tris.size(); ++t)
        for (int i = 0; i < 3; ++i) corners[3 * t + i] = in.tris[t].corner[i];
    NearestIndex index;
    std::vector<std::int64_t> out;
    index.tree =
        Bvh::build(static_cast<std::int64_t>(in.pos.size()), xyz.data(),
                   static_cast<std::int64_t>(in.tris.size()), corners.data(), threads, &out);
    index.leftOut.assign(out.begin(), out.end());
    return index;
}

// The frame of the grid over the triangles of `in` the snapshot will hold; a default frame
// when it holds none.
Frame frameFor(const Input& in) {
    Census census = takeCensus(in);
    return census.nRegular == 0 ? Frame() : frameOf(in, census);
}

// The snapshot, the grid over `frame` and the hierarchy over its cells, from the triangles of
// `in` with their neighbours, on `threads` threads (the same for any count).
std::unique_ptr<const WalkIndex> makeWalkIndex(const Input& in, const Frame& frame, int threads) {
    auto w = std::make_unique<WalkIndex>();
    const Census census = takeCensus(in);
    std::vector<std::int32_t> odd = oddTriangles(census);
    if (census.nRegular == 0) {
        w->snap.odd = std::move(odd);
        return w;
    }
    Cells cells = makeCells(assignCells(in, census, frame, threads), frame, in, threads);
    w->snap = makeSnapshot(in, cells.order, frame, std::move(odd));
    w->grid = std::move(cells.grid);
    const CellBoxes boxes = cellBoxes(w->snap, w->grid, frame, threads);
    std::copy(boxes.overhang, boxes.overhang + kMaxLevels, w->grid.levelOverhang);
    CellHash hash = makeHash(w->grid.key);
    w->grid.hashMask = hash.mask;
    w->grid.hash = std::move(hash.slot);
    w->tree = makeTree(boxes.exact, w->grid.nCell());
    return w;
}

// The steps after reading, the same for a mesh and for arrays: the nearest tree and the frame
// read the input alone, so that on two threads or more they are made side by side (the tree on
// the threads left), each the same as on one.
std::unique_ptr<State> buildFrom(Source source, const Input& in, int threads) {
    auto st = std::make_unique<State>();
    st->source = std::move(source);
    st->threads = threads;
    const int count = detail::threadCount(threads, 2);
    detail::forRanges(
        2, 1, count,
        [&](std::int64_t begin, std::int64_t) {
            if (begin == 0)
                st->nearest = makeNearestIndex(in, detail::threadCount(threads, 64));
            else
                st->frame = frameFor(in);
        },
        nullptr);
    return st;
}

}  // namespace

std::unique_ptr<State> buildState(const tri_mesh& mesh, int threads) {
    Source source(mesh);
    if (source.nTri() == 0) {
        auto st = std::make_unique<State>();
        st->source = std::move(source);
        return st;
    }
    return buildFrom(std::move(source), readMesh(mesh, threads), threads);
}

std::unique_ptr<State> buildState(Source source, int threads) {
    const Input in = readArrays(source);
    return buildFrom(std::move(source), in, threads);
}

// The source read again, with the neighbours this time: the nearest tree never needs them.
const WalkIndex& State::walkIndex() const {
    if (const WalkIndex* w = walkReady_.load(std::memory_order_acquire)) return *w;
    const std::lock_guard<std::mutex> hold(walkLock_);
    if (walk_ == nullptr) {
        std::unique_ptr<const WalkIndex> made;
        if (source.nTri() == 0) {
            made = std::make_unique<const WalkIndex>();
        } else if (const tri_mesh* mesh = source.mesh()) {
            Input in = readMesh(*mesh, threads);
            pairEdges(*mesh, in);
            made = makeWalkIndex(in, frame, threads);
        } else {
            Input in = readArrays(source);
            pairSides(source, in);
            made = makeWalkIndex(in, frame, threads);
        }
        walk_ = std::move(made);
        walkReady_.store(walk_.get(), std::memory_order_release);
    }
    return *walk_;
}

}  // namespace locator
}  // namespace Ostrel
