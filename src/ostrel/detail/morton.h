// Private (never installed): Morton codes, the bits of three coordinates interleaved.
#ifndef OSTREL_DETAIL_MORTON_H
#define OSTREL_DETAIL_MORTON_H

#include <cstdint>

#include "ostrel/global.h"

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

// The Morton code of point q: along each axis j, (q[j] - lo[j]) * inv[j] steps, clamped to
// [0, top] (NaN to 0) and truncated; top below 2^21.
inline std::uint64_t mortonKey(const Real* q, const Real* lo, const Real* inv, Real top) {
    std::uint64_t k = 0;
    for (int j = 0; j < 3; ++j) {
        Real f = (q[j] - lo[j]) * inv[j];
        f = f >= 0 ? (f <= top ? f : top) : 0.0;
        k |= spreadBits(static_cast<std::uint64_t>(f)) << j;
    }
    return k;
}

}  // namespace detail
}  // namespace Ostrel

#endif
