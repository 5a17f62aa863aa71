// Fast point location over a snapshot of a mesh: the snapshot's build, the walk, the exact cell
// search behind it, the nearest-triangle search and the Morton order of point batches.
#include "ostrel/trimesh_locator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

namespace {

const Real kInfinity = std::numeric_limits<Real>::infinity();
const Real kEps = std::numeric_limits<Real>::epsilon();
// Coordinates beyond this magnitude stay out of the snapshot: their squares would overflow.
const Real kMaxMagnitude = 1e100;
// Steps after which a walk hands over to the exact cell search; walks from a seed in the
// point's own cell take a handful.
const int kMaxWalk = 1024;
// Triangles per level-0 cell the grid aims at, by area.
const Real kTrianglesPerCell = 8.0;
// A triangle whose doubled area is below this fraction of its longest edge squared is a
// sliver: its inside test and distance are left to the face itself.
const Real kSliver = 1e-3;
// Relative allowance for the rounding of one distance evaluation (about 4500 units in the
// last place, scaled by the triangle's conditioning): far above what the formulas can lose.
const Real kRounding = 1e-12;
// Largest bits per axis of a cell coordinate: 3 * 19 Morton bits and 5 level bits fit in 64.
const int kMaxBits = 19;
const int kMaxLevels = 32;

struct V3 {
    Real x, y, z;
};
inline V3 operator-(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(const V3& a, Real s) { return {a.x * s, a.y * s, a.z * s}; }
inline Real dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Real norm2(const V3& a) { return dot(a, a); }
inline V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline V3 toV3(const vector& v) { return {v.getx(), v.gety(), v.getz()}; }

bool finitePoint(const vector& p) {
    return std::isfinite(p.getx()) && std::isfinite(p.gety()) && std::isfinite(p.getz());
}

// Squared distance from p to the segment [a, b]; a segment of zero length is its end point.
inline Real segmentDistance2(const V3& p, const V3& a, const V3& b) {
    const V3 ab = b - a;
    const V3 ap = p - a;
    const Real t = dot(ap, ab);
    if (!(t > 0)) return norm2(ap);
    const Real l2 = norm2(ab);
    if (t >= l2) return norm2(p - b);
    return norm2(ap - ab * (t / l2));
}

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

// Bits of x (21 at most) spread to every third bit, for Morton codes.
inline std::uint64_t spreadBits(std::uint64_t x) {
    x &= 0x1fffffULL;
    x = (x | x << 32) & 0x1f00000000ffffULL;
    x = (x | x << 16) & 0x1f0000ff0000ffULL;
    x = (x | x << 8) & 0x100f00f00f00f00fULL;
    x = (x | x << 4) & 0x10c30c30c30c30c3ULL;
    x = (x | x << 2) & 0x1249249249249249ULL;
    return x;
}

// The inverse of spreadBits.
inline std::uint64_t compactBits(std::uint64_t x) {
    x &= 0x1249249249249249ULL;
    x = (x ^ (x >> 2)) & 0x10c30c30c30c30c3ULL;
    x = (x ^ (x >> 4)) & 0x100f00f00f00f00fULL;
    x = (x ^ (x >> 8)) & 0x1f0000ff0000ffULL;
    x = (x ^ (x >> 16)) & 0x1f00000000ffffULL;
    x = (x ^ (x >> 32)) & 0x1fffffULL;
    return x;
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

// Stable least-significant-digit radix sort of (key, value) pairs on the low `bits` bits of
// the keys, 11 bits per pass; a pass whose digit is the same for every key is skipped.
void radixSort(std::vector<std::uint64_t>& key, std::vector<std::int32_t>& value, int bits) {
    const std::size_t n = key.size();
    if (n < 2) return;
    const int kDigit = 11;
    const std::size_t kBuckets = std::size_t(1) << kDigit;
    std::vector<std::uint64_t> key2(n);
    std::vector<std::int32_t> value2(n);
    std::vector<std::size_t> count(kBuckets);
    for (int shift = 0; shift < bits; shift += kDigit) {
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++count[(key[i] >> shift) & (kBuckets - 1)];
        if (count[(key[0] >> shift) & (kBuckets - 1)] == n) continue;
        std::size_t sum = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::size_t c = count[b];
            count[b] = sum;
            sum += c;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = count[(key[i] >> shift) & (kBuckets - 1)]++;
            key2[at] = key[i];
            value2[at] = value[i];
        }
        key.swap(key2);
        value.swap(value2);
    }
}

}  // namespace

struct tri_locator::Corners {
    V3 v[3];
};

// What the inside decision needs of one snapshot triangle alone: its corners, normal n, the
// inward edge normals n x e_i, the squared edge lengths, the longest edge and an upper bound
// of it without a root.
struct tri_locator::Prepared {
    int s;
    V3 a, b, c, n, m0, m1, m2;
    Real nn, l2[3], longest, l1;
    bool sliver;
};

// Corner positions of snapshot triangle s, decoded from their 32-bit steps.
inline void tri_locator::decode(int s, Corners& c) const {
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t* q = qxyz_ + 3 * static_cast<std::size_t>(link_[6 * s + i]);
        c.v[i] = {lo_[0] + scale_[0] * Real(q[0]), lo_[1] + scale_[1] * Real(q[1]),
                  lo_[2] + scale_[2] * Real(q[2])};
    }
}

// ---- building -------------------------------------------------------------------------------

