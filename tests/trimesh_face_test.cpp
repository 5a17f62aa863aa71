// The triangle record: slots and accessors, corners derived from the edges, the inside test
// and distance, the circumradius, equality and printout.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "test_meshes.h"

#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_node.h"

namespace {

using Ostrel::Real;
using Ostrel::tri_edge;
using Ostrel::tri_face;
using Ostrel::tri_node;
using Ostrel::vector;
using ostrel_test::CoutCapture;

// Three nodes and a triangle with corners (a, b, c) through three edges of its own that run
// a->b, b->c, c->a.
struct Tri {
    tri_node n[3];
    tri_edge e[3];
    tri_face f;
    Tri(vector a, vector b, vector c) {
        n[0].setVector(a);
        n[1].setVector(b);
        n[2].setVector(c);
        for (int i = 0; i < 3; ++i) {
            e[i].setNode(0, &n[i]);
            e[i].setNode(1, &n[(i + 1) % 3]);
        }
        EXPECT_TRUE(f.setEdge3(&e[0], &e[1], &e[2]));
    }
    Tri(const Tri&) = delete;
    Tri& operator=(const Tri&) = delete;
};

TEST(Face, DefaultsAndAccessors) {
    tri_face f;
    EXPECT_EQ(f.getnEdge(), 3);
    EXPECT_EQ(f.getId(), -1);
    EXPECT_EQ(f.getFlag(), 0);
    EXPECT_TRUE(f.getNormalFlag());
    EXPECT_EQ(f.getCnt(0), -1);
    EXPECT_EQ(f.getCnt(1), -1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.getEdge(i), nullptr) << i;
        EXPECT_EQ(f.getNode(i), nullptr) << i;
        EXPECT_TRUE(f.getOrder(i)) << i;
    }
    EXPECT_EQ(f.getEdge(3), nullptr);
    EXPECT_EQ(f.getEdge(-1), nullptr);
    EXPECT_EQ(f.getNode(3), nullptr);
    EXPECT_EQ(f.getNode(-1), nullptr);

    f.setId(8);
    f.setFlag(-3);
    f.setNormal(false);
    f.setCnt(1, 4);
    EXPECT_EQ(f.getId(), 8);
    EXPECT_EQ(f.getFlag(), -3);
    EXPECT_FALSE(f.getNormalFlag());
    EXPECT_EQ(f.getCnt(0), -1);
    EXPECT_EQ(f.getCnt(1), 4);

    tri_edge e;
    f.setEdge(1, &e);
    EXPECT_EQ(f.getEdge(1), &e);
    f.setEdge(3, &e);  // outside the slots: ignored
    f.setEdge(-1, &e);
    EXPECT_EQ(f.getEdge(3), nullptr);

    // The count alone does not make slots: until InitEdge only the slots that exist are used.
    f.setnEdge(5);
    EXPECT_EQ(f.getnEdge(), 5);
    f.setEdge(4, &e);
    EXPECT_EQ(f.getEdge(4), nullptr);
    EXPECT_EQ(f.getEdge(1), &e);
    f.InitEdge();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.getEdge(i), nullptr) << i;
    f.setEdge(4, &e);
    EXPECT_EQ(f.getEdge(4), &e);
}

