// The location of a point on one triangle: closest point, weights, distance, degenerate cases.
#include "ostrel/trimesh_location.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "test_meshes.h"

namespace {

using Ostrel::closestPointWeights;
using Ostrel::Real;
using Ostrel::tri_mesh;
using Ostrel::vector;

struct WeightCase {
    vector a, b, c, p;
    Real w0, w1, w2;  // expected weights (exact in binary)
    const char* what;
};

TEST(ClosestPointWeights, EveryRegionAndDegenerateTriangles) {
    const vector o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
    // A triangle's shape, not its size, makes it degenerate.
    const Real tiny = std::ldexp(1.0, -44);
    const WeightCase cases[] = {
        {o, x, y, vector(0.25, 0.25, 3), 0.5, 0.25, 0.25, "over the interior, above"},
        {o, x, y, vector(0.25, 0.5, -2), 0.25, 0.25, 0.5, "over the interior, below"},
        {o, x, y, vector(-1, -1, 0), 1, 0, 0, "beyond corner 0"},
        {o, x, y, vector(2, -1, 1), 0, 1, 0, "beyond corner 1"},
        {o, x, y, vector(-1, 3, 0), 0, 0, 1, "beyond corner 2"},
        {o, x, y, vector(0.25, -1, 0), 0.75, 0.25, 0, "outside side 0-1"},
        {o, x, y, vector(-1, 0.75, 0), 0.25, 0, 0.75, "outside side 2-0"},
        {o, x, y, vector(1, 1, 0), 0, 0.5, 0.5, "outside side 1-2"},
        {o, x, vector(2, 0, 0), vector(1.5, 1, 0), 0.25, 0, 0.75, "collinear: longest side 2-0"},
        {o, vector(4, 0, 0), vector(2, 0, 0), vector(1, 5, 0), 0.75, 0.25, 0,
         "collinear: longest side 0-1"},
        {x, x, x, vector(3, 3, 3), 1, 0, 0, "a single position"},
        {o, x * tiny, y * tiny, vector(tiny / 4, tiny / 2, 3), 0.25, 0.25, 0.5,
         "a tiny triangle, over its interior"},
    };
    for (const WeightCase& k : cases) {
        Real w[3];
        vector q;
        closestPointWeights(k.p, k.a, k.b, k.c, w, &q);
        EXPECT_DOUBLE_EQ(w[0], k.w0) << k.what;
        EXPECT_DOUBLE_EQ(w[1], k.w1) << k.what;
        EXPECT_DOUBLE_EQ(w[2], k.w2) << k.what;
        const vector r = k.a * w[0] + k.b * w[1] + k.c * w[2];
        EXPECT_NEAR((q - r).norm(), 0, 1e-15) << k.what;
    }
}

// None, in the invariant's form, for a point or a corner that is not finite.
// Weights and closest point of the right triangle at every magnitude from 1e-300 to 1e300,
// for a point over its interior and one beyond its hypotenuse: those of the unit triangle.
TEST(ClosestPointWeights, EveryMagnitude) {
    for (int k = -300; k <= 300; k += 5) {
        const Real s = std::pow(10.0, k);
        const vector a(0, 0, 0), b(s, 0, 0), c(0, s, 0);
        Real w[3];
        vector q;
        closestPointWeights(vector(0.25 * s, 0.25 * s, 0.231 * s), a, b, c, w, &q);
        EXPECT_NEAR(w[0], 0.5, 1e-15) << s;
        EXPECT_NEAR(w[1], 0.25, 1e-15) << s;
        EXPECT_NEAR(w[2], 0.25, 1e-15) << s;
        EXPECT_NEAR(q.getx(), 0.25 * s, 1e-15 * s) << s;
        EXPECT_EQ(q.getz(), 0.0) << s;
        closestPointWeights(vector(s, s, 0), a, b, c, w, &q);
        EXPECT_NEAR(w[1], 0.5, 1e-15) << s;
        EXPECT_NEAR(w[2], 0.5, 1e-15) << s;
        EXPECT_EQ(w[0], 0.0) << s;
    }
}

TEST(LocationOnTriangle, NoneWhenThePointOrACornerIsNotFinite) {
    const Real inf = std::numeric_limits<Real>::infinity();
    tri_mesh m;
    ostrel_test::buildMesh(m, ostrel_test::twoTriangles());
    ASSERT_TRUE(Ostrel::locationOnTriangle(m, 0, vector(0.25, 0.25, 1)).found());
    tri_mesh farCorner;
    ostrel_test::buildMesh(farCorner, ostrel_test::twoTriangles());
    farCorner.getNode(1).setCoordinate(inf, 0, 0);
    const struct {
        const char* what;
        const tri_mesh& mesh;
        vector p;
    } rows[] = {
        {"a NaN coordinate", m, vector(std::nan(""), 0.25, 0)},
        {"an infinite coordinate", m, vector(0.25, -inf, 0)},
        {"a corner at infinity", farCorner, vector(0.25, 0.25, 0)},
    };
    for (const auto& row : rows) {
        const Ostrel::tri_location loc = Ostrel::locationOnTriangle(row.mesh, 0, row.p);
        EXPECT_FALSE(loc.found()) << row.what;
        EXPECT_EQ(loc.index, -1) << row.what;
        EXPECT_EQ(loc.distance, inf) << row.what;
    }
}

}  // namespace