tri_locator::tri_locator(const tri_mesh& mesh)
    : mesh_(&mesh), tri_(nullptr), nTri_(0), nSnap_(0), nNode_(0), qxyz_(nullptr), link_(nullptr),
      meshIndex_(nullptr), nOdd_(0), odd_(nullptr), nCell_(0), cellKey_(nullptr),
      cellStart_(nullptr), cellBox_(nullptr), hashMask_(0), hash_(nullptr), nLevel_(0),
      levelStart_(), levelOverhang_(), bits_(1), lo_(), hi_(), scale_(), cell0_(1.0), delta_(0.0),
      maxCoord_(0.0) {
    if (mesh.getnTri() <= 0 || mesh.getTriPtr(0) == nullptr) return;
    nTri_ = mesh.getnTri();
    tri_ = mesh.getTriPtr(0);
    const int nMeshNode =
        mesh.getnNode() > 0 && mesh.getNodePtr(0) != nullptr ? mesh.getnNode() : 0;
    const tri_node* node0 = nMeshNode > 0 ? mesh.getNodePtr(0) : nullptr;
    const int nMeshEdge =
        mesh.getnEdge() > 0 && mesh.getEdgePtr(0) != nullptr ? mesh.getnEdge() : 0;
    const tri_edge* edge0 = nMeshEdge > 0 ? mesh.getEdgePtr(0) : nullptr;
    const std::less<const tri_node*> nodeBefore;
    const std::less<const tri_edge*> edgeBefore;
    const std::less<const tri_face*> faceBefore;

    // Node positions, read once in array order; nodes the snapshot can hold are finite and of
    // a magnitude whose squares stay finite.
    std::vector<V3> pos(static_cast<std::size_t>(nMeshNode));
    std::vector<char> nodeOk(static_cast<std::size_t>(nMeshNode));
    for (int k = 0; k < nMeshNode; ++k) {
        const tri_node& nd = node0[k];
        pos[k] = {nd.getx(), nd.gety(), nd.getz()};
        bool ok = true;
        for (Real x : {pos[k].x, pos[k].y, pos[k].z})
            ok = ok && std::isfinite(x) && std::fabs(x) <= kMaxMagnitude;
        nodeOk[k] = ok;
    }

    // One pass over the triangles in array order: the corners as node indices (a triangle
    // the snapshot cannot hold is odd), the triangle across each edge, paired through the edge
    // record the two share (on a mesh whose edges hold at most two triangles this is the
    // edge's own binding), and the mean area, which sets the cell size.
    struct Tri {
        std::int32_t corner[3];
        std::int32_t across[3];
    };
    std::vector<Tri> tris(static_cast<std::size_t>(nTri_));
    std::vector<std::int32_t> edgeFirst(static_cast<std::size_t>(nMeshEdge), -1);
    std::vector<char> regular(static_cast<std::size_t>(nTri_), 1);
    std::vector<char> used(static_cast<std::size_t>(nMeshNode), 0);
    int nRegular = 0;
    Real sumArea = 0, sumEdge = 0;
    for (int t = 0; t < nTri_; ++t) {
        const tri_face& f = tri_[t];
        Tri& tr = tris[t];
        for (int i = 0; i < 3; ++i) {
            const tri_node* nd = f.getNode(i);
            if (nd == nullptr || node0 == nullptr || nodeBefore(nd, node0) ||
                !nodeBefore(nd, node0 + nMeshNode) || !nodeOk[nd - node0]) {
                regular[t] = 0;
                tr.corner[i] = -1;
            } else {
                tr.corner[i] = static_cast<std::int32_t>(nd - node0);
            }
            tr.across[i] = -1;
            {
                const tri_edge* e = f.getEdge(i);
                if (e == nullptr) continue;
                if (edge0 != nullptr && !edgeBefore(e, edge0) && edgeBefore(e, edge0 + nMeshEdge)) {
                    std::int32_t& first = edgeFirst[e - edge0];
                    if (first < 0) {
                        first = 3 * t + i;
                    } else if (first / 3 != t) {
                        tr.across[i] = first / 3;
                        if (tris[first / 3].across[first % 3] < 0)
                            tris[first / 3].across[first % 3] = t;
                    }
                } else {
                    // An edge outside the mesh's edge array: ask it.
                    const tri_face* other = e->findOtherTriangle(&f);
                    if (other != nullptr && other != &f && !faceBefore(other, tri_) &&
                        faceBefore(other, tri_ + nTri_))
                        tr.across[i] = static_cast<std::int32_t>(other - tri_);
                }
            }
        }
        if (!regular[t]) continue;
        ++nRegular;
        const V3& a = pos[tr.corner[0]];
        const V3& b = pos[tr.corner[1]];
        const V3& c = pos[tr.corner[2]];
        const Real nn = norm2(cross(b - a, c - a));
        const Real l2 = std::max(norm2(b - a), std::max(norm2(c - b), norm2(a - c)));
        sumArea += 0.5 * std::sqrt(nn);
        sumEdge += std::sqrt(l2);
        used[tr.corner[0]] = used[tr.corner[1]] = used[tr.corner[2]] = 1;
        // A sliver's own distance may stray from the true one by more than the grid's margins
        // (its normal is ill-conditioned), so the exact searches ask it directly as well.
        if (!(nn > kSliver * kSliver * l2 * l2)) regular[t] = 2;
    }
    nOdd_ = 0;
    for (int t = 0; t < nTri_; ++t)
        if (regular[t] != 1) ++nOdd_;
    if (nOdd_ > 0) {
        odd_ = new std::int32_t[nOdd_];
        int k = 0;
        for (int t = 0; t < nTri_; ++t)
            if (regular[t] != 1) odd_[k++] = t;
    }
    if (nRegular == 0) return;

    // Bounding box of the nodes in use.
    for (int j = 0; j < 3; ++j) {
        lo_[j] = kInfinity;
        hi_[j] = -kInfinity;
    }
    for (int k = 0; k < nMeshNode; ++k) {
        if (!used[k]) continue;
        const Real c[3] = {pos[k].x, pos[k].y, pos[k].z};
        for (int j = 0; j < 3; ++j) {
            lo_[j] = std::min(lo_[j], c[j]);
            hi_[j] = std::max(hi_[j], c[j]);
        }
    }
    Real extent = 0;
    for (int j = 0; j < 3; ++j) {
        extent = std::max(extent, hi_[j] - lo_[j]);
        maxCoord_ = std::max(maxCoord_, std::max(std::fabs(lo_[j]), std::fabs(hi_[j])));
    }
    cell0_ = std::sqrt(kTrianglesPerCell * sumArea / nRegular);
    if (!(cell0_ > 0)) cell0_ = 2.0 * sumEdge / nRegular;
    if (!(cell0_ > 0)) cell0_ = std::max(1.0, maxCoord_);
    // Keep cell coordinates within kMaxBits bits at every level.
    cell0_ = std::max(cell0_, extent / Real((1 << kMaxBits) - 4));
    bits_ = 1;
    while (bits_ < kMaxBits && Real(1 << bits_) <= extent / cell0_ + 2) ++bits_;
    Real cellSize[kMaxLevels], cellInv[kMaxLevels];
    for (int l = 0; l < kMaxLevels; ++l) {
        cellSize[l] = std::ldexp(cell0_, 2 * l);
        cellInv[l] = 1.0 / cellSize[l];  // the same expression as the queries'
    }

    // Level and cell key of each regular triangle: the finest level whose cell edge is at
    // least its reach (farthest corner from the centroid plus the inside tolerance), so that a
    // point it contains lies in its cell or a neighbouring one.
    const Real quantSlack = 8.0 * (0.5 * extent / 4294967295.0 + 16 * kEps * maxCoord_);
    std::vector<std::uint64_t> key;
    std::vector<std::int32_t> order;
    key.reserve(static_cast<std::size_t>(nRegular));
    order.reserve(static_cast<std::size_t>(nRegular));
    int topLevel = 0;
    for (int t = 0; t < nTri_; ++t) {
        if (!regular[t]) continue;
        const V3& a = pos[tris[t].corner[0]];
        const V3& b = pos[tris[t].corner[1]];
        const V3& c = pos[tris[t].corner[2]];
        const V3 ctr = {(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0, (a.z + b.z + c.z) / 3.0};
        const Real r2 = std::max(norm2(a - ctr), std::max(norm2(b - ctr), norm2(c - ctr)));
        const Real l2 = std::max(norm2(b - a), std::max(norm2(c - b), norm2(a - c)));
        const Real reach = (std::sqrt(r2) + TOL_CHECKISINSIDE * std::sqrt(l2)) * (1.0 + 1e-6) +
                           16 * kEps * maxCoord_;
        // With room for the decoded corners' error, so that the stored box of the cell, made
        // from them, stays within the cell's box grown by one cell edge.
        int level = 0;
        while (level < kMaxLevels - 1 && reach + quantSlack > cellSize[level] * (1 - 1e-6)) ++level;
        topLevel = std::max(topLevel, level);
        const Real inv = cellInv[level];
        // The centroid of a triangle on the box's lower face can round to just below the box;
        // a cell coordinate of -1 would spill into the level bits of the key.
        const auto cellOf = [&](Real x, int j) {
            return std::max<std::int64_t>(0, floorOf((x - lo_[j]) * inv));
        };
        key.push_back(cellKey(level, cellOf(ctr.x, 0), cellOf(ctr.y, 1), cellOf(ctr.z, 2)));
        order.push_back(t);
    }
    nLevel_ = topLevel + 1;
    radixSort(key, order, 3 * bits_ + 5);

    // Cells: runs of equal keys.
    nSnap_ = nRegular;
    nCell_ = 0;
    for (int s = 0; s < nSnap_; ++s)
        if (s == 0 || key[s] != key[s - 1]) ++nCell_;
    cellKey_ = new std::uint64_t[nCell_];
    cellStart_ = new std::int32_t[nCell_ + 1];
    for (int s = 0, c = -1; s < nSnap_; ++s)
        if (s == 0 || key[s] != key[s - 1]) {
            cellKey_[++c] = key[s];
            cellStart_[c] = s;
        }
    cellStart_[nCell_] = nSnap_;
    for (int l = 0, c = 0; l <= nLevel_; ++l) {
        while (c < nCell_ && static_cast<int>(cellKey_[c] >> (3 * bits_)) < l) ++c;
        levelStart_[l] = c;
    }
    // The seed of a cell is its first triangle: make it the one whose centroid lies nearest
    // the cell's centre, so that walks from it are short.
    for (int c = 0; c < nCell_; ++c) {
        const int level = static_cast<int>(cellKey_[c] >> (3 * bits_));
        Real centre[3];
        const std::uint64_t m = cellKey_[c] & ((std::uint64_t(1) << (3 * bits_)) - 1);
        for (int j = 0; j < 3; ++j)
            centre[j] = lo_[j] + cellSize[level] * (Real(compactBits(m >> j)) + 0.5);
        int best = cellStart_[c];
        Real bestD2 = kInfinity;
        for (int s = cellStart_[c]; s < cellStart_[c + 1]; ++s) {
            const Tri& tr = tris[order[s]];
            const V3& a = pos[tr.corner[0]];
            const V3& b = pos[tr.corner[1]];
            const V3& d = pos[tr.corner[2]];
            const V3 off = {(a.x + b.x + d.x) / 3.0 - centre[0],
                            (a.y + b.y + d.y) / 3.0 - centre[1],
                            (a.z + b.z + d.z) / 3.0 - centre[2]};
            const Real d2 = norm2(off);
            if (d2 < bestD2) {
                bestD2 = d2;
                best = s;
            }
        }
        std::swap(order[cellStart_[c]], order[best]);
    }

    // Triangles in cell order, nodes numbered by first use in that order, so that a walk
    // reads memory that lies close together.
    meshIndex_ = new std::int32_t[nSnap_];
    link_ = new std::int32_t[6 * static_cast<std::size_t>(nSnap_)];
    std::vector<std::int32_t> snapOf(static_cast<std::size_t>(nTri_), -1);
    std::vector<std::int32_t> nodeOf(static_cast<std::size_t>(nMeshNode), -1);
    std::vector<std::int32_t> meshNodeOf;
    meshNodeOf.reserve(static_cast<std::size_t>(nSnap_) / 2 + 3);
    for (int s = 0; s < nSnap_; ++s) {
        if (s + 8 < nSnap_) prefetch(&tris[order[s + 8]]);
        const int t = order[s];
        meshIndex_[s] = t;
        snapOf[t] = s;
        for (int i = 0; i < 3; ++i) {
            const int k = tris[t].corner[i];
            if (nodeOf[k] < 0) {
                nodeOf[k] = static_cast<std::int32_t>(meshNodeOf.size());
                meshNodeOf.push_back(k);
            }
            link_[6 * s + i] = nodeOf[k];
        }
    }
    for (int s = 0; s < nSnap_; ++s) {
        if (s + 8 < nSnap_) prefetch(&tris[order[s + 8]]);
        const Tri& tr = tris[order[s]];
        for (int i = 0; i < 3; ++i)
            link_[6 * s + 3 + i] = tr.across[i] >= 0 ? snapOf[tr.across[i]] : -1;
    }

    // Node positions quantized to 32 bits per axis over the bounding box; delta_ bounds the
    // error of a decoded coordinate (measured, plus a few units in the last place for a
    // compiler that fuses the decoding's multiply-add differently elsewhere).
    nNode_ = static_cast<int>(meshNodeOf.size());
    qxyz_ = new std::uint32_t[3 * static_cast<std::size_t>(nNode_)];
    Real inverse[3];
    for (int j = 0; j < 3; ++j) {
        scale_[j] = (hi_[j] - lo_[j]) / 4294967295.0;
        inverse[j] = scale_[j] > 0 ? 1.0 / scale_[j] : 0.0;
    }
    Real err = 0;
    for (int k = 0; k < nNode_; ++k) {
        if (k + 8 < nNode_) prefetch(&pos[meshNodeOf[k + 8]]);
        const V3& v = pos[meshNodeOf[k]];
        const Real c[3] = {v.x, v.y, v.z};
        for (int j = 0; j < 3; ++j) {
            // The nearest step, give or take one: the measured error covers either.
            const Real q =
                std::min(std::max((c[j] - lo_[j]) * inverse[j] + 0.5, 0.0), 4294967295.0);
            qxyz_[3 * k + j] = static_cast<std::uint32_t>(q);
            err = std::max(err, std::fabs(c[j] - (lo_[j] + scale_[j] * Real(qxyz_[3 * k + j]))));
        }
    }
    delta_ = err * (1.0 + 1e-9) + 8 * kEps * maxCoord_;

    // The box of each cell's triangles, each grown by its inside tolerance, from the decoded
    // corners grown by their error; stored in 8 bits per side within the cell's box grown by
    // one cell edge (a triangle's reach is at most the cell edge, so its box lies there),
    // rounded outward.
    cellBox_ = new std::uint8_t[6 * static_cast<std::size_t>(nCell_)];
    for (int c = 0; c < nCell_; ++c) {
        const int level = static_cast<int>(cellKey_[c] >> (3 * bits_));
        const Real h = cellSize[level];
        Real blo[3] = {kInfinity, kInfinity, kInfinity};
        Real bhi[3] = {-kInfinity, -kInfinity, -kInfinity};
        for (int s = cellStart_[c]; s < cellStart_[c + 1]; ++s) {
            Corners v;
            decode(s, v);
            const Real l2 = std::max(norm2(v.v[1] - v.v[0]),
                                     std::max(norm2(v.v[2] - v.v[1]), norm2(v.v[0] - v.v[2])));
            const Real grow = 1.7321 * delta_ +
                              TOL_CHECKISINSIDE * (std::sqrt(l2) + 3.5 * delta_) * (1.0 + 1e-6) +
                              16 * kEps * maxCoord_ + 1e-9 * h;
            for (int i = 0; i < 3; ++i) {
                const Real x[3] = {v.v[i].x, v.v[i].y, v.v[i].z};
                for (int j = 0; j < 3; ++j) {
                    blo[j] = std::min(blo[j], x[j] - grow);
                    bhi[j] = std::max(bhi[j], x[j] + grow);
                }
            }
        }
        const std::uint64_t m = cellKey_[c] & ((std::uint64_t(1) << (3 * bits_)) - 1);
        for (int j = 0; j < 3; ++j) {
            const Real ext = lo_[j] + h * (Real(compactBits(m >> j)) - 1);
            const Real qlo = std::floor((blo[j] - ext) / (3 * h) * 255);
            const Real qhi = std::ceil((bhi[j] - ext) / (3 * h) * 255);
            cellBox_[6 * c + j] = static_cast<std::uint8_t>(std::min(std::max(qlo, 0.0), 255.0));
            cellBox_[6 * c + 3 + j] =
                static_cast<std::uint8_t>(std::min(std::max(qhi, 0.0), 255.0));
        }
    }
    for (int c = 0; c < nCell_; ++c) {
        const int level = static_cast<int>(cellKey_[c] >> (3 * bits_));
        Real blo[3], bhi[3], clo[3], chi[3];
        cellBounds(c, blo, bhi);
        cellBoxOf(c, clo, chi);
        for (int j = 0; j < 3; ++j)
            levelOverhang_[level] =
                std::max(levelOverhang_[level], std::max(clo[j] - blo[j], bhi[j] - chi[j]));
    }

    // Hash table of the cells, open addressing with linear probing, load at most three quarters.
    std::uint32_t size = 2;
    while (3ull * size < 4ull * static_cast<std::uint64_t>(nCell_)) size *= 2;
    hashMask_ = size - 1;
    hash_ = new std::uint32_t[size]();
    for (int c = 0; c < nCell_; ++c) {
        std::uint32_t at = static_cast<std::uint32_t>(mixKey(cellKey_[c])) & hashMask_;
        while (hash_[at] != 0) at = (at + 1) & hashMask_;
        hash_[at] = static_cast<std::uint32_t>(c) + 1;
    }
}

tri_locator::~tri_locator() {
    delete[] qxyz_;
    delete[] link_;
    delete[] meshIndex_;
    delete[] odd_;
    delete[] cellKey_;
    delete[] cellStart_;
    delete[] cellBox_;
    delete[] hash_;
}

int tri_locator::memCost() const {
    const long long bytes = static_cast<long long>(sizeof(*this)) + 12LL * nNode_ + 28LL * nSnap_ +
                            4LL * nOdd_ + static_cast<long long>(nCell_) * (8 + 4 + 6) + 4 +
                            (hash_ != nullptr ? 4LL * (static_cast<long long>(hashMask_) + 1) : 0);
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
    const Real h = std::ldexp(cell0_, 2 * level);
    for (int j = 0; j < 3; ++j) {
        blo[j] = lo_[j] + h * Real(compactBits(m >> j));
        bhi[j] = blo[j] + h;
    }
}

void tri_locator::cellBounds(int cell, Real* blo, Real* bhi) const {
    const int level = static_cast<int>(cellKey_[cell] >> (3 * bits_));
    const std::uint64_t m = cellKey_[cell] & ((std::uint64_t(1) << (3 * bits_)) - 1);
    const Real h = std::ldexp(cell0_, 2 * level);
    // Rounding of the decoding is covered by a margin far above it.
    const Real margin = 1e-7 * h + 16 * kEps * maxCoord_;
    for (int j = 0; j < 3; ++j) {
        const Real ext = lo_[j] + h * (Real(compactBits(m >> j)) - 1);
        blo[j] = ext + Real(cellBox_[6 * cell + j]) * (3 * h / 255) - margin;
        bhi[j] = ext + Real(cellBox_[6 * cell + 3 + j]) * (3 * h / 255) + margin;
    }
}

namespace {
// Squared distance from q to the box [lo, hi].
inline Real boxDistance2(const Real* lo, const Real* hi, const Real* q) {
    Real d2 = 0;
    for (int j = 0; j < 3; ++j) {
        const Real g = q[j] < lo[j] ? lo[j] - q[j] : q[j] > hi[j] ? q[j] - hi[j] : 0.0;
        d2 += g * g;
    }
    return d2;
}
}  // namespace

// ---- the inside test on the snapshot --------------------------------------------------------

namespace {

// What the snapshot knows of one triangle and a point: the distance (valid unless `out`), the
// inside threshold, the error band of both, and the signed edge values s[i] (p's projection
// lies beyond edge i when s[i] < 0; s[i]^2 / l2[i] / |n|^2 is its squared distance from the
// edge's line).
struct Geometry {
    Real dist, thr, band;
    Real s[3], l2[3];
    bool sliver, out;
};

// The band covers the quantization (sqrt(3) * delta for the distance, the tolerance's share of
// it for the threshold) and a generous rounding allowance scaled by the triangle's
// conditioning (longest edge squared over twice the area), so that the face's own distance
// and threshold lie within `band` of the snapshot's. With `forInside`, a point whose
// projection lies beyond an edge line by more than the threshold and twice the band is
// reported `out` without its distance.
inline void examine(const V3* v, const V3& p, Real delta, bool forInside, Geometry& g) {
    const V3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    for (int i = 0; i < 3; ++i) g.l2[i] = norm2(e[i]);
    const Real longest2 = std::max(g.l2[0], std::max(g.l2[1], g.l2[2]));
    const Real longest = std::sqrt(longest2);
    const V3 n = cross(e[0], v[2] - v[0]);
    const Real nn = norm2(n);
    const Real ln = std::sqrt(nn);
    g.sliver = !(ln > kSliver * longest2);
    g.thr = TOL_CHECKISINSIDE * longest;
    const V3 pa = p - v[0];
    const Real reach =
        1.7321 * std::max(std::fabs(pa.x), std::max(std::fabs(pa.y), std::fabs(pa.z)));
    g.band = 1.7321 * delta * (1.0 + 2.0 * TOL_CHECKISINSIDE) +
             kRounding * (reach + longest) * (1.0 + (g.sliver ? 0.0 : longest2 / ln));
    g.out = false;
    bool over = nn > 0;
    int worst = -1;
    for (int i = 0; i < 3; ++i) {
        g.s[i] = nn > 0 ? dot(p - v[i], cross(n, e[i])) : 0.0;
        if (g.s[i] < 0) {
            over = false;
            if (g.l2[i] > 0 &&
                (worst < 0 || g.s[i] * g.s[i] * g.l2[worst] > g.s[worst] * g.s[worst] * g.l2[i]))
                worst = i;
        }
    }
    if (forInside && !g.sliver && worst >= 0) {
        const Real t = g.thr + 2.0 * g.band;
        if (g.s[worst] * g.s[worst] > t * t * nn * g.l2[worst]) {
            g.out = true;
            return;
        }
    }
    if (over) {
        // Over the interior the nearest point is the projection.
        g.dist = std::fabs(dot(pa, n)) / ln;
    } else {
        g.dist = std::sqrt(
            std::min(segmentDistance2(p, v[0], v[1]),
                     std::min(segmentDistance2(p, v[1], v[2]), segmentDistance2(p, v[2], v[0]))));
    }
}

// The inside decision of the snapshot, in two halves: what one triangle alone gives
// (prepare, once per triangle), and the test of a point against it (decide). decide answers 1
// when the face's isInside certainly accepts p, 0 when it certainly rejects it, -1 when only
// the face can tell (p within the band of the threshold, or a sliver). The band is that of
// examine with the conditioning bounded by the sliver limit; s[i] is as in Geometry.
// (Templates, so that they take the class's private record without naming it.)
template <class Prepared>
inline void prepare(const V3& a, const V3& b, const V3& c, Prepared& t) {
    // Written out without arrays of points, which the compiler would keep in memory.
    t.a = a;
    t.b = b;
    t.c = c;
    const V3 e0 = b - a, e1 = c - b, e2 = a - c;
    t.l2[0] = norm2(e0);
    t.l2[1] = norm2(e1);
    t.l2[2] = norm2(e2);
    const Real longest2 = std::max(t.l2[0], std::max(t.l2[1], t.l2[2]));
    t.n = cross(e0, c - a);
    t.nn = norm2(t.n);
    t.m0 = cross(t.n, e0);
    t.m1 = cross(t.n, e1);
    t.m2 = cross(t.n, e2);
    t.sliver = !(t.nn > kSliver * kSliver * longest2 * longest2);
    t.longest = std::sqrt(longest2);
    // The sum of the components' magnitudes bounds the longest edge from above.
    t.l1 = 0;
    for (const V3* e : {&e0, &e1, &e2})
        t.l1 = std::max(t.l1, std::fabs(e->x) + std::fabs(e->y) + std::fabs(e->z));
}

template <class Prepared>
inline int decide(const Prepared& t, const V3& p, Real delta, Real* s) {
    const V3 pa = p - t.a;
    if (t.nn > 0) {
        s[0] = dot(pa, t.m0);
        s[1] = dot(p - t.b, t.m1);
        s[2] = dot(p - t.c, t.m2);
    } else {
        s[0] = s[1] = s[2] = 0;
    }
    if (t.sliver) return -1;
    int worst = -1;
    for (int i = 0; i < 3; ++i)
        if (s[i] < 0 && t.l2[i] > 0 &&
            (worst < 0 || s[i] * s[i] * t.l2[worst] > s[worst] * s[worst] * t.l2[i]))
            worst = i;
    const Real reach =
        1.7321 * std::max(std::fabs(pa.x), std::max(std::fabs(pa.y), std::fabs(pa.z)));
    const Real quant = 1.7321 * delta * (1.0 + 2.0 * TOL_CHECKISINSIDE);
    if (worst >= 0) {
        // Beyond an edge line by more than the threshold and twice the band: out.
        const Real bandUp = quant + kRounding * (reach + t.l1) * (1.0 + 1.0 / kSliver);
        const Real u = TOL_CHECKISINSIDE * t.l1 + 2.0 * bandUp;
        if (s[worst] * s[worst] > u * u * t.nn * t.l2[worst]) return 0;
    }
    const Real thr = TOL_CHECKISINSIDE * t.longest;
    const Real band = quant + kRounding * (reach + t.longest) * (1.0 + 1.0 / kSliver);
    const Real above = thr + band;
    const Real below = thr - band;
    if (worst < 0) {
        // Over the interior the nearest point is the projection: compare h^2 / nn without
        // dividing.
        const Real h = dot(pa, t.n);
        const Real h2 = h * h;
        if (!(h2 <= above * above * t.nn)) return h2 > above * above * t.nn ? 0 : -1;
        return below > 0 && h2 <= below * below * t.nn ? 1 : -1;
    }
    const Real d2 =
        std::min(segmentDistance2(p, t.a, t.b),
                 std::min(segmentDistance2(p, t.b, t.c), segmentDistance2(p, t.c, t.a)));
    if (!(d2 <= above * above)) return d2 > above * above ? 0 : -1;
    return below > 0 && d2 <= below * below ? 1 : -1;
}

}  // namespace

void tri_locator::prepareTriangle(int s, Prepared& t) const {
    Corners c;
    decode(s, c);
    prepare(c.v[0], c.v[1], c.v[2], t);
    t.s = s;
}

// The decision agrees with tri_face::isInside: only a point within the band of the threshold,
// or a sliver, is handed to the face. `next` is the neighbour across the edge whose line p's
// projection lies farthest beyond, among edges with a neighbour.
bool tri_locator::insidePrepared(const Prepared& t, const vector& pv, int& next) const {
    const int s = t.s;
    Real sv[3];
    const int decision = decide(t, toV3(pv), delta_, sv);
    next = -1;
    if (decision == 1) return true;
    if (decision < 0 && tri_[meshIndex_[s]].isInside(pv)) return true;
    int worst = -1;
    for (int i = 0; i < 3; ++i) {
        if (!(sv[i] < 0) || !(t.l2[i] > 0) || link_[6 * s + 3 + i] < 0) continue;
        if (worst < 0 || sv[i] * sv[i] * t.l2[worst] > sv[worst] * sv[worst] * t.l2[i]) worst = i;
    }
    if (worst >= 0) next = link_[6 * s + 3 + worst];
    return false;
}

bool tri_locator::inside(int s, const vector& pv, int& next) const {
    Prepared t;
    prepareTriangle(s, t);
    return insidePrepared(t, pv, next);
}

// ---- location -------------------------------------------------------------------------------

namespace {

// Brent's cycle detection on a walk over snapshot triangles: one saved triangle, compared with
// every step's next triangle and saved anew at every power of two. Constant memory.
struct CycleCheck {
    explicit CycleCheck(int start) : saved(start) {}
    // Records the walk's next triangle; true when the walk has been there before (a cycle).
    bool repeats(int next) {
        if (next == saved) return true;
        if (++length == power) {
            saved = next;
            power *= 2;
            length = 0;
        }
        return false;
    }
    int saved;
    unsigned power = 1;
    unsigned length = 0;
};

}  // namespace

// Walks from snapshot triangle s toward p: each step crosses the edge whose line p's projection
// onto the triangle's plane lies farthest beyond. A cycle (Brent's method: the state is the
// current triangle, compared with one saved at every power of two), a boundary in the way, a
// point over the triangle but off the surface, or too many steps end the walk without a result;
// `last` then receives the triangle where it stopped.
tri_locator::Hit tri_locator::walk(int s, const vector& p, int* last) const {
    CycleCheck cycle(s);
    for (int step = 0; step < kMaxWalk; ++step) {
        int next;
        if (inside(s, p, next)) return {meshIndex_[s], s};
        if (next < 0 || cycle.repeats(next)) break;
        s = next;
    }
    if (last != nullptr) *last = s;
    return {-1, -1};
}

// Every triangle that can contain p has p within its box grown by its tolerance, so it lies in
// a cell of its level whose stored box holds p; such a cell is p's own or a neighbour (the box
// overhangs its cell by at most the level's overhang, below one cell edge). Those triangles are
// asked, then the triangles outside the snapshot.
tri_locator::Hit tri_locator::exactLocate(const vector& p) const {
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    bool near = nSnap_ > 0;
    for (int j = 0; j < 3 && near; ++j) {
        const Real margin = std::ldexp(cell0_, 2 * (nLevel_ - 1)) + delta_;
        near = q[j] >= lo_[j] - margin && q[j] <= hi_[j] + margin;
    }
    const std::int64_t top = std::int64_t(1) << bits_;
    for (int level = 0; near && level < nLevel_; ++level) {
        if (levelStart_[level] == levelStart_[level + 1]) continue;
        const Real inv = 1.0 / std::ldexp(cell0_, 2 * level);
        const Real over = levelOverhang_[level] * inv + 1e-6;
        std::int64_t c[3], from[3], to[3];
        for (int j = 0; j < 3; ++j) {
            const Real f = (q[j] - lo_[j]) * inv;
            c[j] = floorOf(f);
            const Real fl = Real(c[j]);
            from[j] = std::max<std::int64_t>(c[j] - (f - fl <= over ? 1 : 0), 0);
            to[j] = std::min<std::int64_t>(c[j] + (fl + 1 - f <= over ? 1 : 0), top - 1);
        }
        for (std::int64_t x = from[0]; x <= to[0]; ++x)
            for (std::int64_t y = from[1]; y <= to[1]; ++y)
                for (std::int64_t z = from[2]; z <= to[2]; ++z) {
                    const int cell = findCell(cellKey(level, x, y, z));
                    if (cell < 0) continue;
                    Real blo[3], bhi[3];
                    cellBounds(cell, blo, bhi);
                    if (boxDistance2(blo, bhi, q) > 0) continue;
                    for (int s = cellStart_[cell]; s < cellStart_[cell + 1]; ++s) {
                        int next;
                        if (inside(s, p, next)) return {meshIndex_[s], s};
                    }
                }
    }
    for (int k = 0; k < nOdd_; ++k)
        if (tri_[odd_[k]].isInside(p)) return {odd_[k], -1};
    return {-1, -1};
}

// The first triangle of p's level-0 cell, or -1 when the cell is empty or p lies off the grid.
int tri_locator::seedFor(const vector& p) const {
    if (nSnap_ == 0 || levelStart_[1] == 0) return -1;
    const Real q[3] = {p.getx(), p.gety(), p.getz()};
    const Real inv = 1.0 / cell0_;
    const Real top = Real(std::int64_t(1) << bits_);
    std::int64_t c[3];
    for (int j = 0; j < 3; ++j) {
        const Real f = (q[j] - lo_[j]) * inv;
        if (!(f >= 0 && f < top)) return -1;
        c[j] = static_cast<std::int64_t>(f);
    }
    const int cell = findCell(cellKey(0, c[0], c[1], c[2]));
    return cell < 0 ? -1 : cellStart_[cell];
}

tri_locator::Hit tri_locator::locateFrom(int seed, const vector& p) const {
    if (seed >= 0) {
        const Hit h = walk(seed, p, nullptr);
        if (h.mesh >= 0) return h;
    }
    return exactLocate(p);
}

const tri_face* tri_locator::locate(vector p) const {
    if (!finitePoint(p) || nTri_ == 0) return nullptr;
    const Hit h = locateFrom(seedFor(p), p);
    return h.mesh >= 0 ? tri_ + h.mesh : nullptr;
}

void tri_locator::mortonOrder(int n, const vector* points, std::int32_t* order) const {
    // Half a level-0 cell per step (a finer order buys nothing), at most 10 bits per axis, so
    // that a code fits in 30 bits and sorts in three passes of 10 bits (least significant
    // digit first, stable), with the three histograms counted in one pass.
    const int bits = std::min(10, bits_ + 1);
    const Real top = Real((1 << bits) - 1);
    const Real inv = 2.0 / cell0_;
    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<std::uint32_t> key(count), key2(count);
    std::vector<std::int32_t> index2(count);
    std::vector<std::size_t> histogram(3 * 1024, 0);
    for (int i = 0; i < n; ++i) {
        const Real q[3] = {points[i].getx(), points[i].gety(), points[i].getz()};
        std::uint64_t k = 0;
        for (int j = 0; j < 3; ++j) {
            Real f = (q[j] - lo_[j]) * inv;
            f = f >= 0 ? (f <= top ? f : top) : 0.0;  // NaN goes to 0 too; the cast truncates
            k |= spreadBits(static_cast<std::uint64_t>(f)) << j;
        }
        key[i] = static_cast<std::uint32_t>(k);
        order[i] = i;
        ++histogram[k & 1023];
        ++histogram[1024 + ((k >> 10) & 1023)];
        ++histogram[2048 + ((k >> 20) & 1023)];
    }
    std::uint32_t* from = key.data();
    std::uint32_t* to = key2.data();
    std::int32_t* fromIndex = order;
    std::int32_t* toIndex = index2.data();
    for (int pass = 0; pass < 3; ++pass) {
        std::size_t* h = histogram.data() + 1024 * pass;
        const int shift = 10 * pass;
        if (n == 0 || h[(from[0] >> shift) & 1023] == count) continue;  // one digit for all
        std::size_t sum = 0;
        for (int b = 0; b < 1024; ++b) {
            const std::size_t c = h[b];
            h[b] = sum;
            sum += c;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = h[(from[i] >> shift) & 1023]++;
            to[at] = from[i];
            toIndex[at] = fromIndex[i];
        }
        std::swap(from, to);
        std::swap(fromIndex, toIndex);
    }
    if (fromIndex != order) std::copy(fromIndex, fromIndex + count, order);
}

void tri_locator::locateAll(int n, const vector* points, const tri_face** result) const {
    if (n <= 0) return;
    if (nSnap_ == 0) {
        for (int i = 0; i < n; ++i) result[i] = locate(points[i]);
        return;
    }
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    mortonOrder(n, points, order.data());
    const Real near2 = 4.0 * cell0_ * cell0_;
    int previous = -1;
    Prepared cache;
    cache.s = -1;
    for (int k = 0; k < n; ++k) {
        // The points are read out of their order: fetch ahead to hide the memory latency.
        if (k + 8 < n) prefetch(&points[order[k + 8]]);
        const int i = order[k];
        const vector& p = points[i];
        if (!finitePoint(p)) {
            result[i] = nullptr;
            continue;
        }
        // The previous answer seeds the walk while it lies within two cells of the point;
        // after a jump of the curve the grid gives a nearer seed.
        int seed = -1;
        if (previous >= 0) {
            const std::uint32_t* q = qxyz_ + 3 * static_cast<std::size_t>(link_[6 * previous]);
            const V3 a = {lo_[0] + scale_[0] * Real(q[0]), lo_[1] + scale_[1] * Real(q[1]),
                          lo_[2] + scale_[2] * Real(q[2])};
            if (norm2(toV3(p) - a) <= near2) seed = previous;
        }
        if (seed < 0) seed = seedFor(p);
        Hit h = {-1, -1};
        if (seed >= 0) {
            // The walk of `walk`, keeping the triangle prepared last: the walk of the next
            // point starts on it.
            int at = seed;
            CycleCheck cycle(seed);
            for (int step = 0; step < kMaxWalk; ++step) {
                if (cache.s != at) prepareTriangle(at, cache);
                int next;
                if (insidePrepared(cache, p, next)) {
                    h = {meshIndex_[at], at};
                    break;
                }
                if (next < 0 || cycle.repeats(next)) break;
                at = next;
            }
        }
        if (h.mesh < 0) h = exactLocate(p);
        result[i] = h.mesh >= 0 ? tri_ + h.mesh : nullptr;
        if (h.snap >= 0) previous = h.snap;
    }
}

// ---- nearest triangle -------------------------------------------------------------------------

// Grid search in growing rings of cells around p, level by level. A walk toward p gives the
// first upper bound; a cell is opened only when its stored box lies within the bound, and the
// rings stop once a ring's cells (k - 1 cell edges away, their boxes overhanging by at most
// the level's overhang) cannot come nearer. Snapshot distances carry the same error band as
// the inside test: every triangle whose band reaches below the best upper bound is kept as a
// candidate and measured by the face itself at the end, so the result is exact, ties
// included. Where the rings would visit more cells than the level holds (a point far from the
// surface), the level's cells are scanned instead.
const tri_face* tri_locator::locateNearest(vector p, Real* distance) const {
    if (distance != nullptr) *distance = kInfinity;
    if (!finitePoint(p) || nTri_ == 0) return nullptr;
    const V3 pv = toV3(p);
    const Real q[3] = {pv.x, pv.y, pv.z};
    Real upper = kInfinity;
    // Candidates (lower bound, snapshot index): a few on the stack, the rest in a vector.
    std::pair<Real, int> firstCandidates[32];
    int nFirst = 0;
    std::vector<std::pair<Real, int>> candidates;

    auto measure = [&](int s) {
        Corners c;
        decode(s, c);
        // The triangle's box first: most triangles of an opened cell lie beyond the bound.
        Real blo[3], bhi[3];
        const Real x[3][3] = {{c.v[0].x, c.v[1].x, c.v[2].x},
                              {c.v[0].y, c.v[1].y, c.v[2].y},
                              {c.v[0].z, c.v[1].z, c.v[2].z}};
        for (int j = 0; j < 3; ++j) {
            blo[j] = std::min(x[j][0], std::min(x[j][1], x[j][2])) - 1.7321 * delta_;
            bhi[j] = std::max(x[j][0], std::max(x[j][1], x[j][2])) + 1.7321 * delta_;
        }
        if (boxDistance2(blo, bhi, q) > upper * upper * (1 + 1e-9)) return;
        Geometry g;
        examine(c.v, pv, delta_, false, g);
        Real lower, up;
        if (g.sliver) {
            lower = up = tri_[meshIndex_[s]].distanceEdge(p);
            if (!(lower >= 0)) return;
        } else {
            lower = g.dist - g.band;
            up = g.dist + g.band;
        }
        if (lower > upper) return;
        if (nFirst < 32)
            firstCandidates[nFirst++] = {lower, s};
        else
            candidates.push_back({lower, s});
        upper = std::min(upper, up);
    };
    auto visitCell = [&](int cell) {
        Real blo[3], bhi[3];
        cellBounds(cell, blo, bhi);
        const Real lb2 = boxDistance2(blo, bhi, q);
        if (lb2 > upper * upper) return;
        for (int s = cellStart_[cell]; s < cellStart_[cell + 1]; ++s) measure(s);
    };

    {
        const int seed = seedFor(p);
        int last = -1;
        if (seed >= 0) {
            const Hit h = walk(seed, p, &last);
            measure(h.snap >= 0 ? h.snap : last);
        }
    }

    for (int level = 0; level < nLevel_; ++level) {
        const int first = levelStart_[level], last = levelStart_[level + 1];
        if (first == last) continue;
        const Real h = std::ldexp(cell0_, 2 * level);
        const Real inv = 1.0 / h;
        const Real over = levelOverhang_[level];
        std::int64_t c[3], size[3];
        for (int j = 0; j < 3; ++j) {
            size[j] = static_cast<std::int64_t>(std::floor((hi_[j] - lo_[j]) * inv)) + 1;
            const Real f = std::min(std::max((q[j] - lo_[j]) * inv, -1.0), Real(size[j]));
            c[j] = floorOf(f);
        }
        std::int64_t maxRing = 0;
        for (int j = 0; j < 3; ++j) maxRing = std::max(maxRing, std::max(c[j], size[j] - 1 - c[j]));
        const std::int64_t budget = 2 * std::int64_t(last - first) + 27;
        std::int64_t probes = 0;
        bool scan = false;
        // Opens cell (x, y, z) when its box grown by the overhang lies within the bound.
        auto probe = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
            const std::int64_t at[3] = {x, y, z};
            Real d2 = 0;
            for (int j = 0; j < 3; ++j) {
                const Real a = lo_[j] + h * Real(at[j]) - over;
                const Real b = lo_[j] + h * Real(at[j] + 1) + over;
                const Real g = q[j] < a ? a - q[j] : q[j] > b ? q[j] - b : 0.0;
                d2 += g * g;
            }
            if (d2 > upper * upper * (1 + 1e-9)) return;
            const int cell = findCell(cellKey(level, x, y, z));
            if (cell >= 0) visitCell(cell);
        };
        for (std::int64_t k = 0; k <= maxRing; ++k) {
            if (Real(k - 1) * h - over > upper) break;
            // Cells of ring k inside the grid: the clipped cube of radius k minus that of k - 1.
            std::int64_t lo[3], hi[3], inner = 1, outer = 1;
            for (int j = 0; j < 3; ++j) {
                lo[j] = std::max<std::int64_t>(c[j] - k, 0);
                hi[j] = std::min<std::int64_t>(c[j] + k, size[j] - 1);
                outer *= std::max<std::int64_t>(hi[j] - lo[j] + 1, 0);
                const std::int64_t ilo = std::max<std::int64_t>(c[j] - k + 1, 0);
                const std::int64_t ihi = std::min<std::int64_t>(c[j] + k - 1, size[j] - 1);
                inner *= k > 0 ? std::max<std::int64_t>(ihi - ilo + 1, 0) : 0;
            }
            probes += outer - inner;
            if (probes > budget) {
                scan = true;
                break;
            }
            for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
                for (std::int64_t y = lo[1]; y <= hi[1]; ++y) {
                    const bool rim =
                        x == c[0] - k || x == c[0] + k || y == c[1] - k || y == c[1] + k;
                    if (rim) {
                        for (std::int64_t z = lo[2]; z <= hi[2]; ++z) probe(x, y, z);
                        continue;
                    }
                    // Inside the rim only the two caps of the column belong to the ring.
                    if (c[2] - k >= lo[2]) probe(x, y, c[2] - k);
                    if (c[2] + k <= hi[2] && k > 0) probe(x, y, c[2] + k);
                }
        }
        if (scan) {
            // The cell of smallest bound first, for a finite upper bound, then all within it.
            int best = -1;
            Real bestBound = kInfinity;
            for (int cell = first; cell < last; ++cell) {
                Real blo[3], bhi[3];
                cellBounds(cell, blo, bhi);
                const Real lb2 = boxDistance2(blo, bhi, q);
                if (best < 0 || lb2 < bestBound) {
                    best = cell;
                    bestBound = lb2;
                }
            }
            visitCell(best);
            for (int cell = first; cell < last; ++cell)
                if (cell != best) visitCell(cell);
        }
    }

    // The candidates that can still be nearest, measured by the faces themselves.
    int bestIndex = -1;
    Real bestDistance = kInfinity;
    auto consider = [&](int t) {
        const Real dist = tri_[t].distanceEdge(p);
        if (!(dist >= 0) || dist == kInfinity) return;
        if (bestIndex < 0 || dist < bestDistance || (dist == bestDistance && t < bestIndex)) {
            bestIndex = t;
            bestDistance = dist;
        }
    };
    if (distance == nullptr && nOdd_ == 0 && candidates.empty()) {
        // A single candidate within the bound is the nearest, whatever its exact distance.
        int survivor = -1;
        bool single = true;
        for (int k = 0; k < nFirst; ++k) {
            if (!(firstCandidates[k].first <= upper)) continue;
            if (survivor < 0)
                survivor = firstCandidates[k].second;
            else if (firstCandidates[k].second != survivor)
                single = false;
        }
        if (single && survivor >= 0) return tri_ + meshIndex_[survivor];
    }
    for (int k = 0; k < nFirst; ++k)
        if (firstCandidates[k].first <= upper) consider(meshIndex_[firstCandidates[k].second]);
    for (const auto& cand : candidates)
        if (cand.first <= upper) consider(meshIndex_[cand.second]);
    for (int k = 0; k < nOdd_; ++k) consider(odd_[k]);
    if (bestIndex < 0) return nullptr;
    if (distance != nullptr) *distance = bestDistance;
    return tri_ + bestIndex;
}

}  // namespace Ostrel

