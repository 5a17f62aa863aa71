// The Hilbert curve index of a cell: every cell of a small grid once, each index a face
// neighbour of the one before, and the indices that orders already built (the nearest tree's
// order of triangles) rest on.
#include "ostrel/detail/morton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Ostrel::detail::hilbertIndex;

TEST(HilbertIndex, WalksEveryCellToItsNeighbour) {
    for (int bits = 1; bits <= 4; ++bits) {
        const std::uint32_t n = 1u << bits;
        // cellOf maps each curve index to the cell that produced it. -1 marks an index not yet
        // produced.
        std::vector<int> cellOf(std::size_t(n) * n * n, -1);
        for (std::uint32_t x = 0; x < n; ++x)
            for (std::uint32_t y = 0; y < n; ++y)
                for (std::uint32_t z = 0; z < n; ++z) {
                    const std::uint64_t h = hilbertIndex(x, y, z, bits);
                    // Each index must lie below n^3 and appear only once. With n^3 cells this
                    // proves that every index is produced exactly once.
                    ASSERT_LT(h, cellOf.size());
                    ASSERT_EQ(cellOf[h], -1) << "bits " << bits << ": index " << h << " twice";
                    // Each cell is packed as (x * n + y) * n + z so that the next loop can unpack
                    // its coordinates.
                    cellOf[h] = static_cast<int>((x * n + y) * n + z);
                }
        for (std::size_t h = 1; h < cellOf.size(); ++h) {
            const int a = cellOf[h - 1], b = cellOf[h], nn = static_cast<int>(n);
            // The Manhattan distance between consecutive cells is computed here. Exactly 1 means
            // they share a face.
            const int steps = std::abs(a / (nn * nn) - b / (nn * nn)) +
                              std::abs(a / nn % nn - b / nn % nn) + std::abs(a % nn - b % nn);
            EXPECT_EQ(steps, 1) << "bits " << bits << ", index " << h;
        }
    }
}

TEST(HilbertIndex, KeepsItsIndices) {
    struct Cell {
        std::uint32_t x, y, z;
        std::uint64_t index;
    };
    // These are fixed indices at 10 bits per axis. A change to the curve's orientation or rotation
    // rules changes them, even when the walk above still passes.
    const Cell cells[] = {{0, 0, 0, 0u},
                          {1, 0, 0, 7u},
                          {0, 1, 0, 3u},
                          {0, 0, 1, 1u},
                          {1023, 1023, 1023, 766958445u},
                          {512, 511, 3, 1035393874u},
                          {77, 900, 431, 442359902u},
                          {1000, 2, 640, 923716250u},
                          {345, 678, 901, 375324312u},
                          {1, 1022, 513, 330750824u}};
    for (const Cell& c : cells)
        EXPECT_EQ(hilbertIndex(c.x, c.y, c.z, 10), c.index) << c.x << " " << c.y << " " << c.z;
    // At 21 bits per axis the index spans 63 bits, which checks that the high bits are carried
    // into the 64-bit result.
    EXPECT_EQ(hilbertIndex(2000000, 123457, 1048576, 21), 8069259213486386613u);
}

}  // namespace
