// The choice of a format (content first, then extension) and the entry points importFromFile
// and exportToFile over every format: loading the data folder, round trips, refusals.
#include <gtest/gtest.h>
#include <algorithm>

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
#include <utility>
#include <vector>

#include "io_files.h"

namespace {

using namespace ostrel_test;
using Ostrel::RH;

TEST(Formats, EveryFileOfTheDataFolderLoadsAsItsMesh) {
    Content flagged = cube();
    // Integer division gives each pair of triangles one flag: triangles 0 and 1 get 0, triangles 4
    // and 5 get 2, triangles 10 and 11 get 5.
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
        // Each row is traced with its file and what it covers, so a failure names the feature that
        // broke.
        SCOPED_TRACE(std::string(row.file) + ": " + row.covers);
        tri_mesh m;
        // The second argument turns verbose output off; 0 is the success code every import here
        // must return.
        ASSERT_EQ(0, m.importFromFile((DATA + row.file).c_str(), false));
        expectContent(m, row.want);
        // Orientation survives the reader: every triangle runs like the first one.
        for (int t = 0; t < m.getnTri(); ++t) EXPECT_EQ(RH, m.getNormal(t)) << "triangle " << t;
    }
}

// The captured standard output must equal what printSummary writes for the same mesh, so a verbose
// import of this file may print nothing besides the summary.
TEST(Formats, VerboseImportPrintsTheSummaryOnly) {
    tri_mesh m;
    // The capture is made before the import so that it catches everything the import prints.
    CoutCapture out;
    ASSERT_EQ(0, m.importFromFile((DATA + "cube.obj").c_str(), true));
    std::ostringstream want;
    m.printSummary(want);
    EXPECT_EQ(want.str(), out.text());
}

// Most names below carry an extension that does not match the bytes, so the import succeeds only
// if the reader is picked from the content; the rows without a signature, plain.tri and
// upper_case.OBJ, are picked by their extension, the latter regardless of case.
TEST(Formats, ContentDecidesBeforeTheExtension) {
    const std::string off = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const std::string ply =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const std::string stl =
        "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nendsolid s\n";
    // The binary STL named .off has a header beginning with OFF, and must still be read as binary
    // STL rather than as OFF text.
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"ply_named.obj", ply},
        {"off_named.obj", off},
        {"off_named.dat", off},
        {"stl_named.ply.txt", stl},
        {"binary_stl_named.bin", binaryStl("", {{0, 0, 0, 1, 0, 0, 0, 1, 0}})},
        {"off_named.stl", off},
        {"binary_stl_named.off", binaryStl("OFF", {{0, 0, 0, 1, 0, 0, 0, 1, 0}})},
        {"upper_case.OBJ", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"plain.tri", "3 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n"},
    };
    // Every row must give the same mesh: three nodes, one triangle 0-1-2, and flag 0.
    const Content want{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The file is written with these bytes under this name for the length of one iteration.
        TempFile f(row.name, row.bytes);
        tri_mesh m;
        ASSERT_EQ(0, m.importFromFile(f.path(), false));
        expectContent(m, want);
    }
}

TEST(Formats, UnknownFormatIsRefused) {
    // Neither the extension .xyz nor the bare counts in the text identify a format, so the import
    // is refused and the message lists the known extensions.
    expectRefusedByImport({
        {"nothing.xyz", "3 1\n", ERR_FORMAT,
         ": cannot tell the format (known: .tri, .off, .obj, .stl, .ply)"},
    });
}

// Positions that a decimal writer with too few digits, or a float, would change.
MeshData awkward() {
    // The smallest subnormal, a negative zero, one step above 1.0 and a 24-digit magnitude survive
    // only if the writer keeps every bit of a double.
    const Real tiny = std::numeric_limits<Real>::denorm_min();
    return {{{0.1, 1.0 / 3.0, -2.0 / 7.0},
             {1e300, -1e-300, tiny},
             {-0.0, 123456789.123456789, std::nextafter(1.0, 2.0)},
             {3.141592653589793, -2.718281828459045, 6.02214076e23}},
            {{0, 1, 2}, {1, 3, 2}}};
}

