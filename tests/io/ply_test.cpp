// The PLY format: encodings, elements and properties, the writer and malformed files.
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

// A double subnormal, 1e-320, and a negative zero must come back as written, and the blank lines
// between and after the vertex rows are skipped; with no face element the mesh gets two nodes and
// no triangles.
TEST(PlyFile, TextVariantsThatAreStillValid) {
    expectAccepted({
        {"points.ply",
         "ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\n"
         "property double z\nend_header\n1e-320 0.1 -0\n\n3 4 5\n\n",
         {{{1e-320, 0.1, -0.0}, {3, 4, 5}}, {}, {}}},
    });
}

// Files as other programs write them: elements in any order, obj_info lines, a polygon naming a
// node twice while no triangle of its fan does, triangle strips without faces, ascii values of
// float properties (rounded to float, as the binary form of the file holds them; a double
// property keeps its digits).
TEST(PlyFile, FilesFromTheWild) {
    // Header lines for five float vertices, spliced before or after the other element so that the
    // order of elements differs between cases.
    const std::string vertex =
        "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string square = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n2 0 0\n";
    // The coordinates are whole numbers, which a float holds exactly, so the float properties need
    // no rounding in the expected nodes.
    const std::vector<std::array<Real, 3>> nodes = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}};
    // Fans start at the first corner: 0 1 3 2 1 gives (0 1 3), (0 3 2), (0 2 1), none naming a
    // node twice, while in 0 1 3 2 0 the last index repeats the first and yields no third
    // triangle. In float_text the float z of 1e-50 is below the smallest float and reads as 0,
    // while the double y keeps 0.1.
    expectAccepted({
        {"face_first.ply",
         "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n" +
             vertex + "end_header\n3 1 3 2\n" + square,
         {nodes, {{1, 3, 2}}, {0}}},
        {"obj_info.ply",
         "ply\nformat ascii 1.0\nobj_info made by hand\n" + vertex +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + square +
             "3 0 1 2\n",
         {nodes, {{0, 1, 2}}, {0}}},
        {"corner_twice.ply",
         "ply\nformat ascii 1.0\n" + vertex +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + square +
             "5 0 1 3 2 1\n",
         {nodes, {{0, 1, 3}, {0, 3, 2}, {0, 2, 1}}, {0, 0, 0}}},
        {"closed_polygon.ply",
         "ply\nformat ascii 1.0\n" + vertex +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + square +
             "5 0 1 3 2 0\n",
         {nodes, {{0, 1, 3}, {0, 3, 2}}, {0, 0}}},
        // Of two index lists the first gives the corners.
        {"two_lists.ply",
         "ply\nformat ascii 1.0\n" + vertex +
             "element face 1\nproperty list uchar int vertex_indices\n"
             "property list uchar int vertex_index\nend_header\n" +
             square + "3 0 1 2 3 1 3 2\n",
         {nodes, {{0, 1, 2}}, {0}}},
        // Strip 0 1 2 3 gives (0 1 2) and (2 1 3), running alike; -1 restarts: (1 4 3).
        {"tristrips.ply",
         "ply\nformat ascii 1.0\n" + vertex +
             "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" + square +
             "8 0 1 2 3 -1 1 4 3\n",
         {nodes, {{0, 1, 2}, {2, 1, 3}, {1, 4, 3}}, {0, 0, 0}}},
        {"float_text.ply",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty double y\n"
         "property float z\nend_header\n0.1 0.1 1e-50\n",
         {{{static_cast<float>(0.1), 0.1, 0}}, {}, {}}},
    });
}

