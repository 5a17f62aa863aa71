// The OFF format: polygons, colour columns, the writer and malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "io_files.h"

namespace {

using namespace ostrel_test;
using Ostrel::RH;

// quad.off reads as one quadrilateral fanned into (0,1,2) and (0,2,3). The two triangles share the
// diagonal, so the four sides plus it make five edges.
TEST(OffFile, PolygonsBecomeFansAndColoursAreIgnored) {
    tri_mesh m;
    ASSERT_EQ(m.importFromOffFile(OSTREL_TEST_DATA "/io/quad.off", false), 0);
    ASSERT_EQ(m.getnTri(), 2);
    EXPECT_EQ(m.getnEdge(), 5);
    const int fan[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(indexIn(m, m.getTri(t).getNode(j)), fan[t][j]);
    EXPECT_TRUE(m.regularize());

    // The same mesh is read again, and the counts show its old content is replaced, not added to.
    // 50 triangles with each edge shared by two give 50·3/2 = 75 edges, and 25 − 75 + 50 = 0 is
    // the Euler characteristic of a torus. After regularize every normal is RH.
    ASSERT_EQ(m.importFromOffFile(OSTREL_TEST_DATA "/io/torus_quad.off", false), 0);
    EXPECT_EQ(m.getnNode(), 25);
    EXPECT_EQ(m.getnTri(), 50);
    EXPECT_EQ(m.getnEdge(), 75);
    EXPECT_TRUE(m.regularize());
    EXPECT_EQ(normals(m), std::vector<Ostrel::TriNormalDirection>(50, RH));
    expectConsistent(m);

    // Colour columns after vertices and faces, counts on the header line, a pentagon.
    const std::string path = writeFile("colours.off",
                                       "COFF 5 1 0 # counts on the header line\n"
                                       "0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n"
                                       "2 1 0 0 0 255 255\n1 2 0 9 9 9 9\n0 1 0 1 1 1 1\n"
                                       "5 0 1 2 3 4 0.5 0.5 0.5\n");
    // COFF here puts the three counts on the header line, followed by a comment. Four colour
    // columns follow each vertex and three follow the face's corner list; all are ignored. The
    // pentagon 0..4 fans into three triangles, the last (0,3,4), so its third corner is node 4.
    ASSERT_EQ(m.importFromOffFile(path.c_str(), false), 0);
    EXPECT_EQ(m.getnTri(), 3);
    EXPECT_EQ(indexIn(m, m.getTri(2).getNode(2)), 4);
    EXPECT_TRUE(m.regularize());
}

// Files as other programs write them: records run over several lines (OFF is a stream of
// records), a polygon naming a node twice while no triangle of its fan does, and single-digit
// numbers without a final line end that fill the bytes the counts ask for exactly.
TEST(OffFile, FilesFromTheWild) {
    const Content one{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}};
    const std::vector<std::array<Real, 3>> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // wrapped.off splits coordinates and corner lists over lines, with a comment inside a vertex
    // record. exact.off has a counts line of two fields. A list repeating a node, 0 1 2 3 1, fans
    // to (0,1,2), (0,2,3), (0,3,1). A trailing repeat of the first corner is dropped, leaving two
    // triangles.
    expectAccepted({
        {"wrapped.off",
         "OFF\n4 1 0\n0 0\n# inside a record\n0\n1 0 0\n1 1\n0\n0 1 0\n4 0\n1 2\n3\n",
         {square, {{0, 1, 2}, {0, 2, 3}}, {0, 0}}},
        {"corner_twice.off",
         "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n5 0 1 2 3 1\n",
         {square, {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}}, {0, 0, 0}}},
        {"exact.off", "OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2", one},
        {"closed_polygon.off",
         "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n5 0 1 2 3 0\n",
         {square, {{0, 1, 2}, {0, 2, 3}}, {0, 0}}},
    });
}