TEST(Face, CopyAndAssignmentAreIndependent) {
    Tri t(vector(0, 0, 0), vector(1, 0, 0), vector(0, 1, 0));
    t.f.setId(2);
    t.f.setFlag(7);
    t.f.setCnt(0, 1);
    tri_edge other;

    tri_face copy(t.f);
    tri_face assigned;
    assigned = t.f;
    for (const tri_face* c : {&copy, &assigned}) {
        EXPECT_EQ(c->getId(), 2);
        EXPECT_EQ(c->getFlag(), 7);
        EXPECT_EQ(c->getCnt(0), 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c->getEdge(i), &t.e[i]) << i;  // the same edges, not copies of them
            EXPECT_EQ(c->getNode(i), &t.n[i]) << i;
        }
    }
    copy.setEdge(0, &other);
    assigned.setEdge(1, &other);
    copy.setFlag(1);
    EXPECT_EQ(t.f.getEdge(0), &t.e[0]);
    EXPECT_EQ(t.f.getEdge(1), &t.e[1]);
    EXPECT_EQ(t.f.getFlag(), 7);
    t.f.setEdge(2, &other);
    EXPECT_EQ(copy.getEdge(2), &t.e[2]);
    EXPECT_EQ(assigned.getEdge(2), &t.e[2]);

    tri_face& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.getEdge(1), &other);
    EXPECT_EQ(assigned.getEdge(0), &t.e[0]);

    // A count raised without InitEdge: the copy gets that many slots, empty past the source's.
    tri_face wide;
    wide.setEdge(0, &other);
    wide.setnEdge(4);
    const tri_face wideCopy(wide);
    EXPECT_EQ(wideCopy.getnEdge(), 4);
    EXPECT_EQ(wideCopy.getEdge(0), &other);
    EXPECT_EQ(wideCopy.getEdge(3), nullptr);
}

TEST(Face, SetEdge3DerivesCornersForEveryEdgeDirection) {
    tri_node P, Q, R;
    tri_node* corner[3] = {&P, &Q, &R};
    for (int mask = 0; mask < 8; ++mask) {
        // Edge i joins corner i and corner i+1; bit i set: it runs from corner i to corner i+1.
        tri_edge e[3];
        for (int i = 0; i < 3; ++i) {
            const bool along = (mask >> i) & 1;
            e[i].setNode(0, along ? corner[i] : corner[(i + 1) % 3]);
            e[i].setNode(1, along ? corner[(i + 1) % 3] : corner[i]);
        }
        tri_face f;
        ASSERT_TRUE(f.setEdge3(&e[0], &e[1], &e[2])) << "mask " << mask;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.getEdge(i), &e[i]) << "mask " << mask << " edge " << i;
            EXPECT_EQ(f.getOrder(i), bool((mask >> i) & 1)) << "mask " << mask << " edge " << i;
            EXPECT_EQ(f.getNode(i), corner[i]) << "mask " << mask << " corner " << i;
        }
    }
}

TEST(Face, SetEdge3RefusesEdgesThatDoNotCloseATriangle) {
    tri_node P, Q, R, S;
    tri_edge PQ(&P, &Q), QR(&Q, &R), RP(&R, &P), QP(&Q, &P), PR(&P, &R), PS(&P, &S), RS(&R, &S),
        PP(&P, &P), open(&P, nullptr), blank;

    struct Row {
        tri_edge *e0, *e1, *e2;
        const char* what;
    };
    const Row rows[] = {
        {nullptr, &QR, &RP, "e0 null"},
        {&PQ, nullptr, &RP, "e1 null"},
        {&PQ, &QR, nullptr, "e2 null"},
        {&PQ, &QR, &PS, "e2 and e0 share P, but e1 and e2 share nothing"},
        {&PQ, &RS, &RP, "e0 and e1 share nothing"},
        {&PQ, &PR, &PS, "all three meet in P"},
        {&PQ, &PQ, &RP, "the same edge twice"},
        {&PQ, &QP, &PQ, "three edges between two nodes"},
        {&PQ, &QR, &QP, "e2 retraces e0"},
        {&PP, &PQ, &QP, "an edge from P to P"},
        {&open, &PQ, &QR, "an edge with an empty node slot"},
        {&blank, &blank, &blank, "edges without nodes"},
    };
    Tri base(vector(0, 0, 0), vector(1, 0, 0), vector(0, 1, 0));
    tri_face& f = base.f;
    for (const Row& r : rows) {
        EXPECT_FALSE(f.setEdge3(r.e0, r.e1, r.e2)) << r.what;
        for (int i = 0; i < 3; ++i) {  // the face is left as it was
            EXPECT_EQ(f.getEdge(i), &base.e[i]) << r.what;
            EXPECT_TRUE(f.getOrder(i)) << r.what;
            EXPECT_EQ(f.getNode(i), &base.n[i]) << r.what;
        }
    }
    // Any three edges that close a triangle are accepted, in either cyclic order.
    EXPECT_TRUE(f.setEdge3(&PQ, &RP, &QR));
    EXPECT_EQ(f.getNode(0), &Q);
    EXPECT_EQ(f.getNode(1), &P);
    EXPECT_EQ(f.getNode(2), &R);

    tri_face two;  // a face of two slots holds no triangle
    two.setnEdge(2);
    two.InitEdge();
    EXPECT_FALSE(two.setEdge3(&PQ, &QR, &RP));
    EXPECT_EQ(two.getEdge(0), nullptr);
}

