// Private to the locator's sources (never installed): the constants and bit tricks its build,
// walk and queries share, and the decoded forms of a snapshot triangle.
#ifndef OSTREL_DETAIL_LOCATOR_INTERNAL_H
#define OSTREL_DETAIL_LOCATOR_INTERNAL_H

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ostrel/detail/geometry.h"
#include "ostrel/detail/morton.h"
#include "ostrel/trimesh_locator.h"

namespace Ostrel {
namespace detail {

const Real kInfinity = std::numeric_limits<Real>::infinity();
const Real kEps = std::numeric_limits<Real>::epsilon();
// Coordinates beyond this magnitude stay out of the snapshot: their squares would overflow.
const Real kMaxMagnitude = 1e100;
// Steps after which a walk hands over to the exact cell search; walks from a seed in the
// point's own cell take a handful.
const int kMaxWalk = 1024;
// A triangle whose doubled area is below this fraction of its longest edge squared is a
// sliver: its inside test and distance are left to the face itself.
const Real kSliver = 1e-3;
// Relative allowance for the rounding of one distance evaluation (about 4500 units in the
// last place, scaled by the triangle's conditioning): far above what the formulas can lose.
const Real kRounding = 1e-12;
// Points per range of a batch's Morton order: the unit of work a thread takes, and the stretch
// over which each point's search starts from the previous answer.
const int kBatchRange = 4096;
// Largest bits per axis of a cell coordinate: 3 * 19 Morton bits and 5 level bits fit in 64.
const int kMaxBits = 19;
const int kMaxLevels = 32;
// 2^32 - 1: the largest quantized coordinate.
const Real kQuantTop = 4294967295.0;

// floor(x) for finite x well within the range of a 64-bit integer, without a library call.
inline std::int64_t floorOf(Real x) {
    const std::int64_t t = static_cast<std::int64_t>(x);
    return Real(t) > x ? t - 1 : t;
}

// Asks the processor to fetch `p` ahead of its use, where the compiler offers it.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// The finalizer of SplitMix64: spreads cell keys that differ in few bits over the table.
inline std::uint64_t mixKey(std::uint64_t k) {
    k ^= k >> 30;
    k *= 0xbf58476d1ce4e5b9ULL;
    k ^= k >> 27;
    k *= 0x94d049bb133111ebULL;
    k ^= k >> 31;
    return k;
}

// How far q lies below lo or above hi along one axis (0 between them), without a branch: the
// searches test boxes whose outcome no predictor guesses.
inline Real gapTo(Real lo, Real hi, Real q) { return std::max(std::max(lo - q, q - hi), Real(0)); }

// Squared distance from q to the box [lo, hi].
inline Real boxDistance2(const Real* lo, const Real* hi, const Real* q) {
    Real d2 = 0;
    for (int j = 0; j < 3; ++j) {
        const Real g = gapTo(lo[j], hi[j], q[j]);
        d2 += g * g;
    }
    return d2;
}

}  // namespace detail

// The corner positions of one snapshot triangle, decoded.
struct tri_locator::Corners {
    detail::Vec3 v[3];
};

// What the inside decision needs of one snapshot triangle alone: its corners, normal n, the
// inward edge normals n x e_i, the squared edge lengths, the longest edge and an upper bound
// of it without a root. `s` is the snapshot triangle (-1: nothing prepared yet).
struct tri_locator::Prepared {
    int s = -1;
    detail::Vec3 a, b, c, n, m0, m1, m2;
    Real nn, l2[3], longest, l1;
    bool sliver;
};

// Corner positions of snapshot triangle s, decoded from their 32-bit steps.
inline void tri_locator::decode(int s, Corners& c) const {
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t* q = qxyz_.get() + 3 * static_cast<std::size_t>(link_[6 * s + i]);
        c.v[i] = {lo_[0] + scale_[0] * Real(q[0]), lo_[1] + scale_[1] * Real(q[1]),
                  lo_[2] + scale_[2] * Real(q[2])};
    }
}

// How far beyond the box of a snapshot triangle's decoded corners a point it contains can lie,
// for a longest edge of at most `longest`: the decoding error, the inside tolerance of that
// edge (and of the edge's own error), and a few units in the last place.
inline Real tri_locator::containReach(Real longest) const {
    return 1.7321 * delta_ + TOL_CHECKISINSIDE * (longest + 3.5 * delta_) * (1.0 + 1e-6) +
           16 * detail::kEps * maxCoord_;
}

// The box of snapshot triangle s's decoded corners, from their steps (the decoding is monotonic
// in them): cheaper than decoding the corners.
inline void tri_locator::stepBox(int s, Real* blo, Real* bhi) const {
    const std::uint32_t* c0 = qxyz_.get() + 3 * static_cast<std::size_t>(link_[6 * s]);
    const std::uint32_t* c1 = qxyz_.get() + 3 * static_cast<std::size_t>(link_[6 * s + 1]);
    const std::uint32_t* c2 = qxyz_.get() + 3 * static_cast<std::size_t>(link_[6 * s + 2]);
    for (int j = 0; j < 3; ++j) {
        blo[j] = lo_[j] + scale_[j] * Real(std::min(c0[j], std::min(c1[j], c2[j])));
        bhi[j] = lo_[j] + scale_[j] * Real(std::max(c0[j], std::max(c1[j], c2[j])));
    }
}

// The box of hierarchy node `node` of tier `tier`, decoded outward.
inline void tri_locator::treeBoxOf(int tier, int node, Real* blo, Real* bhi) const {
    const std::uint16_t* q = &treeBox_[6 * static_cast<std::size_t>(tierStart_[tier] + node)];
    for (int j = 0; j < 3; ++j) {
        blo[j] = treeLo_[j] + treeStep_[j] * Real(q[j]) - treeMargin_;
        bhi[j] = treeLo_[j] + treeStep_[j] * Real(q[3 + j]) + treeMargin_;
    }
}

// The box of cell `cell`'s triangles, from its 8-bit steps over the box [plo, plo + 255 * step]
// of its tier-1 node (see cellBounds); the margin covers the rounding of the steps.
inline void tri_locator::cellBoundsIn(int cell, const Real* plo, const Real* step, Real* blo,
                                      Real* bhi) const {
    const std::uint8_t* b = &cellBox_[6 * static_cast<std::size_t>(cell)];
    for (int j = 0; j < 3; ++j) {
        const Real margin = 1e-7 * step[j] * 255 + treeMargin_;
        blo[j] = plo[j] + step[j] * Real(b[j]) - margin;
        bhi[j] = plo[j] + step[j] * Real(b[3 + j]) + margin;
    }
}

// What cellBoundsIn needs of the tier-1 node `node`: its lower corner and 1/255 of its extent.
inline void tri_locator::cellFrame(int node, Real* plo, Real* step) const {
    Real phi[3];
    treeBoxOf(1, node, plo, phi);
    for (int j = 0; j < 3; ++j) step[j] = (phi[j] - plo[j]) / 255;
}

inline void tri_locator::cellBounds(int cell, Real* blo, Real* bhi) const {
    Real plo[3], step[3];
    cellFrame(cell >> 3, plo, step);
    cellBoundsIn(cell, plo, step, blo, bhi);
}

}  // namespace Ostrel

#endif
