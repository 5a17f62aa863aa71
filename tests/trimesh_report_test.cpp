// The mesh report: each kind of flaw counted and listed on the small fixture that shows it,
// and clean meshes reported clean.
#include "ostrel/trimesh_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ostrel/trimesh_mesh.h"
#include "test_meshes.h"

namespace {

using namespace ostrel_test;
using Ostrel::reportMesh;
using Ostrel::tri_mesh_report;
using Pairs = std::vector<tri_mesh_report::Pair>;
using Indices = std::vector<std::int64_t>;

tri_mesh_report reportOf(const MeshData& d) {
    const Arrays a = arraysOf(d);
    tri_mesh m;
    EXPECT_EQ(0, m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()));
    return reportMesh(m);
}

// The octahedron with a flap: a triangle on its edge 0-2 toward a new node 6.
MeshData octahedronWithFin() {
    MeshData d = octahedron();
    d.nodes.push_back({2, 0, 2});
    d.tris.push_back({0, 2, 6});
    return d;
}

// Two triangles that meet at node 0 only.
MeshData bowTie() {
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 3, 4}}};
}

TEST(MeshReport, CleanMeshes) {
    const struct {
        const char* what;
        MeshData mesh;
        std::int64_t edges, boundaryEdges, boundaryLoops, parts;
    } rows[] = {
        {"two triangles", twoTriangles(), 5, 4, 1, 1},
        {"closed octahedron", octahedron(), 12, 0, 0, 1},
        {"plate with a hole", plateWithHole(), 0, 0, 2, 1},
        {"closed torus", torus(6, 4, 2, 0.5), 72, 0, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const tri_mesh_report r = reportOf(row.mesh);
        EXPECT_TRUE(r.clean());
        if (row.edges > 0) {
            EXPECT_EQ(r.edges, row.edges);
            EXPECT_EQ(r.boundaryEdges, row.boundaryEdges);
        }
        EXPECT_EQ(r.boundaryLoops, row.boundaryLoops);
        EXPECT_EQ(r.parts, row.parts);
        EXPECT_EQ(r.nonManifoldEdges + r.fins + r.nonManifoldNodes + r.inconsistentEdges +
                      r.duplicateTriangles + r.degenerateTriangles + r.broken,
                  0);
    }
}

TEST(MeshReport, EachFlawOnItsFixture) {
    const tri_mesh_report fin = reportOf(octahedronWithFin());
    EXPECT_EQ(fin.nonManifoldEdges, 1);
    EXPECT_EQ(fin.firstNonManifoldEdges, (Pairs{{0, 2}}));
    EXPECT_EQ(fin.fins, 1);
    EXPECT_EQ(fin.firstFins, Indices{8});
    EXPECT_EQ(fin.boundaryEdges, 2);
    EXPECT_FALSE(fin.clean());

    const tri_mesh_report tie = reportOf(bowTie());
    EXPECT_EQ(tie.nonManifoldNodes, 1);
    EXPECT_EQ(tie.firstNonManifoldNodes, Indices{0});
    EXPECT_EQ(tie.parts, 2);
    EXPECT_EQ(tie.boundaryLoops, 1);  // the two rims meet at node 0
    EXPECT_FALSE(tie.clean());

    const tri_mesh_report flipped = reportOf(flippedStrip(4));
    EXPECT_EQ(flipped.inconsistentEdges, 3);
    EXPECT_EQ(flipped.firstInconsistentEdges.size(), 3u);
    EXPECT_EQ(flipped.nonManifoldEdges, 0);

    const tri_mesh_report twice = reportOf(duplicatedTriangles());
    EXPECT_EQ(twice.duplicateTriangles, 2);
    EXPECT_EQ(twice.firstDuplicates, (Indices{1, 3}));
    EXPECT_EQ(twice.nonManifoldEdges, 3);
    EXPECT_EQ(twice.firstNonManifoldEdges, (Pairs{{0, 1}, {0, 2}, {1, 2}}));

    const tri_mesh_report thin = reportOf(slivers());
    EXPECT_EQ(thin.degenerateTriangles, 2);  // the collinear one and the one with a repeated
    EXPECT_EQ(thin.firstDegenerate, (Indices{4, 5}));  // position; slivers and needles are not

    const tri_mesh_report band = reportOf(mobius(8));
    EXPECT_GE(band.inconsistentEdges, 1);  // a Moebius band cannot be oriented
    EXPECT_EQ(band.boundaryLoops, 1);
    // Triangle 0's corner 2 made its corner 0's node: not three distinct corners.
    tri_mesh repeated;
    buildMesh(repeated, twoTriangles());
    setForeignCorner(repeated, 0, 2, repeated.getNode(0));
    ASSERT_EQ(repeated.getTri(0).getNode(2), repeated.getTri(0).getNode(0));
    const tri_mesh_report same = reportMesh(repeated);
    EXPECT_EQ(same.broken, 1);
    EXPECT_FALSE(same.clean());
}

// Isolated nodes, an empty mesh, and at most LISTED instances kept while every one is counted.
TEST(MeshReport, CountsAndLists) {
    MeshData d = twoTriangles();
    d.nodes.push_back({5, 5, 5});
    EXPECT_EQ(reportOf(d).isolatedNodes, 1);
    EXPECT_TRUE(reportMesh(tri_mesh()).clean());
    EXPECT_EQ(reportMesh(tri_mesh()).edges, 0);

    const tri_mesh_report many = reportOf(book(12));  // twelve pages on one spine
    EXPECT_EQ(many.nonManifoldEdges, 1);
    EXPECT_EQ(many.fins, 12);
    EXPECT_EQ(many.firstFins.size(), static_cast<std::size_t>(tri_mesh_report::LISTED));
    EXPECT_EQ(many.firstFins.front(), 0);
}

TEST(MeshReport, PrintsCountsAndFirstInstances) {
    std::ostringstream all, problems;
    const tri_mesh_report r = reportOf(octahedronWithFin());
    Ostrel::printMeshReport(r, all);
    Ostrel::printMeshReport(r, problems, true);
    EXPECT_EQ(problems.str(),
              "mesh: 7 nodes, 9 triangles, 14 edges, 1 parts\n"
              "non-manifold edges (three or more triangles): 1 (first: 0-2)\n"
              "fins: 1 (first: 8)\n");
    EXPECT_EQ(all.str(),
              "mesh: 7 nodes, 9 triangles, 14 edges, 1 parts\n"
              "boundary edges: 2\n"
              "boundary loops: 1\n"
              "triangles without three distinct corners: 0\n"
              "non-manifold edges (three or more triangles): 1 (first: 0-2)\n"
              "fins: 1 (first: 8)\n"
              "non-manifold nodes (bow-ties): 0\n"
              "inconsistently oriented edges: 0\n"
              "duplicate triangles: 0\n"
              "degenerate triangles: 0\n"
              "isolated nodes: 0\n");
}

}  // namespace
