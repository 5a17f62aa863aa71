// Neighbour lists and point location: brute force, edge walk, node walk and centroid search.
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_meshes.h"

using namespace ostrel_test;
using Ostrel::vector;

namespace {

std::vector<const tri_face*> listed(const std::list<const tri_face*>& l) {
    return {l.begin(), l.end()};
}

Real component(const vector& v, int k) { return k == 0 ? v.getx() : k == 1 ? v.gety() : v.getz(); }

// Index of a triangle of `mesh` for messages, -1 for null, -2 for a foreign pointer.
int indexOf(const tri_mesh& mesh, const tri_face* f) {
    if (f == nullptr) return -1;
    for (int i = 0; i < mesh.getnTri(); ++i)
        if (mesh.getTriPtr(i) == f) return i;
    return -2;
}

// The three point searches.
enum class Search { BruteForce, EdgeWalk, NodeWalk };

const tri_face* locate(const tri_mesh& mesh, Search s, vector p, const tri_face* seed) {
    switch (s) {
    case Search::BruteForce: return mesh.findMatchedFaceBruteForce(p);
    case Search::EdgeWalk: return mesh.findMatchedFace(p, seed);
    case Search::NodeWalk: return mesh.findMatchedFaceByNode(p, seed);
    }
    return nullptr;
}

// Triangle T (1) with corners P, Q, R, where U (0) shares the side Q-R, V (2) only P and
// W (3) only R. Per-node lists: P: T, V; Q: U, T; R: U, T, W. `tCorners` gives T's corners.
MeshData neighbourFixture(std::array<int, 3> tCorners) {
    return {{{0, 0, 0},
             {1, 0, 0},
             {0, 1, 0},
             {1, 1, 0},
             {0, -1, 0},
             {-1, -1, 0},
             {-1, 1, 0},
             {-1, 2, 0}},
            {{1, 3, 2}, tCorners, {0, 4, 5}, {2, 6, 7}}};
}

}  // namespace

// ---- neighbour lists ---------------------------------------------------------------------

TEST(NeighbourTest, SmallMeshes) {
    tri_mesh one;
    buildMesh(one, oneTriangle());
    EXPECT_TRUE(one.getNeighbourTriangles(one.getTriPtr(0)).empty());
    EXPECT_TRUE(one.getNeighbourTriangles(nullptr).empty());

    tri_mesh two;
    buildMesh(two, twoTriangles());
    const tri_face* t0 = two.getTriPtr(0);
    const tri_face* t1 = two.getTriPtr(1);
    EXPECT_EQ(listed(two.getNeighbourTriangles(t0)), (std::vector<const tri_face*>{t1, t1}));
    EXPECT_EQ(listed(two.getNeighbourTriangles(t1)), (std::vector<const tri_face*>{t0, t0}));

    // A second record with the same corners is another triangle: listed under each corner.
    tri_mesh twin;
    buildMesh(twin, {oneTriangle().nodes, {{0, 1, 2}, {0, 1, 2}}});
    const tri_face* d0 = twin.getTriPtr(0);
    const tri_face* d1 = twin.getTriPtr(1);
    ASSERT_TRUE(*d0 == *d1);
    EXPECT_EQ(listed(twin.getNeighbourTriangles(d0)), (std::vector<const tri_face*>{d1, d1, d1}));
    EXPECT_EQ(listed(twin.getNeighbourTriangles(d1)), (std::vector<const tri_face*>{d0, d0, d0}));
}

TEST(NeighbourTest, CornerOrderThenListOrderWithRepeats) {
    struct Row {
        std::array<int, 3> corners;
        std::vector<int> expected;  // indices U 0, V 2, W 3
    };
    const Row rows[] = {
        {{0, 1, 2}, {2, 0, 0, 3}},  // P, Q, R: V, U, U, W
        {{1, 2, 0}, {0, 0, 3, 2}},  // Q, R, P: U, U, W, V
    };
    for (const Row& row : rows) {
        tri_mesh mesh;
        buildMesh(mesh, neighbourFixture(row.corners));
        std::vector<const tri_face*> expected;
        for (int i : row.expected) expected.push_back(mesh.getTriPtr(i));
        EXPECT_EQ(listed(mesh.getNeighbourTriangles(mesh.getTriPtr(1))), expected)
            << "corners " << row.corners[0] << row.corners[1] << row.corners[2];
    }
}

