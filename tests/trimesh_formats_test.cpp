// Mesh formats: the OBJ, STL and PLY readers, the OFF, OBJ and PLY writers, and the entry points
// that choose a format (importFromFile, exportToFile).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_meshes.h"

namespace {

using namespace ostrel_test;
using Ostrel::RH;

const std::string DATA = std::string(OSTREL_TEST_DATA) + "/formats/";

// A file in a folder of this test's own (tests run in parallel processes), removed at the end.
class TempFile {
public:
    // A name for a file not made yet.
    explicit TempFile(const std::string& name) {
        // The folder name joins the suite and test names, so tests running in parallel processes
        // each get their own folder, and create_directories accepts a folder that already exists.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(testing::TempDir()) /
               (std::string("ostrel_formats_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::create_directories(dir_);
        // Only the path is built here; no file exists until a test or the second constructor
        // writes one.
        path_ = (dir_ / name).string();
    }
    // A file holding `bytes`.
    TempFile(const std::string& name, const std::string& bytes) : TempFile(name) {
        // Binary mode stops newline translation, so CRLF and raw bytes land exactly as given. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // constructor returns.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() {
        // The error_code overloads keep the destructor from throwing when the file was never made
        // or is already gone.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        // Several TempFiles in one test share dir_. Each one removes only its own file, so the
        // folder goes away only when the last of them is destroyed.
        std::filesystem::remove(dir_, ec);  // only once empty
    }
    // Copying is disabled so that two objects never remove the same file.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // The pointer stays valid only as long as this object lives.
    const char* path() const { return path_.c_str(); }

private:
    std::filesystem::path dir_;
    std::string path_;
};

// What a mesh holds, in array order: positions, corners as node indices, flags.
struct Content {
    std::vector<std::array<Real, 3>> nodes;
    std::vector<std::array<int, 3>> tris;
    std::vector<int> flags;
};

// Corner indices are found by subtracting node 0's address from each corner's node pointer. This
// gives array positions only because the nodes sit in one contiguous array.
Content contentOf(const tri_mesh& m) {
    Content c;
    for (int k = 0; k < m.getnNode(); ++k) {
        const tri_node* n = m.getNodePtr(k);
        c.nodes.push_back({n->getx(), n->gety(), n->getz()});
    }
    for (int t = 0; t < m.getnTri(); ++t) {
        const tri_face* f = m.getTriPtr(t);
        std::array<int, 3> tri{};
        for (int j = 0; j < 3; ++j) tri[j] = static_cast<int>(f->getNode(j) - m.getNodePtr(0));
        c.tris.push_back(tri);
        c.flags.push_back(f->getFlag());
    }
    return c;
}

// Positions compared bit for bit, so that -0 and 0 or two NaNs are told apart.
void expectSameBits(const std::vector<std::array<Real, 3>>& a,
                    const std::vector<std::array<Real, 3>>& b) {
    // A size mismatch ends only this helper, before the loop would index past the shorter vector.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_EQ(0, std::memcmp(a[k].data(), b[k].data(), sizeof a[k])) << "node " << k;
}

// The cube of the data folder: node k at x by bit 0, y by bit 1, z by bit 2; six outward quads
// split into fans (a, b, c), (a, c, d).
Content cube() {
    Content c;
    // For example, k = 5 (bits 0 and 2) gives (1.5, 0.0, 0.75), and k = 2 gives (-0.25, 2.0,
    // -1.0).
    for (int k = 0; k < 8; ++k)
        c.nodes.push_back({k & 1 ? 1.5 : -0.25, k & 2 ? 2.0 : 0.0, k & 4 ? 0.75 : -1.0});
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // The first quad {0,2,3,1} becomes (0,2,3) and (0,3,1). Six quads give twelve triangles, which
    // is why there are twelve zero flags.
    for (const auto& q : quads) {
        c.tris.push_back({q[0], q[1], q[2]});
        c.tris.push_back({q[0], q[2], q[3]});
    }
    c.flags.assign(12, 0);
    return c;
}

// The tetrahedron of the STL files, corners welded and numbered in order of first appearance.
Content tetra() {
    return {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
            {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {2, 1, 3}},
            {0, 0, 0, 0}};
}

void expectContent(const tri_mesh& m, const Content& want) {
    const Content got = contentOf(m);
    expectSameBits(got.nodes, want.nodes);
    EXPECT_EQ(got.tris, want.tris);
    EXPECT_EQ(got.flags, want.flags);
}

// Binary STL bytes: the 80-byte header (padded with blanks), a count and the facets' corners.
std::string binaryStl(const std::string& header, const std::vector<std::array<float, 9>>& facets,
                      std::uint32_t count) {
    std::string s = header;
    // resize pads a short header with blanks and also cuts a longer one, so the count always
    // begins at byte 80.
    s.resize(80, ' ');
    // The count is written little-endian one byte at a time, whatever the host order. For example,
    // 1000 becomes e8 03 00 00.
    for (int k = 0; k < 4; ++k) s += static_cast<char>(count >> (8 * k) & 0xff);
    for (const auto& f : facets) {
        s.append(12, '\0');  // normal
        // Each facet takes 12 + 36 + 2 = 50 bytes, so a file with n facets is 84 + 50n bytes long.
        for (float v : f) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            // The float's bit pattern is copied out with memcpy and written low byte first, so -0
            // and NaN keep their exact bits.
            for (int k = 0; k < 4; ++k) s += static_cast<char>(bits >> (8 * k) & 0xff);
        }
        s.append(2, '\0');  // attribute
    }
    return s;
}
// The three-argument form lets a test write a count that disagrees with the facets. This one
// always writes the true count.
std::string binaryStl(const std::string& header, const std::vector<std::array<float, 9>>& facets) {
    return binaryStl(header, facets, static_cast<std::uint32_t>(facets.size()));
}

// ---- each format loads ------------------------------------------------------------------------

TEST(FormatsRead, EveryFileOfTheDataFolderLoadsAsItsMesh) {
    Content flagged = cube();
    // t / 2 gives both triangles of a quad the same flag, so the flags run 0,0,1,1,…,5,5.
    for (int t = 0; t < 12; ++t) flagged.flags[t] = t / 2;  // the ascii PLY's face flags
    const struct {
        const char* file;
        Content want;
        const char* covers;
    } rows[] = {
        {"cube.obj", cube(), "OBJ: v/vt/vn forms, negative indices, w, skipped statements"},
        {"cube_ascii.ply", flagged, "PLY text: skipped property and element, face flags"},
        {"cube_le.ply", cube(), "PLY little-endian: float coordinates, uchar/int lists"},
        {"cube_be.ply", cube(), "PLY big-endian: double coordinates, ushort/uint lists"},
        {"tetra.stl", tetra(), "text STL: two solids, keywords in capitals"},
        {"tetra_binary.stl", tetra(), "binary STL"},
        {"tetra_solid_header.stl", tetra(), "binary STL whose header begins with solid"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + ": " + row.covers);
        tri_mesh m;
        // false turns off verbose output. A nonzero return stops this row before the content is
        // compared.
        ASSERT_EQ(0, m.importFromFile((DATA + row.file).c_str(), false));
        expectContent(m, row.want);
        // Orientation survives the reader: every triangle runs like the first one.
        for (int t = 0; t < m.getnTri(); ++t) EXPECT_EQ(RH, m.getNormal(t)) << "triangle " << t;
    }
}

TEST(FormatsRead, VerboseImportPrintsTheSummaryOnly) {
    tri_mesh m;
    CoutCapture out;
    // CoutCapture holds everything written to standard output while the import runs. The expected
    // text is printSummary of the mesh just loaded, so any other printed line fails the test.
    ASSERT_EQ(0, m.importFromFile((DATA + "cube.obj").c_str(), true));
    std::ostringstream want;
    m.printSummary(want);
    EXPECT_EQ(want.str(), out.text());
}

TEST(FormatsRead, StlWeldsExactPositionsAndLeavesOutFacetsWithoutArea) {
    // Two facets of a square share (1,0,0) and (0,1,0), once written as -0; a third facet has
    // two corners at one position and no area; a fourth differs from a corner by one ulp.
    const float ulp = std::nextafter(1.0f, 2.0f);
    // Facet 1 makes nodes 0, 1 and 2. Facet 2's (1,-0,0) and (-0,1,0) match nodes 1 and 2 by
    // value, so they weld, and only (1,1,0) is new as node 3. Facet 3 repeats (1,0,0) and is
    // dropped. Facet 4 makes node 4 at the float just above 1 and reuses nodes 3 and 1.
    TempFile f("weld.stl", binaryStl("", {{0, 0, 0, 1, 0, 0, 0, 1, 0},
                                          {1, -0.0f, 0, 1, 1, 0, -0.0f, 1, 0},
                                          {0, 0, 0, 1, 0, 0, 1, 0, 0},
                                          {ulp, 0, 0, 1, 1, 0, 1, 0, 0}}));
    tri_mesh m;
    CoutCapture out;
    ASSERT_EQ(0, m.importFromFile(f.path(), true));
    // The welded nodes keep the +0 bits of their first appearance. This is why facet 2's -0 does
    // not show up in the expected positions.
    expectContent(m, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {ulp, 0, 0}},
                      {{0, 1, 2}, {1, 3, 2}, {4, 3, 1}},
                      {0, 0, 0}});
    std::ostringstream summary;
    m.printSummary(summary);
    // The dropped-facet notice comes after the summary, and only when the import is verbose.
    EXPECT_EQ(summary.str() + "1 facets without area (corners at one position) left out\n",
              out.text());
}

