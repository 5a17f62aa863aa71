// The 3-component vector: construction, copies, arithmetic, exact equality, and that the
// library's vector never collides with std::vector in a caller's scope.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/trimesh_mesh.h"
#include "ostrel/vector.h"

// A caller's own `vector` at global scope. It only compiles, and is only this type, when no
// library header opens namespace std (or Ostrel) in front of the caller.
struct vector {
    int tag;
};
static_assert(sizeof(vector) == sizeof(int), "the caller's own vector is the one found");
static const std::vector<int> standardVector(1, 0);  // std::vector stays usable beside both

namespace {

using Ostrel::Real;
using V = Ostrel::vector;

void expectVec(const V& v, Real x, Real y, Real z) {
    EXPECT_EQ(v.getx(), x);
    EXPECT_EQ(v.gety(), y);
    EXPECT_EQ(v.getz(), z);
}

TEST(Vector, DefaultIsZeroAndComponentsAreWritable) {
    V v;
    expectVec(v, 0, 0, 0);
    v.x() = 4;
    v.y() = -5;
    v.z() = 0.25;
    expectVec(v, 4, -5, 0.25);
}

TEST(Vector, CopiesAreExactAndIndependent) {
    const V a(0.1, -1e300, 5e-324);
    V b(a);
    expectVec(b, 0.1, -1e300, 5e-324);
    V c;
    c = a;
    expectVec(c, 0.1, -1e300, 5e-324);
    b.x() = 9;
    c.z() = 9;
    expectVec(a, 0.1, -1e300, 5e-324);
    V& self = c;
    c = self;
    expectVec(c, 0.1, -1e300, 9);
}

TEST(Vector, Arithmetic) {
    const V a(1, 2, 3);
    const V b(4, -5, 6);
    expectVec(a + b, 5, -3, 9);
    expectVec(a - b, -3, 7, -3);   // this minus the argument
    expectVec(a * b, 27, 6, -13);  // this x argument
    expectVec(b * a, -27, -6, 13);
    expectVec(a * 0.5, 0.5, 1, 1.5);
    expectVec(a / 2.0, 0.5, 1, 1.5);
    EXPECT_EQ(Ostrel::dotP(a, b), 12.0);
    EXPECT_EQ(V(3, 4, 12).norm(), 13.0);
    EXPECT_EQ(V().norm(), 0.0);
    // Right-handed: x cross y is z.
    expectVec(V(1, 0, 0) * V(0, 1, 0), 0, 0, 1);
}

TEST(Vector, EqualityIsExact) {
    const Real x = 0.1 + 0.2;  // not 0.3 in binary
    EXPECT_TRUE(V(1, 2, 3) == V(1, 2, 3));
    EXPECT_FALSE(V(x, 0, 0) == V(0.3, 0, 0));
    EXPECT_FALSE(V(1, 2, 3) == V(1, 2, std::nextafter(3.0, 4.0)));
    EXPECT_FALSE(V(1, 0, 0) == V(0, 1, 0));
    EXPECT_FALSE(V(0, 0, 1) == V(0, 0, 0));
    EXPECT_TRUE(V(0.0, 0, 0) == V(-0.0, 0, 0));  // IEEE: signed zeros are equal
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    EXPECT_FALSE(V(nan, 0, 0) == V(nan, 0, 0));
}

}  // namespace
