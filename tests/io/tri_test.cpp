// The tri format: round trips in each mode, ids, comments, export refusals and malformed files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "io_files.h"

namespace {

using namespace ostrel_test;
using Ostrel::RH;

// Arrays -> mesh -> tri file in each mode -> mesh: the same nodes (bit for bit), ids,
// triangles, bindings and per-node lists; the flags survive the mode that writes them.
TEST(TriFile, RoundTripInEachMode) {
    MeshData d = sphere();
    // Coordinates that a short decimal form would not give back.
    d.nodes[0] = {0.1, 1.0 / 3, -0.0};
    // The smallest subnormal, a value near the top of the double range and one with many
    // significant digits; together with nodes 0 and 2 they fail any writer that rounds its
    // decimals.
    d.nodes[1] = {4.9406564584124654e-324, 1e300, -123456.789e-7};
    // One ulp above 1.0, which a decimal form with fewer digits would read back as exactly 1.
    d.nodes[2][0] = std::nextafter(1.0, 2.0);
    const Arrays a = arraysOf(d);
    std::vector<int> flags(a.nTri());
    // t % 5 - 2 runs through -2 to 2, so negative, zero and positive flags all occur.
    for (int t = 0; t < a.nTri(); ++t) flags[t] = t % 5 - 2;
    tri_mesh original;
    ASSERT_EQ(original.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data(),
                                        flags.data()),
              0);
    // The mesh is described once with its flags and once with all flags 0, and then the flags are
    // restored. Each mode's read-back can then be matched against what that mode keeps.
    const std::string withFlags = describe(original);
    for (int t = 0; t < a.nTri(); ++t) original.getTri(t).setFlag(0);
    const std::string withoutFlags = describe(original);
    for (int t = 0; t < a.nTri(); ++t) original.getTri(t).setFlag(flags[t]);

    const struct {
        int mode;
        Reader reader;
        const std::string& expected;
    } rows[] = {{0, PLAIN, withoutFlags}, {1, BY_ID, withoutFlags}, {2, BY_ID_MAT, withFlags}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        const std::string path = tempPath("roundtrip" + std::to_string(row.mode) + ".tri");
        // The export's result is not checked; a failed write shows up as the import on the next
        // line failing.
        original.exportToTriFile(path.c_str(), row.mode, false);
        tri_mesh back;
        ASSERT_EQ(importWith(back, row.reader, path), 0);
        EXPECT_EQ(describe(back), row.expected);
        // Node order is kept, so node k is compared with node k bit for bit, which tells -0 from
        // +0 and keeps the subnormal exact.
        for (int k = 0; k < back.getnNode(); ++k) {
            EXPECT_TRUE(sameBits(back.getNode(k).getx(), original.getNode(k).getx())) << k;
            EXPECT_TRUE(sameBits(back.getNode(k).gety(), original.getNode(k).gety())) << k;
            EXPECT_TRUE(sameBits(back.getNode(k).getz(), original.getNode(k).getz())) << k;
        }
        EXPECT_TRUE(back.regularize());
    }
}