// The rows cover CRLF line ends, a pentagon fanned from its first corner into (0,1,2), (0,2,3) and
// (0,3,4), and a PLY with blank lines and only a vertex element. That PLY keeps a subnormal and -0
// bit for bit. The last row is an STL holding one empty solid, which gives an empty mesh.
TEST(FormatsRead, TextVariantsThatAreStillValid) {
    const struct {
        const char* name;
        const char* text;
        Content want;
    } rows[] = {
        {"crlf.obj",
         "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}}},
        {"pentagon.obj",
         "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nf 1 2 3 4 5\n",
         {{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}},
          {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}},
          {0, 0, 0}}},
        {"points.ply",
         "ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\n"
         "property double z\nend_header\n1e-320 0.1 -0\n\n3 4 5\n\n",
         {{{1e-320, 0.1, -0.0}, {3, 4, 5}}, {}, {}}},
        {"nothing.stl", "solid empty\nendsolid empty\n", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFile f(row.name, row.text);
        tri_mesh m;
        ASSERT_EQ(0, m.importFromFile(f.path(), false));
        expectContent(m, row.want);
    }
}

// ---- the format is chosen by content, then by extension ----------------------------------------

TEST(FormatsRead, ContentDecidesBeforeTheExtension) {
    // Each body below is the same single triangle in a different format, so every row must load as
    // `want`.
    const std::string off = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const std::string ply =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const std::string stl =
        "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nendsolid s\n";
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"ply_named.obj", ply},
        {"off_named.obj", off},
        {"off_named.dat", off},
        {"stl_named.ply.txt", stl},
        {"binary_stl_named.bin", binaryStl("", {{0, 0, 0, 1, 0, 0, 0, 1, 0}})},
        {"upper_case.OBJ", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"plain.tri", "3 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n"},
    };
    const Content want{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFile f(row.name, row.bytes);
        tri_mesh m;
        ASSERT_EQ(0, m.importFromFile(f.path(), false));
        expectContent(m, want);
    }
}

