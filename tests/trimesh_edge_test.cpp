// The edge record: node slots, copying, counters and printout; the triangle slots and the
// binding of faces by orientation; and the edge's geometry.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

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

tri_node at(Real x, Real y, Real z) {
    tri_node n;
    n.setCoordinate(x, y, z);
    return n;
}

// A triangle with corners (a, b, c) in this order, through three edges of its own that run
// a->b, b->c, c->a.
struct Tri {
    tri_edge e[3];
    tri_face f;
    Tri(tri_node* a, tri_node* b, tri_node* c) : e{tri_edge(a, b), tri_edge(b, c), tri_edge(c, a)} {
        EXPECT_TRUE(f.setEdge3(&e[0], &e[1], &e[2]));
    }
    Tri(const Tri&) = delete;
    Tri& operator=(const Tri&) = delete;
};

// The situation of the binding rules: an edge from P to Q; A = (P, Q, R) runs along it,
// B = (Q, P, S) against it, E = (R, S, T) does not have it. P2 and Q2 are other node objects
// at the positions of P and Q.
struct Scene {
    tri_node P = at(0, 0, 0), Q = at(1, 0.5, 2), R = at(0, 1, 0), S = at(0, -1, 0), T = at(3, 3, 3),
             P2 = at(0, 0, 0), Q2 = at(1, 0.5, 2);
    Tri A{&P, &Q, &R};
    Tri B{&Q, &P, &S};
    Tri E{&R, &S, &T};
    Tri alongToo{&Q, &S, &P};    // (Q, S, P): its last side P->Q runs along
    Tri againstToo{&P, &S, &Q};  // (P, S, Q): its last side Q->P runs against
    Tri rpq{&R, &P, &Q};         // runs along through the side (Q1, Q2)
    Tri qrp{&Q, &R, &P};         // runs along through the side from the last corner back
    Tri A2{&P2, &Q2, &R};        // A's positions, other node objects
    Tri B2{&Q2, &P2, &S};
};

const std::string kWarning = "Warning: binding is problematic...\n";
const std::string kEdgePQ = "Print Edge:\n(0,0,0)\t\t(1,0.5,2)\n";
const std::string kTriA = "Print Tri:\n(0,0,0)\t\t(1,0.5,2)\t\t(0,1,0)\n";
const std::string kTriB = "Print Tri:\n(1,0.5,2)\t\t(0,0,0)\t\t(0,-1,0)\n";
const std::string kTriE = "Print Tri:\n(0,1,0)\t\t(0,-1,0)\t\t(3,3,3)\n";
const std::string kTriAlongToo = "Print Tri:\n(1,0.5,2)\t\t(0,-1,0)\t\t(0,0,0)\n";
const std::string kTriAgainstToo = "Print Tri:\n(0,0,0)\t\t(0,-1,0)\t\t(1,0.5,2)\n";
const std::string kBindError = "error! Try to bind more than 2 triangles to edge \n";

void expectSlots(const tri_edge& e, const std::vector<const tri_face*>& slots,
                 const std::string& what = "") {
    ASSERT_EQ(e.getNTri(), static_cast<int>(slots.size())) << what;
    for (int i = 0; i < e.getNTri(); ++i) EXPECT_EQ(e.getTri(i), slots[i]) << what << " slot " << i;
}

// ---- record ---------------------------------------------------------------------------------

TEST(EdgeRecord, Constructors) {
    const tri_edge d;
    EXPECT_EQ(d.getNNode(), 2);
    EXPECT_EQ(d.getNode(0), nullptr);
    EXPECT_EQ(d.getNode(1), nullptr);
    EXPECT_EQ(d.getId(), Ostrel::NOT_NUMBERED);
    EXPECT_EQ(d.getCnt(0), -1);
    EXPECT_EQ(d.getCnt(1), -1);
    EXPECT_EQ(d.getNTri(), 0);
    EXPECT_EQ(d.getTri(0), nullptr);

    tri_node a, b;
    const tri_edge e(&a, &b);
    EXPECT_EQ(e.getNNode(), 2);
    EXPECT_EQ(e.getNode(0), &a);
    EXPECT_EQ(e.getNode(1), &b);
    EXPECT_EQ(e.getId(), -1);
    EXPECT_EQ(e.getCnt(0), 0);
    EXPECT_EQ(e.getCnt(1), 0);
    EXPECT_EQ(e.getNTri(), 0);

    const tri_edge loop(&a, &a);  // equal and null nodes are accepted
    EXPECT_EQ(loop.getNode(1), &a);
    const tri_edge open(nullptr, &b);
    EXPECT_EQ(open.getNode(0), nullptr);
}

