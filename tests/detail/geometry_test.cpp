// The longest edge without a distance (detail::longestEdge) is the one measureTriangle reports
// for a point at the triangle's first corner, bit for bit, over the whole range of magnitudes.
#include "ostrel/detail/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Ostrel::detail::Vec3;

struct TriangleCase {
    const char* name;
    Vec3 a, b, c;
};

// Squares of the sides inside [1e-100, 1e100] are taken as they stand; outside it (or when they
// vanish or overflow) the sides are measured at a power-of-two scale; sides beyond the double
// range are infinite.
const TriangleCase kTriangles[] = {
    {"ordinary", {0.1, 0.2, 0.3}, {1.7, -0.4, 2.5}, {-3, 0.25, 1e-3}},
    {"a point", {2, 2, 2}, {2, 2, 2}, {2, 2, 2}},
    {"a segment", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}},
    {"squares below 1e-100", {1e-60, 0, 0}, {0, 3e-60, 0}, {0, 0, 2e-60}},
    {"squares that vanish", {1e-170, 0, 0}, {0, 3e-170, 0}, {0, 0, 2e-170}},
    {"subnormal sides", {0, 0, 0}, {4e-320, 0, 0}, {0, 1e-310, 0}},
    {"squares above 1e100", {1e60, 0, 0}, {0, -3e60, 0}, {0, 0, 7e59}},
    {"sides that overflow", {1.5e308, 0, 0}, {-1.5e308, 0, 0}, {0, 1, 0}},
    {"far from the origin",
     {1e200, 1e200, 1e200},
     {1e200 + 1e185, 1e200, 1e200},
     {1e200, 1e200 - 1e184, 1e200}},
};

TEST(LongestEdge, IsTheOneTheDistanceReports) {
    for (const TriangleCase& t : kTriangles) {
        Ostrel::Real want;
        Ostrel::detail::measureTriangle(t.a, t.a, t.b, t.c, &want);
        const Ostrel::Real got = Ostrel::detail::longestEdge(t.a, t.b, t.c);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t.name << ": " << got << " " << want;
    }
    EXPECT_EQ(Ostrel::detail::longestEdge({1.5e308, 0, 0}, {-1.5e308, 0, 0}, {0, 0, 0}),
              std::numeric_limits<Ostrel::Real>::infinity());
}

}  // namespace