// ---- malformed files: the code, the one line, and the mesh as it was ----------------------------

struct Bad {
    const char* name;   // file name in the test's folder; its extension picks the reader
    std::string bytes;  // content
    int code;           // expected return
    const char* where;  // the expected line after the file name, e.g. ":3: ..."
};

std::string plyHead(const char* format, const char* vertex, const char* face) {
    return std::string("ply\nformat ") + format + " 1.0\nelement vertex " + vertex +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " + face +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

// le32 writes the value low byte first.
std::string le32(std::uint32_t v) {
    std::string s;
    for (int k = 0; k < 4; ++k) s += static_cast<char>(v >> (8 * k) & 0xff);
    return s;
}
// floats writes each value's bit pattern through le32.
std::string floats(std::initializer_list<float> vs) {
    std::string s;
    for (float v : vs) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        s += le32(bits);
    }
    return s;
}

std::vector<Bad> badFiles() {
    const std::string tri3 = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string facet = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n";
    const std::string plyTri = plyHead("ascii", "3", "1") + "0 0 0\n1 0 0\n0 1 0\n";
    // The binary header is 169 bytes and the nine floats fill bytes 169–204, so face data would
    // start at byte 205.
    const std::string leTri =
        plyHead("binary_little_endian", "3", "1") + floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    std::string nanStl = binaryStl("", {{0, 0, 0, 1, 0, 0, 0, 1, 0}});
    // The offset 84 + 12 + 16 skips the header and count, the normal, the first corner and one
    // float, so the NaN replaces the y of corner 1 at byte 112. The expected error names byte 108,
    // where that corner begins.
    nanStl.replace(84 + 12 + 16, 4, floats({std::numeric_limits<float>::quiet_NaN()}));
    // As binary STL, 1000 triangles need 84 + 1000·50 = 50084 bytes, and 0xffffffff needs
    // 214748364834, a size beyond 32 bits. In no_solid.stl, bytes 80–83 are blanks, so the count
    // reads 0x20202020 = 538976288. The cut_list row fails at byte 205 and trailing_bytes at 205 +
    // 1 + 12 = 218. The split "'?" "?'" literal keeps a trigraph from forming.
    return {
        // OBJ
        {"index_high.obj", tri3 + "f 1 2 4\n", -4,
         ":4: vertex index 4 out of range (3 vertices so far)"},
        {"index_back.obj", tri3 + "f -1 -2 -4\n", -4,
         ":4: vertex index -4 out of range (3 vertices so far)"},
        {"index_zero.obj", tri3 + "f 0 1 2\n", -2, ":4: bad corner '0'"},
        {"forward.obj", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n", -4,
         ":2: vertex index 2 out of range (1 vertex so far)"},
        {"normal_high.obj", tri3 + "vn 0 0 1\nf 1//1 2//1 3//2\n", -4,
         ":5: normal index 2 out of range (1 normal so far)"},
        {"bad_corner.obj", tri3 + "f 1/1/1/1 2 3\n", -2, ":4: bad corner '1/1/1/1'"},
        {"text_coord.obj", "v 0 zero 0\n", -2, ":1: not a number: 'zero'"},
        {"nan.obj", "v 0 0 nan\n", -5, ":1: a coordinate is NaN or infinite"},
        {"huge.obj", "v 0 0 1e999\n", -5, ":1: a coordinate is NaN or infinite"},
        {"short_v.obj", "v 1 2\n", -2, ":1: a vertex needs x, y and z"},
        {"short_f.obj", tri3 + "f 1 2\n", -2, ":4: a face needs three corners"},
        {"repeat.obj", tri3 + "# comment\nf 1 2 1\n", -4, ":5: a face repeats a corner"},
        {"binary.obj", std::string("v 0 0 0\n\x01\x02 garbage\n", 19), -2,
         ":2: not an OBJ statement: '?"
         "?'"},
        // STL
        {"empty.stl", "", -2,
         ": byte 0: not text STL (no 'solid' at the start) and too short for binary STL"},
        {"count.stl", std::string(80, 'x') + le32(1000) + std::string(50, '\0'), -3,
         ": byte 80: not text STL (no 'solid' at the start), and as binary STL 1000 triangles "
         "need 50084 bytes, the file has 134"},
        {"count_max.stl", std::string(80, 'x') + le32(0xffffffffu), -3,
         ": byte 80: not text STL (no 'solid' at the start), and as binary STL 4294967295 "
         "triangles need 214748364834 bytes, the file has 84"},
        {"solid_cut.stl", binaryStl("solid but binary", {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 2), -3,
         ": byte 80: binary STL with a 'solid' header: 2 triangles need 184 bytes, the file has "
         "134"},
        {"solid_short.stl", std::string("solid\0", 6), -2,
         ": byte 6: binary STL with a 'solid' header, shorter than 84 bytes"},
        {"nan_binary.stl", nanStl, -5, ": byte 108: triangle 0 has a NaN or infinite coordinate"},
        {"two_vertices.stl", facet + "vertex 1 0 0\nendloop\n", -2,
         ":6: expected 'vertex', found 'endloop'"},
        {"no_end.stl", facet + "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n", -2,
         ":8: the file ends inside a solid"},
        {"text_stl.stl", facet + "vertex 1 zero 0\n", -2, ":5: not a number: 'zero'"},
        {"inf.stl", facet + "vertex 1 inf 0\n", -5, ":5: a coordinate is NaN or infinite"},
        {"no_solid.stl", "facet normal 0 0 1\n" + std::string(90, ' '), -3,
         ": byte 80: not text STL (no 'solid' at the start), and as binary STL 538976288 "
         "triangles need 26948814484 bytes, the file has 109"},
        {"after_end.stl", "solid s\nendsolid s\nrubbish\n", -2,
         ":3: expected 'solid', found 'rubbish'"},
        // PLY header
        {"no_end.ply", "ply\nformat ascii 1.0\nelement vertex 0\n", -2,
         ":3: the header has no 'end_header'"},
        {"bad_type.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty long x\nend_header\n",
         -2, ":4: unknown property type 'long'"},
        {"float_count.ply",
         "ply\nformat ascii 1.0\nelement face 1\nproperty list float int "
         "vertex_indices\nend_header\n",
         -2, ":4: a list count must have an integer type"},
        {"no_xyz.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n",
         -2, ":3: the vertex element lacks x, y or z"},
        {"version.ply", "ply\nformat ascii 2.0\n", -2,
         ":2: expected one 'format <encoding> 1.0' line"},
        // PLY counts against the file
        {"many.ply", plyHead("binary_little_endian", "700000000", "0"), -3,
         ":3: element 'vertex' count 700000000 is larger than the file can hold"},
        {"too_many.ply", plyHead("binary_little_endian", "2000000000", "0"), -3,
         ":3: element count 2000000000 out of range"},
        {"many_ascii.ply", plyHead("ascii", "3", "100") + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", -3,
         ":7: element 'face' count 100 is larger than the file can hold"},
        {"cut_vertex.ply", leTri.substr(0, leTri.size() - 4), -3,
         ":3: element 'vertex' count 3 is larger than the file can hold"},
        {"negative.ply", plyHead("ascii", "-3", "0"), -3, ":3: element count -3 out of range"},
        // PLY data
        {"index_high.ply", plyTri + "3 0 1 3\n", -4,
         ":13: vertex index 3 out of range (3 vertices)"},
        {"index_neg.ply", plyTri + "3 0 -1 2\n", -4,
         ":13: vertex index -1 out of range (3 vertices)"},
        {"two_corners.ply", plyTri + "2 0 1\n", -2, ":13: a face needs three corners"},
        {"repeat.ply", plyTri + "4 0 1 2 1\n", -4, ":13: a face repeats a corner"},
        {"few_values.ply", plyTri + "4 0 1 2\n", -2, ":13: too few values for element 'face'"},
        {"more_values.ply", plyTri + "3 0 1 2 7\n", -2, ":13: too many values for element 'face'"},
        {"trailing.ply", plyTri + "3 0 1 2\n9\n", -2, ":14: text after the last element"},
        {"count_range.ply", plyTri + "300 0 1 2\n", -5, ":13: '300' does not fit its type"},
        {"text_value.ply", plyHead("ascii", "1", "0") + "0 one 0\n", -2,
         ":10: not a number: 'one'"},
        {"nan.ply", plyHead("ascii", "1", "0") + "0 nan 0\n", -5,
         ":10: a coordinate is NaN or infinite"},
        {"cut_list.ply", leTri + std::string("\x03\x00\x00", 3), -2,
         ": byte 205: a list of 3 values runs past the end"},
        {"trailing_bytes.ply", leTri + "\x03" + le32(0) + le32(1) + le32(2) + "xy", -2,
         ": byte 218: 2 bytes after the last element"},
        // choosing
        {"nothing.xyz", "3 1\n", -8,
         ": cannot tell the format (known: .tri, .off, .obj, .stl, .ply)"},
    };
}

TEST(FormatsRead, MalformedFilesFailWithOneLineAndLeaveTheMeshAsItWas) {
    for (const Bad& row : badFiles()) {
        SCOPED_TRACE(row.name);
        TempFile f(row.name, row.bytes);
        tri_mesh m;
        // The mesh starts with 4 nodes, 2 triangles and 5 edges, so that any partial load of the
        // bad file would show as a change.
        buildMesh(m, twoTriangles());
        // Keeping node 0's address lets the test check that the node array was not reallocated by
        // the failed import.
        const tri_node* nodes = m.getNodePtr(0);
        CerrCapture err;
        EXPECT_EQ(row.code, m.importFromFile(f.path(), false));
        // Standard error must hold exactly one line: the path, then the row's location and
        // message.
        EXPECT_EQ(std::string(f.path()) + row.where + "\n", err.text());
        EXPECT_EQ(nodes, m.getNodePtr(0));
        EXPECT_EQ(4, m.getnNode());
        EXPECT_EQ(2, m.getnTri());
        EXPECT_EQ(5, m.getnEdge());
    }
}

TEST(FormatsRead, MissingFilesAndFoldersAreRefused) {
    TempFile f("folder.obj");
    // Turning the file's own path into a folder makes a name with a known extension that is not a
    // regular file.
    std::filesystem::create_directories(f.path());
    tri_mesh m;
    {
        CerrCapture err;
        EXPECT_EQ(-1, m.importFromFile(f.path(), false));
        EXPECT_EQ(std::string(f.path()) + ": cannot open: not a regular file\n", err.text());
    }
    // With the folder removed, the same path now names nothing at all. The TempFile destructor's
    // later remove then finds nothing and fails quietly.
    std::filesystem::remove(f.path());
    CerrCapture err;
    EXPECT_EQ(-1, m.importFromFile(f.path(), false));
    EXPECT_EQ(std::string(f.path()) + ": cannot open: no such file\n", err.text());
    // A null path also returns -1. The mesh still has no nodes after all three refusals.
    EXPECT_EQ(-1, m.importFromFile(nullptr, false));
    EXPECT_EQ(0, m.getnNode());
}

// Prefixes of a valid binary file are refused with an error code, never read past their end
// (the sanitizers watch the reads): every cut in the first bytes and around the end of the
// header, then every seventh, and each of the last twenty (writing files is slow here).
TEST(FormatsRead, TruncatedBinaryFilesAreErrors) {
    for (const char* file :
         {"cube_le.ply", "cube_be.ply", "tetra_binary.stl", "tetra_solid_header.stl"}) {
        std::ifstream in(DATA + file, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        ASSERT_GT(whole.size(), 100u);
        // For PLY, `header` is the byte after "end_header\n". For STL it is 84, the end of the
        // header and count.
        const std::size_t header =
            whole.find("end_header\n") == std::string::npos ? 84 : whole.find("end_header\n") + 11;
        TempFile f(std::string("cut_") + file);
        for (std::size_t n = 0; n < whole.size(); ++n) {
            // For example, with header = 84, every cut from 81 through 87 is tried. The largest n
            // is size − 1, so the whole file is never written.
            const bool near =
                n < 6 || (n + 3 >= header && n <= header + 3) || n + 20 >= whole.size();
            if (!near && n % 7 != 0) continue;
            // trunc empties the file before the prefix is written. The temporary stream closes
            // before the import reads the file.
            std::ofstream(f.path(), std::ios::binary | std::ios::trunc) << whole.substr(0, n);
            tri_mesh m;
            CerrCapture err;
            EXPECT_LT(m.importFromFile(f.path(), false), 0) << file << " cut at " << n;
            const std::string text = err.text();
            // Exactly one newline means each refusal prints one line.
            EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
        }
    }
}

// ---- writers: exact round trips --------------------------------------------------------------

// Positions that a decimal writer with too few digits, or a float, would change.
MeshData awkward() {
    // denorm_min is the smallest positive subnormal. With 1/3, -2/7 and the double just above 1,
    // it can be reproduced only from 17 significant digits or raw bits.
    const Real tiny = std::numeric_limits<Real>::denorm_min();
    return {{{0.1, 1.0 / 3.0, -2.0 / 7.0},
             {1e300, -1e-300, tiny},
             {-0.0, 123456789.123456789, std::nextafter(1.0, 2.0)},
             {3.141592653589793, -2.718281828459045, 6.02214076e23}},
            {{0, 1, 2}, {1, 3, 2}}};
}

TEST(FormatsWrite, EveryWriterRoundTripsPositionsAndTriangles) {
    tri_mesh source;
    buildMesh(source, awkward());
    // A positive and a negative flag check that the PLY writer keeps the sign.
    source.getTri(0).setFlag(7);
    source.getTri(1).setFlag(-3);
    const Content want = contentOf(source);
    // ROUND.PLY checks that the writer's format choice ignores the case of the extension.
    for (const char* name : {"round.off", "round.obj", "round.ply", "round.tri", "ROUND.PLY"}) {
        SCOPED_TRACE(name);
        TempFile f(name);
        ASSERT_EQ(0, source.exportToFile(f.path(), false));
        tri_mesh back;
        ASSERT_EQ(0, back.importFromFile(f.path(), false));
        const Content got = contentOf(back);
        expectSameBits(got.nodes, want.nodes);
        EXPECT_EQ(got.tris, want.tris);
        // Only PLY carries the triangle flags.
        const bool ply = std::string(name).find("PLY") != std::string::npos ||
                         std::string(name).find("ply") != std::string::npos;
        // Formats without flags read back 0 for each of the two triangles.
        EXPECT_EQ(got.flags, ply ? want.flags : std::vector<int>({0, 0}));
    }
}

// Real meshes made by other people (colour columns, boundaries, quads) through every writer and
// back, and through binary STL, where positions become floats and corners are welded again.
TEST(FormatsWrite, RealMeshesRoundTripThroughEveryFormat) {
    for (const char* file : {"cactus.off", "elephant-with-holes.off", "torus_quad.off"}) {
        SCOPED_TRACE(file);
        tri_mesh source;
        // The real meshes are loaded through the same entry point from a separate data folder.
        ASSERT_EQ(0, source.importFromFile(
                         (std::string(OSTREL_TEST_DATA) + "/real/" + file).c_str(), false));
        const Content want = contentOf(source);
        ASSERT_GT(want.tris.size(), 20u);
        for (const char* ext : {".off", ".obj", ".ply"}) {
            TempFile f(std::string("real") + ext);
            ASSERT_EQ(0, source.exportToFile(f.path(), false));
            tri_mesh back;
            ASSERT_EQ(0, back.importFromFile(f.path(), false));
            const Content got = contentOf(back);
            expectSameBits(got.nodes, want.nodes);
            EXPECT_EQ(got.tris, want.tris) << ext;
            // getNormal per triangle checks that each writer keeps the corner order, so
            // orientation survives the round trip.
            for (int t = 0; t < back.getnTri(); ++t)
                ASSERT_EQ(source.getNormal(t), back.getNormal(t)) << ext << " triangle " << t;
        }
        // These facets are built here from the source positions cast to float. They do not come
        // from an STL writer.
        std::vector<std::array<float, 9>> facets;
        for (const auto& t : want.tris) {
            std::array<float, 9> f{};
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c) f[3 * j + c] = static_cast<float>(want.nodes[t[j]][c]);
            facets.push_back(f);
        }
        TempFile stl("real.stl", binaryStl("solid real mesh", facets));
        tri_mesh welded;
        ASSERT_EQ(0, welded.importFromFile(stl.path(), false));
        const Content got = contentOf(welded);
        ASSERT_EQ(want.tris.size(), got.tris.size());
        // One node per distinct position a facet uses (the elephant has nodes at one position).
        std::set<std::array<float, 3>> positions;
        for (const auto& f : facets)
            for (int j = 0; j < 3; ++j) positions.insert({f[3 * j], f[3 * j + 1], f[3 * j + 2]});
        EXPECT_EQ(positions.size(), got.nodes.size());
        // Every corner must carry exactly the float written for it, which shows that welding never
        // merges positions that differ.
        for (std::size_t t = 0; t < got.tris.size(); ++t)
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(facets[t][3 * j + c], got.nodes[got.tris[t][j]][c])
                        << "triangle " << t;
    }
}

TEST(FormatsWrite, TextWritersUseSeventeenDigitsAndOneBasedObjIndices) {
    tri_mesh m;
    // 0.1, -0 and 1e-320 each need the 17-digit form, and -0 must keep its sign.
    buildMesh(m, {{{0.1, -0.0, 1e-320}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    TempFile obj("t.obj"), off("t.off");
    ASSERT_EQ(0, m.exportToFile(obj.path(), false));
    ASSERT_EQ(0, m.exportToFile(off.path(), false));
    auto read = [](const char* p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // OBJ opens with a count comment and numbers its vertices from 1. 1e-320 prints as the 17
    // digits of the nearest double.
    EXPECT_EQ(
        "# 3 vertices, 1 triangles\nv 0.10000000000000001 -0 9.9998886718268301e-321\n"
        "v 1 0 0\nv 0 1 0\nf 1 2 3\n",
        read(obj.path()));
    // OFF gives the counts as vertices, faces and a zero edge count. Its faces start with a corner
    // count and use 0-based indices.
    EXPECT_EQ(
        "OFF\n3 1 0\n0.10000000000000001 -0 9.9998886718268301e-321\n1 0 0\n0 1 0\n"
        "3 0 1 2\n",
        read(off.path()));
}

TEST(FormatsWrite, BinaryPlyHeaderAndRawDoubles) {
    tri_mesh m;
    buildMesh(m, oneTriangle());
    TempFile f("t.ply");
    ASSERT_EQ(0, m.exportToFile(f.path(), false));
    std::ifstream in(f.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string head =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty double x\n"
        "property double y\nproperty double z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n";
    // The body is 9 doubles (72 bytes), then one face of 13 bytes: a uchar count and three 4-byte
    // ints.
    ASSERT_EQ(head.size() + 9 * 8 + 13, bytes.size());
    EXPECT_EQ(head, bytes.substr(0, head.size()));
    double x1;
    // Offset 3·8 is the first double of the second vertex, which the test expects to be 1.0.
    std::memcpy(&x1, bytes.data() + head.size() + 3 * 8, 8);  // little-endian host
    EXPECT_EQ(1.0, x1);
    // The face is the count 3, then indices 0, 1 and 2 as little-endian int32.
    EXPECT_EQ(std::string("\x03\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00", 13),
              bytes.substr(head.size() + 72));
}

TEST(FormatsWrite, RefusalsReturnACodeAndWriteOneLine) {
    tri_mesh m;
    buildMesh(m, oneTriangle());
    TempFile unknown("mesh.xyz");
    {
        CerrCapture err;
        // An unknown extension returns -8, and no file may be created.
        EXPECT_EQ(-8, m.exportToFile(unknown.path(), false));
        EXPECT_EQ(std::string(unknown.path()) +
                      ": cannot tell the format to write (known: .tri, .off, .obj, .ply, .stl, "
                      ".stla)\n",
                  err.text());
        EXPECT_FALSE(std::filesystem::exists(unknown.path()));
    }
    for (const char* ext : {".obj", ".tri"}) {
        // The folder part of this path is never made, so opening the file fails with -1 for both
        // text writers.
        const std::string nowhere = std::string(unknown.path()) + "_no_folder/mesh" + ext;
        CerrCapture err;
        EXPECT_EQ(-1, m.exportToFile(nowhere.c_str(), false));
        EXPECT_EQ(nowhere + ": cannot write the file\n", err.text());
    }
    // A triangle without its edges has no corners to write.
    m.reinitialize(3, 3, 1);
    TempFile blank("blank.off");
    CerrCapture err;
    EXPECT_EQ(-8, m.exportToFile(blank.path(), false));
    EXPECT_EQ(std::string(blank.path()) + ": triangle 0 lacks a corner of this mesh\n", err.text());
    EXPECT_FALSE(std::filesystem::exists(blank.path()));
}

TEST(FormatsWrite, VerboseExportPrintsTheSummary) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    std::ostringstream summary;
    m.printSummary(summary);
    // A verbose export must print exactly printSummary's text for both formats, and nothing else.
    for (const char* name : {"v.obj", "v.tri"}) {
        TempFile f(name);
        CoutCapture out;
        ASSERT_EQ(0, m.exportToFile(f.path(), true));
        EXPECT_EQ(summary.str(), out.text()) << name;
    }
}

}  // namespace
