// The locator against the mesh's own brute-force search and a brute-force nearest triangle,
// on fixture, generated and real meshes, for points on, near and off the surface.
#include "ostrel/trimesh_locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../examples/generated_meshes.h"
#include "location_oracle.h"
#include "ostrel/trimesh_side.h"
#include "ostrel/trimesh_transfer.h"
#include "test_meshes.h"

// Every allocation of this program goes through these counters, so that a test can make the
// k-th allocation from now fail and count the blocks still alive afterwards.
namespace {
std::atomic<long> gLiveBlocks{0};  // blocks allocated and not yet released
std::atomic<long> gFailAfter{0};   // the allocation that throws: 1 the next, 0 none
}  // namespace

// Out of line, as the delete below: a new inlined where the matching delete is not makes the
// compiler warn of a mismatch (-Wmismatched-new-delete) where there is none.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void* operator new(std::size_t size) {
    if (gFailAfter > 0 && --gFailAfter == 0) throw std::bad_alloc();
    void* p = std::malloc(size > 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    ++gLiveBlocks;
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
// Out of line, so that the compiler does not pair the free with a new it sees inlined.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    --gLiveBlocks;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace ostrel_test;
using Ostrel::TOL_CHECKISINSIDE;
using Ostrel::tri_locator;
using Ostrel::vector;

const Real kInf = std::numeric_limits<Real>::infinity();
const Real kNaN = std::numeric_limits<Real>::quiet_NaN();

using P3 = std::array<Real, 3>;
P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 crs(const P3& a, const P3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Real len(const P3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
P3 unit(const P3& a) {
    const Real l = len(a);
    return {a[0] / l, a[1] / l, a[2] / l};
}
P3 along(const P3& p, const P3& dir, Real t) {
    return {p[0] + t * dir[0], p[1] + t * dir[1], p[2] + t * dir[2]};
}
vector toVector(const P3& p) { return vector(p[0], p[1], p[2]); }

// ---- generated meshes ---------------------------------------------------------------------

// The icosahedron subdivided `levels` times, nodes on the unit sphere (20 * 4^levels triangles).
MeshData icosphere(int levels) {
    const Real t = (1 + std::sqrt(5.0)) / 2;
    MeshData d;
    d.nodes = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
               {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    d.tris = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
              {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
              {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (auto& n : d.nodes) n = unit(n);
    for (int l = 0; l < levels; ++l) {
        std::map<std::pair<int, int>, int> mid;
        auto midpoint = [&](int a, int b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            const auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            const P3& p = d.nodes[a];
            const P3& q = d.nodes[b];
            d.nodes.push_back(unit({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
            return mid[key] = static_cast<int>(d.nodes.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& tr : d.tris) {
            const int a = midpoint(tr[0], tr[1]), b = midpoint(tr[1], tr[2]),
                      c = midpoint(tr[2], tr[0]);
            next.push_back({tr[0], a, c});
            next.push_back({tr[1], b, a});
            next.push_back({tr[2], c, b});
            next.push_back({a, b, c});
        }
        d.tris.swap(next);
    }
    return d;
}

// An n x n grid over the unit square, z = 0.2 sin(3x) cos(2y), two triangles per cell; with
// `holes`, the cells inside three discs are left out.
MeshData heightField(int n, bool holes) {
    MeshData d;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const Real x = Real(i) / n, y = Real(j) / n;
            d.nodes.push_back({x, y, 0.2 * std::sin(3 * x) * std::cos(2 * y)});
        }
    auto inHole = [](Real x, Real y) {
        const Real c[3][3] = {{0.3, 0.3, 0.12}, {0.7, 0.6, 0.15}, {0.25, 0.75, 0.08}};
        for (const auto& h : c)
            if ((x - h[0]) * (x - h[0]) + (y - h[1]) * (y - h[1]) < h[2] * h[2]) return true;
        return false;
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (holes && inHole((i + 0.5) / n, (j + 0.5) / n)) continue;
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, e = c + 1;
            d.tris.push_back({a, b, e});
            d.tris.push_back({a, e, c});
        }
    // Drop the nodes no triangle uses, so that every node has a triangle.
    std::vector<int> used(d.nodes.size(), -1);
    MeshData out;
    for (const auto& t : d.tris) {
        std::array<int, 3> r;
        for (int k = 0; k < 3; ++k) {
            if (used[t[k]] < 0) {
                used[t[k]] = static_cast<int>(out.nodes.size());
                out.nodes.push_back(d.nodes[t[k]]);
            }
            r[k] = used[t[k]];
        }
        out.tris.push_back(r);
    }
    return out;
}

// `d` scaled by `s` and moved by `offset`.
MeshData moved(MeshData d, Real s, const P3& offset) {
    for (auto& n : d.nodes)
        for (int k = 0; k < 3; ++k) n[k] = n[k] * s + offset[k];
    return d;
}

// A fan of tiny triangles beside one huge triangle: the grid needs coarser levels.
MeshData graded() {
    MeshData d = moved(fan(12), 1e-3, {0, 0, 0});
    const int b = static_cast<int>(d.nodes.size());
    d.nodes.push_back({-50, -50, 1});
    d.nodes.push_back({60, -40, 0});
    d.nodes.push_back({0, 70, -1});
    d.tris.push_back({b, b + 1, b + 2});
    return d;
}

// A row of slivers (height 1e-7 on unit bases, slightly out of the plane) under a row of
// ordinary triangles.
MeshData slivers() {
    MeshData d;
    const int n = 8;
    for (int i = 0; i <= n; ++i) d.nodes.push_back({Real(i), 0, 0});
    for (int i = 0; i < n; ++i) d.nodes.push_back({i + 0.5, 1e-7, 1e-9 * i});
    for (int i = 0; i <= n; ++i) d.nodes.push_back({Real(i), 1, 0});
    const int mid = n + 1, top = 2 * n + 1;
    for (int i = 0; i < n; ++i) {
        d.tris.push_back({i, i + 1, mid + i});
        d.tris.push_back({mid + i, top + i + 1, top + i});
        d.tris.push_back({i + 1, top + i + 1, mid + i});
        if (i + 1 < n) d.tris.push_back({i + 1, mid + i + 1, top + i + 1});
    }
    return d;
}

// Two triangles and a third whose corner lies at infinity: the face accepts points in ways the
// snapshot cannot hold, so the locator must ask that triangle itself.
MeshData infiniteCorner() {
    MeshData d = twoTriangles();
    d.nodes.push_back({kInf, 0.5, 0});
    d.tris.push_back({1, 4, 3});
    return d;
}

// A generated mesh of the examples as the tests' mesh data.
MeshData fromArrays(const ostrel_examples::MeshArrays& a) {
    MeshData d;
    for (int k = 0; k < a.nNode(); ++k)
        d.nodes.push_back({a.xyz[3 * k], a.xyz[3 * k + 1], a.xyz[3 * k + 2]});
    for (int t = 0; t < a.nTri(); ++t)
        d.tris.push_back({a.corners[3 * t], a.corners[3 * t + 1], a.corners[3 * t + 2]});
    return d;
}

// Two triangles near the origin and one whose corners lie near 1e101, beyond what the snapshot
// holds: the locator asks that triangle itself.
MeshData hugeTriangle() {
    MeshData d = twoTriangles();
    const int b = static_cast<int>(d.nodes.size());
    d.nodes.push_back({1e101, 0, 0});
    d.nodes.push_back({2e101, 0, 0});
    d.nodes.push_back({1e101, 1e101, 0});
    d.tris.push_back({b, b + 1, b + 2});
    return d;
}

// A triangle OFF file (every face a triangle) from the test data.
MeshData readOff(const std::string& name) {
    std::ifstream in(std::string(OSTREL_TEST_DATA) + "/real/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string word;
    in >> word;
    int nv = 0, nf = 0, ne = 0;
    in >> nv >> nf >> ne;
    MeshData d;
    for (int i = 0; i < nv; ++i) {
        P3 p;
        in >> p[0] >> p[1] >> p[2];
        d.nodes.push_back(p);
    }
    for (int i = 0; i < nf; ++i) {
        int k;
        std::array<int, 3> t;
        in >> k >> t[0] >> t[1] >> t[2];
        d.tris.push_back(t);
    }
    return d;
}

// ---- points ---------------------------------------------------------------------------------

// Points of every kind that matters to location, `perKind` of each random kind: on triangles;
// off their planes at 0.5, 1 -+ 1e-6 and 2 times the inside tolerance; beyond boundary edges by
// 1 -+ 1e-6 tolerances within the plane; the corners and edge midpoints (shared by several
// triangles); random points around the mesh; and far away.
std::vector<vector> samplePoints(const MeshData& d, int perKind, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<Real> u01(0, 1);
    std::uniform_int_distribution<int> anyTri(0, static_cast<int>(d.tris.size()) - 1);
    std::vector<vector> pts;
    auto corners = [&](int t, P3& a, P3& b, P3& c) {
        a = d.nodes[d.tris[t][0]];
        b = d.nodes[d.tris[t][1]];
        c = d.nodes[d.tris[t][2]];
    };
    auto longest = [](const P3& a, const P3& b, const P3& c) {
        return std::max(len(sub(b, a)), std::max(len(sub(c, b)), len(sub(a, c))));
    };
    auto inTriangle = [&](const P3& a, const P3& b, const P3& c) {
        Real r = u01(rng), s = u01(rng);
        if (r + s > 1) {
            r = 1 - r;
            s = 1 - s;
        }
        return P3{a[0] + r * (b[0] - a[0]) + s * (c[0] - a[0]),
                  a[1] + r * (b[1] - a[1]) + s * (c[1] - a[1]),
                  a[2] + r * (b[2] - a[2]) + s * (c[2] - a[2])};
    };
    const Real factors[] = {0.5, 1 - 1e-6, 1 + 1e-6, 2};
    for (int k = 0; k < perKind; ++k) {
        P3 a, b, c;
        corners(anyTri(rng), a, b, c);
        const P3 q = inTriangle(a, b, c);
        pts.push_back(toVector(q));
        const P3 n = crs(sub(b, a), sub(c, a));
        if (!(len(n) > 0) || !std::isfinite(len(n))) continue;
        const Real tol = TOL_CHECKISINSIDE * longest(a, b, c);
        const Real f = factors[k % 4];
        pts.push_back(toVector(along(q, unit(n), (k % 8 < 4 ? f : -f) * tol)));
    }
    // Boundary edges: sides that no other triangle has.
    std::map<std::pair<int, int>, int> sideCount;
    for (const auto& t : d.tris)
        for (int j = 0; j < 3; ++j)
            ++sideCount[{std::min(t[j], t[(j + 1) % 3]), std::max(t[j], t[(j + 1) % 3])}];
    int boundary = 0;
    for (int t = 0; t < static_cast<int>(d.tris.size()) && boundary < perKind; ++t)
        for (int j = 0; j < 3; ++j) {
            const int i0 = d.tris[t][j], i1 = d.tris[t][(j + 1) % 3], i2 = d.tris[t][(j + 2) % 3];
            if (sideCount[{std::min(i0, i1), std::max(i0, i1)}] != 1) continue;
            const P3 &a = d.nodes[i0], &b = d.nodes[i1], &c = d.nodes[i2];
            const P3 out = crs(sub(b, a), crs(sub(b, a), sub(c, a)));
            if (!(len(out) > 0) || !std::isfinite(len(out))) continue;
            const Real s = u01(rng);
            const P3 q = {a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]),
                          a[2] + s * (b[2] - a[2])};
            const Real tol = TOL_CHECKISINSIDE * longest(a, b, c);
            pts.push_back(toVector(along(q, unit(out), (1 - 1e-6) * tol)));
            pts.push_back(toVector(along(q, unit(out), (1 + 1e-6) * tol)));
            ++boundary;
        }
    // Corners and edge midpoints of a few triangles.
    for (int k = 0; k < perKind / 4 + 1; ++k) {
        P3 a, b, c;
        corners(anyTri(rng), a, b, c);
        pts.push_back(toVector(a));
        pts.push_back(toVector({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}));
    }
    // Around the mesh, and far from it.
    P3 lo = {kInf, kInf, kInf}, hi = {-kInf, -kInf, -kInf};
    for (const auto& n : d.nodes)
        for (int k = 0; k < 3; ++k)
            if (std::isfinite(n[k])) {
                lo[k] = std::min(lo[k], n[k]);
                hi[k] = std::max(hi[k], n[k]);
            }
    for (int k = 0; k < perKind; ++k) {
        P3 q;
        for (int j = 0; j < 3; ++j) {
            const Real w = hi[j] - lo[j] + 1e-3;
            q[j] = lo[j] - 0.1 * w + 1.2 * w * u01(rng);
        }
        pts.push_back(toVector(q));
    }
    for (int k = 0; k < 4; ++k) {
        const Real w = 1e3 * (len(sub(hi, lo)) + 1);
        pts.push_back(vector(lo[0] + (k & 1 ? w : -w), lo[1] + (k & 2 ? w : -w), hi[2] + w));
    }
    return pts;
}

// ---- oracles ------------------------------------------------------------------------------

// The nearest triangle by distanceEdge over the whole array, ties to the lower index.
const tri_face* bruteNearest(const tri_mesh& mesh, const vector& p, Real* dist) {
    const tri_face* best = nullptr;
    *dist = kInf;
    for (int i = 0; i < mesh.getnTri(); ++i) {
        const Real d = mesh.getTriPtr(i)->distanceEdge(p);
        if (d >= 0 && d < *dist) {
            *dist = d;
            best = mesh.getTriPtr(i);
        }
    }
    return best;
}

bool ofMesh(const tri_mesh& mesh, const tri_face* f) { return indexIn(mesh, f) >= 0; }

// Every answer of locate, locateAll and locateNearest checked against the brute force; a
// containing triangle may differ from the brute force's (a point on a shared edge), but it
// must contain the point, and null must match null. Reports the first disagreement of each
// kind with the count.
void expectAgreement(const tri_mesh& mesh, const std::vector<vector>& pts) {
    const tri_locator loc(mesh);
    std::vector<const tri_face*> all(pts.size(), nullptr);
    loc.locateAll(static_cast<int>(pts.size()), pts.data(), all.data());
    int badLocate = 0, badAll = 0, badNearest = 0;
    std::string first[3];
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const vector& p = pts[i];
        const tri_face* expected = mesh.findMatchedFaceBruteForce(p);
        const tri_face* answers[2] = {loc.locate(p), all[i]};
        for (int k = 0; k < 2; ++k) {
            const tri_face* got = answers[k];
            const bool ok = (got == nullptr) == (expected == nullptr) &&
                            (got == nullptr || (ofMesh(mesh, got) && got->isInside(p)));
            if (ok) continue;
            int& bad = k == 0 ? badLocate : badAll;
            if (bad++ == 0)
                first[k] = describe(p) + (expected ? " is in a triangle" : " is in none");
        }
        Real want, got;
        const tri_face* nearest = bruteNearest(mesh, p, &want);
        const tri_face* answer = loc.locateNearest(p, &got);
        // Exact comparison: both distances come from the same face's distanceEdge.
        // Without the distance asked, the search may skip measuring a lone candidate.
        if (answer != nearest || loc.locateNearest(p) != nearest ||
            !(got == want || (std::isinf(got) && std::isinf(want)))) {
            if (badNearest++ == 0)
                first[2] = describe(p) + " nearest " + std::to_string(indexIn(mesh, nearest)) +
                           " got " + std::to_string(indexIn(mesh, answer));
        }
    }
    EXPECT_EQ(badLocate, 0) << "locate, first: " << first[0];
    EXPECT_EQ(badAll, 0) << "locateAll, first: " << first[1];
    EXPECT_EQ(badNearest, 0) << "locateNearest, first: " << first[2];
}

// ---- tests --------------------------------------------------------------------------------

struct MeshCase {
    const char* name;
    std::function<MeshData()> make;
    int perKind;
};

const MeshCase kCases[] = {
    {"OneTriangle", oneTriangle, 40},
    {"TwoTriangles", twoTriangles, 40},
    {"StripWithBoundaryAllRound", [] { return strip(9); }, 40},
    {"ClosedFan", [] { return fan(7); }, 40},
    {"ClosedOctahedron", octahedron, 60},
    {"Icosphere1280", [] { return icosphere(3); }, 50},
    {"WavyHeightField", [] { return heightField(20, false); }, 50},
    {"HeightFieldWithHoles", [] { return heightField(24, true); }, 50},
    {"SmallMeshFarFromOrigin",
     [] {
         return moved(heightField(12, true), 1e-3, {1e5, -2e5, 3e5});
     },
     80},
    {"TinyFanBesideHugeTriangle", graded, 60},
    {"CornerAtInfinity", infiniteCorner, 30},
    {"RowOfSlivers", slivers, 60},
    {"RealElephantWithHoles", [] { return readOff("elephant-with-holes.off"); }, 25},
    {"RealZeroAreaTriangles", [] { return readOff("degtri_sliding.off"); }, 40},
    // Mixed triangle sizes: a box of twelve triangles around small spherical cavities, and a
    // part whose large flat faces meet in fine fillets.
    {"BoxAroundSmallSpheres", [] { return fromArrays(ostrel_examples::boxWithSpheres(2, 2)); }, 40},
    {"CadLikePart", [] { return fromArrays(ostrel_examples::cadLikePart(16, 4)); }, 40},
    {"TriangleNear1e101", hugeTriangle, 30},
};

class LocatorAgreement : public ::testing::TestWithParam<int> {};

TEST_P(LocatorAgreement, WithBruteForceOnEveryKindOfPoint) {
    const MeshCase& c = kCases[GetParam()];
    const MeshData d = c.make();
    tri_mesh mesh;
    buildMesh(mesh, d);
    const std::vector<vector> pts = samplePoints(d, c.perKind, 1 + GetParam());
    expectAgreement(mesh, pts);
}

// The locations (nearest, nearestAll, locateOnSurface and its batch, a largest distance)
// against the scans, on the same meshes and points and on points moved off the surface along
// the normal by up to 1% of the mesh's size, as a second mesh's nodes or scanned points lie.
TEST_P(LocatorAgreement, LocationsAgreeWithTheScans) {
    const MeshCase& c = kCases[GetParam()];
    const MeshData d = c.make();
    tri_mesh mesh;
    buildMesh(mesh, d);
    std::vector<vector> pts = samplePoints(d, c.perKind, 1 + GetParam());
    P3 lo = {kInf, kInf, kInf}, hi = {-kInf, -kInf, -kInf};
    for (const auto& n : d.nodes)
        for (int k = 0; k < 3; ++k)
            if (std::isfinite(n[k]) && std::fabs(n[k]) < 1e100) {
                lo[k] = std::min(lo[k], n[k]);
                hi[k] = std::max(hi[k], n[k]);
            }
    const Real size = len(sub(hi, lo));
    Uniform rnd(7 + GetParam());
    for (int k = 0; k < 2 * c.perKind; ++k) {
        const auto& t = d.tris[rnd.index(static_cast<int>(d.tris.size()))];
        const P3 a = d.nodes[t[0]], b = d.nodes[t[1]], e = d.nodes[t[2]];
        const P3 n = crs(sub(b, a), sub(e, a));
        if (!(len(n) > 0) || !std::isfinite(len(n)) || !(len(sub(b, a)) < 1e100)) continue;
        Real r = rnd(), s = rnd();
        if (r + s > 1) r = 1 - r, s = 1 - s;
        const P3 q = {a[0] + r * (b[0] - a[0]) + s * (e[0] - a[0]),
                      a[1] + r * (b[1] - a[1]) + s * (e[1] - a[1]),
                      a[2] + r * (b[2] - a[2]) + s * (e[2] - a[2])};
        pts.push_back(toVector(along(q, unit(n), rnd(-0.01, 0.01) * size)));
    }
    const tri_locator loc(mesh);
    expectLocationsAgree(mesh, loc, pts, size);
}

bool sameBits(Real a, Real b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The answers of a batch into arrays, all of them asked for.
struct Answers {
    std::vector<std::int64_t> tri;
    std::vector<Real> point, weight, distance;
    explicit Answers(std::size_t n) : tri(n, -2), point(3 * n), weight(3 * n), distance(n) {}
    Ostrel::tri_batch_answers arrays() {
        return {tri.data(), point.data(), weight.data(), distance.data()};
    }
    // True when answer i is `loc`, field for field and bit for bit (the pointer aside).
    bool holds(std::size_t i, const Ostrel::tri_location& loc) const {
        const Real q[3] = {loc.point.getx(), loc.point.gety(), loc.point.getz()};
        bool same = tri[i] == loc.index && sameBits(distance[i], loc.distance);
        for (int k = 0; k < 3; ++k)
            same = same && sameBits(point[3 * i + k], q[k]) &&
                   sameBits(weight[3 * i + k], loc.weight[k]);
        return same;
    }
};

// The same location but for the pointer, which only a mesh's locator has: bit for bit.
bool sameButPointer(const Ostrel::tri_location& a, const Ostrel::tri_location& b) {
    bool same = a.index == b.index && sameBits(a.distance, b.distance) &&
                sameBits(a.point.getx(), b.point.getx()) &&
                sameBits(a.point.gety(), b.point.gety()) &&
                sameBits(a.point.getz(), b.point.getz());
    for (int k = 0; k < 3; ++k)
        same = same && a.node[k] == b.node[k] && sameBits(a.weight[k], b.weight[k]);
    return same;
}

// A locator built from the mesh's arrays answers every query of the mesh's locator with the same
// triangle, point, weights and distance, bit for bit, in the batch calls (arrays and thin forms,
// one thread and two) and the single ones, on every kind of point; a single nearest location is
// the mesh's own locationOnTriangle of its triangle.
TEST_P(LocatorAgreement, ArraysGiveTheMeshAnswersBitForBit) {
    const MeshCase& c = kCases[GetParam()];
    const MeshData d = c.make();
    tri_mesh mesh;
    buildMesh(mesh, d);
    const Arrays a = arraysOf(d);
    const tri_locator fromMesh(mesh);
    const tri_locator fromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
    EXPECT_EQ(fromArrays.nTri(), mesh.getnTri());
    const std::vector<vector> pts = samplePoints(d, c.perKind, 11 + GetParam());
    const std::int64_t n = static_cast<std::int64_t>(pts.size());
    std::vector<Real> xyz;
    for (const vector& p : pts) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    std::vector<const tri_face*> faces(pts.size());
    std::vector<Ostrel::tri_location> near(pts.size()), on(pts.size());
    fromMesh.locateAll(static_cast<int>(n), pts.data(), faces.data());
    fromMesh.nearestAll(static_cast<int>(n), pts.data(), near.data(), 0.3);
    fromMesh.locateOnSurfaceAll(static_cast<int>(n), pts.data(), on.data(), 0.05);
    for (int threads : {1, 2}) {
        const Ostrel::tri_batch_options two{threads, nullptr};
        std::vector<std::int64_t> located(pts.size(), -2);
        Answers nearA(pts.size()), onA(pts.size());
        fromArrays.locateAll(n, xyz.data(), located.data(), two);
        fromArrays.nearestAll(n, xyz.data(), nearA.arrays(), 0.3, two);
        fromArrays.locateOnSurfaceAll(n, xyz.data(), onA.arrays(), 0.05, two);
        // Asked for triangles and distances only, the same.
        std::vector<std::int64_t> nearTri(pts.size(), -2);
        std::vector<Real> nearDistance(pts.size());
        fromArrays.nearestAll(n, xyz.data(),
                              {nearTri.data(), nullptr, nullptr, nearDistance.data()}, 0.3, two);
        int differ = 0;
        for (std::size_t i = 0; i < pts.size(); ++i)
            differ += located[i] != indexIn(mesh, faces[i]) || !nearA.holds(i, near[i]) ||
                      !onA.holds(i, on[i]) || nearTri[i] != nearA.tri[i] ||
                      !sameBits(nearDistance[i], nearA.distance[i]);
        EXPECT_EQ(differ, 0) << threads << " threads";
    }
    int differ = 0;
    for (const vector& p : pts) {
        const Ostrel::tri_location nm = fromMesh.nearest(p, 0.2), na = fromArrays.nearest(p, 0.2);
        const Ostrel::tri_location om = fromMesh.locateOnSurface(p, 0.02),
                                   oa = fromArrays.locateOnSurface(p, 0.02);
        differ += fromArrays.locateIndex(p) != indexIn(mesh, fromMesh.locate(p)) ||
                  fromArrays.locate(p) != nullptr || na.tri != nullptr || !sameButPointer(nm, na) ||
                  !sameButPointer(om, oa) ||
                  nm.tri != (nm.found() ? mesh.getTriPtr(nm.index) : nullptr) ||
                  (nm.found() && !sameButPointer(nm, locationOnTriangle(mesh, nm.index, p)));
    }
    EXPECT_EQ(differ, 0);
}

INSTANTIATE_TEST_SUITE_P(Meshes, LocatorAgreement,
                         ::testing::Range(0, static_cast<int>(sizeof kCases / sizeof kCases[0])),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return std::string(kCases[row.param].name);
                         });

TEST(TriLocator, LocateAllFollowsInputOrderOnCoherentAndShuffledPoints) {
    // Centroids of the 1:4 refinement of every triangle lie inside it: each answer is known.
    const MeshData d = heightField(16, true);
    tri_mesh mesh;
    buildMesh(mesh, d);
    std::vector<vector> pts;
    std::vector<int> owner;
    const Real w[4][3] = {{4, 1, 1}, {1, 4, 1}, {1, 1, 4}, {2, 2, 2}};
    for (int t = 0; t < mesh.getnTri(); ++t)
        for (const auto& b : w) {
            const P3 &p = d.nodes[d.tris[t][0]], &q = d.nodes[d.tris[t][1]],
                     &r = d.nodes[d.tris[t][2]];
            P3 x;
            for (int k = 0; k < 3; ++k) x[k] = (b[0] * p[k] + b[1] * q[k] + b[2] * r[k]) / 6;
            pts.push_back(toVector(x));
            owner.push_back(t);
        }
    std::mt19937 rng(7);
    std::vector<int> perm(pts.size());
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = static_cast<int>(i);
    const tri_locator loc(mesh);
    for (int shuffled = 0; shuffled < 2; ++shuffled) {
        if (shuffled) std::shuffle(perm.begin(), perm.end(), rng);
        std::vector<vector> in(pts.size());
        for (std::size_t i = 0; i < perm.size(); ++i) in[i] = pts[perm[i]];
        std::vector<const tri_face*> out(in.size(), nullptr);
        loc.locateAll(static_cast<int>(in.size()), in.data(), out.data());
        int wrong = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            if (out[i] != mesh.getTriPtr(owner[perm[i]])) ++wrong;
        EXPECT_EQ(wrong, 0) << (shuffled ? "shuffled" : "coherent");
    }
}

TEST(TriLocator, ThreadsQueryingOneLocatorGetTheSingleThreadAnswers) {
    // Const queries share nothing mutable: run under the thread sanitizer to see a race.
    const MeshData d = icosphere(3);
    tri_mesh mesh;
    buildMesh(mesh, d);
    const tri_locator loc(mesh);
    const std::vector<vector> pts = samplePoints(d, 40, 99);
    const int n = static_cast<int>(pts.size());
    std::vector<const tri_face*> single(pts.size()), nearest(pts.size());
    loc.locateAll(n, pts.data(), single.data());
    for (int i = 0; i < n; ++i) nearest[i] = loc.locateNearest(pts[i]);
    std::vector<std::vector<const tri_face*>> all(4, std::vector<const tri_face*>(pts.size()));
    std::vector<std::vector<const tri_face*>> near(4, std::vector<const tri_face*>(pts.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            loc.locateAll(n, pts.data(), all[t].data());
            for (int i = 0; i < n; ++i) near[t][i] = loc.locateNearest(pts[i]);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(all[t], single) << "thread " << t;
        EXPECT_EQ(near[t], nearest) << "thread " << t;
    }
}

// A mesh and a batch of points of every kind (corners and edge midpoints among them, where
// several triangles contain a point) long enough for several ranges of work.
struct Batch {
    tri_mesh mesh;
    std::vector<vector> pts;
    int n = 0;
    Batch() {
        const MeshData d = icosphere(4);
        buildMesh(mesh, d);
        pts = samplePoints(d, 6000, 5);
        n = static_cast<int>(pts.size());
    }
};

TEST(TriLocator, ThreadedBatchesGiveTheOneThreadAnswersBitForBit) {
    const Batch b;
    const tri_locator loc(b.mesh);
    std::vector<const tri_face*> found(b.pts.size()), found1(b.pts.size());
    std::vector<Ostrel::tri_location> near(b.pts.size()), near1(b.pts.size());
    std::vector<Ostrel::tri_location> on(b.pts.size()), on1(b.pts.size());
    loc.locateAll(b.n, b.pts.data(), found1.data());
    loc.nearestAll(b.n, b.pts.data(), near1.data(), 0.05);
    loc.locateOnSurfaceAll(b.n, b.pts.data(), on1.data(), 0.1);
    for (int threads : {2, 3, 0, -1}) {
        loc.locateAll(b.n, b.pts.data(), found.data(), threads);
        loc.nearestAll(b.n, b.pts.data(), near.data(), 0.05, threads);
        loc.locateOnSurfaceAll(b.n, b.pts.data(), on.data(), 0.1, threads);
        EXPECT_EQ(found, found1) << threads << " threads";
        int differ = 0;
        for (int i = 0; i < b.n; ++i)
            differ += !sameLocation(near[i], near1[i]) + !sameLocation(on[i], on1[i]);
        EXPECT_EQ(differ, 0) << threads << " threads";
    }
}

// A locator built on several threads holds what one thread builds: the same bytes (before the
// first locate and after it) and, over points where several triangles contain one, the same
// answers.
TEST(TriLocator, BuiltOnThreadsAnswersAsBuiltOnOne) {
    const Batch b;
    const tri_locator one(b.mesh);
    const std::int64_t unlocated = one.memoryBytes();
    std::vector<const tri_face*> found1(b.pts.size()), found(b.pts.size());
    std::vector<Ostrel::tri_location> near1(b.pts.size()), near(b.pts.size());
    one.locateAll(b.n, b.pts.data(), found1.data());
    one.nearestAll(b.n, b.pts.data(), near1.data());
    for (int threads : {2, 0}) {
        const tri_locator loc(b.mesh, {threads, nullptr});
        EXPECT_EQ(loc.memoryBytes(), unlocated) << threads << " threads";
        loc.locateAll(b.n, b.pts.data(), found.data());
        EXPECT_EQ(loc.memoryBytes(), one.memoryBytes()) << threads << " threads";
        loc.nearestAll(b.n, b.pts.data(), near.data());
        EXPECT_EQ(found, found1) << threads << " threads";
        int differ = 0;
        for (int i = 0; i < b.n; ++i) differ += !sameLocation(near[i], near1[i]);
        EXPECT_EQ(differ, 0) << threads << " threads";
    }
}

// Threads whose first calls on a fresh locator (built on two threads, as its first locate then
// builds) are locate calls, made at once, share one build of the walk's structures: each gets the
// answers of a locator built and warmed on one thread, and the locator then holds what that one
// holds. Run under the thread sanitizer to see a race.
TEST(TriLocator, ThreadsLocatingFirstOnAFreshLocatorShareOneBuild) {
    const Batch b;
    const tri_locator warm(b.mesh);
    std::vector<const tri_face*> found1(b.pts.size()), single1(b.pts.size());
    std::vector<Ostrel::tri_location> on1(b.pts.size());
    warm.locateAll(b.n, b.pts.data(), found1.data());
    warm.locateOnSurfaceAll(b.n, b.pts.data(), on1.data(), 0.1);
    for (int i = 0; i < b.n; ++i) single1[i] = warm.locate(b.pts[i]);
    const tri_locator fresh(b.mesh, {2, nullptr});
    std::vector<std::vector<const tri_face*>> found(4, std::vector<const tri_face*>(b.pts.size()));
    std::vector<Ostrel::tri_location> on(b.pts.size());
    std::atomic<int> waiting{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (--waiting; waiting > 0;) std::this_thread::yield();
            if (t == 0) fresh.locateAll(b.n, b.pts.data(), found[t].data());
            if (t == 1) fresh.locateAll(b.n, b.pts.data(), found[t].data(), 2);
            if (t == 2) fresh.locateOnSurfaceAll(b.n, b.pts.data(), on.data(), 0.1);
            if (t == 3)
                for (int i = 0; i < b.n; ++i) found[t][i] = fresh.locate(b.pts[i]);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(found[0], found1);
    EXPECT_EQ(found[1], found1);
    EXPECT_EQ(found[3], single1);
    int differ = 0;
    for (int i = 0; i < b.n; ++i) differ += !sameLocation(on[i], on1[i]);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(fresh.memoryBytes(), warm.memoryBytes());
}

// Only the locate calls make the walk's structures: the nearest searches, a transfer and the
// side queries leave the locator's bytes as built, and give the same answers bit for bit before
// the first locate and after it; later locates add nothing.
TEST(TriLocator, OnlyLocateCallsBuildTheWalkAndTheOthersAnswerAlikeBeforeAndAfter) {
    const Batch b;
    const tri_locator loc(b.mesh);
    const Ostrel::tri_side side(loc);
    const std::int64_t built = loc.memoryBytes();
    std::vector<Real> field(static_cast<std::size_t>(b.mesh.getnNode()));
    for (int k = 0; k < b.mesh.getnNode(); ++k) field[k] = b.mesh.getNodePtr(k)->getx();
    // Every number the calls answer, in one row.
    const auto answers = [&] {
        std::vector<Real> row;
        std::vector<Ostrel::tri_location> near(b.pts.size());
        loc.nearestAll(b.n, b.pts.data(), near.data(), 0.05, 2);
        for (const Ostrel::tri_location& l : near)
            row.insert(row.end(), {Real(l.index), l.point.getx(), l.point.gety(), l.point.getz(),
                                   l.weight[0], l.weight[1], l.distance});
        std::vector<Real> values(b.pts.size());
        Ostrel::transferNodalField(loc, field.data(), 1, b.n, b.pts.data(), values.data());
        row.insert(row.end(), values.begin(), values.end());
        for (int i = 0; i < b.n; i += 7) {
            Real d;
            row.push_back(Real(loc.locateNearest(b.pts[i], &d) - b.mesh.getTriPtr(0)));
            row.insert(row.end(),
                       {d, side.signedDistance(b.pts[i]), side.windingNumber(b.pts[i] * 1.01),
                        side.firstHit(b.pts[i] * 2, b.pts[i] * -1).t});
        }
        return row;
    };
    const std::vector<Real> before = answers();
    EXPECT_EQ(loc.memoryBytes(), built);
    EXPECT_GE(loc.locateIndex(b.pts[0]), 0);
    const std::int64_t located = loc.memoryBytes();
    EXPECT_GT(located, built);
    EXPECT_EQ(answers(), before);
    std::vector<std::int64_t> tri(b.pts.size());
    std::vector<Real> xyz;
    for (const vector& p : b.pts) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    loc.locateAll(b.n, xyz.data(), tri.data(), {2, nullptr});
    EXPECT_EQ(loc.memoryBytes(), located);
}

TEST(TriLocator, ThreadedBatchProgressRisesOnTheCallingThreadToOneFinalCall) {
    const Batch b;
    const tri_locator loc(b.mesh);
    std::vector<const tri_face*> found(b.pts.size());
    std::vector<Ostrel::tri_location> locs(b.pts.size());
    struct Call {
        std::int64_t done, total;
        std::thread::id thread;
    };
    std::vector<Call> calls;
    const Ostrel::tri_progress record = [&](std::int64_t done, std::int64_t total) {
        calls.push_back({done, total, std::this_thread::get_id()});
    };
    const std::int64_t n = b.n;
    const std::vector<std::pair<std::string, std::function<std::int64_t(int)>>> batches = {
        {"locateAll",
         [&](int t) { return loc.locateAll(b.n, b.pts.data(), found.data(), t, record), n; }},
        {"nearestAll",
         [&](int t) { return loc.nearestAll(b.n, b.pts.data(), locs.data(), kInf, t, record), n; }},
        {"locateOnSurfaceAll",
         [&](int t) {
             return loc.locateOnSurfaceAll(b.n, b.pts.data(), locs.data(), TOL_CHECKISINSIDE, t,
                                           record),
                    n;
         }},
        // A wider tolerance: the nearest locations of the points off the surface are the
        // second half of the work.
        {"locateOnSurfaceAll wide",
         [&](int t) {
             return loc.locateOnSurfaceAll(b.n, b.pts.data(), locs.data(), 0.1, t, record), 2 * n;
         }},
    };
    for (const auto& batch : batches)
        for (int threads : {1, 2}) {
            calls.clear();
            const std::int64_t total = batch.second(threads);
            const std::string what = batch.first + " on " + std::to_string(threads);
            ASSERT_FALSE(calls.empty()) << what;
            if (threads == 1) {
                EXPECT_GE(calls.size(), 4u) << what;  // one call per range
            }
            for (std::size_t k = 0; k < calls.size(); ++k) {
                EXPECT_EQ(calls[k].total, total) << what;
                EXPECT_EQ(calls[k].thread, std::this_thread::get_id()) << what;
                EXPECT_EQ(calls[k].done == total, k + 1 == calls.size()) << what << ", call " << k;
                if (k > 0) {
                    EXPECT_LE(calls[k - 1].done, calls[k].done) << what;
                }
            }
        }
    // Every point on the surface (the mesh's nodes): the nearest pass has nothing to do, and the
    // last call still says that all the work is done.
    std::vector<vector> nodes;
    for (int k = 0; k < b.mesh.getnNode(); ++k) nodes.push_back(b.mesh.getNodePtr(k)->getVector());
    const std::int64_t nNode = b.mesh.getnNode();
    for (int threads : {1, 2}) {
        calls.clear();
        loc.locateOnSurfaceAll(b.mesh.getnNode(), nodes.data(), locs.data(), 0.1, threads, record);
        ASSERT_FALSE(calls.empty()) << threads << " threads";
        EXPECT_EQ(calls.back().done, 2 * nNode) << threads << " threads";
        EXPECT_EQ(calls.back().total, 2 * nNode) << threads << " threads";
    }
}

TEST(TriLocator, ThreadedBatchStopsAtAThrowingProgressAndTheNextCallWorks) {
    const Batch b;
    const tri_locator loc(b.mesh);
    struct Cancel {};
    int heard = 0;
    const Ostrel::tri_progress cancel = [&](std::int64_t, std::int64_t) {
        ++heard;
        throw Cancel();
    };
    std::vector<Ostrel::tri_location> locs(b.pts.size()), expected(b.pts.size());
    loc.nearestAll(b.n, b.pts.data(), expected.data());
    for (int threads : {1, 2}) {
        heard = 0;
        EXPECT_THROW(loc.nearestAll(b.n, b.pts.data(), locs.data(), kInf, threads, cancel), Cancel);
        EXPECT_EQ(heard, 1);
        loc.nearestAll(b.n, b.pts.data(), locs.data(), kInf, threads);
        int differ = 0;
        for (int i = 0; i < b.n; ++i) differ += !sameLocation(locs[i], expected[i]);
        EXPECT_EQ(differ, 0) << threads << " threads";
    }
}

TEST(TriLocator, EmptyMeshAnswersNull) {
    tri_mesh mesh;
    const tri_locator loc(mesh);
    EXPECT_EQ(loc.locate(vector(0, 0, 0)), nullptr);
    Real dist = 0;
    EXPECT_EQ(loc.locateNearest(vector(0, 0, 0), &dist), nullptr);
    EXPECT_EQ(dist, kInf);
    const vector pts[2] = {vector(0, 0, 0), vector(1, 2, 3)};
    const tri_face dummy;
    const tri_face* out[2] = {&dummy, &dummy};
    loc.locateAll(2, pts, out);
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(out[1], nullptr);
    loc.locateAll(0, nullptr, nullptr);  // nothing to do, nothing read
    EXPECT_GT(loc.memCost(), 0);
    // Locations: none, in the invariant's form.
    Ostrel::tri_location near[2], on[2];
    near[0].index = on[1].index = 5;
    loc.nearestAll(2, pts, near);
    loc.locateOnSurfaceAll(2, pts, on, 0.5);
    for (const Ostrel::tri_location& l :
         {loc.nearest(pts[0]), loc.locateOnSurface(pts[1], 0.5), near[0], near[1], on[0], on[1]}) {
        EXPECT_FALSE(l.found());
        EXPECT_EQ(l.index, -1);
        EXPECT_EQ(l.distance, kInf);
    }
    loc.nearestAll(0, nullptr, nullptr);
    loc.locateOnSurfaceAll(0, nullptr, nullptr);
}

TEST(TriLocator, NonFinitePointsAnswerNullAndLeaveTheOthersAlone) {
    tri_mesh mesh;
    buildMesh(mesh, twoTriangles());
    const tri_locator loc(mesh);
    const vector bad[] = {vector(kNaN, 0.2, 0), vector(0.2, kInf, 0), vector(0.2, 0.2, -kInf)};
    for (const vector& p : bad) {
        EXPECT_EQ(loc.locate(p), nullptr) << describe(p);
        Real dist = 0;
        EXPECT_EQ(loc.locateNearest(p, &dist), nullptr) << describe(p);
        EXPECT_EQ(dist, kInf);
    }
    const vector pts[] = {vector(0.2, 0.2, 0), bad[0], vector(0.8, 0.8, 0), bad[1], bad[2]};
    const tri_face* out[5];
    loc.locateAll(5, pts, out);
    EXPECT_EQ(out[0], mesh.getTriPtr(0));
    EXPECT_EQ(out[1], nullptr);
    EXPECT_EQ(out[2], mesh.getTriPtr(1));
    EXPECT_EQ(out[3], nullptr);
    EXPECT_EQ(out[4], nullptr);
}

TEST(TriLocator, NearestTiesGoToTheLowerIndex) {
    // Above the shared corner of the closed fan every triangle is equally near.
    tri_mesh mesh;
    buildMesh(mesh, fan(6));
    const tri_locator loc(mesh);
    Real dist = 0;
    EXPECT_EQ(loc.locateNearest(vector(0, 0, 0.5), &dist), mesh.getTriPtr(0));
    EXPECT_EQ(dist, 0.5);  // exact: the distance to the corner at the origin
    // Beyond the shared edge of triangles 0 and 1 of the square, both equally near.
    tri_mesh square;
    buildMesh(square, twoTriangles());
    const tri_locator loc2(square);
    EXPECT_EQ(loc2.locateNearest(vector(0.5, 0.5, 3)), square.getTriPtr(0));
}

TEST(TriLocator, BuildReleasesWhatItMadeWhenAnAllocationFails) {
    // A mesh with a sliver, so that the build makes every one of its arrays.
    MeshData d = heightField(6, true);
    const int k0 = static_cast<int>(d.nodes.size());
    d.nodes.push_back({3, 3, 0});
    d.nodes.push_back({4, 3, 0});
    d.nodes.push_back({3.5, 3, 1e-7});
    d.tris.push_back({k0, k0 + 1, k0 + 2});
    tri_mesh mesh;
    buildMesh(mesh, d);
    const Ostrel::tri_face& t0 = *mesh.getTriPtr(0);
    const vector p =
        (t0.getNode(0)->getVector() + t0.getNode(1)->getVector() + t0.getNode(2)->getVector()) /
        3.0;
    for (long k = 1;; ++k) {
        const long before = gLiveBlocks;
        bool built = false;
        gFailAfter = k;
        try {
            const tri_locator loc(mesh);
            gFailAfter = 0;
            built = true;
            EXPECT_EQ(loc.locate(p), &t0);
        } catch (const std::bad_alloc&) {}
        gFailAfter = 0;
        ASSERT_EQ(gLiveBlocks, before) << "allocation " << k << " failed";
        if (built) break;
    }
}

// A first locate that runs out of memory throws std::bad_alloc and leaves the locator usable,
// holding either nothing of the walk's structures (their build failed: every block it made is
// released) or all of them (a later allocation failed); the next locate answers.
TEST(TriLocator, AFirstLocateOutOfMemoryKeepsNothingOrAllAndTheNextOneAnswers) {
    tri_mesh mesh;
    buildMesh(mesh, heightField(6, true));
    const Ostrel::tri_face& t0 = *mesh.getTriPtr(0);
    const vector p =
        (t0.getNode(0)->getVector() + t0.getNode(1)->getVector() + t0.getNode(2)->getVector()) /
        3.0;
    const Real xyz[3] = {p.getx(), p.gety(), p.getz()};
    const tri_locator warm(mesh);
    const std::int64_t unlocated = warm.memoryBytes();
    EXPECT_EQ(warm.locate(p), &t0);
    for (const bool batch : {false, true})
        for (long k = 1;; ++k) {
            const tri_locator loc(mesh);
            const long before = gLiveBlocks;
            std::int64_t found = -2;
            bool done = false;
            gFailAfter = k;
            try {
                if (batch)
                    loc.locateAll(1, xyz, &found);
                else
                    found = loc.locateIndex(p);
                done = true;
            } catch (const std::bad_alloc&) {}
            gFailAfter = 0;
            if (done) {
                EXPECT_EQ(found, 0) << (batch ? "locateAll" : "locateIndex");
                break;
            }
            const char* call = batch ? "locateAll, allocation " : "locateIndex, allocation ";
            EXPECT_EQ(found, -2) << call << k;
            if (loc.memoryBytes() == unlocated)
                ASSERT_EQ(gLiveBlocks, before) << call << k;
            else
                EXPECT_EQ(loc.memoryBytes(), warm.memoryBytes()) << call << k;
            EXPECT_EQ(loc.locate(p), &t0) << call << k;
        }
}

TEST(TriLocator, ArraysAreCheckedAndTheMessageSaysWhat) {
    const Real xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::int32_t good[3] = {0, 1, 2};
    const std::int32_t high[6] = {0, 1, 2, 0, 2, 3};
    const std::int32_t negative[3] = {0, -1, 2};
    const std::int64_t wide[3] = {0, 1, std::int64_t(1) << 33};
    struct Row {
        const char* what;
        std::function<void()> build;
        const char* message;
    };
    const Row rows[] = {
        {"negative node count", [&] { tri_locator(-1, xyz, 1, good); },
         "tri_locator: node count -1 out of range"},
        {"triangle count above MAX_COUNT", [&] { tri_locator(3, xyz, 715827883, good); },
         "tri_locator: triangle count 715827883 out of range"},
        {"null positions", [&] { tri_locator(3, nullptr, 1, good); },
         "tri_locator: positions null for a node count of 3"},
        {"null corners", [&] { tri_locator(3, xyz, 1, static_cast<const std::int32_t*>(nullptr)); },
         "tri_locator: corners null for a triangle count of 1"},
        {"corner beyond the nodes", [&] { tri_locator(3, xyz, 2, high); },
         "tri_locator: triangle 1 corner 2: node index 3 outside 0 .. 2"},
        {"negative corner", [&] { tri_locator(3, xyz, 1, negative); },
         "tri_locator: triangle 0 corner 1: node index -1 outside 0 .. 2"},
        {"64-bit corner beyond the nodes", [&] { tri_locator(3, xyz, 1, wide); },
         "tri_locator: triangle 0 corner 2: node index 8589934592 outside 0 .. 2"},
    };
    for (const Row& row : rows) {
        try {
            row.build();
            ADD_FAILURE() << row.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), row.message) << row.what;
        }
    }
    // No triangles at all, and no nodes either: a locator that answers none.
    for (const std::int64_t nNode : {std::int64_t(3), std::int64_t(0)}) {
        const tri_locator none(nNode, nNode ? xyz : nullptr, 0, good);
        const Real p[3] = {0.2, 0.2, 0};
        std::int64_t t = 5;
        none.locateAll(1, p, &t);
        EXPECT_EQ(t, -1);
        EXPECT_FALSE(none.nearest(vector(0.2, 0.2, 0)).found());
    }
}

TEST(TriLocator, BatchArraysLeftNullAreNotWrittenAndNoneReadsAsNone) {
    tri_mesh mesh;
    buildMesh(mesh, twoTriangles());
    const tri_locator loc(mesh);
    // On the surface, above it within reach, beyond reach, not finite.
    const Real pts[12] = {0.2, 0.2, 0, 0.8, 0.8, 0.5, 0.5, 0.5, 9, kNaN, 0, 0};
    Real distance[4] = {-1, -1, -1, -1};
    Ostrel::tri_batch_answers only;
    only.distance = distance;
    loc.nearestAll(4, pts, only, 1.0);
    EXPECT_EQ(distance[0], 0);
    EXPECT_EQ(distance[1], 0.5);
    EXPECT_EQ(distance[2], kInf);
    EXPECT_EQ(distance[3], kInf);
    Answers all(4);
    loc.nearestAll(4, pts, all.arrays(), 1.0);
    EXPECT_EQ(all.tri, (std::vector<std::int64_t>{0, 1, -1, -1}));
    for (int i = 2; i < 4; ++i) EXPECT_TRUE(all.holds(i, Ostrel::tri_location())) << i;
    loc.locateOnSurfaceAll(4, pts, only);  // only the distance of the point on the surface
    EXPECT_EQ(distance[0], 0);
    EXPECT_EQ(distance[1], kInf);
}

// The budget: the nearest search's tree (about 60 bytes per triangle) and the tree's copy of the
// exact geometry (about 28), with the fixed parts of a small mesh; from the first locate on,
// locate's snapshot and grid beside them (about 40 more).
TEST(TriLocator, HoldsAtMostOneHundredAndThirtySixBytesPerTriangle) {
    for (const MeshData& d : {icosphere(4), heightField(50, true)}) {
        tri_mesh mesh;
        buildMesh(mesh, d);
        const tri_locator loc(mesh);
        const int nTri = mesh.getnTri();
        EXPECT_LE(loc.memCost(), 96 * nTri) << nTri << " triangles, before a locate";
        // Built from arrays, with its own copy of them.
        const Arrays a = arraysOf(d);
        const tri_locator own(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
        EXPECT_LE(own.memoryBytes(), 120 * nTri) << nTri << " triangles, before a locate";
        EXPECT_EQ(own.memoryBytes(), loc.memoryBytes() + 24 * a.nNode() + 12 * a.nTri());
        const std::int64_t nearestOnly = loc.memoryBytes();
        const vector p = mesh.getNodePtr(0)->getVector();
        EXPECT_GE(loc.locateIndex(p), 0);
        EXPECT_GE(own.locateIndex(p), 0);
        EXPECT_LE(loc.memCost(), 136 * nTri) << nTri << " triangles";
        EXPECT_LE(own.memoryBytes(), 160 * nTri) << nTri << " triangles";
        EXPECT_EQ(own.memoryBytes(), loc.memoryBytes() + 24 * a.nNode() + 12 * a.nTri());
        // At least the snapshot's 28 bytes per triangle.
        EXPECT_GE(loc.memoryBytes() - nearestOnly, 28 * nTri) << nTri << " triangles";
    }
}

// A locator over a mesh whose arrays were replaced or released refuses every query (it would
// read freed memory); after nodes move in place, isCurrent says so; an array-built locator
// depends on nothing of the caller's.
TEST(TriLocator, RefusesAMeshRebuiltOrReleasedAndTellsMovedNodes) {
    const MeshData d = octahedron();
    const Arrays a = arraysOf(d);
    const vector p(0.25, 0.25, 0.5);
    const std::function<void(tri_mesh&)> changes[] = {
        [&](tri_mesh& m) {
            m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
        },
        [](tri_mesh& m) { m.freeMemory(); },
        [](tri_mesh& m) { m.reinitialize(3, 3, 1); },
    };
    for (const auto& change : changes) {
        tri_mesh mesh;
        buildMesh(mesh, d);
        const tri_locator loc(mesh);
        EXPECT_TRUE(loc.isCurrent());
        change(mesh);
        EXPECT_FALSE(loc.isCurrent());
        EXPECT_THROW(loc.locate(p), std::logic_error);
        EXPECT_THROW(loc.nearest(p), std::logic_error);
        Ostrel::tri_location out;
        EXPECT_THROW(loc.nearestAll(1, &p, &out), std::logic_error);
        Real value;
        const Real field[6] = {0, 1, 2, 3, 4, 5};
        EXPECT_THROW(Ostrel::transferNodalField(loc, field, 1, 1, &p, &value), std::logic_error);
    }
    tri_mesh mesh;
    buildMesh(mesh, d);
    const tri_locator loc(mesh);
    mesh.getNode(4).setCoordinate(0, 0, 2);  // moved in place: queries cannot tell, isCurrent can
    EXPECT_FALSE(loc.isCurrent());
    mesh.getNode(4).setCoordinate(0, 0, 1);
    EXPECT_TRUE(loc.isCurrent());
    const tri_locator own(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
    mesh.freeMemory();
    EXPECT_TRUE(own.isCurrent());
    EXPECT_EQ(own.locateIndex(p), 0);
}

// The batch calls answer a point exactly at the largest distance and drop one a step beyond
// it, as the single nearest does; a NaN point among others is answered "none" by locateAll
// while the others are located.
TEST(TriLocator, BatchesKeepThePointAtTheLargestDistanceAndSkipANaNPoint) {
    tri_mesh mesh;
    buildMesh(mesh, twoTriangles());
    const tri_locator loc(mesh);
    const vector pts[] = {{0.25, 0.25, 0.25}, {kNaN, 0.5, 0}, {0.8, 0.9, 0}};
    const Real below = std::nextafter(0.25, 0.0);
    for (int threads : {1, 2}) {
        Ostrel::tri_location at[3], beyond[3];
        loc.nearestAll(3, pts, at, 0.25, threads);
        loc.nearestAll(3, pts, beyond, below, threads);
        EXPECT_TRUE(at[0].found());
        EXPECT_EQ(at[0].distance, 0.25);
        EXPECT_FALSE(beyond[0].found());
        EXPECT_FALSE(at[1].found());
        EXPECT_EQ(at[2].index, 1);
        Answers arrays(3);
        const Real xyz[9] = {0.25, 0.25, 0.25, kNaN, 0.5, 0, 0.8, 0.9, 0};
        loc.nearestAll(3, xyz, arrays.arrays(), 0.25, {threads, nullptr});
        EXPECT_EQ(arrays.tri, (std::vector<std::int64_t>{0, -1, 1}));
        const Ostrel::tri_face* found[3];
        loc.locateAll(3, pts, found, threads);
        EXPECT_EQ(found[0], nullptr);  // off the surface
        EXPECT_EQ(found[1], nullptr);
        EXPECT_EQ(found[2], mesh.getTriPtr(1));
    }
}

// The unit triangle and a fan of triangles of size 1e-8 at (1, 1, 0): the median triangle is
// tiny against the bounding box, yet every triangle, near the box's low corner or far from it,
// is located and is the nearest one of its points, as the brute force says.
TEST(TriLocator, LocatesEveryTriangleWhenTheMedianOneIsTinyAgainstTheBox) {
    MeshData d{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}}};
    const int n = 40;
    for (int k = 0; k < n; ++k) {
        const Real a = 2 * 3.14159265358979323846 * k / n;
        d.nodes.push_back({1 + 1e-8 * std::cos(a), 1 + 1e-8 * std::sin(a), 0});
    }
    for (int k = 0; k < n; ++k) d.tris.push_back({3, 4 + k, 4 + (k + 1) % n});
    tri_mesh mesh;
    buildMesh(mesh, d);
    const tri_locator loc(mesh);
    for (int t = 0; t < mesh.getnTri(); ++t) {
        const tri_face& f = mesh.getTri(t);
        const vector c =
            ((f.getNode(0)->getVector() + f.getNode(1)->getVector()) + f.getNode(2)->getVector()) /
            3.0;
        EXPECT_EQ(loc.locate(c), mesh.findMatchedFaceBruteForce(c)) << t;
        EXPECT_EQ(loc.nearest(c + vector(0, 0, 1e-9)).index, t) << t;
    }
}

}  // namespace

// A triangle with a NaN corner has no distance (NaN), wherever the NaN sits: it is nobody's
// nearest, even where its two finite corners lie nearer than every other triangle (they were
// measured as if the NaN corner were not there, and the nearest location then came out none).
TEST(TriLocator, ATriangleWithANaNCornerIsNobodysNearest) {
    const vector p(3, 0.25, 0);
    for (int corner = 0; corner < 3; ++corner)
        for (int axis = 0; axis < 3; ++axis) {
            // Triangle 0: (2, 0, 0), (2, 1, 0) and (2, 0, 1), one coordinate of one made NaN;
            // triangle 1: the point (0, 0, 0), at distance 3.01 from p.
            std::vector<Real> xyz = {2, 0, 0, 2, 1, 0, 2, 0, 1, 0, 0, 0};
            xyz[3 * corner + axis] = kNaN;
            const std::int64_t tris[6] = {0, 1, 2, 3, 3, 3};
            const tri_locator loc(4, xyz.data(), 2, tris);
            const Ostrel::tri_location near = loc.nearest(p);
            EXPECT_EQ(near.index, 1) << corner << " " << axis;
            EXPECT_EQ(near.distance, std::sqrt(9.0625)) << corner << " " << axis;
            EXPECT_EQ(loc.locateIndex(vector(2, 0.25, 0.25)), -1) << corner << " " << axis;
        }
}

// Sides of 4e86 and 1e83: the square of the doubled area overflows (the area does not), and the
// grid's cells, sized by the median area, were infinite (their boxes NaN). The locator answers
// as the brute force does on and off both triangles.
TEST(TriLocator, SidesWhoseAreaSquaredOverflowsGetFiniteCells) {
    const Real xyz[] = {-4e86, 0.5, -0.5, -2, 0.5, -1e83, -0.5, -0.5, -0.5, 1, 0, -0.5, 0, 0, -0.5};
    const std::int64_t tris[] = {2, 3, 4, 0, 1, 2};
    const tri_locator loc(5, xyz, 2, tris);
    struct Row {
        vector p;
        std::int64_t nearest, located;
    };
    const Row rows[] = {
        {{0.2, -0.1, -0.5}, 0, 0}, {{-2e86, 0.5, -0.5}, 1, 1}, {{-1e86, 0.5, -2e82}, 1, 1},
        {{5, 5, 5}, 1, 1},         {{-4e86, 0.5, -0.5}, 1, 1}, {{0.5, 0, -0.5}, 0, 0},
    };
    for (const Row& r : rows) {
        const std::size_t row = &r - rows;
        EXPECT_EQ(loc.nearest(r.p).index, r.nearest) << row;
        EXPECT_EQ(loc.locateIndex(r.p), r.located) << row;
    }
}

// A point more than 1e154 from the snapshot's triangles: its squared distance to them
// overflows, and their bounds came out infinite, so that a triangle kept out of the snapshot
// (a corner at 1e300), measured first by its lower index, won at a far greater distance.
TEST(TriLocator, APointBeyondTheSquaresRangeFindsTheNearerSnapshotTriangle) {
    // Triangle 0: the point (0, 1e300, 0); triangle 1: the unit right triangle.
    const Real xyz[] = {0, 1e300, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::int64_t tris[] = {0, 0, 0, 1, 2, 3};
    const tri_locator loc(4, xyz, 2, tris);
    for (const Real far : {1e60, 1e160, 1e200, 1e250}) {
        const Ostrel::tri_location near = loc.nearest(vector(0.25, -far, 0));
        EXPECT_EQ(near.index, 1) << far;
        EXPECT_EQ(near.distance, far) << far;
    }
}

// Corners near 1e308, finite: their magnitudes' sum overflows, which the location took for a
// coordinate that is not finite, so the nearest triangle (found, at its distance) came out none.
TEST(TriLocator, CornersNearTheLargestDoublesGetTheirLocation) {
    const Real xyz[] = {0, 0, 1e308, 1, 0, 1e308, 0, 1, 0};
    const std::int64_t tris[] = {0, 1, 2};
    const tri_locator loc(3, xyz, 1, tris);
    struct Row {
        vector p;
        Real w[3];
    };
    const Row rows[] = {{{0, 1, 0}, {0, 0, 1}}, {{2, 0, 1e308}, {0, 1, 0}}};
    for (const Row& r : rows) {
        const std::size_t row = &r - rows;
        const Ostrel::tri_location at = loc.nearest(r.p);
        ASSERT_TRUE(at.found()) << row;
        EXPECT_EQ(at.distance, r.p.getx() == 2 ? 1.0 : 0.0) << row;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(at.weight[i], r.w[i]) << row << " " << i;
    }
}

// A point 2^64 to 2^127 frame units from the triangles: the squares of the tree's single-
// precision bounds overflow, and triangles tied at the least distance were skipped, so that a
// higher index answered. The unit right triangle and twenty copies of another beside it tie at
// these distances; the lowest index answers.
TEST(TriLocator, TiesFarBeyondTheFloatSquaresGoToTheLowerIndex) {
    const Real xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0};
    std::vector<std::int64_t> tris = {0, 1, 2};
    for (int k = 0; k < 20; ++k) tris.insert(tris.end(), {3, 4, 5});
    const tri_locator loc(6, xyz, 21, tris.data());
    for (int e = 60; e <= 160; e += 10) {
        const Real far = std::ldexp(1.0, e);
        const Ostrel::tri_location near = loc.nearest(vector(1.5, -far, 0));
        EXPECT_EQ(near.index, 0) << e;
        EXPECT_EQ(near.distance, far) << e;
    }
}

// Sides of 2^-1040, subnormal: the power of two that scales them to about 1 (2^1040) overflowed,
// and the weights of a nearest location came out wrong (NaN or a corner's). The scale stops at
// 2^1022, which is exact, and the weights are the unit triangle's; a point 1e300 away, which
// overflows in that frame, gets the weights of its closest corner.
TEST(TriLocator, SubnormalSidesGetTheUnitTrianglesWeights) {
    const Real s = std::ldexp(1.0, -1040), q = s / 4;
    const Real xyz[] = {0, 0, 0, s, 0, 0, 0, s, 0};
    const std::int64_t tris[] = {0, 1, 2};
    const tri_locator loc(3, xyz, 1, tris);
    struct Row {
        vector p;
        Real distance, w[3];
    };
    const Row rows[] = {{{q, q, 1}, 1, {0.5, 0.25, 0.25}},
                        {{-1, 0, 0}, 1, {1, 0, 0}},
                        {{q, q, 0}, 0, {0.5, 0.25, 0.25}},
                        {{1e300, 0, 0}, 1e300, {0, 1, 0}}};
    for (const Row& r : rows) {
        const std::size_t row = &r - rows;
        const Ostrel::tri_location at = loc.nearest(r.p);
        ASSERT_EQ(at.index, 0) << row;
        EXPECT_EQ(at.distance, r.distance) << row;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(at.weight[i], r.w[i]) << row << " " << i;
    }
}

// A point-like triangle 5 * 2^-1045 from the point: the squared distance underflowed to 0, so
// the exact distance said 0 where the tree's bounds (rightly) said more, and a farther triangle
// answered. The distance is the length, exactly.
TEST(TriLocator, APointTriangleASubnormalDistanceAway) {
    const Real u = std::ldexp(1.0, -1045);
    const Real xyz[] = {0, 0, 0, 16 * u, 0, 0, 16 * u, 0, 1024 * u, 16 * u, 1024 * u, 0};
    const std::int64_t tris[] = {0, 0, 0, 1, 2, 3};  // the point, and a triangle 13 * 2^-1045 off
    const tri_locator loc(4, xyz, 2, tris);
    const Ostrel::tri_location near = loc.nearest(vector(3 * u, 4 * u, 0));
    EXPECT_EQ(near.index, 0);
    EXPECT_EQ(near.distance, 5 * u);
}

// A needle from about 0 to (-0.5, -0.5, -0.5), 2^-523 wide: its normal is rounding noise, and
// the point (-1.5, -1.5, -1.5) on its line beyond the far corner was "over" it, at distance 0.
// Such a flat triangle is measured by its sides: sqrt(3) from that corner.
TEST(TriLocator, ANeedleFlatToTheRoundingIsMeasuredByItsSides) {
    const Real w = std::ldexp(1.0, -523);
    const Real xyz[] = {w, std::ldexp(1.0, -774), 0, -0.5, -0.5, -0.5, 0, w, w};
    const std::int64_t tris[] = {0, 1, 2};
    const tri_locator loc(3, xyz, 1, tris);
    const Ostrel::tri_location near = loc.nearest(vector(-1.5, -1.5, -1.5));
    ASSERT_EQ(near.index, 0);
    EXPECT_NEAR(near.distance, std::sqrt(3.0), 1e-15);
    EXPECT_EQ(loc.locateIndex(vector(-1.5, -1.5, -1.5)), -1);
}
