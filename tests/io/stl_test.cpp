// The STL format: welding, text and binary, the writers and malformed files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io_files.h"

namespace {

using namespace ostrel_test;
using Ostrel::RH;

// Welding compares positions exactly but treats -0 as +0. The corner one ulp from (1,0,0)
// therefore becomes a fifth node, and the third facet, with corners (0,0,0), (1,0,0), (1,0,0), is
// counted and dropped.
TEST(StlFile, StlWeldsExactPositionsAndLeavesOutFacetsWithoutArea) {
    // Two facets of a square share (1,0,0) and (0,1,0), once written as -0; a third facet has
    // two corners at one position and no area; a fourth differs from a corner by one ulp.
    const float ulp = std::nextafter(1.0f, 2.0f);
    // Nodes are numbered in order of first appearance, so (ulp,0,0) becomes node 4 and the fourth
    // facet becomes (4 3 1).
    TempFile f("weld.stl", binaryStl("", {{0, 0, 0, 1, 0, 0, 0, 1, 0},
                                          {1, -0.0f, 0, 1, 1, 0, -0.0f, 1, 0},
                                          {0, 0, 0, 1, 0, 0, 1, 0, 0},
                                          {ulp, 0, 0, 1, 1, 0, 1, 0, 0}}));
    tri_mesh m;
    CoutCapture out;
    ASSERT_EQ(0, m.importFromFile(f.path(), true));
    expectContent(m, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {ulp, 0, 0}},
                      {{0, 1, 2}, {1, 3, 2}, {4, 3, 1}},
                      {0, 0, 0}});
    std::ostringstream summary;
    m.printSummary(summary);
    // The summary is taken from the mesh itself, so this check fixes only the added line about
    // left-out facets, which follows the summary.
    EXPECT_EQ(summary.str() + "1 facets without area (corners at one position) left out\n",
              out.text());
}

TEST(StlFile, TextVariantsThatAreStillValid) {
    // Keywords match in any letter case. Trailing bytes fewer than one 50-byte facet, 3 here and
    // 49 after a 'solid' header, are ignored; a whole extra facet is refused in the malformed
    // test.
    expectAccepted({
        {"nothing.stl", "solid empty\nendsolid empty\n", {}},
        {"capitals.stl",
         "SOLID S\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\n"
         "ENDLOOP\nENDFACET\nENDSOLID S\n",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}}},
        // Bytes after the facets the header counts, fewer than a facet: ignored.
        {"trailing.stl",
         binaryStl("", {{0, 0, 0, 1, 0, 0, 0, 1, 0}}) + std::string("\n\0\0", 3),
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}}},
        {"trailing_49.stl",
         binaryStl("solid", {{0, 0, 0, 1, 0, 0, 0, 1, 0}}) + std::string(49, '\0'),
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}}},

    });
}