// ---- inside test and distance ---------------------------------------------------------------

struct PointRow {
    vector p;
    Real distance;  // expected distance from the closed triangle
    bool inside;
    const char* what;
};

// Runs the rows on the triangle (a, b, c) and on the same triangle with the opposite corner
// order: neither answer may depend on the orientation.
void checkPoints(vector a, vector b, vector c, const PointRow* rows, int n, Real tol,
                 const char* shape) {
    Tri t(a, b, c);
    Tri reversed(a, c, b);
    for (int i = 0; i < n; ++i) {
        const PointRow& r = rows[i];
        for (const Tri* tri : {&t, &reversed}) {
            const char* orient = tri == &t ? "" : " (reversed)";
            const Real d = tri->f.distanceEdge(r.p);
            EXPECT_NEAR(d, r.distance, tol) << shape << ": " << r.what << orient;
            EXPECT_GE(d, 0.0) << shape << ": " << r.what << orient;
            EXPECT_EQ(tri->f.isInside(r.p), r.inside) << shape << ": " << r.what << orient;
        }
    }
}

TEST(FaceInside, RightTriangle) {
    // Longest edge sqrt(2): a point counts as inside up to 1.414e-5 from the triangle.
    const Real r2 = std::sqrt(2.0);
    const PointRow rows[] = {
        {vector(0.25, 0.25, 0), 0, true, "inside"},
        {vector(0.5, 0, 0), 0, true, "on edge 0"},
        {vector(0.5, 0.5, 0), 0, true, "on the hypotenuse"},
        {vector(0, 0.3, 0), 0, true, "on edge 2"},
        {vector(1, 0, 0), 0, true, "on a corner"},
        {vector(0.5, -1e-5, 0), 1e-5, true, "just outside, by less than the tolerance"},
        {vector(0.5, -2e-5, 0), 2e-5, false, "just outside, by more than the tolerance"},
        {vector(0.5 + 0.5e-5, 0.5 + 0.5e-5, 0), 1e-5 / r2, true, "beyond the hypotenuse, within"},
        {vector(0.25, 0.25, 1e-5), 1e-5, true, "a hair above the plane"},
        {vector(0.25, 0.25, -0.5), 0.5, false, "below the plane, over the triangle"},
        {vector(0.25, 0.25, 0.5), 0.5, false, "above the plane, over the triangle"},
        {vector(-1, -1, 0), r2, false, "beyond corner 0"},
        {vector(2, -1, 0), r2, false, "beyond corner 1"},
        {vector(-1, 2, 0), r2, false, "beyond corner 2"},
        {vector(-1, -1, 1), std::sqrt(3.0), false, "beyond corner 0, off the plane"},
        {vector(0.5, -3, 0), 3, false, "beyond edge 0"},
        {vector(1, 1, 0), std::sqrt(0.5), false, "beyond the hypotenuse"},
        {vector(2, 2, 2), std::sqrt(4.5 + 4), false, "beyond the hypotenuse, off the plane"},
    };
    checkPoints(vector(0, 0, 0), vector(1, 0, 0), vector(0, 1, 0), rows,
                sizeof(rows) / sizeof(rows[0]), 1e-12, "right triangle");
}