TEST(Formats, EveryWriterRoundTripsPositionsAndTriangles) {
    tri_mesh source;
    buildMesh(source, awkward());
    // A positive and a negative flag check that PLY keeps the sign of a flag as well as its value.
    source.getTri(0).setFlag(7);
    source.getTri(1).setFlag(-3);
    const Content want = contentOf(source);
    // ROUND.PLY checks that the writer and the reader pick PLY from an upper-case extension too.
    for (const char* name : {"round.off", "round.obj", "round.ply", "round.tri", "ROUND.PLY"}) {
        SCOPED_TRACE(name);
        TempFile f(name);
        ASSERT_EQ(0, source.exportToFile(f.path(), false));
        tri_mesh back;
        ASSERT_EQ(0, back.importFromFile(f.path(), false));
        const Content got = contentOf(back);
        // Positions are compared bit for bit, so a negative zero read back as zero counts as a
        // difference.
        expectSameBits(got.nodes, want.nodes);
        EXPECT_EQ(got.tris, want.tris);
        // Only PLY carries the triangle flags.
        const bool ply = std::string(name).find("PLY") != std::string::npos ||
                         std::string(name).find("ply") != std::string::npos;
        // The formats without flags read every triangle back with flag 0.
        EXPECT_EQ(got.flags, ply ? want.flags : std::vector<int>({0, 0}));
    }
}

// An import tells its progress: the bytes parsed, rising, below the file's size, then the size
// once when the mesh is built; nothing after a refused file; a callback that throws stops the
// import and leaves the mesh as it was.
TEST(Formats, ImportTellsItsProgressInBytes) {
    // 150 by 100 cells, two triangles each, make files big enough for several progress reports.
    MeshData d = grid(150, 100, [](int, int) { return true; });  // 30,000 triangles
    // The divisions put fractions in every coordinate, and z depends on x and y, so the grid no
    // longer lies in one plane.
    for (auto& n : d.nodes) n = {n[0] / 3, n[1] / 7, (n[0] + n[1]) / 11};
    tri_mesh source;
    buildMesh(source, d);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const Ostrel::tri_progress record = [&](std::int64_t done, std::int64_t total) {
        calls.emplace_back(done, total);
    };
    for (const char* name : {"big.tri", "big.off", "big.obj", "big.ply", "big.stl", "big.stla"}) {
        SCOPED_TRACE(name);
        TempFile f(name);
        ASSERT_EQ(0, source.exportToFile(f.path(), false));
        // The file's size is the total every report must carry and the final done value.
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(f.path()));
        tri_mesh back;
        calls.clear();
        ASSERT_EQ(0, back.importFromFile(f.path(), false, record));
        EXPECT_EQ(back.getnTri(), source.getnTri());
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.back(), std::make_pair(size, size));
        // All reports but the last carry the size as total, a done value below it, and a done
        // value strictly above the one before.
        for (std::size_t k = 0; k + 1 < calls.size(); ++k) {
            EXPECT_EQ(calls[k].second, size);
            EXPECT_LT(calls[k].first, size);
            if (k > 0) {
                EXPECT_LT(calls[k - 1].first, calls[k].first);
            }
        }
    }
    // A file ending in a long comment: (size, size) once, last, when the mesh is built.
    TempFile comment("comment.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n# " +
                                        std::string(70000, 'c') + "\n");
    calls.clear();
    tri_mesh commented;
    ASSERT_EQ(0, commented.importFromFile(comment.path(), false, record));
    const auto whole = static_cast<std::int64_t>(std::filesystem::file_size(comment.path()));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(whole, whole));
    // Even though parsing reaches the end of the comment before the mesh exists, the pair (size,
    // size) is reported exactly once.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::make_pair(whole, whole)), 1);
    // Index 7 refers to a node that does not exist, since the file declares three nodes.
    TempFile broken("broken.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n");
    calls.clear();
    CerrCapture err;
    tri_mesh mesh;
    EXPECT_EQ(Ostrel::ERR_INDEX, mesh.importFromFile(broken.path(), false, record));
    EXPECT_TRUE(calls.empty());
    // Refusals name the file and the line, and the valid range of indices.
    EXPECT_EQ(err.text(), std::string(broken.path()) + ":6: vertex index '7' is outside 0..2\n");
    TempFile good("good.tri");
    ASSERT_EQ(0, source.exportToFile(good.path(), false));
    // Stop does not derive from std::exception, so the test sees that the import lets the
    // callback's own exception through unchanged.
    struct Stop {};
    EXPECT_THROW(
        mesh.importFromFile(good.path(), false, [](std::int64_t, std::int64_t) { throw Stop(); }),
        Stop);
    // The mesh stays empty, as the refused import before left it.
    EXPECT_EQ(mesh.getnTri(), 0);
}