TEST(EdgeRecord, NodeSlotsIdAndCounters) {
    tri_node a, b, c;
    tri_edge e(&a, &b);
    e.setnNode(3);  // count only: the slots keep their nodes until InitNode
    EXPECT_EQ(e.getNNode(), 3);
    EXPECT_EQ(e.getNode(0), &a);
    EXPECT_EQ(e.getNode(1), &b);
    e.InitNode();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.getNode(i), nullptr) << i;
    e.setNode(2, &c);
    e.setNode(0, &a);
    EXPECT_EQ(e.getNode(2), &c);

    EXPECT_EQ(e.findLocalId(&a), 0);
    EXPECT_EQ(e.findLocalId(&c), 2);
    EXPECT_EQ(e.findLocalId(&b), -1);
    EXPECT_EQ(e.findLocalId(nullptr), 1);  // slot 1 is empty

    e.setId(17);
    EXPECT_EQ(e.getId(), 17);
    e.setCnt(1, 5);
    EXPECT_EQ(e.getCnt(1), 5);
    EXPECT_EQ(e.getCnt(0), 0);
    e.setCnt(0, -9);
    EXPECT_EQ(e.getCnt(0), -9);
    EXPECT_EQ(e.getCnt(1), 5);
}

TEST(EdgeRecord, CopyIsIndependentOfItsSource) {
    tri_node a, b, c;
    tri_face f, g, h;
    tri_edge src(&a, &b);
    src.setId(4);
    src.setCnt(0, 7);
    src.setTri(0, &f);
    src.setTri(1, &g);

    tri_edge copy(src);
    EXPECT_EQ(copy.getId(), 4);
    EXPECT_EQ(copy.getNode(0), &a);
    EXPECT_EQ(copy.getNode(1), &b);
    EXPECT_EQ(copy.getCnt(0), 7);
    EXPECT_EQ(copy.getCnt(1), 0);
    expectSlots(copy, {&f, &g});

    copy.setNode(0, &c);
    copy.setCnt(0, 8);
    copy.setTri(1, &h);
    copy.setId(5);
    EXPECT_EQ(src.getNode(0), &a);
    EXPECT_EQ(src.getCnt(0), 7);
    EXPECT_EQ(src.getId(), 4);
    expectSlots(src, {&f, &g});

    // And the other way round.
    src.setTri(0, nullptr);
    src.setNode(1, &c);
    EXPECT_EQ(copy.getNode(1), &b);
    expectSlots(copy, {&f, &h});

    const tri_edge fresh;
    const tri_edge freshCopy(fresh);  // no slots: none in the copy either
    EXPECT_EQ(freshCopy.getNTri(), 0);
    EXPECT_EQ(freshCopy.getCnt(0), -1);
}

TEST(EdgeRecord, CopyAfterSetnNodeWithoutInitNode) {
    // The count says three slots, the array still has two: the copy takes the two and gets a
    // third, empty one (read under the sanitizers, this must not go past the source's array).
    tri_node a, b;
    tri_edge src(&a, &b);
    src.setnNode(3);
    const tri_edge copy(src);
    EXPECT_EQ(copy.getNNode(), 3);
    EXPECT_EQ(copy.getNode(0), &a);
    EXPECT_EQ(copy.getNode(1), &b);
    EXPECT_EQ(copy.getNode(2), nullptr);
    EXPECT_EQ(src.findLocalId(nullptr), -1);  // only the slots that exist are searched

    tri_edge target;
    target = src;
    EXPECT_EQ(target.getNNode(), 3);
    EXPECT_EQ(target.getNode(1), &b);
    EXPECT_EQ(target.getNode(2), nullptr);
}