// Ids in any order, sparse: each node keeps its id, triangles name ids, and the per-node lists
// are keyed by id. Export by id writes the same file back.
TEST(TriFile, ByIdKeepsTheIds) {
    // The ids come in the order 40, 7, 0, 1000, with gaps. A triangle names ids, so 7 0 1000 means
    // nodes 1, 2, 3, and 0 40 1000 means nodes 2, 0, 3. The last column is the material, 3 and -4.
    const std::string text =
        "4 2\n"
        "40 1 1 0\n"
        "7 0 0 0\n"
        "0 1 0 0\n"
        "1000 0 1 0\n"
        "7 0 1000 3\n"
        "0 40 1000 -4\n";
    const std::string path = writeFile("byid.tri", text);
    tri_mesh m;
    ASSERT_EQ(m.importFromTriFileByIdMat(path.c_str(), false), 0);
    EXPECT_EQ(m.getNode(0).getId(), 40);
    EXPECT_EQ(m.getNode(3).getId(), 1000);
    EXPECT_EQ(m.getTri(0).getNode(0), m.getNodePtr(1));
    EXPECT_EQ(m.getTri(1).getNode(1), m.getNodePtr(0));
    EXPECT_EQ(m.getTri(0).getFlag(), 3);
    // The flag read is -4, so this check holds only while ERR_INDEX is -4.
    EXPECT_EQ(m.getTri(1).getFlag(), ERR_INDEX);
    EXPECT_EQ(m.getNeighbourTriangles(m.getTriPtr(0)).size(), 2u);
    // An id below the largest that no node has lists no triangles: node 2 given one adds none.
    m.getNode(2).setId(500);
    EXPECT_EQ(m.getNeighbourTriangles(m.getTriPtr(0)).size(), 1u);
    // Restoring id 0 lets the export below reproduce the input text byte for byte.
    m.getNode(2).setId(0);
    EXPECT_TRUE(m.regularize());
    const std::string again = tempPath("byid_again.tri");
    m.exportToTriFile(again.c_str(), 2, false);
    // Mode 2 must write the input back exactly, with the ids, their order and the spacing
    // included.
    EXPECT_EQ(readFile(again), text);
}

