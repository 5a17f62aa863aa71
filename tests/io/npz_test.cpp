// The transfer operator in .npz files: written and read back to the bit, for both kinds of
// rows, far and broken rows included; the files the reader refuses, each with its one line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io_files.h"
#include "ostrel/trimesh_field_io.h"
#include "ostrel/trimesh_locator.h"

namespace {

using namespace ostrel_test;
using Ostrel::FieldSite;
using Ostrel::tri_transfer_operator;

void expectSame(const tri_transfer_operator& a, const tri_transfer_operator& b) {
    EXPECT_EQ(a.site, b.site);
    EXPECT_EQ(a.nRow, b.nRow);
    EXPECT_EQ(a.nColumn, b.nColumn);
    EXPECT_EQ(a.rowStart, b.rowStart);
    EXPECT_EQ(a.column, b.column);
    ASSERT_EQ(a.value.size(), b.value.size());
    for (std::size_t k = 0; k < a.value.size(); ++k) EXPECT_TRUE(sameBits(a.value[k], b.value[k]));
    EXPECT_EQ(a.far, b.far);
    EXPECT_EQ(a.broken, b.broken);
    EXPECT_EQ(a.status, b.status);
}

// Points on the unit square of two triangles, one far, one on the triangle whose corner is
// not in the node array (a broken nodal row).
tri_transfer_operator squareOperator(FieldSite site, bool withBroken) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    static tri_node foreign;
    if (withBroken) {
        foreign.setCoordinate(1, 1, 0);
        setForeignCorner(m, 1, 1, foreign);
    }
    const Ostrel::tri_locator locator(m);
    const Real pts[12] = {0.2, 0.1, 0, 0.8, 0.9, 0, 5, 5, 5, 0.3, 1. / 3, 0};
    return Ostrel::transferOperator(locator, site, 4, pts, 1.0);
}

TEST(Npz, OperatorsRoundTripToTheBit) {
    const struct {
        const char* what;
        tri_transfer_operator op;
    } rows[] = {{"nodal", squareOperator(FieldSite::node, false)},
                {"broken", squareOperator(FieldSite::node, true)},
                {"triangles", squareOperator(FieldSite::triangle, false)},
                {"no rows", tri_transfer_operator{}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tri_transfer_operator op = row.op;
        if (op.rowStart.empty()) op.rowStart = {0};
        TempFile f("w.npz");
        ASSERT_EQ(Ostrel::saveTransferOperator(op, f.path()), 0);
        tri_transfer_operator back;
        ASSERT_EQ(Ostrel::loadTransferOperator(f.path(), back), 0);
        expectSame(back, op);
    }
    EXPECT_EQ(rows[1].op.broken, std::vector<std::int64_t>{1});
    EXPECT_EQ(rows[2].op.far, std::vector<std::int64_t>{2});
}

// Bytes of a saved file with `patch` written at the first place `find` occurs after `from`.
std::string patched(const std::string& bytes, const std::string& find, const std::string& patch,
                    std::size_t from = 0) {
    std::string s = bytes;
    const std::size_t at = s.find(find, from);
    EXPECT_NE(at, std::string::npos) << find;
    s.replace(at, patch.size(), patch);
    return s;
}

TEST(Npz, RefusesWhatIsNotAnOperatorWithOneLine) {
    TempFile good("good.npz");
    tri_transfer_operator twoWide;
    twoWide.nRow = 1;
    twoWide.nColumn = 4;
    twoWide.rowStart = {0, 2};
    twoWide.column = {0, 1};
    twoWide.value = {0.5, 0.5};
    ASSERT_EQ(Ostrel::saveTransferOperator(twoWide, good.path()), 0);
    const std::string rows2 = readFile(good.path());
    // Offsets that fall back to the least int64 after a row of three: the difference of the
    // next row overflowed (undefined behaviour) before it was found negative.
    tri_transfer_operator falling = twoWide;
    falling.nRow = 3;
    falling.rowStart = {0, 3, INT64_MIN, 3};
    falling.column = {0, 1, 2};
    falling.value = {0.25, 0.25, 0.5};
    ASSERT_EQ(Ostrel::saveTransferOperator(falling, good.path()), 0);
    const std::string descending = readFile(good.path());
    // One row of one entry: in its column range, then at the column count; broken but full.
    tri_transfer_operator oneEntry;
    oneEntry.nRow = 1;
    oneEntry.nColumn = 3;
    oneEntry.rowStart = {0, 1};
    oneEntry.column = {2};
    oneEntry.value = {1};
    tri_transfer_operator beyond = oneEntry, fullBroken = oneEntry;
    beyond.column = {3};
    fullBroken.broken = {0};
    std::string saved[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(Ostrel::saveTransferOperator(k == 0 ? beyond : fullBroken, good.path()), 0);
        saved[k] = readFile(good.path());
    }
    ASSERT_EQ(Ostrel::saveTransferOperator(squareOperator(FieldSite::node, false), good.path()), 0);
    const std::string bytes = readFile(good.path());
    // The central directory's record of indices.npy: method (stored, 0) at byte 10.
    const std::size_t directory = bytes.find("PK\x01\x02");
    const std::string deflated =
        patched(bytes, "PK\x01\x02", std::string("PK\x01\x02\x14\0\x14\0\0\0\x08", 11));
    // A data byte of indices.npy changed (its first column, 0, made 9).
    const std::size_t data = bytes.find("\n", bytes.find("indices.npy")) + 1;
    std::string flipped = bytes;
    flipped[data] = 9;
    const struct {
        const char* name;
        std::string bytes;
        int code;
        std::string line;
    } rows[] = {
        {"text.npz", "not a zip", Ostrel::ERR_FORMAT, ": not a zip archive"},
        {"deflated.npz", deflated, Ostrel::ERR_FORMAT,
         ": entry indices.npy is compressed (save it uncompressed: "
         "scipy.sparse.save_npz(..., compressed=False))"},
        {"flipped.npz", flipped, Ostrel::ERR_FORMAT,
         ": entry indices.npy does not match its checksum"},
        {"rows2.npz", rows2, Ostrel::ERR_FORMAT,
         ": rows of other sizes than three entries each (nodes) or one (triangles)"},
        {"descending.npz", descending, Ostrel::ERR_FORMAT, ": a matrix whose arrays do not agree"},
        {"no data.npz", patched(bytes, "data.npy", "datb.npy", directory), Ostrel::ERR_FORMAT,
         ": no array data (not a sparse matrix)"},
        {"beyond.npz", saved[0], Ostrel::ERR_FORMAT, ": a matrix whose arrays do not agree"},
        {"full broken.npz", saved[1], Ostrel::ERR_FORMAT, ": a matrix whose arrays do not agree"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFile f(row.name, row.bytes);
        tri_transfer_operator op = twoWide;
        CerrCapture err;
        EXPECT_EQ(Ostrel::loadTransferOperator(f.path(), op), row.code);
        EXPECT_EQ(err.text(), std::string(f.path()) + row.line + "\n");
        expectSame(op, twoWide);
    }
    tri_transfer_operator op;
    CerrCapture err;
    EXPECT_EQ(Ostrel::loadTransferOperator(tempPath("missing.npz").c_str(), op), Ostrel::ERR_OPEN);
    tri_transfer_operator refused;
    refused.status = Ostrel::ERR_COUNT;
    refused.rowStart = {0};
    EXPECT_EQ(Ostrel::saveTransferOperator(refused, good.path()), Ostrel::ERR_COUNT);
}

}  // namespace