TEST(EdgeRecord, Assignment) {
    tri_node a, b, c, d, x;
    tri_face f, g;
    tri_edge src(&a, &b);
    src.setId(3);
    src.setCnt(1, 6);
    src.setTri(0, &f);
    src.setTri(1, &g);

    tri_edge target;  // no triangle slots, node slots of another count
    target.setnNode(4);
    target.InitNode();
    target.setNode(3, &x);
    target = src;
    EXPECT_EQ(target.getNNode(), 2);
    EXPECT_EQ(target.getNode(0), &a);
    EXPECT_EQ(target.getNode(1), &b);
    EXPECT_EQ(target.getId(), 3);
    EXPECT_EQ(target.getCnt(0), 0);
    EXPECT_EQ(target.getCnt(1), 6);
    expectSlots(target, {&f, &g});
    target.setTri(0, nullptr);
    target.setNode(0, &c);
    expectSlots(src, {&f, &g});
    EXPECT_EQ(src.getNode(0), &a);

    // Assigning an edge without slots drops the target's slots.
    target = tri_edge(&c, &d);
    EXPECT_EQ(target.getNTri(), 0);
    EXPECT_EQ(target.getCnt(1), 0);
    EXPECT_EQ(target.getNode(1), &d);

    tri_edge& self = src;
    src = self;
    EXPECT_EQ(src.getNode(0), &a);
    EXPECT_EQ(src.getNode(1), &b);
    EXPECT_EQ(src.getId(), 3);
    EXPECT_EQ(src.getCnt(1), 6);
    expectSlots(src, {&f, &g});
}

TEST(EdgeRecord, PrintEdgeText) {
    struct Row {
        vector p0, p1;
        const char* text;
    };
    const Row rows[] = {
        {vector(0, 0, 0), vector(1, 0.5, 2), "Print Edge:\n(0,0,0)\t\t(1,0.5,2)\n"},
        {vector(1e6, 1e-5, -2.5), vector(0.1, 1234567, -0.0),
         "Print Edge:\n(1e+06,1e-05,-2.5)\t\t(0.1,1.23457e+06,-0)\n"},
    };
    for (const Row& r : rows) {
        tri_node a, b;
        a.setVector(r.p0);
        b.setVector(r.p1);
        tri_edge e(&a, &b);
        CoutCapture out;
        Ostrel::printEdge(&e);
        EXPECT_EQ(out.text(), r.text);
    }

    // Only slots 0 and 1, whatever the count; the stream's current settings apply; an empty
    // slot prints as "()".
    tri_node a = at(1.0 / 3, 2, 3), b = at(4, 5, 6), c = at(7, 8, 9);
    tri_edge run(&a, &b);
    run.setnNode(3);
    run.InitNode();
    run.setNode(0, &a);
    run.setNode(1, &b);
    run.setNode(2, &c);
    {
        CoutCapture out;
        const std::streamsize old = std::cout.precision(3);
        Ostrel::printEdge(&run);
        std::cout.precision(old);
        EXPECT_EQ(out.text(), "Print Edge:\n(0.333,2,3)\t\t(4,5,6)\n");
    }
    tri_edge open(&a, nullptr);
    CoutCapture out;
    Ostrel::printEdge(&open);
    EXPECT_EQ(out.text(), "Print Edge:\n(0.333333,2,3)\t\t()\n");
}

// ---- triangle slots ---------------------------------------------------------------------------

