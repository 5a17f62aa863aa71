// The generated meshes of the examples (examples/generated_meshes.h), built through
// importFromArrays: their counts, orientation, consistency, and the sampler's walk.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../examples/generated_meshes.h"
#include "mesh_check.h"
#include "test_meshes.h"

namespace {

using namespace ostrel_test;
using Ostrel::RH;

int importArrays(tri_mesh& m, const ostrel_examples::MeshArrays& a) {
    return m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
}

TEST(GeneratedMeshes, BuildAsDescribed) {
    const struct {
        const char* what;
        ostrel_examples::MeshArrays arrays;
        int nNode, nEdge, nTri;
    } rows[] = {
        {"icosphere 0", ostrel_examples::icosphere(0), 12, 30, 20},
        {"icosphere 3", ostrel_examples::icosphere(3), 642, 1920, 1280},
        {"wavy grid 6 x 4", ostrel_examples::wavyGrid(6, 4), 35, 82, 48},
        // 16 x 16 cells, four holes of 3 x 3 cells: 16 inner nodes of the holes dropped.
        {"grid with holes", ostrel_examples::gridWithHoles(16, 16, 8, 3), 289 - 16, 800 - 4 * 21,
         512 - 4 * 18},
        // Closed surfaces: the box of 12 triangles around one icosahedron (20), and the
        // rounded box with one flat segment and two arc segments per rounded edge.
        {"box with spheres", ostrel_examples::boxWithSpheres(1, 0), 8 + 12, 18 + 30, 12 + 20},
        {"CAD-like part", ostrel_examples::cadLikePart(1, 2), 62, 180, 120},
        // Three parallels of six nodes between the poles.
        {"lat-long sphere 5 x 6", ostrel_examples::latLongSphere(5, 6), 20, 54, 36},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tri_mesh m;
        ASSERT_EQ(importArrays(m, row.arrays), 0);
        EXPECT_EQ(m.getnNode(), row.nNode);
        EXPECT_EQ(m.getnEdge(), row.nEdge);
        EXPECT_EQ(m.getnTri(), row.nTri);
        EXPECT_TRUE(m.regularize());
        EXPECT_EQ(normals(m), std::vector<Ostrel::TriNormalDirection>(row.nTri, RH));
        expectConsistent(m);
    }
    // The icosphere's nodes lie on the sphere of the radius asked for.
    for (const auto& s :
         {ostrel_examples::icosphere(2, 3.0), ostrel_examples::latLongSphere(7, 5, 3.0)})
        for (int k = 0; k < s.nNode(); ++k)
            EXPECT_NEAR(std::hypot(s.xyz[3 * k], s.xyz[3 * k + 1], s.xyz[3 * k + 2]), 3.0, 1e-12);
    EXPECT_EQ(ostrel_examples::latLongSphere(300, 300).nNode(), 89402);
}

// Offset points lie along the normal of the triangle they were taken from, within the offset
// asked for, and those of offset 0 inside that triangle.
TEST(GeneratedMeshes, OffsetPointsLeaveTheirTriangleAlongItsNormal) {
    const ostrel_examples::MeshArrays a = ostrel_examples::cadLikePart(3, 4);
    tri_mesh m;
    ASSERT_EQ(importArrays(m, a), 0);
    const auto on = ostrel_examples::offsetPoints(a, 200, 0.0, 9);
    const auto off = ostrel_examples::offsetPoints(a, 200, 0.05, 9);
    EXPECT_EQ(ostrel_examples::offsetPoints(a, 200, 0.05, 9)[199].p, off[199].p);
    Ostrel::Real largest = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(on[i].triangle, off[i].triangle);
        const tri_face* f = m.getTriPtr(on[i].triangle);
        const Ostrel::vector p(on[i].p[0], on[i].p[1], on[i].p[2]);
        const Ostrel::vector q(off[i].p[0], off[i].p[1], off[i].p[2]);
        EXPECT_TRUE(f->isInside(p)) << i;
        // Moved along the normal only: the distance to the triangle is the length moved.
        EXPECT_NEAR(f->distanceEdge(q), (q - p).norm(), 1e-12) << i;
        EXPECT_LE((q - p).norm(), 0.05) << i;
        largest = std::max(largest, (q - p).norm());
    }
    EXPECT_GT(largest, 0.04);
}

// The sampler's points lie inside the triangle it names, each one or two triangles from the
// one before, and the same seed gives the same points.
TEST(GeneratedMeshes, SamplerFollowsTheSurface) {
    const ostrel_examples::MeshArrays a = ostrel_examples::gridWithHoles(16, 16, 8, 3);
    tri_mesh m;
    ASSERT_EQ(importArrays(m, a), 0);
    expectConsistent(m);
    ostrel_examples::SurfaceSampler sampler(a, 42), again(a, 42);
    const tri_face* before = nullptr;
    for (int i = 0; i < 300; ++i) {
        const auto p = sampler.nextPoint();
        EXPECT_EQ(p, again.nextPoint());
        const Ostrel::vector v(p[0], p[1], p[2]);
        const tri_face* f = m.getTriPtr(sampler.triangle());
        EXPECT_EQ(m.findMatchedFaceBruteForce(v), f) << i;
        if (before != nullptr) {
            // One or two steps across edges: no farther than two triangles of the grid.
            EXPECT_LT(before->distanceEdge(v), 2.0 / 16 * 1.5) << i;
        }
        before = f;
    }
}

}  // namespace