namespace Ostrel {

// Locations by exact scans over the mesh's triangles (the nearest by distanceEdge, ties to the
// lower index), the answers the grid searches must give.
tri_location tri_locator::nearest(vector p, Real maxDistance) const {
    Real d = kInfinity;
    const tri_face* t = locateNearest(p, &d);
    if (t == nullptr || !(d <= maxDistance)) return tri_location();
    return locationOnTriangle(*mesh_, static_cast<int>(t - tri_), p);
}

void tri_locator::nearestAll(int n, const vector* points, tri_location* result,
                             Real maxDistance) const {
    for (int i = 0; i < n; ++i) result[i] = nearest(points[i], maxDistance);
}

tri_location tri_locator::locateOnSurface(vector p, Real tolerance) const {
    const tri_face* t = locate(p);
    if (t != nullptr) return locationOnTriangle(*mesh_, static_cast<int>(t - tri_), p);
    if (!(tolerance > TOL_CHECKISINSIDE)) return tri_location();
    const tri_location loc = nearest(p);
    if (!loc.found()) return loc;
    const vector a = loc.tri->getNode(0)->getVector();
    const vector b = loc.tri->getNode(1)->getVector();
    const vector c = loc.tri->getNode(2)->getVector();
    const Real longest = std::max((b - a).norm(), std::max((c - b).norm(), (a - c).norm()));
    return loc.distance <= tolerance * longest ? loc : tri_location();
}

void tri_locator::locateOnSurfaceAll(int n, const vector* points, tri_location* result,
                                     Real tolerance) const {
    for (int i = 0; i < n; ++i) result[i] = locateOnSurface(points[i], tolerance);
}

}  // namespace Ostrel