// Real meshes made by other people (colour columns, boundaries, quads) through every writer and
// back, and through binary STL, where positions become floats and corners are welded again.
TEST(Formats, RealMeshesRoundTripThroughEveryFormat) {
    for (const char* file : {"cactus.off", "elephant-with-holes.off", "torus_quad.off"}) {
        SCOPED_TRACE(file);
        tri_mesh source;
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
            // Each triangle's orientation must survive the writer, not only its corner indices.
            for (int t = 0; t < back.getnTri(); ++t)
                ASSERT_EQ(source.getNormal(t), back.getNormal(t)) << ext << " triangle " << t;
        }
        // Each facet holds its corners narrowed to float, which is what binary STL stores.
        std::vector<std::array<float, 9>> facets;
        for (const auto& t : want.tris) {
            std::array<float, 9> f{};
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c) f[3 * j + c] = static_cast<float>(want.nodes[t[j]][c]);
            facets.push_back(f);
        }
        // The header begins with solid, yet the file is binary and must be read as such.
        TempFile stl("real.stl", binaryStl("solid real mesh", facets));
        tri_mesh welded;
        ASSERT_EQ(0, welded.importFromFile(stl.path(), false));
        const Content got = contentOf(welded);
        ASSERT_EQ(want.tris.size(), got.tris.size());
        // One node per distinct position a facet uses (the elephant has nodes at one position).
        std::set<std::array<float, 3>> positions;
        for (const auto& f : facets)
            for (int j = 0; j < 3; ++j) positions.insert({f[3 * j], f[3 * j + 1], f[3 * j + 2]});
        // Welding merges corners with equal float positions, so the node count can be below the
        // source's, as with the elephant.
        EXPECT_EQ(positions.size(), got.nodes.size());
        // Each corner of each triangle must sit exactly at the float position its facet gave.
        for (std::size_t t = 0; t < got.tris.size(); ++t)
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(facets[t][3 * j + c], got.nodes[got.tris[t][j]][c])
                        << "triangle " << t;
    }
}

TEST(Formats, RefusalsReturnACodeAndWriteOneLine) {
    tri_mesh m;
    buildMesh(m, oneTriangle());
    TempFile unknown("mesh.xyz");
    {
        CerrCapture err;
        // An unknown extension is refused before any file is opened, so nothing is created on
        // disk.
        EXPECT_EQ(ERR_FORMAT, m.exportToFile(unknown.path(), false));
        EXPECT_EQ(std::string(unknown.path()) +
                      ": cannot tell the format to write (known: .tri, .off, .obj, .ply, .stl, "
                      ".stla)\n",
                  err.text());
        EXPECT_FALSE(std::filesystem::exists(unknown.path()));
    }
    for (const char* ext : {".obj", ".tri"}) {
        // The path runs through a folder that does not exist, so opening the file fails and
        // ERR_OPEN is returned for both writers.
        const std::string nowhere = std::string(unknown.path()) + "_no_folder/mesh" + ext;
        CerrCapture err;
        EXPECT_EQ(ERR_OPEN, m.exportToFile(nowhere.c_str(), false));
        EXPECT_EQ(nowhere + ": cannot write the file\n", err.text());
    }
    // A triangle without its edges has no corners to write, in any format: nothing is
    // created, and a file already there stays as it was.
    m.reinitialize(3, 3, 1);
    for (const char* name : {"blank.off", "blank.tri", "blank.obj", "blank.ply", "blank.stl"}) {
        SCOPED_TRACE(name);
        TempFile blank(name);
        {
            CerrCapture err;
            EXPECT_EQ(ERR_FORMAT, m.exportToFile(blank.path(), false));
            EXPECT_EQ(std::string(blank.path()) + ": triangle 0 lacks a corner of this mesh\n",
                      err.text());
            EXPECT_FALSE(std::filesystem::exists(blank.path()));
        }
        // The file exists before this export, so the check shows the failed export neither
        // truncates nor rewrites it.
        std::ofstream(blank.path()) << "keep";
        CerrCapture err;
        EXPECT_EQ(ERR_FORMAT, m.exportToFile(blank.path(), false));
        EXPECT_EQ("keep", readFile(blank.path()));
    }
}

TEST(Formats, VerboseExportPrintsTheSummary) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    std::ostringstream summary;
    // The summary is taken once, and each verbose export must print exactly that text.
    m.printSummary(summary);
    for (const char* name : {"v.obj", "v.tri"}) {
        TempFile f(name);
        CoutCapture out;
        ASSERT_EQ(0, m.exportToFile(f.path(), true));
        EXPECT_EQ(summary.str(), out.text()) << name;
    }
}