// ---- searches on fixtures ------------------------------------------------------------------

TEST(SearchTest, EmptyMeshAndNonFinitePoints) {
    tri_mesh other;
    buildMesh(other, oneTriangle());
    const tri_face* foreign = other.getTriPtr(0);

    tri_mesh empty;
    for (Search s : {Search::BruteForce, Search::EdgeWalk, Search::NodeWalk}) {
        EXPECT_EQ(locate(empty, s, vector(0.2, 0.2, 0), nullptr), nullptr);
        EXPECT_EQ(locate(empty, s, vector(0.2, 0.2, 0), foreign), nullptr);
    }
    EXPECT_EQ(empty.findMatchedFace(foreign), nullptr);

    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    for (const vector& p : {vector(nan, 0.2, 0), vector(0.2, inf, 0), vector(0.2, 0.2, -inf)})
        for (Search s : {Search::BruteForce, Search::EdgeWalk, Search::NodeWalk})
            EXPECT_EQ(locate(other, s, p, foreign), nullptr);
}

TEST(SearchTest, SeedContainingThePointIsReturned) {
    tri_mesh mesh;
    buildMesh(mesh, strip(6));
    // Triangles 2k and 2k+1 share the diagonal from (k+1, 0) to (k, 1); its midpoint lies in
    // both, and in no other triangle.
    for (int k = 0; k < 3; ++k) {
        const vector mid(k + 0.5, 0.5, 0);
        for (Search s : {Search::EdgeWalk, Search::NodeWalk}) {
            SCOPED_TRACE("k " + std::to_string(k) + (s == Search::EdgeWalk ? " edge" : " node"));
            EXPECT_EQ(locate(mesh, s, mid, mesh.getTriPtr(2 * k)), mesh.getTriPtr(2 * k));
            EXPECT_EQ(locate(mesh, s, mid, mesh.getTriPtr(2 * k + 1)), mesh.getTriPtr(2 * k + 1));
        }
        EXPECT_EQ(mesh.findMatchedFaceBruteForce(mid), mesh.getTriPtr(2 * k));
    }
    // With no seed, or a seed outside the mesh's array (another mesh's triangle, the end of
    // the array), the walks start at triangle 0; from triangle 5 they would answer 5.
    tri_mesh other;
    buildMesh(other, strip(6));
    for (Search s : {Search::EdgeWalk, Search::NodeWalk}) {
        EXPECT_EQ(locate(mesh, s, vector(0.5, 0.5, 0), nullptr), mesh.getTriPtr(0));
        EXPECT_EQ(locate(mesh, s, vector(2.5, 0.5, 0), other.getTriPtr(5)), mesh.getTriPtr(4));
        EXPECT_EQ(locate(mesh, s, vector(2.5, 0.5, 0), mesh.getTriPtr(mesh.getnTri())),
                  mesh.getTriPtr(4));
        EXPECT_EQ(locate(mesh, s, vector(2.5, 0.5, 0), mesh.getTriPtr(5)), mesh.getTriPtr(5));
    }
}

// A closed fan of seven triangles around V = (0,0,0): B (0), T (1), A (2), A2 (3), X (4),
// Y (5), B2 (6). Seen from T, P = (0,-1,0) lies beyond V; the nearest point of both of T's
// neighbours, A and B, is V, so they are exactly equally near. P lies on the side that X and
// Y share: going through A the walk meets X first, going through B it meets Y.
TEST(SearchTest, EdgeWalkTieTakesTheLowerNumberedEdge) {
    struct Row {
        std::array<int, 3> tCorners;
        int expected;
        const char* what;
    };
    const Row rows[] = {
        {{0, 2, 3}, 5, "V, t1, t2: edge 0 leads to B"},
        {{2, 3, 0}, 4, "t1, t2, V: edge 1 leads to A"},
        {{3, 0, 2}, 4, "t2, V, t1: edge 0 leads to A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const MeshData fan7{
            {{0, 0, 0},
             {2, 1, 0},
             {1, 2, 0},
             {-1, 2, 0},
             {-2, 1, 0},
             {-2, -1, 0},
             {0, -2, 0},
             {2, -1, 0}},
            {{0, 1, 2}, row.tCorners, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 7}, {0, 7, 1}}};
        tri_mesh mesh;
        buildMesh(mesh, fan7);
        const vector p(0, -1, 0);
        const tri_face* t = mesh.getTriPtr(1);
        ASSERT_EQ(mesh.getTriPtr(0)->distanceEdge(p), mesh.getTriPtr(2)->distanceEdge(p));  // exact
        ASSERT_FALSE(t->isInside(p));
        EXPECT_EQ(indexOf(mesh, mesh.findMatchedFace(p, t)), row.expected);
    }
}