TEST(EdgeSlots, SetNTriAndSetTri) {
    tri_face f, g, h;
    tri_edge e;
    e.setNTri(2);
    expectSlots(e, {nullptr, nullptr});
    e.setTri(0, &f);
    e.setTri(1, &g);
    e.setNTri(2);  // same count: the faces stay
    expectSlots(e, {&f, &g});

    e.setTri(4, &h);  // grows by exactly what the index needs
    expectSlots(e, {&f, &g, nullptr, nullptr, &h});
    EXPECT_EQ(e.getTri(5), nullptr);
    EXPECT_EQ(e.getTri(-1), nullptr);
    EXPECT_EQ(e.getTri(INT_MAX), nullptr);
    EXPECT_EQ(e.getTri(INT_MIN), nullptr);
    e.setTri(4, nullptr);  // null empties a slot; the array never shrinks here
    expectSlots(e, {&f, &g, nullptr, nullptr, nullptr});

    // Rejected without a change: a negative index, an index whose slot count would overflow,
    // a negative count.
    e.setTri(-1, &h);
    e.setTri(INT_MIN, &h);
    e.setTri(INT_MAX, &h);
    e.setNTri(-1);
    e.setNTri(INT_MIN);
    expectSlots(e, {&f, &g, nullptr, nullptr, nullptr});

    e.setNTri(3);  // another count: every binding is dropped
    expectSlots(e, {nullptr, nullptr, nullptr});
    e.setNTri(0);
    EXPECT_EQ(e.getNTri(), 0);
    EXPECT_EQ(e.getTri(0), nullptr);

    tri_edge fresh;
    fresh.setTri(1, &g);  // slot 1 first: two slots, slot 0 empty
    expectSlots(fresh, {nullptr, &g});
    tri_edge fresh0;
    fresh0.setTri(0, &f);
    expectSlots(fresh0, {&f});
}

TEST(EdgeSlots, AddTriangle) {
    Scene s;
    tri_edge e(&s.P, &s.Q);
    {
        CoutCapture out;  // no slots: error, nothing bound
        e.addTriangle(&s.A.f);
        EXPECT_EQ(out.text(), kBindError);
        EXPECT_EQ(e.getNTri(), 0);
        EXPECT_EQ(e.getTri(0), nullptr);
    }
    e.setNTri(2);
    {
        CoutCapture out;
        e.addTriangle(&s.A.f);
        e.addTriangle(&s.B.f);
        e.addTriangle(&s.A.f);    // already bound: no change, no text
        tri_face sameAsA(s.A.f);  // another object with A's corners is the same face
        e.addTriangle(&sameAsA);
        EXPECT_EQ(out.text(), "");
        expectSlots(e, {&s.A.f, &s.B.f});
        e.addTriangle(&s.E.f);
        EXPECT_EQ(out.text(), kBindError);
        expectSlots(e, {&s.A.f, &s.B.f});
    }
    {
        // Emptiness is tested before equality: an empty slot 0 takes A although slot 1 has it.
        tri_edge g(&s.P, &s.Q);
        g.setTri(1, &s.A.f);
        CoutCapture out;
        g.addTriangle(&s.A.f);
        EXPECT_EQ(out.text(), "");
        expectSlots(g, {&s.A.f, &s.A.f});
    }
    {
        // The text speaks of two triangles whatever the number of slots.
        tri_edge three(&s.P, &s.Q);
        three.setNTri(3);
        CoutCapture out;
        three.addTriangle(&s.A.f);
        three.addTriangle(&s.B.f);
        three.addTriangle(&s.E.f);
        EXPECT_EQ(out.text(), "");
        three.addTriangle(&s.A2.f);  // not equal to A: other corner nodes
        EXPECT_EQ(out.text(), kBindError);
        expectSlots(three, {&s.A.f, &s.B.f, &s.E.f});
    }
}