// A file that yields no triangle is no mesh: refused with ERR_EMPTY and one line by every
// reader (a text that is no OBJ, a tri file named .obj, vertices alone, a tri file of no
// triangles), the mesh unchanged; importNodesFromFile reads the points of such a file.
TEST(Formats, AFileWithoutTrianglesIsRefused) {
    const struct {
        const char* name;
        std::string text;
        // The node counts follow each file's own point statements: the prose and the tri text
        // under .obj give none.
        int nodes;  // what importNodesFromFile reads
    } rows[] = {
        {"prose.obj", "This is a letter, not a mesh.\nRegards\n", 0},
        {"tri_named.obj", "3 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n", 0},
        {"vertices.obj", "v 0 0 0\nv 1 0 0\n", 2},
        {"empty.tri", "2 0\n0 0 0\n1 0 0\n", 2},
        {"faceless.off", "OFF\n1 0 0\n0 0 0\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFile f(row.name, row.text);
        tri_mesh m;
        // The mesh is filled first, so the refused import can be seen to leave its one triangle in
        // place.
        buildMesh(m, oneTriangle());
        CerrCapture err;
        EXPECT_EQ(Ostrel::ERR_EMPTY, m.importFromFile(f.path(), false));
        EXPECT_EQ(err.text(), std::string(f.path()) +
                                  ": no triangles: the file holds no mesh (importNodesFromFile "
                                  "reads its points)\n");
        EXPECT_EQ(m.getnTri(), 1);
        // Reading the points of the same file replaces the mesh, so it ends with those nodes and
        // no triangles.
        ASSERT_EQ(0, m.importNodesFromFile(f.path(), false));
        EXPECT_EQ(m.getnNode(), row.nodes);
        EXPECT_EQ(m.getnTri(), 0);
    }
    TempFile tri("empty_by_reader.tri", "2 0\n0 0 0\n1 0 0\n");
    tri_mesh m;
    CerrCapture err;
    // Calling the tri reader directly refuses an empty mesh the same way as the generic entry
    // point.
    EXPECT_EQ(Ostrel::ERR_EMPTY, m.importFromTriFile(tri.path(), false));
}

// A UTF-8 byte-order mark before the text is skipped by every reader; a binary STL whose
// 80-byte header happens to start with those bytes stays binary.
TEST(Formats, AUtf8ByteOrderMarkIsSkipped) {
    // The three bytes are the UTF-8 encoding of the byte-order mark.
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"mark.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
        {"mark.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"mark.tri", "3 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n"},
        {"mark.stl",
         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
         "vertex 0 1 0\nendloop\nendfacet\nendsolid s\n"},
        {"mark.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\n"
         "property double y\nproperty double z\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
         "3 0 1 2\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFile f(row.name, mark + row.text);
        tri_mesh m;
        CerrCapture err;
        ASSERT_EQ(0, m.importFromFile(f.path(), false)) << err.text();
        EXPECT_EQ(m.getnTri(), 1);
        // Node 1 reads back as x equal to 1.0, so the coordinates were read from the right place
        // after the mark.
        EXPECT_EQ(m.getNode(1).getx(), 1.0);
    }
    tri_mesh one;
    buildMesh(one, oneTriangle());
    TempFile stl("header.stl");
    ASSERT_EQ(0, one.exportToFile(stl.path(), false));
    std::string bytes = readFile(stl.path());
    // Overwriting the first three header bytes with the mark leaves the facet data alone, and the
    // file must still import as binary STL.
    bytes.replace(0, 3, mark);
    TempFile marked("marked_header.stl", bytes);
    tri_mesh back;
    ASSERT_EQ(0, back.importFromFile(marked.path(), false));
    EXPECT_EQ(back.getnTri(), 1);
}

// A verbose import prints the summary and, for a mesh with flaws, the report's flaws.
TEST(Formats, VerboseImportPrintsTheFlawsOfAMesh) {
    // All three faces contain the edge between nodes 0 and 1, giving seven distinct edges and one
    // non-manifold edge.
    TempFile f("flap.obj",
               "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\n"
               "f 1 2 3\nf 2 1 4\nf 1 2 5\n");
    tri_mesh m;
    CoutCapture out;
    ASSERT_EQ(0, m.importFromFile(f.path(), true));
    std::ostringstream want;
    m.printSummary(want);
    // The flaw report follows the summary in the same output, and its lines are matched word for
    // word, including 1 parts.
    want << "mesh: 5 nodes, 3 triangles, 7 edges, 1 parts\n"
            "non-manifold edges (three or more triangles): 1 (first: 0-1)\n"
            "fins: 3 (first: 0, 1, 2)\n";
    EXPECT_EQ(out.text(), want.str());
}

}  // namespace