// Q (0), T (1), N0 (2), Z (3) around V = (0,0,0); N0 lies across edge 0 of T, Z across edge 2.
// Q and Z are long (1000), so their inside test tolerates 1e-2; T and N0 are short. The point
// is nearer to N0 than to Z but only Z (of T's neighbours) contains it, so the walk must move
// to Z; moving to the nearer N0 would lead to Q, which the brute-force search returns.
TEST(SearchTest, EdgeWalkTakesTheContainingNeighbourBeforeANearerOne) {
    tri_mesh mesh;
    buildMesh(mesh, {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {1000, 0, 0}, {-1000, 0, 0}},
                     {{0, 4, 1}, {0, 2, 3}, {0, 1, 2}, {0, 3, 5}}});
    const vector p(0.001, 0.003, 0.001);
    const tri_face *q = mesh.getTriPtr(0), *t = mesh.getTriPtr(1), *n0 = mesh.getTriPtr(2),
                   *z = mesh.getTriPtr(3);
    ASSERT_EQ(t->getEdge(0)->findOtherTriangle(t), n0);
    ASSERT_EQ(t->getEdge(2)->findOtherTriangle(t), z);
    ASSERT_FALSE(t->isInside(p));
    ASSERT_FALSE(n0->isInside(p));
    ASSERT_TRUE(z->isInside(p));
    ASSERT_LT(n0->distanceEdge(p), z->distanceEdge(p));
    ASSERT_EQ(mesh.findMatchedFaceBruteForce(p), q);
    EXPECT_EQ(mesh.findMatchedFace(p, t), z);
}

// W0 (0) is a huge triangle in the plane z = 2e10 over the origin; T (1), N (2) and the huge
// W (3) form a fan around V = (0,0,0) in the plane z = 0. Seen from (0,0,h), T's only
// neighbour N is at distance h. At h = 1e10 it is never chosen: the walk has nowhere to go and
// the brute-force search answers W0. Just below, the walk moves through N to W, which holds
// the point within its tolerance.
TEST(SearchTest, EdgeWalkNeverChoosesANeighbourAtTheStartDistance) {
    tri_mesh mesh;
    buildMesh(mesh, {{{-1e16, -1e16, 2e10},
                      {1e16, -1e16, 2e10},
                      {0, 1e16, 2e10},
                      {0, 0, 0},
                      {1, 0, 0},
                      {0, 1, 0},
                      {-1, 0, 0},
                      {-1e16, -1e16, 0}},
                     {{0, 1, 2}, {3, 4, 5}, {3, 5, 6}, {3, 6, 7}}});
    const tri_face* t = mesh.getTriPtr(1);
    struct Row {
        Real h;
        int expected;
    };
    for (const Row& row : {Row{1e10, 0}, Row{9999999999.0, 3}}) {
        const vector p(0, 0, row.h);
        ASSERT_EQ(mesh.getTriPtr(2)->distanceEdge(p), row.h);  // exact
        ASSERT_EQ(mesh.findMatchedFaceBruteForce(p), mesh.getTriPtr(0));
        EXPECT_EQ(indexOf(mesh, mesh.findMatchedFace(p, t)), row.expected) << "h " << row.h;
    }
}

