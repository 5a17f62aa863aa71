// Point location on the fixture meshes.
#include "test_meshes.h"

using namespace ostrel_test;

TEST(FixtureTest, OctahedronBuilds) {
    tri_mesh mesh;
    buildMesh(mesh, octahedron());
    EXPECT_EQ(mesh.getnTri(), 8);
    EXPECT_EQ(mesh.getnEdge(), 12);
    const tri_face* f = mesh.findMatchedFace(Ostrel::vector(0.3, 0.3, 0.4), nullptr);
    EXPECT_EQ(f, mesh.getTriPtr(0));
    EXPECT_EQ(mesh.findMatchedFace(Ostrel::vector(-0.3, -0.3, -0.4), nullptr), mesh.getTriPtr(6));
    EXPECT_EQ(mesh.findMatchedFaceByNode(Ostrel::vector(-0.3, -0.3, -0.4), nullptr), mesh.getTriPtr(6));
    EXPECT_EQ(mesh.findMatchedFace(Ostrel::vector(5, 5, 5), nullptr), nullptr);
}