TEST(TriFile, CommentsBlankLinesAndVerbose) {
    tri_mesh expected, m;
    buildMesh(expected, octahedron());
    {
        CoutCapture out;
        // A quiet import writes nothing to standard output.
        ASSERT_EQ(m.importFromTriFile(OSTREL_TEST_DATA "/octahedron.tri", false), 0);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(describe(m), describe(expected));
    CoutCapture out;
    // A verbose import prints the summary: 6 nodes, 12 edges and 8 triangles for the octahedron.
    ASSERT_EQ(m.importFromTriFile(OSTREL_TEST_DATA "/octahedron.tri", true), 0);
    const std::string summary =
        "*****************Summary of Triangle Mesh ************************\n"
        "Number of Node:\t6\nNumber of Edge:\t12\nNumber of Tri:\t8\n";
    EXPECT_EQ(out.text(), summary);
    const std::string path = tempPath("verbose.tri");
    // A verbose export prints the same summary again, so the capture, which is still open, holds
    // it twice.
    m.exportToTriFile(path.c_str(), 0, true);
    EXPECT_EQ(out.text(), summary + summary);

    // Line ends CR LF and a last line without an end read the same.
    std::string crlf;
    for (const char c : readFile(OSTREL_TEST_DATA "/octahedron.tri")) {
        // CR goes before each LF, turning every line end into CR LF.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // Appended after the last LF, this comment line ends the file with no line end.
    crlf += "# no line end";
    tri_mesh fromCrlf;
    ASSERT_EQ(fromCrlf.importFromTriFile(writeFile("crlf.tri", crlf).c_str(), false), 0);
    EXPECT_EQ(describe(fromCrlf), describe(expected));
}

TEST(TriFile, ExportRefusals) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    const std::string path = tempPath("refused.tri");
    // With the path removed first, any file found after a refused export could only have come from
    // that export.
    std::remove(path.c_str());
    // The parent directory does not exist, so the file cannot be opened for writing.
    const std::string noDir = tempPath("no_such_dir/x.tri");
    const struct {
        const char* what;
        std::string file;
        int mode;
        std::string message;
    } rows[] = {
        {"bad mode", path, 3,
         path + ": unknown tri mode 3 (0 plain, 1 by id, 2 by id with material); nothing "
                "written\n"},
        {"missing directory", noDir, 0, noDir + ": cannot open for writing\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CerrCapture err;
        m.exportToTriFile(row.file.c_str(), row.mode, false);
        EXPECT_EQ(err.text(), row.message);
        // An ifstream on a missing file is not good, which shows that nothing was created.
        EXPECT_FALSE(std::ifstream(row.file).good());
    }
    // A mesh the file could not give back is refused before the file is touched.
    writeFile("refused.tri", "keep");
    // A second mesh whose edges give triangle 0 of the spoilt mesh corners outside that mesh's own
    // node array.
    tri_mesh foreign;
    buildMesh(foreign, twoTriangles());
    const struct {
        const char* what;
        std::function<void(tri_mesh&)> spoil;
        int mode;
        std::string message;
    } spoilt[] = {
        {"no corner", [](tri_mesh& s) { s.getTri(1).setEdge(0, nullptr); }, 0,
         ": triangle 1 lacks corner 0"},
        {"foreign corner",
         [&](tri_mesh& s) {
             s.getTri(0).setEdge3(foreign.getEdgePtr(0), foreign.getEdgePtr(1),
                                  foreign.getEdgePtr(2));
         },
         2, ": triangle 0 uses a node outside the mesh's node array"},
        {"no id", [](tri_mesh& s) { s.getNode(2).setId(-1); }, 1,
         ": node 2 has the id -1, which is outside 0..1039"},
        {"repeated id", [](tri_mesh& s) { s.getNode(3).setId(0); }, 2,
         ": node 3 has the id 0, which another node has"},
    };
    // Each row spoils a fresh mesh, so damage from one row cannot reach the next; the negative and
    // repeated ids are tried in the modes that write ids.
    for (const auto& row : spoilt) {
        SCOPED_TRACE(row.what);
        tri_mesh s;
        buildMesh(s, twoTriangles());
        row.spoil(s);
        CerrCapture err;
        s.exportToTriFile(path.c_str(), row.mode, false);
        EXPECT_EQ(err.text(), path + row.message + "; nothing written\n");
        EXPECT_EQ(readFile(path), "keep");
    }
}

// Files as other programs write them: a comment glued to a field, and single-digit numbers
// without a final line end, which fill the bytes the counts ask for exactly.
TEST(TriFile, FilesFromTheWild) {
    const Content one{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}};
    // In glued.tri a '#' straight after a digit starts a comment, and a bare '#' at a line end is
    // an empty one. exact.tri has 23 bytes after its counts line, two more than the refused
    // one-byte-short case.
    expectAccepted({
        {"glued.tri", "3 1\n0 0 0# origin\n1 0 0\n0 1 0#\n0 1 2# the triangle\n", one},
        {"exact.tri", "3 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2", one},
    });
}

// Every malformed tri file: its error return, its one line on standard error, the mesh unchanged.
TEST(TriFile, MalformedFilesAreRefused) {
    // Padding as a comment line lets a truncated file pass the length check on its counts, so the
    // line reader reaches the missing line and reports it.
    const std::string pad = "# ........................................................\n";
    const std::string nodes3 = "3 1\n0 0 0\n1 0 0\n0 1 0\n";
    std::string junk;
    // A node line of 1000 fields; the message must report all 1000.
    for (int i = 0; i < 1000; ++i) junk += "0 ";
    expectRefusedByReader(
        {
            {"empty file", PLAIN, "", ERR_SYNTAX, ":1: the file has no line \"nNode nTri\""},
            {"header with three numbers", PLAIN, "3 1 0\n", ERR_SYNTAX,
             ":1: expected the line \"nNode nTri\", found 3 fields"},
            {"negative count", PLAIN, "-3 1\n", ERR_COUNT,
             ":1: negative count (-3 nodes, 1 triangles)"},
            {"count larger than the file", PLAIN, "1000000 1\n0 0 0\n", ERR_COUNT,
             ":1: 1000000 nodes and 1 triangles cannot fit in the 6 bytes that follow"},
            {"one byte short of the counts", PLAIN, "3 1\n0 0 0\n1 0 0\n0 1 0\n0 1", ERR_COUNT,
             ":1: 3 nodes and 1 triangles cannot fit in the 21 bytes that follow"},
            {"count beyond int", PLAIN, "99999999999 1\n", ERR_COUNT,
             ":1: count too large (99999999999 nodes, 1 triangles; at most 715827882 each)"},
            {"truncated in the nodes", PLAIN, "3 1\n0 0 0\n1 0 0\n" + pad, ERR_SYNTAX,
             ":4: the file ends after 2 of 3 node lines"},
            {"truncated in the triangles", PLAIN, "3 2\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n" + pad,
             ERR_SYNTAX, ":6: the file ends after 1 of 2 triangle lines"},
            {"text for a coordinate", PLAIN, "3 1\n0 0 0\n1 x 0\n0 1 0\n0 1 2\n", ERR_SYNTAX,
             ":3: coordinate 'x' is not a number"},
            {"NaN coordinate", PLAIN, "3 1\n0 0 0\n1 nan 0\n0 1 0\n0 1 2\n", ERR_VALUE,
             ":3: coordinate 'nan' is not finite"},
            {"overflowing coordinate", PLAIN, "3 1\n0 0 0\n1 0 0\n0 1 -1e999\n0 1 2\n", ERR_VALUE,
             ":4: coordinate '-1e999' is not finite"},
            {"node line with four numbers", PLAIN, "3 1\n0 0 0 0\n1 0 0\n0 1 0\n0 1 2\n",
             ERR_SYNTAX, ":2: expected 3 numbers \"x y z\" on a node line, found 4"},
            {"a long line of junk", PLAIN, "3 1\n" + junk + "\n", ERR_SYNTAX,
             ":2: expected 3 numbers \"x y z\" on a node line, found 1000"},
            {"index out of range", PLAIN, nodes3 + "0 1 3\n", ERR_INDEX,
             ":5: node index '3' is outside 0..2"},
            {"negative index", PLAIN, nodes3 + "0 -1 2\n", ERR_INDEX,
             ":5: node index '-1' is outside 0..2"},
            {"fractional index", PLAIN, nodes3 + "0 1.5 2\n", ERR_SYNTAX,
             ":5: node index '1.5' is not an integer"},
            {"repeated corner", PLAIN, nodes3 + "0 2 2\n", ERR_INDEX,
             ":5: a triangle lists node index 2 twice"},
            {"content after the last triangle", PLAIN, nodes3 + "0 1 2\n\n7 # more\n", ERR_SYNTAX,
             ":7: unexpected '7' after the last triangle line"},
            {"repeated id", BY_ID, "3 1\n5 0 0 0\n6 1 0 0\n5 0 1 0\n5 6 7\n", ERR_INDEX,
             ":4: node id 5 repeats (node 0 has it)"},
            {"negative id", BY_ID, "3 1\n-1 0 0 0\n6 1 0 0\n5 0 1 0\n5 6 7\n", ERR_INDEX,
             ":2: node id '-1' is outside 0..1035"},
            {"id beyond the bound", BY_ID, "3 1\n1036 0 0 0\n6 1 0 0\n5 0 1 0\n5 6 7\n", ERR_INDEX,
             ":2: node id '1036' is outside 0..1035"},
            {"triangle names a missing id", BY_ID, "3 1\n5 0 0 0\n6 1 0 0\n7 0 1 0\n5 6 8\n",
             ERR_INDEX, ":5: no node has id 8"},
            {"missing material", BY_ID_MAT, "3 1\n0 0 0 0\n1 1 0 0\n2 0 1 0\n0 1 2\n" + pad,
             ERR_SYNTAX, ":5: expected 4 integers \"a b c mat\" on a triangle line, found 3"},
            {"material not an integer", BY_ID_MAT, "3 1\n0 0 0 0\n1 1 0 0\n2 0 1 0\n0 1 2 steel\n",
             ERR_SYNTAX, ":5: material 'steel' is not an integer"},
        },
        "bad_tri");
}

}  // namespace