// Y (0), X (1), T (2), Z (3): X touches T at a = (0,0,0) only, Y at b = (2,0,0) only, and the
// point (1,-2,0) lies on the side X and Y share. The node walk takes the earlier candidate:
// X when a is T's corner 0, Y when b is; the brute-force search answers Y.
TEST(SearchTest, NodeWalkTieTakesTheEarliestCandidate) {
    struct Row {
        std::array<int, 3> tCorners;
        int expected;
    };
    for (const Row& row : {Row{{0, 1, 2}, 1}, Row{{1, 2, 0}, 0}}) {
        tri_mesh mesh;
        buildMesh(mesh, {{{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}, {1, -3, 0}},
                         {{1, 3, 4}, {0, 4, 3}, row.tCorners, {0, 3, 1}}});
        const vector p(1, -2, 0);
        ASSERT_EQ(mesh.getTriPtr(0)->distanceEdge(p), 0.0);  // exact
        ASSERT_EQ(mesh.getTriPtr(1)->distanceEdge(p), 0.0);
        EXPECT_EQ(indexOf(mesh, mesh.findMatchedFaceByNode(p, mesh.getTriPtr(2))), row.expected)
            << "T's corner 0 is node " << row.tCorners[0];
    }
}

// The 4 by 3 rectangle of T (0) = (0,0), (4,0), (0,3) and U (1); T's circumradius is exactly
// 2.5, so a tenth of it is exactly 0.25. Points above the plane are contained in nothing.
TEST(SearchTest, NodeWalkAcceptance) {
    tri_mesh mesh;
    buildMesh(mesh, {{{0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {4, 3, 0}}, {{0, 1, 2}, {1, 3, 2}}});
    const tri_face* t = mesh.getTriPtr(0);
    const tri_face* u = mesh.getTriPtr(1);
    ASSERT_EQ(0.1 * t->getOuterRadius(), 0.25);  // exact
    struct Row {
        vector p;
        const tri_face* seed;
        const tri_face* expected;
        const char* what;
    };
    const Row rows[] = {
        {vector(1, 1, 0.125), t, t, "0.05 R above T: accepted"},
        {vector(1, 1, 0.125), u, t, "moves from U to T, then accepts it"},
        {vector(1, 1, 0.25), t, nullptr, "exactly 0.1 R: not accepted"},
        {vector(1, 1, 0.25), u, nullptr, "exactly 0.1 R after a move: not accepted"},
        {vector(1, 1, 0.2499), t, t, "just inside 0.1 R: accepted"},
        {vector(2, 1.5, 0.125), t, nullptr, "U exactly as near as T: the walk moves to U"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_FALSE(t->isInside(row.p));
        ASSERT_FALSE(u->isInside(row.p));
        EXPECT_EQ(mesh.findMatchedFaceByNode(row.p, row.seed), row.expected);
        EXPECT_EQ(mesh.findMatchedFace(row.p, row.seed), nullptr);
    }
    EXPECT_EQ(t->distanceEdge(vector(2, 1.5, 0.125)), u->distanceEdge(vector(2, 1.5, 0.125)));
}

// On a closed surface every edge has a triangle across it, so the edge walk for a point off
// the surface never meets a dead end: it goes round until it finds itself where it was. The
// walks say nothing on the way.
TEST(SearchTest, WalksForPointsOffAClosedSurfaceEndWithNull) {
    tri_mesh mesh;
    buildMesh(mesh, octahedron());
    const vector points[] = {vector(0, 0, 0), vector(0.2, 0.1, -0.1), vector(5, 5, 5),
                             vector(0, 0, 3), vector(-0.6, -0.6, 0.6)};
    for (const vector& p : points) {
        ASSERT_EQ(mesh.findMatchedFaceBruteForce(p), nullptr);
        for (int s = -1; s < mesh.getnTri(); ++s) {
            const tri_face* seed = s < 0 ? nullptr : mesh.getTriPtr(s);
            const tri_face *edge, *node;
            std::string printed;
            {
                CoutCapture out;
                edge = mesh.findMatchedFace(p, seed);
                node = mesh.findMatchedFaceByNode(p, seed);
                printed = out.text();
            }
            EXPECT_EQ(edge, nullptr) << "seed " << s;
            EXPECT_EQ(node, nullptr) << "seed " << s;
            EXPECT_EQ(printed, "");
        }
    }
}

// The plate has a hole of cells (1,1) and (2,1) and a slot of cells (4,2) and (4,3) cut in
// from its top; the edge walk from far away runs into both.
TEST(SearchTest, PlateWithHoleAndSlot) {
    tri_mesh mesh;
    buildMesh(mesh, plateWithHole());
    struct Row {
        vector p;
        bool onPlate;
        const char* what;
    };
    const Row rows[] = {
        {vector(2.0, 1.5, 0), false, "in the hole"},
        {vector(4.5, 3.5, 0), false, "in the slot"},
        {vector(4.5, 2.0, 0), true, "on the bottom of the slot"},
        {vector(1.5, 1.5, 0), false, "in the hole, left half"},
        {vector(5.5, 3.5, 0), true, "beyond the slot"},
        {vector(3.9, 3.5, 0), true, "before the slot"},
        {vector(2.5, 2.2, 0), true, "above the hole"},
        {vector(7.0, 2.0, 0), false, "outside"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const tri_face* brute = mesh.findMatchedFaceBruteForce(row.p);
        ASSERT_EQ(brute != nullptr, row.onPlate);
        for (int s = -1; s < mesh.getnTri(); ++s) {
            const tri_face* seed = s < 0 ? nullptr : mesh.getTriPtr(s);
            const tri_face* e = mesh.findMatchedFace(row.p, seed);
            EXPECT_EQ(e != nullptr, row.onPlate) << "seed " << s;
            EXPECT_TRUE(e == nullptr || e->isInside(row.p)) << "seed " << s;
            EXPECT_TRUE(!row.onPlate || mesh.findMatchedFaceByNode(row.p, seed) != nullptr)
                << "seed " << s;
        }
    }
}

TEST(SearchTest, CentroidSearch) {
    tri_mesh mesh;
    buildMesh(mesh, strip(7));
    // Another mesh of the same shape: each centroid lies in the matching triangle only.
    tri_mesh copy;
    buildMesh(copy, strip(7));
    for (int i = 0; i < copy.getnTri(); ++i)
        EXPECT_EQ(mesh.findMatchedFace(copy.getTriPtr(i)), mesh.getTriPtr(i)) << "triangle " << i;

    tri_mesh holed;
    buildMesh(holed, plateWithHole());
    tri_mesh probe;  // centroids (2, 1.5, 0) in the hole and (6.5, 1, 0) outside
    buildMesh(probe, {{{1.5, 1, 0}, {2.5, 1, 0}, {2, 2.5, 0}, {6, 0, 0}, {7, 0, 0}, {6.5, 3, 0}},
                      {{0, 1, 2}, {3, 4, 5}}});
    EXPECT_EQ(holed.findMatchedFace(probe.getTriPtr(0)), nullptr);
    EXPECT_EQ(holed.findMatchedFace(probe.getTriPtr(1)), nullptr);

    const tri_face blank;
    EXPECT_EQ(mesh.findMatchedFace(&blank), nullptr);
    EXPECT_EQ(mesh.findMatchedFace(static_cast<const tri_face*>(nullptr)), nullptr);
}

// ---- the searches on generated meshes ----------------------------------------------------

namespace {

// The edge walk step by step as the mesh documents it, with an explicit set of visited
// states: at a dead end or on a repeated state it answers `brute`, the brute-force result.
const tri_face* referenceEdgeWalk(const tri_mesh& mesh, vector p, const tri_face* seed,
                                  const tri_face* brute) {
    const tri_face* thisTri = seed != nullptr ? seed : mesh.getTriPtr(0);
    const tri_face* backTraceTriangle = nullptr;
    std::set<std::pair<const tri_face*, const tri_face*>> seen{{thisTri, nullptr}};
    for (;;) {
        if (thisTri->isInside(p)) return thisTri;
        Real minDistance = Ostrel::MAX_DOUBLEFLOAT;
        const tri_face* triMin = nullptr;
        for (int i = 0; i < 3; ++i) {
            const tri_face* nextTri = thisTri->getEdge(i)->findOtherTriangle(thisTri);
            if (nextTri == nullptr) continue;
            if (nextTri->isInside(p)) {
                triMin = nextTri;
                break;
            }
            const Real distance = nextTri->distanceEdge(p);
            if (distance < minDistance && nextTri != backTraceTriangle) {
                minDistance = distance;
                triMin = nextTri;
            }
        }
        backTraceTriangle = thisTri;
        if (triMin == nullptr) return brute;
        thisTri = triMin;
        if (!seen.insert({thisTri, backTraceTriangle}).second) return brute;
    }
}

// The node walk as documented: the neighbour list with the current triangle appended, and a
// map from distance to the first triangle inserted at it.
const tri_face* referenceNodeWalk(const tri_mesh& mesh, vector p, const tri_face* seed,
                                  const tri_face* brute) {
    const tri_face* thisTri = seed != nullptr ? seed : mesh.getTriPtr(0);
    const tri_face* backTraceTriangle = nullptr;
    std::set<std::pair<const tri_face*, const tri_face*>> seen{{thisTri, nullptr}};
    for (;;) {
        if (thisTri->isInside(p)) return thisTri;
        std::list<const tri_face*> neighbourTriangles = mesh.getNeighbourTriangles(thisTri);
        if (neighbourTriangles.empty()) return brute;
        neighbourTriangles.push_back(thisTri);
        std::map<Real, const tri_face*> neighbourMap;
        for (const tri_face* f : neighbourTriangles) neighbourMap.emplace(f->distanceEdge(p), f);
        const Real minDistance = neighbourMap.begin()->first;
        const tri_face* triMin = neighbourMap.begin()->second;
        if (triMin == thisTri && minDistance > 0 && 0.1 * thisTri->getOuterRadius() > minDistance)
            return thisTri;
        if (triMin == backTraceTriangle) return brute;
        backTraceTriangle = thisTri;
        thisTri = triMin;
        if (!seen.insert({thisTri, backTraceTriangle}).second) return brute;
    }
}

// `data` with every node moved by up to `dxy` in x and y and `dz` in z.
MeshData jittered(MeshData data, Real dxy, Real dz, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<Real> u(-1, 1);
    for (auto& n : data.nodes) {
        n[0] += dxy * u(rng);
        n[1] += dxy * u(rng);
        n[2] += dz * u(rng);
    }
    return data;
}

// Random query points: inside triangles, on their sides and corners, near the surface and
// anywhere in the (enlarged) bounding box, half of these in the plane z = 0.
std::vector<vector> queryPoints(const tri_mesh& mesh, int n, std::mt19937& rng) {
    Real lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int i = 0; i < mesh.getnNode(); ++i) {
        const vector v = mesh.getNodePtr(i)->getVector();
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], component(v, k));
            hi[k] = std::max(hi[k], component(v, k));
        }
    }
    std::uniform_real_distribution<Real> u(0, 1);
    std::uniform_int_distribution<int> pick(0, mesh.getnTri() - 1);
    std::vector<vector> points;
    for (int i = 0; i < n; ++i) {
        const tri_face* f = mesh.getTriPtr(pick(rng));
        const vector a = f->getNode(0)->getVector(), b = f->getNode(1)->getVector(),
                     c = f->getNode(2)->getVector();
        Real w[3] = {u(rng), u(rng), u(rng)};
        switch (i % 5) {
        case 0: w[2] = 0; break;         // on a side
        case 1: w[1] = w[2] = 0; break;  // on a corner
        default: break;
        }
        const Real sum = w[0] + w[1] + w[2];
        vector onTri = a * (w[0] / sum) + b * (w[1] / sum) + c * (w[2] / sum);
        if (i % 5 == 3) onTri = onTri + vector(0, 0, 0.2 * (u(rng) - 0.5));  // near the surface
        if (i % 5 == 4) {                                                    // anywhere
            Real q[3];
            for (int k = 0; k < 3; ++k) {
                const Real pad = 0.2 * (hi[k] - lo[k]) + 0.5;
                q[k] = lo[k] - pad + (hi[k] - lo[k] + 2 * pad) * u(rng);
            }
            if (i % 2 == 0) q[2] = 0;
            onTri = vector(q[0], q[1], q[2]);
        }
        points.push_back(onTri);
    }
    return points;
}

}  // namespace