// Every malformed OFF file: its error return, its one line on standard error, the mesh unchanged.
TEST(OffFile, MalformedFilesAreRefused) {
    // A comment line that lengthens a file. Rows whose records are short then still hold enough
    // bytes for their counts, so they reach the error they name rather than the size check on the
    // counts line.
    const std::string pad = "# ........................................................\n";
    // Files are named bad_off0, bad_off1 and so on in row order, each read into an octahedron that
    // must stay as it was. A face record may take whole following lines, but one that ends partway
    // through a line is refused at the line where it began, counting only that line's corners. The
    // size check compares the counts with the bytes after the counts line: "0 0 0\n" three times
    // plus "3 0 1 2\n" is 26 bytes, too few for 100 faces.
    expectRefusedByReader(
        {
            {"only comments", OFF, "# nothing\n\n", ERR_SYNTAX, ":2: the file has no OFF header"},
            {"count beyond long long", OFF, "OFF\n3 99999999999999999999 0\n", ERR_COUNT,
             ":2: face count '99999999999999999999' is too large"},
            {"four-dimensional OFF", OFF, "4OFF\n", ERR_SYNTAX,
             ":1: header '4OFF': OFF of other than three dimensions is not read (only 3-D meshes)"},
            {"OFF of n dimensions", OFF, "CnOFF\n4\n", ERR_SYNTAX,
             ":1: header 'CnOFF': OFF of other than three dimensions is not read (only 3-D "
             "meshes)"},
            {"binary OFF", OFF, "OFF BINARY\n3 1 0\n", ERR_SYNTAX,
             ":1: binary OFF (\"OFF BINARY\") is not read; write the mesh as text OFF"},
            {"unknown keyword", OFF, "PLY\n3 1 0\n", ERR_SYNTAX,
             ":1: unsupported header 'PLY' (expected OFF, COFF, NOFF, STOFF or the like)"},
            {"OFF face of two corners", OFF, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n" + pad,
             ERR_COUNT, ":6: a face needs at least 3 corners, found '2'"},
            {"OFF face short of corners", OFF, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n" + pad,
             ERR_SYNTAX, ":6: the face line lists 3 of its 4 corners"},
            {"OFF vertex index out of range", OFF, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
             ERR_INDEX, ":6: vertex index '3' is outside 0..2"},
            {"OFF vertex with two numbers", OFF, "OFF\n3 1 0\n0 0\n1 0 0\n0 1 0\n3 0 1 2\n" + pad,
             ERR_SYNTAX, ":3: expected \"x y z\" on a vertex line, found 2 fields"},
            {"OFF one byte short of the counts", OFF, "OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1",
             ERR_COUNT, ":2: 3 vertices and 1 faces cannot fit in the 23 bytes that follow"},
            {"OFF record that takes part of a line", OFF,
             "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1\n2 0 0\n", ERR_SYNTAX,
             ":6: the face line lists 2 of its 4 corners"},
            {"OFF record that takes a line, then part of one", OFF,
             "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1\n2\n0 0\n", ERR_SYNTAX,
             ":6: the face line lists 2 of its 4 corners"},
            {"OFF counts line of four fields", OFF, "OFF\n3 1 0 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
             ERR_SYNTAX, ":2: expected the line \"nVertex nFace nEdge\", found 4 fields"},
            {"OFF count larger than the file", OFF, "OFF\n3 100 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
             ERR_COUNT, ":2: 3 vertices and 100 faces cannot fit in the 26 bytes that follow"},
            {"OFF face beyond the count", OFF,
             "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 2 1 0\n", ERR_SYNTAX,
             ":7: unexpected '3' after the last face line (the header counts 1 faces)"},

        },
        "bad_off");
}

// The OFF writer gives the same seventeen-digit coordinates as the OBJ one and writes 0 as the
// edge count. It lists corners zero-based after their count 3. The same exportToFile call writes
// OBJ for a .obj name, so the .off name is what selects OFF here.
TEST(OffFile, WriterUsesSeventeenDigits) {
    tri_mesh m;
    buildMesh(m, {{{0.1, -0.0, 1e-320}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    TempFile off("t.off");
    ASSERT_EQ(0, m.exportToFile(off.path(), false));
    auto read = [](const char* p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(
        "OFF\n3 1 0\n0.10000000000000001 -0 9.9998886718268301e-321\n1 0 0\n0 1 0\n"
        "3 0 1 2\n",
        read(off.path()));
}

}  // namespace