TEST(FaceInside, TiltedTriangle) {
    // (1,0,0), (0,1,0), (0,0,1): the centroid is inside, points along the normal are not.
    const Real c = 1.0 / 3;
    const Real s3 = std::sqrt(3.0);
    const PointRow rows[] = {
        {vector(c, c, c), 0, true, "centroid"},
        {vector(c + 1, c + 1, c + 1), s3, false, "along the normal"},
        {vector(0, 0, 0), 1 / s3, false, "origin, over the triangle"},
        {vector(0.5, 0.5, 0), 0, true, "midpoint of an edge"},
        {vector(2, 0, 0), 1, false, "beyond a corner"},
    };
    checkPoints(vector(1, 0, 0), vector(0, 1, 0), vector(0, 0, 1), rows,
                sizeof(rows) / sizeof(rows[0]), 1e-12, "tilted triangle");
}

TEST(FaceInside, NeedleTriangle) {
    // Base from (0,0,0) to (1,0,0), apex 1e-9 above its middle: longest edge about 1.
    const PointRow rows[] = {
        {vector(0.5, 5e-10, 0), 0, true, "inside the needle"},
        {vector(0.2, 0, 0), 0, true, "on the base"},
        {vector(0.5, -1e-6, 0), 1e-6, true, "below the base, within the tolerance"},
        {vector(0.5, -1e-4, 0), 1e-4, false, "below the base, beyond the tolerance"},
        {vector(0.5, 1e-3, 0), 1e-3 - 1e-9, false, "above the apex"},
        {vector(0.5, 5e-10, 1), 1, false, "over the needle, off the plane"},
        {vector(2, 0, 0), 1, false, "beyond the far corner"},
        {vector(-3, 0, 4), 5, false, "beyond the near corner"},
    };
    checkPoints(vector(0, 0, 0), vector(1, 0, 0), vector(0.5, 1e-9, 0), rows,
                sizeof(rows) / sizeof(rows[0]), 1e-15, "needle");
}

TEST(FaceInside, ZeroAreaTriangles) {
    // Three corners on a line: the segment from (0,0,0) to (2,0,0), longest edge 2.
    const PointRow collinear[] = {
        {vector(0.5, 0, 0), 0, true, "on the segment"},
        {vector(2, 0, 0), 0, true, "on the far end"},
        {vector(1.5, 1e-5, 0), 1e-5, true, "off the segment, within the tolerance"},
        {vector(1.5, 1e-4, 0), 1e-4, false, "off the segment, beyond the tolerance"},
        {vector(1, 1, 1), std::sqrt(2.0), false, "away from its middle"},
        {vector(3, 0, 0), 1, false, "beyond the far end, on the line"},
        {vector(-1, 0, 0), 1, false, "before the near end, on the line"},
    };
    checkPoints(vector(0, 0, 0), vector(1, 0, 0), vector(2, 0, 0), collinear,
                sizeof(collinear) / sizeof(collinear[0]), 1e-15, "collinear");

    // Two corners at one position (distinct nodes): the segment from (0,0,0) to (1,0,0).
    const PointRow repeated[] = {
        {vector(0.5, 0, 0), 0, true, "on the segment"},
        {vector(0.5, 1, 0), 1, false, "off the segment"},
        {vector(-2, 0, 0), 2, false, "before the doubled corner"},
    };
    checkPoints(vector(0, 0, 0), vector(0, 0, 0), vector(1, 0, 0), repeated,
                sizeof(repeated) / sizeof(repeated[0]), 1e-15, "repeated corner");

    // All three at one position: a point, inside only where it is (no length to scale by).
    const PointRow point[] = {
        {vector(1, 1, 1), 0, true, "the point itself"},
        {vector(1, 1, 1 + 1e-12), 1e-12, false, "next to it"},
        {vector(4, 5, 1), 5, false, "away from it"},
    };
    checkPoints(vector(1, 1, 1), vector(1, 1, 1), vector(1, 1, 1), point,
                sizeof(point) / sizeof(point[0]), 1e-15, "point");
}

