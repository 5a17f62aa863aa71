// Rays, winding numbers and signed distances (tri_side) against analytic answers and brute-force
// sums: planes and spheres, rays through shared sides and corners, closed and open surfaces,
// duplicated faces, a cube's corners and sides, a surface far from the origin.
#include "ostrel/trimesh_side.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/locator/bvh.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"
#include "test_meshes.h"
#include "test_scale.h"

namespace {

using Ostrel::Real;
using Ostrel::SignBy;
using Ostrel::tri_batch_options;
using Ostrel::tri_locator;
using Ostrel::tri_ray_answers;
using Ostrel::tri_ray_hit;
using Ostrel::tri_side;
using Ostrel::tri_winding_options;
using Ostrel::vector;
using ostrel_test::MeshData;
using ostrel_test::scaled;
using ostrel_test::testScale;

const Real kPi = 3.14159265358979323846;
const Real kInf = std::numeric_limits<Real>::infinity();

// A locator and its tri_side over the arrays of `data`.
struct Sided {
    explicit Sided(const MeshData& data)
        : arrays(ostrel_test::arraysOf(data)),
          locator(arrays.nNode(), arrays.xyz.data(), arrays.nTri(), arrays.corners.data()),
          side(locator) {}
    ostrel_test::Arrays arrays;
    tri_locator locator;
    tri_side side;
};

// The icosahedron on the unit sphere, outward oriented, refined `level` times.
MeshData icosphere(int level) {
    const Real g = (1 + std::sqrt(5.0)) / 2, s = 1 / std::sqrt(1 + g * g);
    MeshData d;
    d.nodes = {{-s, g * s, 0}, {s, g * s, 0}, {-s, -g * s, 0}, {s, -g * s, 0},
               {0, -s, g * s}, {0, s, g * s}, {0, -s, -g * s}, {0, s, -g * s},
               {g * s, 0, -s}, {g * s, 0, s}, {-g * s, 0, -s}, {-g * s, 0, s}};
    d.tris = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
              {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
              {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int k = 0; k < level; ++k) d = ostrel_test::refined(d);
    return d;
}

// The unit cube [0, 1]^3, outward oriented.
MeshData cube() {
    MeshData d;
    for (int k = 0; k < 8; ++k) d.nodes.push_back({Real(k & 1), Real((k >> 1) & 1), Real(k >> 2)});
    d.tris = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
              {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
    return d;
}

// `data` with the triangles whose centroid lies above z = cut removed: an open surface.
MeshData capRemoved(const MeshData& data, Real cut) {
    MeshData d = data;
    d.tris.clear();
    for (const auto& t : data.tris) {
        const Real z = data.nodes[t[0]][2] + data.nodes[t[1]][2] + data.nodes[t[2]][2];
        if (z / 3 <= cut) d.tris.push_back(t);
    }
    return d;
}

vector at(const std::array<Real, 3>& p) { return vector(p[0], p[1], p[2]); }

// The winding number by brute force: every triangle's solid angle, over 4 pi.
Real bruteWinding(const MeshData& d, const vector& p) {
    Real sum = 0;
    for (const auto& t : d.tris) {
        const vector a = at(d.nodes[t[0]]) - p, b = at(d.nodes[t[1]]) - p,
                     c = at(d.nodes[t[2]]) - p;
        const Real la = a.norm(), lb = b.norm(), lc = c.norm();
        const Real num = dotP(a, b * c);
        const Real den = la * lb * lc + dotP(a, b) * lc + dotP(b, c) * la + dotP(c, a) * lb;
        sum += 2 * std::atan2(num, den);
    }
    return sum / (4 * kPi);
}

vector randomIn(std::mt19937_64& rng, Real lo, Real hi) {
    std::uniform_real_distribution<Real> u(lo, hi);
    return vector(u(rng), u(rng), u(rng));
}

vector randomDirection(std::mt19937_64& rng) {
    std::normal_distribution<Real> n;
    return vector(n(rng), n(rng), n(rng));
}

// ---------------------------------------------------------------------------------------------
// Rays

// Rays from random origins on both sides of the square [-2, 2]^2 at z = 0.3: t is
// (0.3 - o.z) / d.z, the weights place the hit on the plane.
TEST(SideRays, PlaneHitsAtTheAnalyticParameter) {
    MeshData square;
    square.nodes = {{-2, -2, 0.3}, {2, -2, 0.3}, {2, 2, 0.3}, {-2, 2, 0.3}};
    square.tris = {{0, 1, 2}, {0, 2, 3}};
    const Sided s(square);
    std::mt19937_64 rng(1);
    int hits = 0;
    for (int k = 0; k < 2000; ++k) {
        const vector o = randomIn(rng, -1, 1) * 3.0;
        const vector d = randomDirection(rng);
        const tri_ray_hit h = s.side.firstHit(o, d);
        const Real t = (0.3 - o.getz()) / d.getz();
        const vector x = o + d * t;
        const bool expect = t >= 0 && std::fabs(x.getx()) < 2 && std::fabs(x.gety()) < 2;
        ASSERT_EQ(h.found(), expect) << k;
        if (!expect) continue;
        ++hits;
        EXPECT_NEAR(h.t, t, 1e-12 * std::fabs(t));
        const auto& c = square.tris[h.triangle];
        const vector q = at(square.nodes[c[0]]) * h.weight[0] +
                         at(square.nodes[c[1]]) * h.weight[1] +
                         at(square.nodes[c[2]]) * h.weight[2];
        EXPECT_NEAR((q - x).norm(), 0, 1e-12 * (1 + x.norm()));
        EXPECT_NEAR(h.weight[0] + h.weight[1] + h.weight[2], 1, 1e-14);
    }
    EXPECT_GT(hits, 200);
}

// From inside the icosphere every ray leaves through exactly one triangle, at the parameter of
// that triangle's plane; from outside, rays aimed through the centre cross exactly twice.
TEST(SideRays, SphereHitsOnceFromInsideAtThePlaneParameter) {
    const MeshData d = icosphere(3);
    const Sided s(d);
    std::mt19937_64 rng(2);
    for (int k = 0; k < 2000; ++k) {
        const vector o = randomIn(rng, -0.5, 0.5);
        const vector dir = randomDirection(rng);
        ASSERT_EQ(s.side.crossings(o, dir), 1) << k;
        const tri_ray_hit h = s.side.firstHit(o, dir);
        ASSERT_TRUE(h.found());
        const auto& c = d.tris[h.triangle];
        const vector a = at(d.nodes[c[0]]);
        const vector n = (at(d.nodes[c[1]]) - a) * (at(d.nodes[c[2]]) - a);
        const Real t = dotP(n, a - o) / dotP(n, dir);
        EXPECT_NEAR(h.t, t, 1e-12 * t) << k;
        const vector far = o - dir * (10 / dir.norm());
        EXPECT_EQ(s.side.crossings(far, o - far), 2) << k;
    }
}

// Rays aimed exactly at the corners and at the midpoints of the sides of closed meshes, from
// inside and from outside: the surface is crossed exactly once per passage, never twice at a
// shared side or corner, never missed.
TEST(SideRays, SharedSidesAndCornersAreHitOnce) {
    for (const MeshData& d : {ostrel_test::octahedron(), icosphere(2), cube()}) {
        const Sided s(d);
        std::vector<vector> targets;
        for (const auto& p : d.nodes) targets.push_back(at(p));
        for (const auto& t : d.tris)
            for (int i = 0; i < 3; ++i)
                targets.push_back((at(d.nodes[t[i]]) + at(d.nodes[t[(i + 1) % 3]])) * 0.5);
        vector centre(0, 0, 0);
        for (const auto& p : d.nodes) centre = centre + at(p) * (1.0 / d.nodes.size());
        for (const vector& inside : {centre, centre + vector(0.01, 0.02, -0.015)}) {
            for (const vector& x : targets) {
                ASSERT_EQ(s.side.crossings(inside, x - inside), 1) << x.getx() << " " << x.gety();
                ASSERT_EQ(s.side.crossings(x + (x - inside) * 2.0, inside - x, 0, 3), 1);
            }
        }
    }
}

// A ray exactly through the side x = 0.5 that two triangles share hits the one the tie-break
// moves it into: the ray moves infinitesimally towards +x of its sheared plane (for a ray along
// -z, whose plane is mirrored, by the second-order step, still towards +x). Triangle 0 lies on
// the -x side, so the lower index alone would pick it.
TEST(SideRays, ThroughASharedSideTheTieBreakMovesTheRayTowardsPlusX) {
    MeshData d;
    d.nodes = {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {0.5, 1, 0}};
    d.tris = {{0, 1, 3}, {1, 2, 3}};
    const Sided s(d);
    for (const Real z : {-1.0, 1.0}) {
        const tri_ray_hit h = s.side.firstHit(vector(0.5, 0.3, z), vector(0, 0, -z));
        EXPECT_EQ(h.triangle, 1) << "from z = " << z;
        EXPECT_EQ(h.t, 1) << "from z = " << z;
        EXPECT_EQ(s.side.crossings(vector(0.5, 0.3, z), vector(0, 0, -z)), 1);
    }
}

// A triangle whose corners 1 and 2 are nodes outside the mesh's node array: each keeps its own
// position, and the ray meets the triangle as it would with its own nodes.
TEST(SideRays, CornersOutsideTheNodeArrayKeepTheirPositions) {
    Ostrel::tri_mesh m;
    ostrel_test::buildMesh(m, MeshData{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    Ostrel::tri_node first, second;
    first.setCoordinate(1, 0, 0);
    second.setCoordinate(0, 1, 0);
    ostrel_test::setForeignCorner(m, 0, 1, first);
    ostrel_test::setForeignCorner(m, 0, 2, second);
    ASSERT_EQ(m.getTri(0).getNode(1), &first);
    ASSERT_EQ(m.getTri(0).getNode(2), &second);
    const tri_locator locator(m);
    const tri_side side(locator);
    const tri_ray_hit h = side.firstHit(vector(0.2, 0.3, 1), vector(0, 0, -1));
    EXPECT_EQ(h.triangle, 0);
    EXPECT_EQ(h.t, 1);
    EXPECT_NEAR(h.weight[1], 0.2, 1e-15);
    EXPECT_NEAR(h.weight[2], 0.3, 1e-15);
}

// Rays that cannot hit: NaN or infinite coordinates, a zero direction, an empty or NaN stretch.
TEST(SideRays, RefusedRaysHitNothing) {
    const Sided s(ostrel_test::octahedron());
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    struct Row {
        vector o, d;
        Real tmin, tmax;
        const char* what;
    };
    const Row rows[] = {
        {vector(nan, 0, 0), vector(1, 0, 0), 0, kInf, "NaN origin"},
        {vector(0, 0, 0), vector(0, nan, 1), 0, kInf, "NaN direction"},
        {vector(0, kInf, 0), vector(1, 0, 0), 0, kInf, "infinite origin"},
        {vector(0, 0, 0), vector(0, 0, 0), 0, kInf, "zero direction"},
        {vector(0, 0, 0), vector(1, 0, 0), 2, 1, "tmin above tmax"},
        {vector(0, 0, 0), vector(1, 0, 0), 0, nan, "NaN tmax"},
        {vector(0, 0, 0), vector(1, 0, 0), nan, 1, "NaN tmin"},
    };
    for (const Row& r : rows) {
        const tri_ray_hit h = s.side.firstHit(r.o, r.d, r.tmin, r.tmax);
        EXPECT_EQ(h.triangle, -1) << r.what;
        EXPECT_EQ(h.t, kInf) << r.what;
        EXPECT_FALSE(s.side.anyHit(r.o, r.d, r.tmin, r.tmax)) << r.what;
        EXPECT_EQ(s.side.crossings(r.o, r.d, r.tmin, r.tmax), 0) << r.what;
    }
}

// The stretch [tmin, tmax] is closed at both ends; a triangle repeated (same or reversed
// orientation) gives its first hit to the lowest index and counts once per copy.
TEST(SideRays, StretchEndsAndRepeatedTriangles) {
    const Sided s(ostrel_test::duplicatedTriangles());  // triangles 0, 1, 3 coincide
    const vector o(0.2, 0.3, -1), d(0, 0, 0.5);         // reaches z = 0 at t = 2
    EXPECT_EQ(s.side.firstHit(o, d).triangle, 0);
    EXPECT_EQ(s.side.firstHit(o, d).t, 2);
    EXPECT_EQ(s.side.crossings(o, d), 3);
    EXPECT_TRUE(s.side.anyHit(o, d, 2, 2));
    EXPECT_TRUE(s.side.anyHit(o, d, 0, 2));
    EXPECT_FALSE(s.side.anyHit(o, d, 0, std::nextafter(2.0, 0.0)));
    EXPECT_FALSE(s.side.anyHit(o, d, std::nextafter(2.0, 3.0), kInf));
    EXPECT_EQ(s.side.firstHit(o, d * -1.0).triangle, -1);
}

// Triangles near x = -1.5e308 and x = 1.5e308 beside a stack of unit triangles: the extent of
// the triangles' centres overflows a double, and the tree's bins came out NaN (an index far
// outside the bins). The tree is built and a ray meets the stack as it would alone: the nearest
// of its three at the analytic parameter, all three crossed.
TEST(SideRays, ATreeOverBothEndsOfTheDoublesRange) {
    MeshData d;
    for (const Real x : {-1.5e308, 1.5e308, 0.0})
        for (int z = 0; z < 3; ++z) {
            const Real h = x == 0 ? 1 : 1e300;
            const int k = static_cast<int>(d.nodes.size());
            d.nodes.push_back({x, 0, Real(z)});
            d.nodes.push_back({x + h, 0, Real(z)});
            d.nodes.push_back({x, h, Real(z)});
            d.tris.push_back({k, k + 1, k + 2});
        }
    const Sided s(d);
    const vector o(0.25, 0.25, -1);
    const tri_ray_hit hit = s.side.firstHit(o, vector(0, 0, 1));
    EXPECT_EQ(hit.triangle, 6);
    EXPECT_EQ(hit.t, 1);
    EXPECT_EQ(s.side.crossings(o, vector(0, 0, 1)), 3);
}

// Triangles whose corners reach 1e308: the sheared coordinates' products overflowed, and a ray
// through the huge triangle got a hit at a parameter of 0 with weights of 0 (or NaN). A ray
// through the side that a unit triangle shares with a huge one still crosses exactly one.
TEST(SideRays, TrianglesNearTheEndOfTheDoublesRange) {
    const Real big = 1e308;
    MeshData d;
    d.nodes = {{-big, -big, 0}, {big, -big, 0}, {0, big, 0},  // triangle 0: huge
               {0, 0, 5},       {1, 0, 5},      {0, 1, 5},   {big, big, 5}};
    d.tris = {{0, 1, 2}, {3, 4, 5}, {4, 6, 5}};
    const Sided s(d);
    const tri_ray_hit huge = s.side.firstHit(vector(0.25, 0.25, -1), vector(0, 0, 1));
    EXPECT_EQ(huge.triangle, 0);
    EXPECT_EQ(huge.t, 1);
    EXPECT_NEAR(huge.weight[0], 0.25, 1e-15);
    EXPECT_NEAR(huge.weight[1], 0.25, 1e-15);
    EXPECT_NEAR(huge.weight[2], 0.5, 1e-15);
    // Through the side from node 4 to node 5, shared by triangles 1 and 2.
    const vector o(0.5, 0.5, 4), up(0, 0, 1);
    const tri_ray_hit shared = s.side.firstHit(o, up);
    EXPECT_TRUE(shared.triangle == 1 || shared.triangle == 2) << shared.triangle;
    EXPECT_EQ(shared.t, 1);
    EXPECT_EQ(s.side.crossings(o, up), 1);
    EXPECT_EQ(s.side.crossings(vector(0.25, 0.25, -1), up), 2);
}

// The batch calls answer as the single ones, on any number of threads.
TEST(SideRays, BatchesAnswerAsSingleRays) {
    const Sided s(ostrel_test::torus(24, 12, 1.0, 0.4));
    std::mt19937_64 rng(3);
    const int n = 9000;
    std::vector<Real> o(3 * n), d(3 * n);
    for (int i = 0; i < n; ++i) {
        const vector a = randomIn(rng, -2, 2), b = randomDirection(rng);
        const Real x[6] = {a.getx(), a.gety(), a.getz(), b.getx(), b.gety(), b.getz()};
        for (int j = 0; j < 3; ++j) o[3 * i + j] = x[j], d[3 * i + j] = x[3 + j];
    }
    for (int threads : {1, 3}) {
        std::vector<std::int64_t> tri(n), count(n);
        std::vector<Real> t(n), w(3 * n);
        std::vector<std::uint8_t> any(n);
        const tri_batch_options opt{threads, nullptr};
        s.side.firstHitAll(n, o.data(), d.data(), tri_ray_answers{tri.data(), t.data(), w.data()},
                           0, kInf, opt);
        s.side.anyHitAll(n, o.data(), d.data(), any.data(), 0, kInf, opt);
        s.side.crossingsAll(n, o.data(), d.data(), count.data(), 0, kInf, opt);
        for (int i = 0; i < n; ++i) {
            const vector oi(o[3 * i], o[3 * i + 1], o[3 * i + 2]);
            const vector di(d[3 * i], d[3 * i + 1], d[3 * i + 2]);
            const tri_ray_hit h = s.side.firstHit(oi, di);
            ASSERT_EQ(tri[i], h.triangle);
            ASSERT_EQ(t[i], h.t);
            ASSERT_EQ(w[3 * i + 2], h.weight[2]);
            ASSERT_EQ(any[i], h.found() ? 1 : 0);
            ASSERT_EQ(count[i], s.side.crossings(oi, di));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Winding numbers

// Points spread over a box a little larger than the mesh's.
std::vector<vector> spread(const MeshData& d, int n, std::uint64_t seed) {
    Real lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (const auto& p : d.nodes)
        for (int j = 0; j < 3; ++j) lo[j] = std::min(lo[j], p[j]), hi[j] = std::max(hi[j], p[j]);
    std::mt19937_64 rng(seed);
    std::vector<vector> out;
    for (int k = 0; k < n; ++k) {
        Real x[3];
        for (int j = 0; j < 3; ++j) {
            const Real m = 0.1 * (hi[j] - lo[j]);
            x[j] = std::uniform_real_distribution<Real>(lo[j] - m, hi[j] + m)(rng);
        }
        out.emplace_back(x[0], x[1], x[2]);
    }
    return out;
}

// Closed meshes: the winding number is exactly 0 or 1 and equals the brute-force sum; the
// crossings of any ray from the point have its parity.
void expectClosedWinding(const MeshData& d, const std::string& name, int n) {
    const Sided s(d);
    EXPECT_TRUE(s.side.closed()) << name;
    EXPECT_EQ(s.side.boundarySides(), 0) << name;
    std::mt19937_64 rng(7);
    for (const vector& p : spread(d, n, 5)) {
        const Real w = s.side.windingNumber(p);
        const Real brute = bruteWinding(d, p);
        ASSERT_TRUE(w == 0 || w == 1) << name << ": " << w;
        ASSERT_NEAR(w, brute, 1e-9) << name;
        ASSERT_EQ(s.side.contains(p), w == 1) << name;
        ASSERT_EQ(s.side.crossings(p, randomDirection(rng)) % 2, static_cast<int>(w)) << name;
    }
}

TEST(SideWinding, ClosedMeshesGiveOneInsideZeroOutside) {
    expectClosedWinding(icosphere(3), "icosphere", scaled(2000));
    expectClosedWinding(ostrel_test::torus(32, 16, 1.0, 0.35), "torus", scaled(2000));
    expectClosedWinding(cube(), "cube", scaled(2000));
}

// The real closed meshes, read by the mesh's importer; the locator built on the mesh.
TEST(SideWinding, RealClosedMeshes) {
    for (const char* file : {"fandisk.off", "cow.off", "knot1.off", "octahedron.off"}) {
        Ostrel::tri_mesh mesh;
        const std::string path = std::string(OSTREL_TEST_DATA) + "/real/" + file;
        ASSERT_EQ(mesh.importFromOffFile(path.c_str(), false), 0) << file;
        const tri_locator locator(mesh);
        const tri_side side(locator);
        MeshData d;
        for (int k = 0; k < mesh.getnNode(); ++k) {
            const vector v = mesh.getNode(k).getVector();
            d.nodes.push_back({v.getx(), v.gety(), v.getz()});
        }
        for (int t = 0; t < mesh.getnTri(); ++t) {
            std::array<int, 3> c;
            for (int i = 0; i < 3; ++i)
                c[i] = static_cast<int>(mesh.getTri(t).getNode(i) - &mesh.getNode(0));
            d.tris.push_back(c);
        }
        EXPECT_TRUE(side.closed()) << file;
        std::mt19937_64 rng(11);
        int inside = 0;
        for (const vector& p : spread(d, scaled(300, 50), 13)) {
            const Real w = side.windingNumber(p);
            ASSERT_NEAR(w, bruteWinding(d, p), 1e-9) << file;
            ASSERT_EQ(side.crossings(p, randomDirection(rng)) % 2, w == 1 ? 1 : 0) << file;
            inside += w == 1;
        }
        EXPECT_GT(inside, 0) << file;
    }
}

// Open and repeated surfaces: the winding number equals the brute-force sum wherever the point
// lies, including near the rim of the opening; the pseudo-normal sign is refused.
TEST(SideWinding, OpenAndRepeatedSurfacesMatchTheBruteForceSum) {
    MeshData doubled = icosphere(2);
    for (std::size_t t = 0; t < 40; ++t) doubled.tris.push_back(doubled.tris[t]);
    MeshData reversed = icosphere(1);
    reversed.tris.push_back({reversed.tris[3][0], reversed.tris[3][2], reversed.tris[3][1]});
    const struct {
        MeshData d;
        const char* what;
    } rows[] = {
        {capRemoved(icosphere(3), 0.6), "sphere with a cap removed"},
        {doubled, "sphere with 40 faces repeated"},
        {reversed, "sphere with a face added reversed"},
        {ostrel_test::duplicatedTriangles(), "square with repeated faces"},
        {ostrel_test::mobius(12), "Moebius band"},
        {capRemoved(ostrel_test::torus(24, 12, 1.0, 0.4), 0.2), "torus cut open"},
    };
    for (const auto& row : rows) {
        const Sided s(row.d);
        EXPECT_FALSE(s.side.closed()) << row.what;
        for (const vector& p : spread(row.d, scaled(1500), 17)) {
            const Real w = s.side.windingNumber(p);
            ASSERT_NEAR(w, bruteWinding(row.d, p), 1e-9) << row.what;
            ASSERT_EQ(s.side.contains(p), w >= 0.5) << row.what;
        }
        EXPECT_THROW(s.side.signedDistance(vector(0, 0, 0)), std::logic_error) << row.what;
    }
}

// A point in the plane of a boundary side and the first ray direction, behind the side: that
// direction is left for the next one, which runs mostly along -x and crosses the square from
// below; the winding number is still the brute-force sum.
TEST(SideWinding, APointOnTheFirstDirectionsCutTakesTheNext) {
    const MeshData d = ostrel_test::twoTriangles();  // the unit square at z = 0
    const Sided s(d);
    const Real r[3] = {0.3141592653589793, 0.5772156649015329, 0.7548776662466927};
    const vector p(1 - 0.5 * r[0], 0.5 - 0.5 * r[1], -0.5 * r[2]);  // (1, 0.5, 0) - r / 2
    EXPECT_NEAR(s.side.windingNumber(p), bruteWinding(d, p), 1e-12);
    EXPECT_EQ(s.side.crossings(p, vector(-0.6180339887498949, 0.2718281828459045, 0.414)), 1);
}

// Two octahedra touching along one side, the second the mirror image of the first across the
// plane x + y = 1: every side has its two ways, so there is no boundary, but the shared side has
// four triangles. The surface is not closed: the pseudo-normal sign is refused; the winding
// number is one inside either.
TEST(SideWinding, TwoSolidsSharingOneSideAreNotClosed) {
    MeshData d = ostrel_test::octahedron();
    const int map[6] = {0, 6, 2, 7, 8, 9};  // the mirror of node k; nodes 0 and 2 lie on the plane
    for (int k : {1, 3, 4, 5}) {
        const auto& p = d.nodes[k];
        const Real m = 1 - p[0] - p[1];
        d.nodes.push_back({p[0] + m, p[1] + m, p[2]});
    }
    for (int t = 0; t < 8; ++t) {
        const auto c = d.tris[t];
        d.tris.push_back({map[c[0]], map[c[2]], map[c[1]]});  // mirrored: reversed to face out
    }
    const Sided s(d);
    EXPECT_EQ(s.side.boundarySides(), 0);
    EXPECT_FALSE(s.side.closed());
    EXPECT_THROW(s.side.signedDistance(vector(0.1, 0.1, 0.1)), std::logic_error);
    EXPECT_EQ(s.side.windingNumber(vector(0.1, 0.1, 0.1)), 1);
    EXPECT_EQ(s.side.windingNumber(vector(0.9, 0.9, 0.1)), 1);
    EXPECT_EQ(s.side.windingNumber(vector(0.5, 0.5, 0.9)), 0);
}

// The open sphere seen from points close to its rim, on both sides, and on its axis.
TEST(SideWinding, OpenSphereNearItsRim) {
    const MeshData d = capRemoved(icosphere(4), 0.8);
    const Sided s(d);
    EXPECT_GT(s.side.boundarySides(), 0);
    std::mt19937_64 rng(19);
    for (int k = 0, n = scaled(2000); k < n; ++k) {
        const Real phi = std::uniform_real_distribution<Real>(0, 2 * kPi)(rng);
        const Real r = std::uniform_real_distribution<Real>(0.3, 1.3)(rng);
        const Real z = std::uniform_real_distribution<Real>(0.4, 1.2)(rng);
        const vector p(r * std::cos(phi), r * std::sin(phi), z);
        ASSERT_NEAR(s.side.windingNumber(p), bruteWinding(d, p), 1e-9) << k;
    }
    EXPECT_NEAR(s.side.windingNumber(vector(0, 0, 0)), bruteWinding(d, vector(0, 0, 0)), 1e-12);
}

TEST(SideWinding, BatchesAndOddPoints) {
    const Sided s(icosphere(2));
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    EXPECT_TRUE(std::isnan(s.side.windingNumber(vector(nan, 0, 0))));
    EXPECT_FALSE(s.side.contains(vector(0, kInf, 0)));
    const std::vector<vector> pts = spread(icosphere(2), 10000, 23);
    std::vector<Real> xyz;
    for (const vector& p : pts) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    for (int threads : {1, 2}) {
        std::vector<Real> w(pts.size());
        std::vector<std::uint8_t> in(pts.size());
        const tri_batch_options opt{threads, nullptr};
        s.side.windingNumberAll(static_cast<std::int64_t>(pts.size()), xyz.data(), w.data(), opt);
        s.side.containsAll(static_cast<std::int64_t>(pts.size()), xyz.data(), in.data(), opt);
        for (std::size_t i = 0; i < pts.size(); ++i) {
            ASSERT_EQ(w[i], s.side.windingNumber(pts[i]));
            ASSERT_EQ(in[i], s.side.contains(pts[i]) ? 1 : 0);
        }
    }
    MeshData none;
    const Sided empty(none);
    EXPECT_EQ(empty.side.windingNumber(vector(0, 0, 0)), 0);
    EXPECT_EQ(empty.side.signedDistance(vector(0, 0, 0)), kInf);
}

// ---------------------------------------------------------------------------------------------
// The fast winding number

const tri_winding_options kFast{true, 2.0};
const tri_winding_options kFastExact{true, kInf};

// The largest extent of the mesh's box.
Real sizeOf(const MeshData& d) {
    Real lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (const auto& p : d.nodes)
        for (int j = 0; j < 3; ++j) lo[j] = std::min(lo[j], p[j]), hi[j] = std::max(hi[j], p[j]);
    return std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
}

// The fast winding number against the exact one (see the test below).
void expectFastWithinTolerance() {
    MeshData doubled = icosphere(4);
    for (std::size_t t = 0; t < 600; ++t) doubled.tris.push_back(doubled.tris[t]);
    const struct {
        MeshData d;
        const char* what;
    } rows[] = {
        {capRemoved(icosphere(5), 0.6), "sphere with a cap removed"},
        {doubled, "sphere with 600 faces repeated"},
        {icosphere(5), "closed icosphere"},
        {ostrel_test::torus(96, 48, 1.0, 0.35), "torus"},
    };
    for (const auto& row : rows) {
        const Sided s(row.d);
        const Real near = 1e-3 * sizeOf(row.d);
        std::vector<vector> pts = spread(row.d, scaled(3000), 29);
        std::mt19937_64 rng(31);
        // Every 7th corner at the full scale.
        const auto step = static_cast<std::size_t>(std::ceil(7 / testScale()));
        for (std::size_t v = 0; v < row.d.nodes.size(); v += step) {
            const vector dir = randomDirection(rng);
            const Real off = near * std::exp(std::uniform_real_distribution<Real>(0, 5)(rng));
            pts.push_back(at(row.d.nodes[v]) + dir * (off / dir.norm()));
        }
        Real worst = 0;
        for (std::size_t k = 0; k < pts.size(); ++k) {
            const vector& p = pts[k];
            const Real exact = s.side.windingNumber(p);
            if (k % 8 == 0) {
                ASSERT_NEAR(s.side.windingNumber(p, kFastExact), exact, 1e-9) << row.what;
            }
            if (s.locator.nearest(p).distance < near) continue;
            worst = std::max(worst, std::fabs(s.side.windingNumber(p, kFast) - exact));
            if (std::fabs(exact - 0.5) > 1e-2) {
                ASSERT_EQ(s.side.contains(p, kFast), s.side.contains(p)) << row.what;
            }
        }
        EXPECT_LE(worst, 1e-2) << row.what;
    }
}

// Open, repeated and closed surfaces: at accuracy 2 the fast value lies within 1e-2 of the exact
// one for every point at least a thousandth of the mesh's size from the surface (points spread
// over the box, and points pushed off the surface's corners along random directions); at
// accuracy +infinity it is the sum of every solid angle, within 1e-9, wherever the point lies.
// Both the portable kernels and the processor's.
TEST(SideFastWinding, WithinItsToleranceOfTheExactValue) {
    for (bool scalar : {false, true}) {
        SCOPED_TRACE(scalar ? "portable kernels" : "the processor's kernels");
        Ostrel::locator::forceScalarKernels(scalar);
        expectFastWithinTolerance();
    }
    Ostrel::locator::forceScalarKernels(false);
}

// Threads that ask at once for the first fast winding number share one build of the
// expansions and get the answers of a single thread.
TEST(SideFastWinding, ThreadsAskingFirstShareOneBuild) {
    const MeshData d = capRemoved(icosphere(4), 0.5);
    const Sided s(d);
    const std::vector<vector> pts = spread(d, 400, 47);
    std::vector<std::vector<Real>> got(4, std::vector<Real>(pts.size()));
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < got.size(); ++k)
        threads.emplace_back([&, k] {
            for (std::size_t i = 0; i < pts.size(); ++i)
                got[k][i] = s.side.windingNumber(pts[(i + 97 * k) % pts.size()], kFast);
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < got.size(); ++k)
        for (std::size_t i = 0; i < pts.size(); ++i)
            ASSERT_EQ(got[k][i], s.side.windingNumber(pts[(i + 97 * k) % pts.size()], kFast));
}

// Triangles the locator's tree leaves out but the surface keeps (a corner outside the mesh's
// node array) are summed as the others; a triangle with a corner at NaN by neither.
TEST(SideFastWinding, TrianglesOutsideTheTree) {
    MeshData d = icosphere(2);
    Ostrel::tri_mesh m;
    ostrel_test::buildMesh(m, d);
    Ostrel::tri_node foreign;
    foreign.setCoordinate(0.2, 0.9, 0.4);
    ostrel_test::setForeignCorner(m, 1, 1, foreign);
    const tri_locator locator(m);
    const tri_side side(locator);
    d.nodes.push_back({0.2, 0.9, 0.4});
    d.tris[1][1] = static_cast<int>(d.nodes.size() - 1);
    for (const vector& p : spread(d, 300, 37)) {
        ASSERT_NEAR(side.windingNumber(p, kFastExact), bruteWinding(d, p), 1e-9);
        ASSERT_NEAR(side.windingNumber(p, kFast), bruteWinding(d, p), 1e-2);
    }
    MeshData holed = icosphere(2);
    holed.nodes[0] = {std::numeric_limits<Real>::quiet_NaN(), 0, 0};
    const Sided s(holed);
    for (const vector& p : spread(holed, 300, 41))
        ASSERT_NEAR(s.side.windingNumber(p, kFastExact), s.side.windingNumber(p), 1e-9);
}

// Batches give the single-point answers bit for bit on any number of threads; points that are
// not finite get NaN (outside, NaN distance); an accuracy below 1 is refused; the expansions are
// built on the first fast call only and cost at most 16 bytes per triangle.
TEST(SideFastWinding, BatchesThreadsOddPointsAndMemory) {
    const MeshData d = ostrel_test::torus(64, 32, 1.0, 0.4);
    const Sided s(d);
    const std::int64_t before = s.side.memoryBytes();
    std::vector<vector> pts = spread(d, 9000, 43);
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    pts.insert(pts.begin() + 5000, {vector(nan, 0, 0), vector(0, kInf, 0)});
    std::vector<Real> xyz;
    for (const vector& p : pts) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    const auto n = static_cast<std::int64_t>(pts.size());
    std::vector<Real> w1(pts.size()), sd1(pts.size());
    std::vector<std::uint8_t> in1(pts.size());
    for (int threads : {1, 3}) {
        std::vector<Real> w(pts.size()), sd(pts.size());
        std::vector<std::uint8_t> in(pts.size());
        const tri_batch_options opt{threads, nullptr};
        s.side.windingNumberAll(n, xyz.data(), w.data(), opt, kFast);
        s.side.containsAll(n, xyz.data(), in.data(), opt, kFast);
        s.side.signedDistanceAll(n, xyz.data(), sd.data(), SignBy::windingNumber, opt, kFast);
        if (threads == 1) {
            w1 = w, in1 = in, sd1 = sd;
            continue;
        }
        for (std::size_t i = 0; i < pts.size(); ++i) {
            ASSERT_TRUE(w[i] == w1[i] || (std::isnan(w[i]) && std::isnan(w1[i])));
            ASSERT_EQ(in[i], in1[i]);
            ASSERT_TRUE(sd[i] == sd1[i] || (std::isnan(sd[i]) && std::isnan(sd1[i])));
        }
    }
    for (std::size_t i = 0; i < pts.size(); i += 13) {
        const Real w = s.side.windingNumber(pts[i], kFast);
        ASSERT_TRUE(w == w1[i] || (std::isnan(w) && std::isnan(w1[i])));
        ASSERT_EQ(in1[i], s.side.contains(pts[i], kFast) ? 1 : 0);
        const Real sd = s.side.signedDistance(pts[i], SignBy::windingNumber, kFast);
        ASSERT_TRUE(sd == sd1[i] || (std::isnan(sd) && std::isnan(sd1[i])));
    }
    EXPECT_TRUE(std::isnan(w1[5000]) && std::isnan(w1[5001]));
    EXPECT_EQ(in1[5000] + in1[5001], 0);
    EXPECT_TRUE(std::isnan(sd1[5000]) && std::isnan(sd1[5001]));
    const std::int64_t extra = s.side.memoryBytes() - before;
    EXPECT_GT(extra, 0);
    EXPECT_LE(extra, 16 * static_cast<std::int64_t>(d.tris.size()));
    for (Real bad : {0.5, -1.0, nan}) {
        const tri_winding_options how{true, bad};
        EXPECT_THROW(s.side.windingNumber(vector(0, 0, 0), how), std::invalid_argument) << bad;
        EXPECT_THROW(s.side.containsAll(1, xyz.data(), in1.data(), {}, how), std::invalid_argument);
    }
    const Sided unused(d);
    unused.side.windingNumber(vector(0, 0, 0));
    EXPECT_EQ(unused.side.memoryBytes(), before);
    MeshData none;
    const Sided empty(none);
    EXPECT_EQ(empty.side.windingNumber(vector(0, 0, 0), kFast), 0);
}

// ---------------------------------------------------------------------------------------------
// Signed distances

// The signed distance from the unit cube, analytically: outside, the distance to the box;
// inside, minus the distance to the nearest face.
Real cubeDistance(const vector& p) {
    const Real x[3] = {p.getx(), p.gety(), p.getz()};
    Real out2 = 0, in = kInf;
    bool inside = true;
    for (int j = 0; j < 3; ++j) {
        const Real g = std::max(-x[j], x[j] - 1);
        if (g > 0) out2 += g * g, inside = false;
        in = std::min(in, std::min(x[j], 1 - x[j]));
    }
    return inside ? -in : std::sqrt(out2);
}

// Around every corner and side of the cube, inside and outside (the nearest feature a corner, a
// side or a face): the sign exact by pseudo-normals, the magnitude the nearest location's.
TEST(SideSignedDistance, CubeCornersAndSidesExact) {
    const Sided s(cube());
    ASSERT_TRUE(s.side.closed());
    std::vector<vector> pts;
    const Real offsets[] = {-0.3, -0.01, -1e-9, 1e-9, 0.01, 0.3};
    for (int k = 0; k < 27; ++k) {  // every corner, side midpoint, face centre and the centre
        const Real base[3] = {0.5 * (k % 3), 0.5 * ((k / 3) % 3), 0.5 * (k / 9)};
        for (Real a : offsets)
            for (Real b : offsets)
                for (Real c : offsets) pts.emplace_back(base[0] + a, base[1] + b, base[2] + c);
    }
    std::vector<Real> xyz;
    for (const vector& p : pts) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    std::vector<Real> batch(pts.size());
    s.side.signedDistanceAll(static_cast<std::int64_t>(pts.size()), xyz.data(), batch.data());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const vector& p = pts[i];
        const Real expect = cubeDistance(p);
        const Real got = s.side.signedDistance(p);
        ASSERT_EQ(got < 0, expect < 0) << p.getx() << " " << p.gety() << " " << p.getz();
        ASSERT_EQ(std::fabs(got), s.locator.nearest(p).distance);
        ASSERT_NEAR(got, expect, 1e-15);
        ASSERT_EQ(batch[i], got);
        ASSERT_EQ(s.side.signedDistance(p, SignBy::windingNumber), got);
    }
}

// An octahedron whose top corner is pushed down to z = -0.95, just above the bottom one: a deep
// concave corner. The face opposite the first one reaches that corner as a fan of twelve thin
// triangles, so that only the weighting of the corner's normal by the triangles' angles (not by
// their count) gives each face its due. Points close to the corner, inside and outside: the
// pseudo-normal sign is the winding number's.
TEST(SideSignedDistance, AConcaveCornerTessellatedUnevenly) {
    MeshData d;
    d.nodes = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -0.95}, {0, 0, -1}};
    const int v = 4, bottom = 5, fan = 12;
    d.tris = {{0, 1, v}, {1, 2, v}, {3, 0, v}, {1, 0, bottom}, {2, 1, bottom}, {0, 3, bottom}};
    int previous = 2;  // the side from node 2 to node 3, cut into `fan` pieces
    for (int i = 1; i <= fan; ++i) {
        int next = 3;
        if (i < fan) {
            next = static_cast<int>(d.nodes.size());
            d.nodes.push_back({-1 + Real(i) / fan, -Real(i) / fan, 0});
        }
        d.tris.push_back({previous, next, v});
        d.tris.push_back({next, previous, bottom});
        previous = next;
    }
    const Sided s(d);
    ASSERT_TRUE(s.side.closed());
    std::mt19937_64 rng(37);
    int inside = 0;
    for (int k = 0; k < 2000; ++k) {
        const vector p = vector(0, 0, -0.95) + randomDirection(rng) * (0.002 / 3);
        const bool in = s.side.contains(p);
        ASSERT_EQ(s.side.signedDistance(p) < 0, in) << k;
        inside += in;
    }
    EXPECT_GT(inside, 0);
}

// 10^5 random points (at the full scale) around closed meshes: the pseudo-normal sign agrees
// with the inside test of the convex icosphere (every face's plane) and with the winding number
// on the torus.
TEST(SideSignedDistance, RandomPointsOnClosedMeshes) {
    const MeshData ico = icosphere(3);
    const Sided s(ico);
    const std::vector<vector> pts = spread(ico, scaled(100000), 29);
    std::vector<Real> xyz;
    for (const vector& p : pts) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    std::vector<Real> sd(pts.size());
    s.side.signedDistanceAll(static_cast<std::int64_t>(pts.size()), xyz.data(), sd.data(),
                             SignBy::pseudoNormal, tri_batch_options{2, nullptr});
    for (std::size_t i = 0; i < pts.size(); ++i) {
        bool inside = true;
        for (const auto& t : ico.tris) {
            const vector a = at(ico.nodes[t[0]]);
            const vector n = (at(ico.nodes[t[1]]) - a) * (at(ico.nodes[t[2]]) - a);
            if (dotP(n, pts[i] - a) > 0) inside = false;
        }
        ASSERT_EQ(sd[i] < 0, inside) << i;
    }
    const MeshData tor = ostrel_test::torus(40, 20, 1.0, 0.3);
    const Sided t(tor);
    const std::vector<vector> near = spread(tor, scaled(20000), 31);
    for (const vector& p : near) {
        const Real d = t.side.signedDistance(p);
        ASSERT_EQ(d < 0, t.side.contains(p));
        ASSERT_EQ(d, t.side.signedDistance(p, SignBy::windingNumber));
    }
}

// A closed slab with faces at 1e6 and 1e6 + 2 (and as wide): points at 0.25 .. 0.75 from a
// face on either side, the signed distance within 1e-12 relative of the analytic one.
TEST(SideSignedDistance, SurfaceFarFromTheOrigin) {
    MeshData d = cube();
    for (auto& p : d.nodes)
        for (Real& x : p) x = 1e6 + 2 * x;
    const Sided s(d);
    std::mt19937_64 rng(37);
    std::uniform_real_distribution<Real> u(0.25, 0.75), v(1e6 + 0.8, 1e6 + 1.2);
    for (int k = 0; k < 1000; ++k) {
        const Real h = u(rng);
        const bool inside = k % 2 == 0;
        const vector p(v(rng), v(rng), inside ? 1e6 + 2 - h : 1e6 + 2 + h);
        const Real gap = p.getz() - (1e6 + 2);  // exact: the point's own height over the face
        const Real expect = gap;
        ASSERT_EQ(expect < 0, inside);
        EXPECT_NEAR(s.side.signedDistance(p), expect, 1e-12 * h) << k;
        EXPECT_NEAR(s.side.signedDistance(p, SignBy::windingNumber), expect, 1e-12 * h) << k;
    }
}

// The same answers from a locator built on a mesh as from one built on its arrays.
// The signed distances' progress tells the nearest pass and the sign pass as one batch of 2n
// items: totals 2n, never falling, the second pass above n, and (2n, 2n) last.
TEST(SideSignedDistance, BatchProgressCountsBothPasses) {
    const MeshData d = icosphere(2);
    const Sided s(d);
    const std::vector<vector> pts = spread(d, 10000, 43);
    std::vector<Real> xyz;
    for (const vector& p : pts) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    const std::int64_t n = static_cast<std::int64_t>(pts.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> heard;
    std::vector<Real> sd(pts.size());
    s.side.signedDistanceAll(n, xyz.data(), sd.data(), SignBy::pseudoNormal,
                             tri_batch_options{1, [&](std::int64_t done, std::int64_t total) {
                                                   heard.emplace_back(done, total);
                                               }});
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::make_pair(2 * n, 2 * n));
    for (std::size_t k = 0; k < heard.size(); ++k) {
        EXPECT_EQ(heard[k].second, 2 * n) << k;
        if (k > 0) {
            EXPECT_GE(heard[k].first, heard[k - 1].first) << k;
        }
    }
    EXPECT_GT(heard[heard.size() - 2].first, n);
}

TEST(SideSignedDistance, MeshAndArraysAgree) {
    const MeshData d = ostrel_test::torus(16, 8, 1.0, 0.4);
    Ostrel::tri_mesh mesh;
    ostrel_test::buildMesh(mesh, d);
    const tri_locator locator(mesh);
    const tri_side fromMesh(locator);
    const Sided fromArrays(d);
    for (const vector& p : spread(d, 2000, 41)) {
        ASSERT_EQ(fromMesh.signedDistance(p), fromArrays.side.signedDistance(p));
        ASSERT_EQ(fromMesh.windingNumber(p), fromArrays.side.windingNumber(p));
        const tri_ray_hit a = fromMesh.firstHit(p, vector(0.3, -0.2, 0.9));
        const tri_ray_hit b = fromArrays.side.firstHit(p, vector(0.3, -0.2, 0.9));
        ASSERT_EQ(a.triangle, b.triangle);
        ASSERT_EQ(a.t, b.t);
    }
}

}  // namespace
