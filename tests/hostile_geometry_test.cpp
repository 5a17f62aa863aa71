// Point location on meshes that real data produces and textbooks leave out: slivers and
// zero-area triangles, repeated triangles, edges with three or four triangles, clashing
// orientations, a Moebius band, tiny and huge coordinates, points exactly on nodes and edges,
// and non-finite query points. The brute-force search is the oracle for every walk.
#include <cmath>
#include <limits>
#include <ostream>

#include "location_oracle.h"
#include "ostrel/trimesh_locator.h"
#include "test_meshes.h"

using namespace ostrel_test;
using Ostrel::vector;

namespace {

struct HostileCase {
    const char* name;  // test name: letters and digits only
    MeshData data;
};
// A failing row is reported by its name.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

std::vector<HostileCase> hostileCases() {
    return {
        {"Slivers", slivers()},
        {"DuplicatedTriangles", duplicatedTriangles()},
        {"ThreeTrianglesOnAnEdge", book(3)},
        {"FourTrianglesOnAnEdge", book(4)},
        {"ClashingOrientations", flippedStrip(9)},
        {"MoebiusBand", mobius(10)},
        {"OctahedronTimes1eMinus12", scaled(octahedron(), 1e-12)},
        {"OctahedronTimes1e12", scaled(octahedron(), 1e12)},
        {"SliversTimes1eMinus12", scaled(slivers(), 1e-12)},
        {"SliversTimes1e12", scaled(slivers(), 1e12)},
        {"MoebiusBandTimes1e12", scaled(mobius(10), 1e12)},
        {"FanTimes1eMinus12", scaled(fan(7), 1e-12)},
        {"FacesOnTheBoundingBox", boxFaces()},
    };
}

Real extent(const MeshData& d) {
    Real lo[3], hi[3];
    for (int c = 0; c < 3; ++c) lo[c] = hi[c] = d.nodes[0][c];
    for (const auto& n : d.nodes)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], n[c]);
            hi[c] = std::max(hi[c], n[c]);
        }
    return std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
}

vector at(const std::array<Real, 3>& n) { return vector(n[0], n[1], n[2]); }

// Query points: every node exactly, points on every edge, every centroid, points off each
// triangle along its normal just within and just beyond the inside tolerance and far off, and
// random points around the mesh.
std::vector<vector> queryPoints(const MeshData& d) {
    std::vector<vector> pts;
    for (const auto& n : d.nodes) pts.push_back(at(n));
    for (const auto& t : d.tris) {
        const vector a = at(d.nodes[t[0]]), b = at(d.nodes[t[1]]), c = at(d.nodes[t[2]]);
        const vector corner[3] = {a, b, c};
        for (int j = 0; j < 3; ++j) {
            const vector u = corner[j], v = corner[(j + 1) % 3];
            pts.push_back((u + v) * 0.5);
            pts.push_back(u + (v - u) * (1.0 / 3.0));
        }
        const vector ctr = ((a + b) + c) / 3.0;
        pts.push_back(ctr);
        const vector n = (b - a) * (c - a);
        const Real longest = std::max((b - a).norm(), std::max((c - b).norm(), (a - c).norm()));
        if (n.norm() > 0) {
            const vector unit = n / n.norm();
            for (Real f : {0.5, 2.0, 1e3})
                pts.push_back(ctr + unit * (f * Ostrel::TOL_CHECKISINSIDE * longest));
        }
    }
    Uniform rnd(12345);
    const Real e = extent(d);
    const vector base = at(d.nodes[0]);
    for (int i = 0; i < 60; ++i)
        pts.push_back(base + vector(rnd(-1.5, 1.5), rnd(-1.5, 1.5), rnd(-1.5, 1.5)) * e);
    return pts;
}

// Runs every point through every search from seeds all over the mesh and through the
// locator (its locations included), the brute force as the oracle.
void expectAllSearchesAgree(const tri_mesh& mesh, const MeshData& d) {
    // No seed, and up to eight seeds spread over the triangle array (every triangle on the
    // smaller fixtures).
    std::vector<const tri_face*> seeds{nullptr};
    const int nSeed = std::min(mesh.getnTri(), 8);
    for (int k = 0; k < nSeed; ++k) seeds.push_back(mesh.getTriPtr(k * mesh.getnTri() / nSeed));
    CentroidProbe probe;
    const Real h = 1e-4 * extent(d);
    const Ostrel::tri_locator locator(mesh);
    const std::vector<vector> points = queryPoints(d);
    std::vector<const tri_face*> all(points.size());
    locator.locateAll(static_cast<int>(points.size()), points.data(), all.data());
    for (std::size_t q = 0; q < points.size(); ++q) {
        const vector& p = points[q];
        const tri_face* oracle = mesh.findMatchedFaceBruteForce(p);
        if (!expectContaining(mesh, p, oracle, locator.locate(p), "locate")) return;
        if (!expectContaining(mesh, p, oracle, all[q], "locateAll")) return;
        Real want = 0, got = -1;
        const tri_face* near = nearestByScan(mesh, p, want);
        if (locator.locateNearest(p, &got) != near || got != want) {
            ADD_FAILURE() << "locateNearest at " << describe(p) << ": triangle "
                          << indexIn(mesh, locator.locateNearest(p)) << " at " << got << ", scan "
                          << indexIn(mesh, near) << " at " << want;
            return;
        }
    }
    expectLocationsAgree(mesh, locator, points, extent(d));
    for (const vector& p : points) {
        const tri_face* oracle = mesh.findMatchedFaceBruteForce(p);
        if (oracle != nullptr) {
            ASSERT_TRUE(oracle->isInside(p));
        }
        for (const tri_face* seed : seeds) {
            if (!expectContaining(mesh, p, oracle, mesh.findMatchedFace(p, seed), "edge walk"))
                return;
            if (!expectNodeWalk(mesh, p, oracle, mesh.findMatchedFaceByNode(p, seed))) return;
        }
        const vector ctr = probe.place(p, h);
        if (!expectContaining(mesh, ctr, mesh.findMatchedFaceBruteForce(ctr),
                              mesh.findMatchedFace(probe.triangle()), "centroid search"))
            return;
    }
}

