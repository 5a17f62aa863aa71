// Private (never installed): Morton codes, the bits of three coordinates interleaved, and the
// index of a cell along the Hilbert curve.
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

// The index along the 3D Hilbert curve of the cell (x, y, z) of a 2^bits grid per axis (bits
// 1 .. 21): consecutive indices are neighbouring cells, so a run of them stays together where
// the Morton order jumps. Skilling's method (J. Skilling, "Programming the Hilbert curve", AIP
// Conf. Proc. 707, 2004): the coordinates turned into the curve's transposed index, whose bits
// interleaved are the index.
inline std::uint64_t hilbertIndex(std::uint32_t x, std::uint32_t y, std::uint32_t z, int bits) {
    std::uint32_t v[3] = {x, y, z};
    const std::uint32_t top = std::uint32_t(1) << (bits - 1);
    for (std::uint32_t q = top; q > 1; q >>= 1) {
        const std::uint32_t p = q - 1;
        for (int i = 0; i < 3; ++i) {
            if (v[i] & q) {
                v[0] ^= p;  // invert
            } else {
                const std::uint32_t t = (v[0] ^ v[i]) & p;  // exchange
                v[0] ^= t;
                v[i] ^= t;
            }
        }
    }
    v[1] ^= v[0];  // Gray encode
    v[2] ^= v[1];
    std::uint32_t t = 0;
    for (std::uint32_t q = top; q > 1; q >>= 1)
        if (v[2] & q) t ^= q - 1;
    for (std::uint32_t& c : v) c ^= t;
    return spreadBits(v[0]) << 2 | spreadBits(v[1]) << 1 | spreadBits(v[2]);
}

}  // namespace detail
}  // namespace Ostrel

#endif
