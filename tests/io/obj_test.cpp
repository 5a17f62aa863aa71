// The OBJ format: statements, corners, polygons, the writer and malformed files.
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

// CRLF line ends read like LF ones. The pentagon f 1 2 3 4 5 is cut into a fan around its first
// corner, giving zero-based (0,1,2), (0,2,3) and (0,3,4), each with flag 0.
TEST(ObjFile, TextVariantsThatAreStillValid) {
    expectAccepted({
        {"crlf.obj",
         "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}}},
        {"pentagon.obj",
         "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nf 1 2 3 4 5\n",
         {{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}},
          {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}},
          {0, 0, 0}}},
    });
}

// Files as other programs write them. Only positions are read: texture and normal parts of a
// corner are skipped, whatever they hold. A polygon may name a node twice when no triangle of
// its fan does.
TEST(ObjFile, FilesFromTheWild) {
    const std::string tri3 = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const Content one{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}};
    // Corner parts after the first slash are not checked against the vt or vn counts, as 1//2 with
    // one vn and -1//9 show. A negative corner counts back from the last vertex, so -1 after three
    // vertices is index 2. A trailing backslash joins the next line, even inside a vertex or
    // before a comment. The '$' and '3ds' lines are passed over. In corner_twice the fan (1,2,3),
    // (1,3,4), (1,4,2) repeats no node within a triangle, so the polygon is kept.
    expectAccepted({
        {"normal_high.obj", tri3 + "vn 0 0 1\nf 1//1 2//1 3//2\n", one},
        {"parts.obj", tri3 + "vt 0 0\nf 1/1/ 2/7/ -1//9\n", one},
        {"continued.obj", "v 0 0 \\\n 0\nv 1 0 0\nv 0 1 0 \\\n\nf 1 \\ # comment\n2 3\n", one},
        {"continued_tight.obj", tri3 + "f 1 2\\\n3\n", one},
        {"not_a_letter.obj", "$ Contributed by someone\n3ds export\n" + tri3 + "f 1 2 3\n", one},
        {"corner_twice.obj",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4 2\n",
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
          {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}},
          {0, 0, 0}}},
        // A polygon closed by repeating its first corner is the polygon.
        {"closed_polygon.obj",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4 1\n",
         {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}, {0, 0}}},
    });
}

TEST(ObjFile, MalformedFilesFailWithOneLineAndLeaveTheMeshAsItWas) {
    const std::string tri3 = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    expectRefusedByImport({
        {"index_high.obj", tri3 + "f 1 2 4\n", ERR_INDEX,
         ":4: vertex index 4 out of range (3 vertices so far)"},
        {"index_back.obj", tri3 + "f -1 -2 -4\n", ERR_INDEX,
         ":4: vertex index -4 out of range (3 vertices so far)"},
        {"index_zero.obj", tri3 + "f 0 1 2\n", ERR_SYNTAX, ":4: bad corner '0'"},
        {"forward.obj", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n", ERR_INDEX,
         ":2: vertex index 2 out of range (1 vertex so far)"},
        {"bad_corner.obj", tri3 + "f 1/1/1/1 2 3\n", ERR_SYNTAX, ":4: bad corner '1/1/1/1'"},
        {"text_coord.obj", "v 0 zero 0\n", ERR_SYNTAX, ":1: not a number: 'zero'"},
        {"nan.obj", "v 0 0 nan\n", ERR_VALUE, ":1: a coordinate is NaN or infinite"},
        {"huge.obj", "v 0 0 1e999\n", ERR_VALUE, ":1: a coordinate is NaN or infinite"},
        {"short_v.obj", "v 1 2\n", ERR_SYNTAX, ":1: a vertex needs x, y and z"},
        {"short_f.obj", tri3 + "f 1 2\n", ERR_SYNTAX, ":4: a face needs three corners"},
        {"repeat.obj", tri3 + "# comment\nf 1 2 1\n", ERR_INDEX, ":5: a face repeats a corner"},
        {"binary.obj", std::string("v 0 0 0\n\x01\x02 garbage\n", 19), ERR_SYNTAX,
         ":2: not an OBJ statement: '?"
         "?'"},
        {"utf16.obj", std::string("\xFE\xFF\0v", 4), ERR_SYNTAX,
         ":1: UTF-16 text (a byte order mark at the start); the file must be ASCII or UTF-8"},
        {"utf16le.obj", std::string("\xFF\xFEv\0", 4), ERR_SYNTAX,
         ":1: UTF-16 text (a byte order mark at the start); the file must be ASCII or UTF-8"},
        {"high_byte.obj", "v 0 0 0\n\xff\xfe garbage\n", ERR_SYNTAX,
         ":2: not an OBJ statement: '?"
         "?'"},
    });
}

// 0.1 needs seventeen significant digits to read back to the same double, and -0.0 keeps its sign.
// The subnormal nearest 1e-320 prints as 9.9998886718268301e-321. Faces are written one-based, and
// the file opens with a comment of the counts.
TEST(ObjFile, WriterUsesSeventeenDigitsAndOneBasedIndices) {
    tri_mesh m;
    buildMesh(m, {{{0.1, -0.0, 1e-320}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    TempFile obj("t.obj");
    ASSERT_EQ(0, m.exportToFile(obj.path(), false));
    auto read = [](const char* p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(
        "# 3 vertices, 1 triangles\nv 0.10000000000000001 -0 9.9998886718268301e-321\n"
        "v 1 0 0\nv 0 1 0\nf 1 2 3\n",
        read(obj.path()));
}

}  // namespace
