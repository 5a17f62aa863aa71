// The node record: defaults, placing and numbering, copy and assignment independence.
#include <gtest/gtest.h>

#include "ostrel/trimesh_node.h"

namespace {

using Ostrel::tri_node;
using Ostrel::vector;

// Checks each coordinate through both read paths, the three getters and the vector returned by
// getVector, so a placement passes only if the two agree.
void expectAt(const tri_node& n, double x, double y, double z) {
    EXPECT_EQ(n.getx(), x);
    EXPECT_EQ(n.gety(), y);
    EXPECT_EQ(n.getz(), z);
    const vector v = n.getVector();
    EXPECT_EQ(v.getx(), x);
    EXPECT_EQ(v.gety(), y);
    EXPECT_EQ(v.getz(), z);
}

TEST(Node, DefaultIsUnnumberedAtTheOrigin) {
    const tri_node n;
    EXPECT_EQ(n.getId(), Ostrel::NOT_NUMBERED);
    // Pins the value of NOT_NUMBERED to -1, so a change to that constant fails here as well as
    // above.
    EXPECT_EQ(n.getId(), -1);
    expectAt(n, 0, 0, 0);
}

TEST(Node, PlacingThroughEveryWriter) {
    tri_node n;
    n.setCoordinate(1, 2, 3);
    expectAt(n, 1, 2, 3);
    // x(), y() and z() act as writable references: assigning through one moves that coordinate
    // alone and keeps the other two.
    n.x() = 7;
    expectAt(n, 7, 2, 3);
    n.y() = -1;
    n.z() = 0.5;
    expectAt(n, 7, -1, 0.5);
    n.setVector(vector(4, 5, 6));
    expectAt(n, 4, 5, 6);
    // getVector hands out a copy: changing it leaves the node where it is.
    vector v = n.getVector();
    v.x() = 100;
    expectAt(n, 4, 5, 6);
    n.setId(42);
    EXPECT_EQ(n.getId(), 42);
    n.setId(-7);  // no check of the value
    EXPECT_EQ(n.getId(), -7);
}

TEST(Node, CopyAndAssignmentAreIndependent) {
    tri_node a;
    a.setId(3);
    a.setCoordinate(1, 2, 3);

    tri_node copy(a);
    EXPECT_EQ(copy.getId(), 3);
    expectAt(copy, 1, 2, 3);
    copy.setId(9);
    copy.x() = 8;
    EXPECT_EQ(a.getId(), 3);
    expectAt(a, 1, 2, 3);
    // Moving a after the copy was changed shows that copy holds its own coordinates (8, 2, 3), not
    // a view of a.
    a.setCoordinate(0, 0, 5);
    expectAt(copy, 8, 2, 3);

    tri_node b;
    b = a;
    EXPECT_EQ(b.getId(), 3);
    expectAt(b, 0, 0, 5);
    b.setId(1);
    b.z() = -5;
    EXPECT_EQ(a.getId(), 3);
    expectAt(a, 0, 0, 5);

    tri_node& self = b;
    // Self-assignment through a reference must leave b unchanged: id 1 at (0, 0, -5), as set just
    // before.
    b = self;
    EXPECT_EQ(b.getId(), 1);
    expectAt(b, 0, 0, -5);
}

}  // namespace
