// The largest counts the library accepts, at their edges: counts passed to importFromArrays and
// reinitialize, file headers that claim counts near the limits, and files of more than 2^31
// bytes (sparse, so that the disk holds almost nothing). Each is refused with its code and one
// line, and no allocation beyond a few times the input's size is attempted.
#define OSTREL_FAILING_ALLOCATION_OPERATORS
#include "failing_allocation.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_files.h"
#include "test_meshes.h"

#include "ostrel/trimesh_mesh.h"

namespace {

using Ostrel::MAX_COUNT;
using Ostrel::Real;
using Ostrel::tri_mesh;
using ostrel_test::CapAllocation;
using ostrel_test::FixedErr;
using ostrel_test::TempFile;

const std::string MAX = std::to_string(MAX_COUNT);
const std::string ABOVE = std::to_string(MAX_COUNT + 1);

// The counts of importFromArrays at their edge: MAX_COUNT passes the count check (the first
// node or corner is then refused for its value, before anything is allocated), one more does
// not. The arrays are one entry long: nothing past the refused entry may be read.
TEST(Limits, ImportFromArraysAcceptsCountsUpToTheLimitAndRefusesOneMore) {
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real badNode[3] = {nan, 0, 0};
    const Real nodes[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int badCorner[3] = {-1, 1, 2};
    struct Row {
        const char* what;
        int nNode;
        const Real* xyz;
        int nTri;
        const int* corners;
        int code;
        std::string line;
    };
    const Row rows[] = {
        {"nodes at the limit", MAX_COUNT, badNode, 0, nullptr, Ostrel::ERR_VALUE,
         "importFromArrays: node 0: coordinate 0 is not finite (nan)\n"},
        {"nodes above it", MAX_COUNT + 1, badNode, 0, nullptr, Ostrel::ERR_COUNT,
         "importFromArrays: count too large (" + ABOVE + " nodes, 0 triangles; at most " + MAX +
             " each)\n"},
        {"nodes at the largest int", INT_MAX, badNode, 0, nullptr, Ostrel::ERR_COUNT,
         "importFromArrays: count too large (2147483647 nodes, 0 triangles; at most " + MAX +
             " each)\n"},
        {"triangles at the limit", 3, nodes, MAX_COUNT, badCorner, Ostrel::ERR_INDEX,
         "importFromArrays: triangle 0: corner 0 is node -1, outside 0..2\n"},
        {"triangles above it", 3, nodes, MAX_COUNT + 1, badCorner, Ostrel::ERR_COUNT,
         "importFromArrays: count too large (3 nodes, " + ABOVE + " triangles; at most " + MAX +
             " each)\n"},
        {"the smallest int", INT_MIN, badNode, 0, nullptr, Ostrel::ERR_COUNT,
         "importFromArrays: negative count (-2147483648 nodes, 0 triangles)\n"},
    };
    tri_mesh m;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FixedErr err;
        int r;
        std::size_t largest;
        {
            CapAllocation cap(0);
            r = m.importFromArrays(row.nNode, row.xyz, row.nTri, row.corners);
            largest = cap.largest();
        }
        EXPECT_EQ(r, row.code);
        EXPECT_EQ(err.text(), row.line);
        EXPECT_EQ(largest, 0u);  // refused before anything is allocated
        EXPECT_EQ(m.getnNode(), 0);
    }
}

// ImportByTri refuses a triangle count above the limit the same way, before it allocates.
TEST(Limits, ImportByTriRefusesACountAboveTheLimit) {
    const Ostrel::tri_face* none[1] = {nullptr};
    tri_mesh m;
    FixedErr err;
    std::size_t largest;
    {
        CapAllocation cap(0);
        m.ImportByTri(MAX_COUNT + 1, none);
        largest = cap.largest();
    }
    EXPECT_EQ(err.text(), "ImportByTri: bad triangle count " + ABOVE + "\n");
    EXPECT_EQ(largest, 0u);
    EXPECT_EQ(m.getnTri(), 0);
}

// reinitialize takes any count memory can hold: each array is sized in size_t, without wrapping,
// and a count too large for memory throws std::bad_alloc (here under a cap, with the request
// exactly the count times the record's size).
TEST(Limits, ReinitializeRequestsExactlyCountTimesRecordSize) {
    if (!ostrel_test::failingAllocationWorks())
        GTEST_SKIP() << "allocations are served by a memory checker";
    struct Row {
        const char* what;
        int nNode, nEdge, nTri;
        std::size_t bytes;
    };
    const Row rows[] = {
        {"nodes", INT_MAX, 0, 0, std::size_t(INT_MAX) * sizeof(Ostrel::tri_node)},
        {"edges", 0, INT_MAX, 0, std::size_t(INT_MAX) * sizeof(Ostrel::tri_edge)},
        {"triangles", 0, 0, INT_MAX, std::size_t(INT_MAX) * sizeof(Ostrel::tri_face)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tri_mesh m;
        bool threw = false;
        std::size_t largest;
        {
            CapAllocation cap(std::size_t(1) << 30);
            try {
                m.reinitialize(row.nNode, row.nEdge, row.nTri);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            largest = cap.largest();
        }
        EXPECT_TRUE(threw);
        // An array new may add a few bytes of its own before the records.
        EXPECT_GE(largest, row.bytes);
        EXPECT_LE(largest, row.bytes + 64);
        EXPECT_EQ(m.getnNode() + m.getnEdge() + m.getnTri(), 0);
        m.reinitialize(3, 3, 1);
        EXPECT_EQ(m.getnTri(), 1);
    }
}

// A binary STL of `n` facets, all zero but the count: a sparse file of 84 + 50 n bytes.
void sparseStl(const char* path, std::uint32_t n) {
    {
        std::ofstream out(path, std::ios::binary);
        std::string header(84, '\0');
        for (int i = 0; i < 4; ++i) header[80 + i] = static_cast<char>((n >> (8 * i)) & 0xff);
        out << header;
    }
    std::filesystem::resize_file(path, 84 + 50 * std::uint64_t(n));
}

// Files whose header claims counts near the limits, and files of more than 2^31 bytes: each is
// refused with its code and one line, the mesh unchanged, and no allocation above four times
// the file's size (and 64 KiB for small files) is attempted.
TEST(Limits, AFileClaimingHugeCountsIsRefusedWithoutAHugeAllocation) {
    if (!ostrel_test::failingAllocationWorks())
        GTEST_SKIP() << "allocations are served by a memory checker";
    const std::string plyHead = "ply\nformat ascii 1.0\nelement vertex ";
    const std::string plyRest =
        "\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\n"
        "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    struct Row {
        const char* what;
        const char* name;
        std::string content;
        std::uint32_t sparseFacets;  // not 0: a sparse binary STL of this many facets instead
        std::size_t cap;             // 0: four times the file's size, at least 64 KiB
        int code;
        std::string line;  // after "<file>"
    };
    const Row rows[] = {
        {"tri nodes above the limit", "a.tri", ABOVE + " 1\n0 0 0\n", 0, 0, Ostrel::ERR_COUNT,
         ":1: count too large (" + ABOVE + " nodes, 1 triangles; at most " + MAX + " each)\n"},
        {"tri counts at the limit", "b.tri", MAX + " " + MAX + "\n0 0 0\n", 0, 0, Ostrel::ERR_COUNT,
         ":1: " + MAX + " nodes and " + MAX + " triangles cannot fit in the 6 bytes that follow\n"},
        {"tri count beyond int", "c.tri", "4294967296 1\n0 0 0\n", 0, 0, Ostrel::ERR_COUNT,
         ":1: count too large (4294967296 nodes, 1 triangles; at most " + MAX + " each)\n"},
        {"off faces above the limit", "d.off", "OFF\n3 " + ABOVE + " 0\n0 0 0\n", 0, 0,
         Ostrel::ERR_COUNT,
         ":2: count too large (3 vertices, " + ABOVE + " faces; at most " + MAX + " each)\n"},
        {"off counts at the limit", "e.off", "OFF\n" + MAX + " " + MAX + " 0\n0 0 0\n", 0, 0,
         Ostrel::ERR_COUNT,
         ":2: " + MAX + " vertices and " + MAX + " faces cannot fit in the 6 bytes that follow\n"},
        {"ply vertices above the limit", "f.ply", plyHead + ABOVE + plyRest, 0, 0,
         Ostrel::ERR_COUNT, ":3: element count " + ABOVE + " out of range\n"},
        {"ply vertices at the limit", "g.ply", plyHead + MAX + plyRest, 0, 0, Ostrel::ERR_COUNT,
         ":3: element 'vertex' count " + MAX + " is larger than the file can hold\n"},
        {"stl header counting the largest uint32", "h.stl",
         std::string(80, ' ') + std::string(4, '\xff'), 0, 0, Ostrel::ERR_COUNT,
         ": byte 80: not text STL (no 'solid' at the start), and as binary STL 4294967295 "
         "triangles need 214748364834 bytes, the file has 84\n"},
        {"stl facets above the limit, 35 GB", "i.stl", "", std::uint32_t(MAX_COUNT) + 1, 1 << 16,
         Ostrel::ERR_COUNT, ": byte 80: " + ABOVE + " triangles are too many\n"},
        {"stl of 2.5 GB under a 1 GiB memory", "j.stl", "", 50000000, std::size_t(1) << 30,
         Ostrel::ERR_MEMORY, ": out of memory\n"},
    };
    tri_mesh m;
    ASSERT_EQ(m.importFromArrays(3, std::vector<Real>{0, 0, 0, 1, 0, 0, 0, 1, 0}.data(), 1,
                                 std::vector<int>{0, 1, 2}.data()),
              0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempFile f(row.name, row.content);
        if (row.sparseFacets != 0) sparseStl(f.path(), row.sparseFacets);
        const std::uintmax_t size = std::filesystem::file_size(f.path());
        const std::size_t limit =
            row.cap != 0 ? row.cap : std::max<std::size_t>(4 * size, std::size_t(1) << 16);
        FixedErr err;
        int r;
        std::size_t largest;
        {
            CapAllocation cap(limit);
            r = m.importFromFile(f.path(), false);
            largest = cap.largest();
        }
        EXPECT_EQ(r, row.code);
        EXPECT_EQ(err.text(), f.path() + row.line);
        EXPECT_EQ(m.getnTri(), 1);
        if (row.code == Ostrel::ERR_MEMORY)
            EXPECT_EQ(largest, size + 1);  // the whole text and its terminating NUL, unwrapped
        else
            EXPECT_LE(largest, limit);
    }
}

}  // namespace