TEST(SearchPropertyTest, EverySearchIsRightOnGeneratedMeshes) {
    const auto plate = [](int i, int j) {
        const bool hole1 = i >= 3 && i < 6 && j >= 2 && j < 5;
        const bool hole2 = i >= 10 && i < 12 && j >= 6 && j < 10;
        const bool notch = i >= 7 && i < 9 && j >= 8;  // cut in from the top
        const bool bay = i >= 13 && j >= 3 && j < 6;   // cut in from the right
        return !(hole1 || hole2 || notch || bay);
    };
    struct Case {
        const char* name;
        MeshData data;
    };
    const Case cases[] = {
        {"plate", grid(16, 12, plate)},
        {"bumpy plate", jittered(grid(16, 12, plate), 0.2, 0.3, 7)},
        {"torus", torus(16, 8, 2.0, 0.7)},
        {"bumpy torus", jittered(torus(14, 10, 2.0, 0.9), 0.03, 0.03, 11)},
        {"octahedron", octahedron()},
        {"fan", fan(7)},
    };
    std::mt19937 rng(2024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tri_mesh mesh;
        buildMesh(mesh, c.data);
        const int nTri = mesh.getnTri();
        std::uniform_int_distribution<int> pickSeed(-1, nTri - 1);
        int failures = 0;
        const auto fail = [&](const std::string& what, int point, int seed) {
            if (++failures <= 5)
                ADD_FAILURE() << what << " (point " << point << ", seed " << seed << ")";
        };
        const std::vector<vector> points = queryPoints(mesh, 500, rng);
        for (int i = 0; i < static_cast<int>(points.size()); ++i) {
            const vector p = points[i];
            const int s = pickSeed(rng);
            const tri_face* seed = s < 0 ? nullptr : mesh.getTriPtr(s);
            const tri_face* brute = mesh.findMatchedFaceBruteForce(p);
            if (brute != nullptr && !brute->isInside(p)) fail("brute force", i, s);

            const tri_face* edge = mesh.findMatchedFace(p, seed);
            if ((edge == nullptr) != (brute == nullptr)) fail("edge walk null differs", i, s);
            if (edge != nullptr && !edge->isInside(p)) fail("edge walk misses", i, s);
            if (edge != referenceEdgeWalk(mesh, p, seed, brute)) fail("edge walk path", i, s);

            const tri_face* node = mesh.findMatchedFaceByNode(p, seed);
            if (node == nullptr && brute != nullptr) fail("node walk null", i, s);
            if (node != nullptr && !node->isInside(p)) {
                // Accepted as near: strictly nearest among its neighbours, within 0.1 R.
                const Real d = node->distanceEdge(p);
                bool nearest = d > 0 && d < 0.1 * node->getOuterRadius();
                for (const tri_face* f : mesh.getNeighbourTriangles(node))
                    nearest = nearest && d < f->distanceEdge(p);
                if (!nearest) fail("node walk accepted a triangle that is not near", i, s);
            }
            if (node != referenceNodeWalk(mesh, p, seed, brute)) fail("node walk path", i, s);
        }

        // The centroid search on small triangles of another mesh spread over the same region.
        MeshData probes;
        for (const vector& p : queryPoints(mesh, 150, rng)) {
            const int k = static_cast<int>(probes.nodes.size());
            probes.nodes.push_back({p.getx() - 0.01, p.gety() - 0.02, p.getz()});
            probes.nodes.push_back({p.getx() + 0.03, p.gety() + 0.01, p.getz() - 0.01});
            probes.nodes.push_back({p.getx() - 0.02, p.gety() + 0.01, p.getz() + 0.01});
            probes.tris.push_back({k, k + 1, k + 2});
        }
        tri_mesh probe;
        buildMesh(probe, probes);
        for (int i = 0; i < probe.getnTri(); ++i) {
            const tri_face* f = probe.getTriPtr(i);
            const vector ctr = ((f->getNode(0)->getVector() + f->getNode(1)->getVector()) +
                                f->getNode(2)->getVector()) /
                               3.0;
            const tri_face* found = mesh.findMatchedFace(f);
            const tri_face* brute = mesh.findMatchedFaceBruteForce(ctr);
            if ((found == nullptr) != (brute == nullptr)) fail("centroid null differs", i, -1);
            if (found != nullptr && !found->isInside(ctr)) fail("centroid misses", i, -1);
            if (found != mesh.findMatchedFace(ctr, nullptr))
                fail("centroid is not the walk from 0", i, -1);
        }
        EXPECT_EQ(failures, 0);
    }
}
