// Meshes with fields as VTK XML: the ASCII file to the byte, the raw file's appended arrays
// at the offsets named (the last array first), PolyData beside UnstructuredGrid, and the calls
// refused with no file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "io_files.h"
#include "ostrel/trimesh_field_io.h"

namespace {

using namespace ostrel_test;
using Ostrel::FieldSite;
using Ostrel::tri_field_array;
using Ostrel::VtkEncoding;

// NaN and 1e-300 test both the ASCII spelling ("nan", "1e-300") and, in the raw file, that the
// exact bits are kept.
const Real kNaN = std::numeric_limits<Real>::quiet_NaN();
// One value per node of the two-triangle square, so four in all.
const Real kPoint[4] = {0.5, kNaN, 2, 1e-300};
// One byte per triangle; these are written as the UInt8 array "c".
const unsigned char kCell[2] = {1, 0};

// "f" carries only values and "c" only flags. The refused rows below show that an array must have
// exactly one of the two.
std::vector<tri_field_array> squareArrays() {
    return {{"f", FieldSite::node, 1, kPoint, nullptr},
            {"c", FieldSite::triangle, 1, nullptr, kCell}};
}

TEST(Vtk, AsciiUnstructuredGridToTheByte) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    TempFile f("square.vtu");
    // The .vtu extension selects UnstructuredGrid; ascii is asked for here, while the raw test
    // omits the encoding.
    ASSERT_EQ(Ostrel::exportVtkFile(m, f.path(), squareArrays(), VtkEncoding::ascii), 0);
    // Offsets 3 and 6 are the running corner counts after each triangle; 5 is the VTK triangle
    // cell type. Points are printed two to a line.
    EXPECT_EQ(readFile(f.path()),
              "<?xml version=\"1.0\"?>\n"
              "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
              "header_type=\"UInt64\">\n"
              "  <UnstructuredGrid>\n"
              "    <Piece NumberOfPoints=\"4\" NumberOfCells=\"2\">\n"
              "      <PointData>\n"
              "        <DataArray type=\"Float64\" Name=\"f\" format=\"ascii\">\n"
              "          0.5 nan 2 1e-300\n"
              "        </DataArray>\n"
              "      </PointData>\n"
              "      <CellData>\n"
              "        <DataArray type=\"UInt8\" Name=\"c\" format=\"ascii\">\n"
              "          1 0\n"
              "        </DataArray>\n"
              "      </CellData>\n"
              "      <Points>\n"
              "        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n"
              "          0 0 0 1 0 0\n"
              "          0 1 0 1 1 0\n"
              "        </DataArray>\n"
              "      </Points>\n"
              "      <Cells>\n"
              "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n"
              "          0 1 2 1 3 2\n"
              "        </DataArray>\n"
              "        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n"
              "          3 6\n"
              "        </DataArray>\n"
              "        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n"
              "          5 5\n"
              "        </DataArray>\n"
              "      </Cells>\n"
              "    </Piece>\n"
              "  </UnstructuredGrid>\n"
              "</VTKFile>\n");
}

// The offset="N" of the first DataArray after the text `key`.
std::size_t offsetOf(const std::string& xml, const std::string& key) {
    // Searches for `offset="` only from where `key` first appears, so it finds the attribute of
    // that key's DataArray.
    const std::size_t at = xml.find("offset=\"", xml.find(key));
    // Adding 8 skips `offset="`; stoul stops at the closing quote.
    return std::stoul(xml.substr(at + 8));
}