TEST(PlyFile, MalformedFilesFailWithOneLineAndLeaveTheMeshAsItWas) {
    const std::string plyTri = plyHead("ascii", "3", "1") + "0 0 0\n1 0 0\n0 1 0\n";
    // The same triangle in binary: nine little-endian floats, 36 bytes, after which cases append
    // face bytes or cut into the vertices.
    const std::string leTri =
        plyHead("binary_little_endian", "3", "1") + floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The count errors come in two kinds. A count no element may have, -3 or 2000000000, is out of
    // range. A count the remaining input cannot supply is larger than the file can hold: 700000000
    // binary vertices, 100 text faces, or the 3 vertices of cut_vertex with only 32 of their 36
    // bytes. A 19-digit index is read but is too large for its type, while a 21-digit one is
    // refused as text. 300 exceeds the list count type and -1e39 exceeds the float range.
    expectRefusedByImport({
        {"no_end.ply", "ply\nformat ascii 1.0\nelement vertex 0\n", ERR_SYNTAX,
         ":3: the header has no 'end_header'"},
        {"bad_type.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty long x\nend_header\n",
         ERR_SYNTAX, ":4: unknown property type 'long'"},
        {"float_count.ply",
         "ply\nformat ascii 1.0\nelement face 1\nproperty list float int "
         "vertex_indices\nend_header\n",
         ERR_SYNTAX, ":4: a list count must have an integer type"},
        {"no_xyz.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n",
         ERR_SYNTAX, ":3: the vertex element lacks x, y or z"},
        {"version.ply", "ply\nformat ascii 2.0\n", ERR_SYNTAX,
         ":2: expected one 'format <encoding> 1.0' line"},
        {"many.ply", plyHead("binary_little_endian", "700000000", "0"), ERR_COUNT,
         ":3: element 'vertex' count 700000000 is larger than the file can hold"},
        {"too_many.ply", plyHead("binary_little_endian", "2000000000", "0"), ERR_COUNT,
         ":3: element count 2000000000 out of range"},
        {"many_ascii.ply", plyHead("ascii", "3", "100") + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         ERR_COUNT, ":7: element 'face' count 100 is larger than the file can hold"},
        {"cut_vertex.ply", leTri.substr(0, leTri.size() - 4), ERR_COUNT,
         ":3: element 'vertex' count 3 is larger than the file can hold"},
        {"negative.ply", plyHead("ascii", "-3", "0"), ERR_COUNT,
         ":3: element count -3 out of range"},
        {"index_high.ply", plyTri + "3 0 1 3\n", ERR_INDEX,
         ":13: vertex index 3 out of range (3 vertices)"},
        {"index_neg.ply", plyTri + "3 0 -1 2\n", ERR_INDEX,
         ":13: vertex index -1 out of range (3 vertices)"},
        {"two_corners.ply", plyTri + "2 0 1\n", ERR_SYNTAX, ":13: a face needs three corners"},
        // Digits beyond the index type are refused, never wrapped into another index.
        {"index_19_digits.ply", plyTri + "3 0 1 1234567890123456789\n", ERR_VALUE,
         ":13: '1234567890123456789' does not fit its type"},
        {"index_21_digits.ply", plyTri + "3 0 1 123456789012345678901\n", ERR_SYNTAX,
         ":13: not an integer: '123456789012345678901'"},
        {"strips_without_indices.ply",
         "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
         "property float z\nelement tristrips 1\nproperty list int int corners\nend_header\n"
         "0\n",
         ERR_SYNTAX, ":7: the tristrips element has no list 'vertex_indices'"},
        {"strip_index.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
         "property float z\nelement tristrips 1\nproperty list int int vertex_indices\n"
         "end_header\n0 0 0\n1 0 0\n0 1 0\n4 0 1 -2 2\n",
         ERR_INDEX, ":13: vertex index -2 out of range (3 vertices)"},
        {"repeat.ply", plyTri + "4 0 1 1 2\n", ERR_INDEX, ":13: a face repeats a corner"},
        {"few_values.ply", plyTri + "4 0 1 2\n", ERR_SYNTAX,
         ":13: too few values for element 'face'"},
        {"more_values.ply", plyTri + "3 0 1 2 7\n", ERR_SYNTAX,
         ":13: too many values for element 'face'"},
        {"trailing.ply", plyTri + "3 0 1 2\n9\n", ERR_SYNTAX, ":14: text after the last element"},
        {"count_range.ply", plyTri + "300 0 1 2\n", ERR_VALUE, ":13: '300' does not fit its type"},
        {"text_value.ply", plyHead("ascii", "1", "0") + "0 one 0\n", ERR_SYNTAX,
         ":10: not a number: 'one'"},
        {"float_range.ply", plyHead("ascii", "1", "0") + "0 -1e39 0\n", ERR_VALUE,
         ":10: '-1e39' does not fit its type"},
        {"nan.ply", plyHead("ascii", "1", "0") + "0 nan 0\n", ERR_VALUE,
         ":10: a coordinate is NaN or infinite"},
        {"cut_list.ply", leTri + std::string("\x03\x00\x00", 3), ERR_SYNTAX,
         ": byte 205: a list of 3 values runs past the end"},
        {"trailing_bytes.ply", leTri + "\x03" + le32(0) + le32(1) + le32(2) + "xy", ERR_SYNTAX,
         ": byte 218: 2 bytes after the last element"},
    });
}

TEST(PlyFile, TruncatedBinaryFilesAreErrors) {
    for (const char* file : {"cube_le.ply", "cube_be.ply"}) expectEveryCutRefused(file);
}

// Compares the exported file byte for byte with a fixed header, so any change to the property
// names, their types or their order shows up here.
TEST(PlyFile, WriterBinaryHeaderAndRawDoubles) {
    tri_mesh m;
    buildMesh(m, oneTriangle());
    TempFile f("t.ply");
    // A return of 0 means success, and the .ply name gives the binary little-endian form checked
    // below.
    ASSERT_EQ(0, m.exportToFile(f.path(), false));
    std::ifstream in(f.path(), std::ios::binary);
    // istreambuf_iterator copies the stream unformatted, so zero and newline bytes in the binary
    // body arrive unchanged.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string head =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty double x\n"
        "property double y\nproperty double z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n";
    // Three vertices of three 8-byte doubles make 72 bytes; the face is a one-byte count and three
    // 4-byte indices, 13 bytes.
    ASSERT_EQ(head.size() + 9 * 8 + 13, bytes.size());
    EXPECT_EQ(head, bytes.substr(0, head.size()));
    double x1;
    // Skipping 24 bytes passes the first vertex and lands on the second vertex's x, expected 1.0;
    // memcpy reads it in host order, which matches the file only on a little-endian host.
    std::memcpy(&x1, bytes.data() + head.size() + 3 * 8, 8);  // little-endian host
    EXPECT_EQ(1.0, x1);
    // Count 3, then indices 0, 1 and 2 as little-endian 32-bit ints; the explicit length keeps the
    // zero bytes that would otherwise end the C string.
    EXPECT_EQ(std::string("\x03\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00", 13),
              bytes.substr(head.size() + 72));
}

}  // namespace