TEST(FaceInside, BadPointsAndMissingCorners) {
    Tri t(vector(0, 0, 0), vector(1, 0, 0), vector(0, 1, 0));
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    EXPECT_FALSE(t.f.isInside(vector(nan, 0, 0)));
    EXPECT_FALSE(t.f.isInside(vector(0.1, 0.1, inf)));
    EXPECT_FALSE(t.f.isInside(vector(-inf, 0.1, 0)));

    // A NaN corner, in any place: NaN distance (not the distance to the other two corners).
    for (int k = 0; k < 3; ++k) {
        vector c[3] = {vector(2, 0, 0), vector(2, 1, 0), vector(2, 0, 1)};
        c[k] = vector(2, k == 1 ? nan : 0, k == 1 ? 0 : nan);
        Tri bad(c[0], c[1], c[2]);
        EXPECT_TRUE(std::isnan(bad.f.distanceEdge(vector(3, 0.25, 0)))) << k;
        EXPECT_FALSE(bad.f.isInside(vector(2, 0.25, 0.25))) << k;
    }

    const tri_face blank;  // no corners: contains nothing, infinitely far
    EXPECT_FALSE(blank.isInside(vector(0, 0, 0)));
    EXPECT_EQ(blank.distanceEdge(vector(0, 0, 0)), std::numeric_limits<Real>::infinity());
    EXPECT_EQ(blank.getOuterRadius(), 0.0);
}

// The height over the plane is squared as a sixth power of lengths: the right triangle at every
// magnitude from 1e-300 to 1e300 must answer as the unit one does, scaled (a point 0.231 s over
// it was at distance 0 around 1e-60 and 0.34 s around 1e60).
TEST(FaceInside, ExtremeMagnitudesAnswerLikeTheUnitTriangle) {
    for (int k = -300; k <= 300; k += 5) {
        const Real s = std::pow(10.0, k);
        Tri t(vector(0, 0, 0), vector(s, 0, 0), vector(0, s, 0));
        EXPECT_NEAR(t.f.distanceEdge(vector(0.25 * s, 0.25 * s, 0.231 * s)), 0.231 * s, 1e-14 * s)
            << s;
        EXPECT_FALSE(t.f.isInside(vector(0.25 * s, 0.25 * s, 1e-3 * s))) << s;
        EXPECT_TRUE(t.f.isInside(vector(0.25 * s, 0.25 * s, 0))) << s;
        EXPECT_TRUE(t.f.isInside(vector(0.5 * s, -1e-6 * s, 0))) << s;
        EXPECT_FALSE(t.f.isInside(vector(0.5 * s, -1e-3 * s, 0))) << s;
        EXPECT_FALSE(t.f.isInside(vector(0.25 * s, 0.25 * s, s))) << s;
        EXPECT_NEAR(t.f.distanceEdge(vector(0.25 * s, 0.25 * s, s)), s, 1e-12 * s) << s;
        EXPECT_NEAR(t.f.distanceEdge(vector(-s, -s, 0)), std::sqrt(2.0) * s, 1e-12 * s) << s;
        EXPECT_NEAR(t.f.getOuterRadius(), std::sqrt(0.5) * s, 1e-14 * s) << s;
    }
    // Far longer than wide (1e120 by 1): the height over its plane is no sixth power of the
    // longest side; a point 1e10 off it is 1e10 away, not 0 (and inside by the tolerance, a
    // share of the longest side).
    for (const Real longSide : {1e60, 1e120, 1e200}) {
        Tri t(vector(-longSide, 0, 0), vector(0, 0, 0), vector(0, 0, 1));
        EXPECT_NEAR(t.f.distanceEdge(vector(0.5, 1e10, 0)), 1e10, 1e-6) << longSide;
        EXPECT_NEAR(t.f.distanceEdge(vector(-1, 1e10, 0.5)), 1e10, 1e-6) << longSide;
    }
    // A corner at infinity: the tolerance would be infinite, so the triangle contains nothing.
    const Real inf = std::numeric_limits<Real>::infinity();
    Tri t(vector(0, 0, 0), vector(inf, 0, 0), vector(0, 1, 0));
    EXPECT_FALSE(t.f.isInside(vector(0.1, 0.1, 0)));
    EXPECT_FALSE(t.f.isInside(vector(5, 5, 5)));
    EXPECT_EQ(t.f.getOuterRadius(), 0.0);
}

// ---- circumradius -----------------------------------------------------------------------------