TEST(Vtk, RawPolyDataAppendsEachArrayAfterItsByteCount) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    TempFile f("square.vtp");
    // The .vtp extension selects PolyData; no encoding is given, and the file below holds raw
    // appended data.
    ASSERT_EQ(Ostrel::exportVtkFile(m, f.path(), squareArrays()), 0);
    const std::string file = readFile(f.path());
    EXPECT_NE(file.find("<VTKFile type=\"PolyData\""), std::string::npos);
    EXPECT_NE(file.find("NumberOfPoints=\"4\" NumberOfVerts=\"0\" NumberOfLines=\"0\" "
                        "NumberOfStrips=\"0\" NumberOfPolys=\"2\""),
              std::string::npos);
    EXPECT_NE(file.find("<Polys>"), std::string::npos);
    // PolyData has no cell type array, so "types" must not appear anywhere in the file.
    EXPECT_EQ(file.find("types"), std::string::npos);
    const std::string open = "<AppendedData encoding=\"raw\">\n   _";
    // base is the first byte after the underscore; every offset counts from there.
    const std::size_t base = file.find(open) + open.size();
    // If the tag is missing, npos plus the tag length wraps to one less than that length, so this
    // assertion fails.
    ASSERT_GT(base, open.size());
    // Reads the 8-byte UInt64 byte count stored in front of an array. memcpy avoids an unaligned
    // read.
    const auto count = [&](std::size_t at) {
        std::uint64_t n;
        std::memcpy(&n, file.data() + base + at, 8);
        return n;
    };
    const std::size_t values = offsetOf(file, "Name=\"f\""), flags = offsetOf(file, "Name=\"c\"");
    const std::size_t connectivity = offsetOf(file, "Name=\"connectivity\"");
    // Stored last array first: offsets (24 bytes), connectivity (56), points (104), the flags
    // (10), the values (40).
    EXPECT_EQ(offsetOf(file, "Name=\"offsets\""), 0u);
    EXPECT_EQ(connectivity, 24u);
    // Each array takes 8 bytes plus its data: 0+24+56+104 = 184 for the flags, then 184+10 = 194
    // for the values.
    EXPECT_EQ(values, 194u);
    // Four Float64 values make 32 bytes.
    EXPECT_EQ(count(values), 32u);
    EXPECT_EQ(0, std::memcmp(file.data() + base + values + 8, kPoint, 32));  // NaN's bits kept
    EXPECT_EQ(flags, 184u);
    EXPECT_EQ(count(flags), 2u);
    EXPECT_EQ(file.substr(base + flags + 8, 2), std::string("\x01\x00", 2));
    // Six Int64 corners make 48 bytes.
    EXPECT_EQ(count(connectivity), 48u);
    std::int64_t corners[6];
    std::memcpy(corners, file.data() + base + connectivity + 8, sizeof corners);
    EXPECT_EQ(std::vector<std::int64_t>(corners, corners + 6),
              (std::vector<std::int64_t>{0, 1, 2, 1, 3, 2}));
    // The last 30 characters: the closing tags follow the final array, separated only by a
    // newline.
    EXPECT_EQ(file.substr(file.size() - 30), "\n  </AppendedData>\n</VTKFile>\n");
}

TEST(Vtk, RefusedCallsWriteNoFile) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    tri_node foreign;
    tri_mesh broken;
    buildMesh(broken, twoTriangles());
    // broken differs from m only by this setForeignCorner call with `foreign`, a node that belongs
    // to no mesh.
    setForeignCorner(broken, 1, 1, foreign);
    const struct {
        const char* name;
        const tri_mesh* mesh;
        std::vector<tri_field_array> arrays;
        int code;
        const char* line;
    } rows[] = {
        {"a.vtk",
         &m,
         {},
         Ostrel::ERR_FORMAT,
         ": cannot tell the VTK file type to write (known: .vtu, .vtp)"},
        {"a.vtu",
         &m,
         {{"", FieldSite::node, 1, kPoint, nullptr}},
         Ostrel::ERR_FORMAT,
         ": an array without a name, or with '\"', '<', '>' or '&' in it"},
        {"b.vtu",
         &m,
         {{"f", FieldSite::node, 1, kPoint, kCell}},
         Ostrel::ERR_FORMAT,
         ": array f has both values and flags, or neither"},
        {"c.vtu",
         &m,
         {{"f", FieldSite::node, 0, kPoint, nullptr}},
         Ostrel::ERR_FORMAT,
         ": array f has no components"},
        {"d.vtu", &broken, {}, Ostrel::ERR_FORMAT, nullptr},
    };
    // Every row must fail with its code and leave no file at its path.
    for (const auto& row : rows) {
        // Labels each failure with the row's file name.
        SCOPED_TRACE(row.name);
        TempFile f(row.name);
        CerrCapture err;
        EXPECT_EQ(Ostrel::exportVtkFile(*row.mesh, f.path(), row.arrays), row.code);
        // Row d.vtu gives no message, so only its code and the missing file are checked.
        if (row.line != nullptr) {
            // The expected message is the path, then the row's text, then a newline.
            EXPECT_EQ(err.text(), std::string(f.path()) + row.line + "\n");
        }
        // Checks that a refused call leaves no file at the path, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(f.path()));
    }
}

}  // namespace
