// Private (never installed): Morton codes, the bits of three coordinates interleaved.
#ifndef OSTREL_DETAIL_MORTON_H
#define OSTREL_DETAIL_MORTON_H

#include <cstdint>

namespace Ostrel {
namespace detail {

// Bits of x (21 at most) spread to every third bit, for Morton codes.
inline std::uint64_t spreadBits(std::uint64_t x) {
    x &= 0x1fffffULL;
    x = (x | x << 32) & 0x1f00000000ffffULL;
    x = (x | x << 16) & 0x1f0000ff0000ffULL;
    x = (x | x << 8) & 0x100f00f00f00f00fULL;
    x = (x | x << 4) & 0x10c30c30c30c30c3ULL;
    x = (x | x << 2) & 0x1249249249249249ULL;
    return x;
}

// The inverse of spreadBits.
inline std::uint64_t compactBits(std::uint64_t x) {
    x &= 0x1249249249249249ULL;
    x = (x ^ (x >> 2)) & 0x10c30c30c30c30c3ULL;
    x = (x ^ (x >> 4)) & 0x100f00f00f00f00fULL;
    x = (x ^ (x >> 8)) & 0x1f0000ff0000ffULL;
    x = (x ^ (x >> 16)) & 0x1f00000000ffffULL;
    x = (x ^ (x >> 32)) & 0x1fffffULL;
    return x;
}

}  // namespace detail
}  // namespace Ostrel

#endif