// Builds the mesh the way a caller with arrays does: importFromArrays, which gives a triangle
// beyond the second on an edge an edge record of its own.
void importMesh(tri_mesh& mesh, const MeshData& d) {
    std::vector<Real> xyz;
    for (const auto& n : d.nodes) xyz.insert(xyz.end(), n.begin(), n.end());
    std::vector<int> corners;
    for (const auto& t : d.tris) corners.insert(corners.end(), t.begin(), t.end());
    ASSERT_EQ(mesh.importFromArrays(static_cast<int>(d.nodes.size()), xyz.data(),
                                    static_cast<int>(d.tris.size()), corners.data()),
              0);
}

class HostileGeometryTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileGeometryTest, EverySearchAgreesWithBruteForceFromSeedsAllOverTheMesh) {
    tri_mesh mesh;
    buildMesh(mesh, GetParam().data);
    expectAllSearchesAgree(mesh, GetParam().data);
}

TEST_P(HostileGeometryTest, ImportedFromArraysEverySearchAgreesWithBruteForce) {
    tri_mesh mesh;
    importMesh(mesh, GetParam().data);
    ASSERT_EQ(mesh.getnTri(), static_cast<int>(GetParam().data.tris.size()));
    expectAllSearchesAgree(mesh, GetParam().data);
}

TEST_P(HostileGeometryTest, NonFiniteQueryPointsAnswerNull) {
    tri_mesh mesh;
    buildMesh(mesh, GetParam().data);
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    const vector inside = at(GetParam().data.nodes[0]);
    CentroidProbe probe;
    for (Real bad : {nan, inf, -inf})
        for (int c = 0; c < 3; ++c) {
            vector p = inside;
            (c == 0 ? p.x() : c == 1 ? p.y() : p.z()) = bad;
            EXPECT_EQ(mesh.findMatchedFaceBruteForce(p), nullptr) << describe(p);
            for (int i = -1; i < mesh.getnTri(); ++i) {
                const tri_face* seed = i < 0 ? nullptr : mesh.getTriPtr(i);
                EXPECT_EQ(mesh.findMatchedFace(p, seed), nullptr) << describe(p) << " seed " << i;
                EXPECT_EQ(mesh.findMatchedFaceByNode(p, seed), nullptr)
                    << describe(p) << " seed " << i;
            }
            const Ostrel::tri_locator locator(mesh);
            EXPECT_EQ(locator.locate(p), nullptr) << describe(p);
            EXPECT_EQ(locator.locateNearest(p), nullptr) << describe(p);
            EXPECT_FALSE(locator.nearest(p).found()) << describe(p);
            EXPECT_FALSE(locator.locateOnSurface(p, 0.5).found()) << describe(p);
            // In a batch beside a point on the mesh, which is found.
            const vector pair[2] = {p, inside};
            Ostrel::tri_location near[2], on[2];
            locator.nearestAll(2, pair, near);
            locator.locateOnSurfaceAll(2, pair, on, 0.5);
            EXPECT_FALSE(near[0].found() || on[0].found()) << describe(p);
            EXPECT_TRUE(near[1].found() && on[1].found()) << describe(p);
            probe.place(p, 1.0);
            EXPECT_EQ(mesh.findMatchedFace(probe.triangle()), nullptr) << describe(p);
        }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileGeometryTest, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                             return std::string(param.param.name);
                         });

// The octahedron at every magnitude from 1e-300 to 1e300: a point on a face is located in it, a
// point off the surface is in no triangle, and its nearest location is on that face, with the
// face's distance bit for bit and the weights of the unit octahedron.
TEST(HostileMagnitudes, TheLocatorAnswersAsTheFacesDoAtEveryScale) {
    for (int k = -300; k <= 300; k += 5) {
        const Real s = std::pow(10.0, k);
        tri_mesh mesh;
        const Arrays a = arraysOf(scaled(octahedron(), s));
        ASSERT_EQ(0, mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()));
        const Ostrel::tri_locator locator(mesh);
        const vector on(0.25 * s, 0.25 * s, 0.5 * s), off(0.325 * s, 0.325 * s, 0.65 * s);
        const tri_face* hit = locator.locate(on);
        ASSERT_NE(hit, nullptr) << s;
        EXPECT_TRUE(hit->isInside(on)) << s;
        EXPECT_EQ(locator.locate(off), nullptr) << s;
        EXPECT_EQ(mesh.findMatchedFaceBruteForce(off), nullptr) << s;
        Ostrel::tri_location near;
        locator.nearestAll(1, &off, &near);
        ASSERT_TRUE(near.found()) << s;
        EXPECT_EQ(near.index, 0) << s;  // the face x + y + z = s, corners 0, 2, 4
        EXPECT_EQ(near.distance, mesh.getTri(0).distanceEdge(off)) << s;
        EXPECT_NEAR(near.distance, 0.3 * s / std::sqrt(3.0), 1e-14 * s) << s;
        EXPECT_NEAR(near.weight[0], 0.225, 1e-14) << s;  // the foot (0.225, 0.225, 0.55) s
        EXPECT_NEAR(near.weight[1], 0.225, 1e-14) << s;
        EXPECT_NEAR(near.weight[2], 0.55, 1e-14) << s;
    }
}

}  // namespace