TEST(Face, OuterRadius) {
    struct Row {
        vector a, b, c;
        Real radius, relTol;
        const char* what;
    };
    const Row rows[] = {
        {vector(0, 0, 0), vector(1, 0, 0), vector(0, 1, 0), std::sqrt(0.5), 1e-14, "right"},
        {vector(0, 0, 0), vector(1, 0, 0), vector(0.5, std::sqrt(0.75), 0), 1 / std::sqrt(3.0),
         1e-14, "equilateral"},
        {vector(1, 0, 0), vector(0, 1, 0), vector(0, 0, 1), std::sqrt(2.0 / 3), 1e-14, "tilted"},
        {vector(0, 0, 0), vector(1, 0, 0), vector(0.5, 1e-9, 0), 1.25e8, 1e-6, "needle"},
        {vector(0, 0, 0), vector(1, 0, 0), vector(3, 0, 0), 1.5, 0, "collinear: half the longest"},
        {vector(2, 2, 2), vector(2, 2, 2), vector(2, 2, 2), 0, 0, "a point"},
        // Area so small that the quotient overflows: half the longest edge, never infinite.
        {vector(0, 0, 0), vector(1, 0, 0), vector(0.5, 1e-320, 0), 0.5, 0, "vanishing area"},
    };
    for (const Row& r : rows) {
        Tri t(r.a, r.b, r.c);
        const Real radius = t.f.getOuterRadius();
        EXPECT_TRUE(std::isfinite(radius)) << r.what;
        EXPECT_NEAR(radius, r.radius, r.relTol * r.radius) << r.what;
    }
}

// ---- equality and printout ----------------------------------------------------------------

TEST(Face, EqualityIsTheSameThreeCornerNodes) {
    tri_node P, Q, R, S, P2;
    P2.setVector(P.getVector());  // the same position as P, another node
    tri_edge PQ(&P, &Q), QR(&Q, &R), RP(&R, &P), QS(&Q, &S), SP(&S, &P), P2Q(&P2, &Q), RP2(&R, &P2);
    tri_face pqr, qrp, prq, pqs, p2qr;
    ASSERT_TRUE(pqr.setEdge3(&PQ, &QR, &RP));
    ASSERT_TRUE(qrp.setEdge3(&QR, &RP, &PQ));     // rotated
    ASSERT_TRUE(prq.setEdge3(&RP, &QR, &PQ));     // reversed (edges against)
    ASSERT_TRUE(pqs.setEdge3(&PQ, &QS, &SP));     // shares two corners
    ASSERT_TRUE(p2qr.setEdge3(&P2Q, &QR, &RP2));  // P replaced by a node at its position
    const tri_face copy(pqr);

    EXPECT_TRUE(pqr == pqr);
    EXPECT_TRUE(pqr == qrp);
    EXPECT_TRUE(pqr == prq);
    EXPECT_TRUE(prq == pqr);
    EXPECT_TRUE(pqr == copy);
    EXPECT_FALSE(pqr == pqs);
    EXPECT_FALSE(pqs == pqr);
    EXPECT_FALSE(pqr == p2qr);
}

TEST(Face, PrintTriText) {
    tri_node P, Q, R;
    P.setCoordinate(0, 0, 0);
    Q.setCoordinate(1, 0.5, 2);
    R.setCoordinate(-1e6, 1e-5, 0.1);
    tri_edge PQ(&P, &Q), QR(&Q, &R), RP(&R, &P);
    tri_face pqr, qrp;
    ASSERT_TRUE(pqr.setEdge3(&PQ, &QR, &RP));
    ASSERT_TRUE(qrp.setEdge3(&QR, &RP, &PQ));
    tri_face blank;
    CoutCapture out;
    Ostrel::printTri(&pqr);
    Ostrel::printTri(&qrp);  // the corners in the face's own order
    Ostrel::printTri(&blank);
    EXPECT_EQ(out.text(),
              "Print Tri:\n(0,0,0)\t\t(1,0.5,2)\t\t(-1e+06,1e-05,0.1)\n"
              "Print Tri:\n(1,0.5,2)\t\t(-1e+06,1e-05,0.1)\t\t(0,0,0)\n"
              "Print Tri:\n()\t\t()\t\t()\n");
}

}  // namespace