TEST(EdgeSlots, FindOtherTriangle) {
    Scene s;
    tri_face* A = &s.A.f;
    tri_face* B = &s.B.f;
    tri_face* E = &s.E.f;
    const tri_face sameAsA(s.A.f);  // equal to A, another object

    tri_edge both(&s.P, &s.Q);
    both.setTri(0, A);
    both.setTri(1, B);
    tri_edge only0(&s.P, &s.Q);
    only0.setTri(0, A);
    tri_edge only1(&s.P, &s.Q);
    only1.setTri(1, A);
    tri_edge twice(&s.P, &s.Q);
    twice.setTri(0, A);
    twice.setTri(1, A);
    tri_edge third(&s.P, &s.Q);  // slots beyond 1 are never looked at
    third.setTri(2, A);
    tri_edge none(&s.P, &s.Q);

    struct Row {
        const tri_edge* edge;
        const tri_face* input;
        const tri_face* expected;
        const char* what;
    };
    const Row rows[] = {
        {&both, A, B, "A in slot 0 gives slot 1"},
        {&both, B, A, "B in slot 1 gives slot 0"},
        {&both, &sameAsA, B, "equality of faces, not of pointers"},
        {&both, E, nullptr, "a face not bound"},
        {&only0, A, nullptr, "only A, in slot 0"},
        {&only1, A, nullptr, "only A, in slot 1"},
        {&twice, A, A, "the same face in both slots"},
        {&third, A, nullptr, "slot 2 is not looked at"},
        {&none, A, nullptr, "no slots"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.edge->findOtherTriangle(r.input), r.expected) << r.what;
}

// ---- binding by orientation -------------------------------------------------------------------

TEST(EdgeBinding, Table) {
    Scene s;
    tri_face* A = &s.A.f;
    tri_face* B = &s.B.f;
    tri_face* E = &s.E.f;
    tri_face* C = &s.alongToo.f;
    tri_face* D = &s.againstToo.f;
    const std::string warnEdge = kWarning + kEdgePQ;

    struct Row {
        const char* what;
        tri_face* tria;
        tri_face* trib;
        std::vector<const tri_face*> before;  // slots before the call
        int result;
        std::vector<const tri_face*> after;
        std::string text;
    };
    const Row rows[] = {
        {"along and against", A, B, {}, 0, {A, B}, ""},
        {"against and along", B, A, {}, 0, {A, B}, ""},
        {"both along: trib replaces tria in slot 0",
         A,
         C,
         {},
         -1,
         {C},
         warnEdge + kTriA + kTriAlongToo},
        {"both against: trib replaces tria in slot 1",
         B,
         D,
         {},
         -1,
         {nullptr, D},
         warnEdge + kTriB + kTriAgainstToo},
        {"the same face twice", A, A, {}, -1, {A}, warnEdge + kTriA + kTriA},
        {"trib without the edge", A, E, {}, -1, {A}, warnEdge + kTriA + kTriE},
        {"tria without the edge", E, B, {}, -1, {nullptr, B}, warnEdge + kTriE + kTriB},
        {"neither has the edge", E, E, {}, -1, {}, warnEdge + kTriE + kTriE},
        {"tria alone, along", A, nullptr, {}, 0, {A}, ""},
        {"tria alone, against: two slots, slot 0 empty", B, nullptr, {}, 0, {nullptr, B}, ""},
        {"trib alone, against", nullptr, B, {}, 0, {nullptr, B}, ""},
        {"tria alone without the edge", E, nullptr, {}, -2, {}, warnEdge + kTriE},
        {"trib alone without the edge", nullptr, E, {}, -3, {}, warnEdge + kTriE},
        {"both null", nullptr, nullptr, {}, 0, {}, ""},
        {"both null keep the slots", nullptr, nullptr, {E, D}, 0, {E, D}, ""},
        {"a slot neither face reaches keeps its face", A, nullptr, {nullptr, E}, 0, {A, E}, ""},
        {"a store replaces what the slot held", B, nullptr, {E, E}, 0, {E, B}, ""},
        {"stores stay when the result is -1",
         A,
         E,
         {nullptr, D},
         -1,
         {A, D},
         warnEdge + kTriA + kTriE},
        {"corners (R,P,Q) run along", &s.rpq.f, B, {}, 0, {&s.rpq.f, B}, ""},
        {"corners (Q,R,P) run along", &s.qrp.f, B, {}, 0, {&s.qrp.f, B}, ""},
        {"other node objects at P and Q", &s.A2.f, &s.B2.f, {}, 0, {&s.A2.f, &s.B2.f}, ""},
        {"mixed node objects", &s.A2.f, B, {}, 0, {&s.A2.f, B}, ""},
    };
    for (const Row& r : rows) {
        tri_edge e(&s.P, &s.Q);
        for (int i = 0; i < static_cast<int>(r.before.size()); ++i)
            e.setTri(i, const_cast<tri_face*>(r.before[i]));
        e.setCnt(0, 11);
        CoutCapture out;
        const int result = e.bindTriangle(r.tria, r.trib);
        EXPECT_EQ(result, r.result) << r.what;
        EXPECT_EQ(out.text(), r.text) << r.what;
        expectSlots(e, r.after, r.what);
        EXPECT_EQ(e.getCnt(0), 11) << r.what;  // the counters are not touched
        EXPECT_EQ(e.getCnt(1), 0) << r.what;
    }
}

TEST(EdgeBinding, EdgeNodesMatchByPositionOnly) {
    // The edge's own nodes are other objects than the faces' corners; only positions count,
    // and they count exactly.
    Scene s;
    tri_edge e(&s.P2, &s.Q2);
    CoutCapture out;
    EXPECT_EQ(e.bindTriangle(&s.A.f, &s.B.f), 0);
    expectSlots(e, {&s.A.f, &s.B.f});

    tri_node nearP = at(0, 0, 1e-300);
    tri_edge off(&nearP, &s.Q);
    EXPECT_EQ(off.bindTriangle(&s.A.f, nullptr), -2);
    EXPECT_EQ(out.text(), kWarning + "Print Edge:\n(0,0,1e-300)\t\t(1,0.5,2)\n" + kTriA);
    EXPECT_EQ(off.getNTri(), 0);
}

TEST(EdgeBinding, MissingNodesAreReportedNotFollowed) {
    Scene s;
    tri_face blank;  // no edges, hence no corners
    tri_edge e(&s.P, &s.Q);
    {
        CoutCapture out;
        EXPECT_EQ(e.bindTriangle(&blank, &s.B.f), -1);
        EXPECT_EQ(out.text(), kWarning + kEdgePQ + "Print Tri:\n()\t\t()\t\t()\n" + kTriB);
        expectSlots(e, {nullptr, &s.B.f});
    }
    tri_edge open(&s.P, nullptr);
    CoutCapture out;
    EXPECT_EQ(open.bindTriangle(&s.A.f, nullptr), -2);
    EXPECT_EQ(out.text(), kWarning + "Print Edge:\n(0,0,0)\t\t()\n" + kTriA);
    EXPECT_EQ(open.getNTri(), 0);
}

// ---- geometry -----------------------------------------------------------------------------

// Three edges of the figures: from (0,0,0) to (2,0,0); the run (0,0,0), (1,0,0), (1,1,0);
// and nodes 0 and 1 both at (1,1,1).
struct GeometryScene {
    tri_node o = at(0, 0, 0), x2 = at(2, 0, 0), x1 = at(1, 0, 0), xy = at(1, 1, 0),
             c0 = at(1, 1, 1), c1 = at(1, 1, 1);
    tri_edge two{&o, &x2};
    tri_edge run;
    tri_edge same{&c0, &c1};
    GeometryScene() {
        run.setnNode(3);
        run.InitNode();
        run.setNode(0, &o);
        run.setNode(1, &x1);
        run.setNode(2, &xy);
    }
};

const Real kTol = 1e-12;

void expectVec(const vector& v, Real x, Real y, Real z, const char* what) {
    EXPECT_NEAR(v.getx(), x, kTol) << what;
    EXPECT_NEAR(v.gety(), y, kTol) << what;
    EXPECT_NEAR(v.getz(), z, kTol) << what;
}

TEST(EdgeGeometry, VectorsAndLength) {
    GeometryScene g;
    expectVec(g.two.getMidPoint(), 1, 0, 0, "two: midpoint");
    expectVec(g.two.getVector(), 2, 0, 0, "two: vector");
    expectVec(g.two.getEdgeVector(), 2, 0, 0, "two: edge vector");
    EXPECT_NEAR(g.two.getLength(), 2, kTol);
    expectVec(g.run.getMidPoint(), 0.5, 0, 0, "run: midpoint");
    expectVec(g.run.getVector(), 1, 0, 0, "run: vector");
    expectVec(g.run.getEdgeVector(), 1, 1, 0, "run: edge vector");
    EXPECT_NEAR(g.run.getLength(), 2, kTol);
    expectVec(g.same.getVector(), 0, 0, 0, "same: vector");
    EXPECT_EQ(g.same.getLength(), 0.0);

    // Computed on demand: moving a node changes the answers at once.
    g.x2.x() = 4;
    expectVec(g.two.getMidPoint(), 2, 0, 0, "moved: midpoint");
    EXPECT_NEAR(g.two.getLength(), 4, kTol);

    // Runs of one and of no node have length 0.
    tri_edge one;
    one.setnNode(1);
    one.InitNode();
    one.setNode(0, &g.xy);
    EXPECT_EQ(one.getLength(), 0.0);
    expectVec(one.getEdgeVector(), 0, 0, 0, "one: edge vector");
    tri_edge none;
    none.setnNode(0);
    none.InitNode();
    EXPECT_EQ(none.getLength(), 0.0);
}

TEST(EdgeGeometry, DistanceTable) {
    GeometryScene g;
    const Real r2 = std::sqrt(2.0);
    struct Row {
        const tri_edge* edge;
        vector a;
        Real ext, dist, getDist;
        const char* what;
    };
    const Row rows[] = {
        {&g.two, vector(1, 1, 0), 1, 1, 1, "over the middle"},
        {&g.two, vector(3, 1, 0), 1, r2, r2, "beyond node 1"},
        {&g.two, vector(-1, 0, 0), 0, 1, 1, "before node 0, on the line"},
        {&g.two, vector(2, 1, 0), 1, 1, 1, "projects exactly onto node 1 (product 0)"},
        {&g.two, vector(0, 3, 4), 5, 5, 5, "projects exactly onto node 0 (product 0)"},
        {&g.two, vector(1, 0, 0), 0, 0, 0, "on the segment"},
        {&g.two, vector(0, 0, 0), 0, 0, 0, "node 0 itself: getDistance is 0/0"},
        {&g.two, vector(2, 0, 0), 0, 0, 0, "node 1 itself"},
        {&g.two, vector(0.5, 0, -3), 3, 3, 3, "below the middle"},
        {&g.run, vector(0.5, 1, 0), 1, 1, 0.5, "run: getDistance divides by the run's length"},
        {&g.run, vector(1, 1, 0), 1, 1, 0.5, "run: product 0 takes the sine branch"},
        {&g.run, vector(0, 1, 0), 1, 1, 0.5, "run: product 0 at node 0"},
        {&g.run, vector(3, 0, 0), 0, 2, 2, "run: beyond node 1, nearer end"},
        {&g.run, vector(0, 0, 0), 0, 0, 0, "run: node 0 itself (0/0)"},
        {&g.same, vector(1, 2, 1), 1, 1, 1, "coinciding nodes (0/0 in distanceExt and sine)"},
        {&g.same, vector(1, 1, 1), 0, 0, 0, "coinciding nodes, the point on them"},
        {&g.same, vector(4, 5, 1), 5, 5, 5, "coinciding nodes, farther"},
    };
    for (const Row& r : rows) {
        const Real ext = r.edge->distanceExt(r.a);
        const Real dist = r.edge->distance(r.a);
        const Real getDist = r.edge->getDistance(r.a);
        EXPECT_TRUE(std::isfinite(ext) && std::isfinite(dist) && std::isfinite(getDist)) << r.what;
        EXPECT_NEAR(ext, r.ext, kTol) << r.what << ": distanceExt";
        EXPECT_NEAR(dist, r.dist, kTol) << r.what << ": distance";
        EXPECT_NEAR(getDist, r.getDist, kTol) << r.what << ": getDistance";
    }
}

}  // namespace