TEST(StlFile, MalformedFilesFailWithOneLineAndLeaveTheMeshAsItWas) {
    const std::string facet = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n";
    std::string nanStl = binaryStl("", {{0, 0, 0, 1, 0, 0, 0, 1, 0}});
    // Offset 84 passes the header and count, 12 passes the facet normal, and 16 passes the first
    // corner and the second corner's x, so the NaN replaces the second corner's y.
    nanStl.replace(84 + 12 + 16, 4, floats({std::numeric_limits<float>::quiet_NaN()}));
    // A file without 'solid' at the start is taken as binary, and its length must be exactly 84
    // bytes plus 50 per triangle. So 1000 triangles need 50084 bytes, and 4294967295 need
    // 214748364834, more than 32 bits hold. One whole facet too many gives 184 bytes against 134.
    // In no_solid the spaces at bytes 80 to 83 give the count 0x20202020, which is 538976288.
    expectRefusedByImport({
        {"empty.stl", "", ERR_SYNTAX,
         ": byte 0: not text STL (no 'solid' at the start) and too short for binary STL"},
        {"count.stl", std::string(80, 'x') + le32(1000) + std::string(50, '\0'), ERR_COUNT,
         ": byte 80: not text STL (no 'solid' at the start), and as binary STL 1000 triangles "
         "need 50084 bytes, the file has 134"},
        {"count_max.stl", std::string(80, 'x') + le32(0xffffffffu), ERR_COUNT,
         ": byte 80: not text STL (no 'solid' at the start), and as binary STL 4294967295 "
         "triangles need 214748364834 bytes, the file has 84"},
        {"solid_cut.stl", binaryStl("solid but binary", {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 2),
         ERR_COUNT,
         ": byte 80: binary STL with a 'solid' header: 2 triangles need 184 bytes, the file has "
         "134"},
        {"solid_short.stl", std::string("solid\0", 6), ERR_SYNTAX,
         ": byte 6: binary STL with a 'solid' header, shorter than 84 bytes"},
        {"trailing_facet.stl", binaryStl("", {{0, 0, 0, 1, 0, 0, 0, 1, 0}}) + std::string(50, '\0'),
         ERR_COUNT,
         ": byte 80: not text STL (no 'solid' at the start), and as binary STL 1 triangles need "
         "134 bytes, the file has 184"},
        {"nan_binary.stl", nanStl, ERR_VALUE,
         ": byte 108: triangle 0 has a NaN or infinite coordinate"},
        {"two_vertices.stl", facet + "vertex 1 0 0\nendloop\n", ERR_SYNTAX,
         ":6: expected 'vertex', found 'endloop'"},
        {"no_end.stl", facet + "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n", ERR_SYNTAX,
         ":8: the file ends inside a solid"},
        {"text_stl.stl", facet + "vertex 1 zero 0\n", ERR_SYNTAX, ":5: not a number: 'zero'"},
        {"inf.stl", facet + "vertex 1 inf 0\n", ERR_VALUE, ":5: a coordinate is NaN or infinite"},
        {"no_solid.stl", "facet normal 0 0 1\n" + std::string(90, ' '), ERR_COUNT,
         ": byte 80: not text STL (no 'solid' at the start), and as binary STL 538976288 "
         "triangles need 26948814484 bytes, the file has 109"},
        {"after_end.stl", "solid s\nendsolid s\nrubbish\n", ERR_SYNTAX,
         ":3: expected 'solid', found 'rubbish'"},
    });
}

// The binary writer (.stl) stores floats and a normal per facet; the text writer (.stla) stores
// 17 digits, so that positions come back bit for bit. Corners are welded again on reading, in
// order of first appearance, which is the node order of this square.
TEST(StlFile, WritersRoundTrip) {
    tri_mesh m;
    // 0.1 and 1/3 have no short exact decimal form and the -0 tests the sign, so the 17-digit text
    // written below is needed to read them back.
    buildMesh(m, {{{0.1, -0.0, 0}, {1, 0, 0}, {0, 1.0 / 3, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}});
    Content want = contentOf(m);
    want.nodes[0][1] = 0.0;  // -0 and +0 weld into one position, +0
    TempFile text("square.stla"), binary("square.stl");
    ASSERT_EQ(0, m.exportToFile(text.path(), false));
    ASSERT_EQ(0, m.exportToFile(binary.path(), false));
    tri_mesh back;
    ASSERT_EQ(0, back.importFromFile(text.path(), false));
    expectContent(back, want);
    // The normal comes out as 0 0 1 for this square in the xy plane, and the text keeps the -0
    // although reading welds it to +0.
    EXPECT_EQ(
        "solid mesh\n"
        "  facet normal 0 0 1\n    outer loop\n      vertex 0.10000000000000001 -0 0\n"
        "      vertex 1 0 0\n      vertex 0 0.33333333333333331 0\n    endloop\n  endfacet\n"
        "  facet normal 0 0 1\n    outer loop\n      vertex 1 0 0\n      vertex 1 1 0\n"
        "      vertex 0 0.33333333333333331 0\n    endloop\n  endfacet\n"
        "endsolid mesh\n",
        readFile(text.path()));

    const std::string bytes = readFile(binary.path());
    // 84 bytes of header and count plus 50 for each of the two facets.
    ASSERT_EQ(84u + 2 * 50, bytes.size());
    EXPECT_NE("solid", bytes.substr(0, 5));  // a reader must not take it for text
    EXPECT_EQ(le32(2), bytes.substr(80, 4));
    // The first facet's 48 bytes are the normal followed by the corners narrowed to float; the 2
    // attribute bytes of its 50 are left unchecked.
    EXPECT_EQ(floats({0, 0, 1, 0.1f, -0.0f, 0, 1, 0, 0, 0, 1.0f / 3, 0}), bytes.substr(84, 48));
    ASSERT_EQ(0, back.importFromFile(binary.path(), false));
    Content floatWant = want;
    // The binary round trip holds floats, so the expected nodes are rounded through float; 0.1 and
    // 1/3 change, whole numbers do not.
    for (auto& p : floatWant.nodes)
        for (Real& c : p) c = static_cast<float>(c);
    expectContent(back, floatWant);
}

TEST(StlFile, BinaryWriterRefusesWhatAFloatCannotHold) {
    tri_mesh m;
    // 1e300 lies far beyond the largest float, about 3.4e38, while a double holds it.
    buildMesh(m, {{{0, 0, 0}, {1e300, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    TempFile binary("far.stl"), text("far.stla");
    CerrCapture err;
    EXPECT_EQ(ERR_VALUE, m.exportToFile(binary.path(), false));
    EXPECT_EQ(std::string(binary.path()) + ": node 1: coordinate 0 does not fit a 32-bit float\n",
              err.text());
    // The refusal comes before the file is created, so no partial binary STL is left behind; the
    // text writer, which stores doubles, accepts the same mesh.
    EXPECT_FALSE(std::filesystem::exists(binary.path()));
    EXPECT_EQ(0, m.exportToFile(text.path(), false));
}

TEST(StlFile, TruncatedBinaryFilesAreErrors) {
    for (const char* file : {"tetra_binary.stl", "tetra_solid_header.stl"})
        expectEveryCutRefused(file);
}

}  // namespace
