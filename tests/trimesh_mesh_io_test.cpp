// Building meshes: regularize, importFromArrays, ImportByTri, and the tri and OFF files.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "test_meshes.h"

namespace {

using namespace ostrel_test;
using Ostrel::LH;
using Ostrel::NA;
using Ostrel::RH;

// Flat arrays of a MeshData, as a caller of importFromArrays holds them.
struct Arrays {
    std::vector<Real> xyz;
    std::vector<int> corners;
    int nNode() const { return static_cast<int>(xyz.size() / 3); }
    int nTri() const { return static_cast<int>(corners.size() / 3); }
};

Arrays arraysOf(const MeshData& d) {
    Arrays a;
    for (const auto& p : d.nodes) a.xyz.insert(a.xyz.end(), p.begin(), p.end());
    for (const auto& t : d.tris) a.corners.insert(a.corners.end(), t.begin(), t.end());
    return a;
}

int importData(tri_mesh& mesh, const MeshData& d, const int* flags = nullptr) {
    const Arrays a = arraysOf(d);
    return mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data(), flags);
}

int nodeIndex(tri_mesh& m, const tri_node* n) {
    return n == nullptr ? -1 : int(n - m.getNodePtr(0));
}
int triIndex(tri_mesh& m, const tri_face* f) { return f == nullptr ? -1 : int(f - m.getTriPtr(0)); }

// The mesh's structure by array index: node ids and positions, edge nodes, triangle corners,
// flags and edges, the two binding slots of every edge, and the neighbour list of every
// triangle (which shows the per-node lists and their order).
std::string describe(tri_mesh& m) {
    std::ostringstream out;
    out.precision(17);
    for (int k = 0; k < m.getnNode(); ++k) {
        const tri_node& n = m.getNode(k);
        out << "n" << k << " id " << n.getId() << " " << n.getx() << " " << n.gety() << " "
            << n.getz() << "\n";
    }
    for (int e = 0; e < m.getnEdge(); ++e) {
        tri_edge& ed = m.getEdge(e);
        out << "e" << e << " id " << ed.getId() << " " << nodeIndex(m, ed.getNode(0)) << "-"
            << nodeIndex(m, ed.getNode(1)) << " slots " << triIndex(m, ed.getTri(0)) << " "
            << triIndex(m, ed.getTri(1)) << "\n";
    }
    for (int t = 0; t < m.getnTri(); ++t) {
        tri_face& f = m.getTri(t);
        out << "t" << t << " id " << f.getId() << " flag " << f.getFlag() << " corners";
        for (int j = 0; j < 3; ++j) out << " " << nodeIndex(m, f.getNode(j));
        out << " edges";
        for (int j = 0; j < 3; ++j) out << " " << int(f.getEdge(j) - m.getEdgePtr(0));
        out << " neighbours";
        for (const tri_face* g : m.getNeighbourTriangles(&f)) out << " " << triIndex(m, g);
        out << "\n";
    }
    return out.str();
}

// The invariants of a built mesh: every side's edge joins its corners and holds the triangle
// in slot 0 or 1, in the slot of its direction unless the other triangle took it; the face
// across is found from both sides; every per-node list holds exactly the triangles at it.
void expectConsistent(tri_mesh& m) {
    for (int t = 0; t < m.getnTri(); ++t) {
        tri_face* f = m.getTriPtr(t);
        for (int j = 0; j < 3; ++j) {
            tri_edge* e = f->getEdge(j);
            ASSERT_NE(e, nullptr);
            const tri_node* a = f->getNode(j);
            const tri_node* b = f->getNode((j + 1) % 3);
            EXPECT_TRUE((e->getNode(0) == a && e->getNode(1) == b) ||
                        (e->getNode(0) == b && e->getNode(1) == a));
            const int want = f->getOrder(j) ? 0 : 1;
            EXPECT_TRUE(e->getTri(want) == f ||
                        (e->getTri(1 - want) == f && e->getTri(want) != nullptr))
                << "triangle " << t << " side " << j;
            const tri_face* other = e->findOtherTriangle(f);
            if (other != nullptr) {
                EXPECT_EQ(e->findOtherTriangle(other), f);
            }
        }
    }
    // The neighbour list shows the per-node lists: for corners 0, 1, 2, every other triangle
    // at that corner, ascending.
    for (int t = 0; t < m.getnTri(); ++t) {
        const tri_face* f = m.getTriPtr(t);
        std::vector<const tri_face*> expected;
        for (int j = 0; j < 3; ++j)
            for (int g = 0; g < m.getnTri(); ++g) {
                const tri_face* h = m.getTriPtr(g);
                if (h != f && (h->getNode(0) == f->getNode(j) || h->getNode(1) == f->getNode(j) ||
                               h->getNode(2) == f->getNode(j)))
                    expected.push_back(h);
            }
        const auto got = m.getNeighbourTriangles(f);
        EXPECT_EQ(std::vector<const tri_face*>(got.begin(), got.end()), expected) << t;
    }
}

std::vector<Ostrel::TriNormalDirection> normals(const tri_mesh& m) {
    std::vector<Ostrel::TriNormalDirection> r;
    for (int t = 0; t < m.getnTri(); ++t) r.push_back(m.getNormal(t));
    return r;
}

// A Moebius strip of n quads (2n triangles), every quad split the same way along the strip;
// the last quad closes onto the first with its two rails exchanged.
MeshData moebius(int n) {
    MeshData d;
    const Real pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        const Real th = 2 * pi * i / n, ph = th / 2;
        for (const Real s : {0.3, -0.3})
            d.nodes.push_back({(2 + s * std::cos(ph)) * std::cos(th),
                               (2 + s * std::cos(ph)) * std::sin(th), s * std::sin(ph)});
    }
    for (int i = 0; i < n; ++i) {
        const int a = 2 * i, b = 2 * i + 1;
        const bool last = i == n - 1;
        const int c = last ? 1 : 2 * i + 2;  // next top (the twist swaps the rails)
        const int e = last ? 0 : 2 * i + 3;  // next bottom
        d.tris.push_back({a, b, e});
        d.tris.push_back({a, e, c});
    }
    return d;
}

// A sphere: the octahedron with every face split into four, corners pushed onto the sphere.
MeshData sphere() {
    MeshData d = octahedron();
    MeshData r;
    r.nodes = d.nodes;
    std::map<std::pair<int, int>, int> mid;
    auto middle = [&](int a, int b) {
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        std::array<Real, 3> p;
        Real len = 0;
        for (int c = 0; c < 3; ++c) {
            p[c] = r.nodes[a][c] + r.nodes[b][c];
            len += p[c] * p[c];
        }
        for (int c = 0; c < 3; ++c) p[c] /= std::sqrt(len);
        r.nodes.push_back(p);
        return mid[key] = static_cast<int>(r.nodes.size()) - 1;
    };
    for (const auto& t : d.tris) {
        const int ab = middle(t[0], t[1]), bc = middle(t[1], t[2]), ca = middle(t[2], t[0]);
        r.tris.push_back({t[0], ab, ca});
        r.tris.push_back({ab, t[1], bc});
        r.tris.push_back({ca, bc, t[2]});
        r.tris.push_back({ab, bc, ca});
    }
    return r;
}

// ---- importFromArrays -----------------------------------------------------------------------

// The arrays build exactly what the hand-built fixtures hold: the same numbering of edges, the
// same node 0 of every edge, the same bindings and per-node lists. fan(40) puts 80 sides under
// one node, beyond the small-group sort.
TEST(ImportFromArrays, BuildsWhatTheFixturesBuild) {
    const struct {
        const char* name;
        MeshData data;
    } rows[] = {{"one triangle", oneTriangle()}, {"two triangles", twoTriangles()},
                {"strip of 7", strip(7)},        {"fan of 40", fan(40)},
                {"octahedron", octahedron()},    {"sphere", sphere()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tri_mesh expected, built;
        buildMesh(expected, row.data);
        ASSERT_EQ(importData(built, row.data), 0);
        EXPECT_EQ(describe(built), describe(expected));
        expectConsistent(built);
    }
}

TEST(ImportFromArrays, FlagsAndEmptyInput) {
    tri_mesh m;
    const int flags[] = {7, -2};
    ASSERT_EQ(importData(m, twoTriangles(), flags), 0);
    EXPECT_EQ(m.getTri(0).getFlag(), 7);
    EXPECT_EQ(m.getTri(1).getFlag(), -2);
    ASSERT_EQ(importData(m, twoTriangles()), 0);
    EXPECT_EQ(m.getTri(1).getFlag(), 0);

    // No triangles: nodes only; nothing at all: an empty mesh. Null arrays are fine then.
    const Real xyz[] = {0, 0, 0, 1, 1, 1};
    ASSERT_EQ(m.importFromArrays(2, xyz, 0, nullptr), 0);
    EXPECT_EQ(m.getnNode(), 2);
    EXPECT_EQ(m.getnEdge(), 0);
    EXPECT_EQ(m.getnTri(), 0);
    EXPECT_EQ(m.getNode(1).getId(), 1);
    ASSERT_EQ(m.importFromArrays(0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(m.getnNode(), 0);
    EXPECT_EQ(m.findMatchedFace(Ostrel::vector(0, 0, 0)), nullptr);
}

TEST(ImportFromArrays, BadInputLeavesTheMeshAndSaysWhy) {
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    const Real good[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const Real withNan[] = {0, 0, 0, 1, 0, 0, 0, nan, 0, 1, 1, 0};
    const Real withInf[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, -inf};
    const int tris[] = {0, 1, 2, 1, 3, 2};
    const int outOfRange[] = {0, 1, 2, 1, 4, 2};
    const int negative[] = {0, 1, 2, 1, 3, -1};
    const int repeated[] = {0, 1, 2, 3, 2, 3};
    const struct {
        const char* what;
        int nNode;
        const Real* xyz;
        int nTri;
        const int* corners;
        int code;
        const char* message;
    } rows[] = {
        {"negative node count", -1, good, 2, tris, -3,
         "importFromArrays: negative count (-1 nodes, 2 triangles)\n"},
        {"negative triangle count", 4, good, -5, tris, -3,
         "importFromArrays: negative count (4 nodes, -5 triangles)\n"},
        {"3 * nTri overflows", 4, good, INT_MAX / 3 + 1, tris, -3,
         "importFromArrays: count too large (4 nodes, 715827883 triangles; at most 715827882 "
         "each)\n"},
        {"no coordinates", 4, nullptr, 2, tris, -7,
         "importFromArrays: 4 nodes but no coordinate array\n"},
        {"no corners", 4, good, 2, nullptr, -7,
         "importFromArrays: 2 triangles but no corner array\n"},
        {"NaN coordinate", 4, withNan, 2, tris, -5,
         "importFromArrays: node 2: coordinate 1 is not finite (nan)\n"},
        {"infinite coordinate", 4, withInf, 2, tris, -5,
         "importFromArrays: node 3: coordinate 2 is not finite (-inf)\n"},
        {"index = nNode", 4, good, 2, outOfRange, -4,
         "importFromArrays: triangle 1: corner 1 is node 4, outside 0..3\n"},
        {"negative index", 4, good, 2, negative, -4,
         "importFromArrays: triangle 1: corner 2 is node -1, outside 0..3\n"},
        {"repeated corner", 4, good, 2, repeated, -4,
         "importFromArrays: triangle 1: corners 0 and 2 are both node 3\n"},
        {"corners but no nodes", 0, nullptr, 1, tris, -4,
         "importFromArrays: triangle 0: corner 0 is node 0, outside 0..-1\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tri_mesh m;
        buildMesh(m, octahedron());
        const std::string before = describe(m);
        const tri_face* first = m.getTriPtr(0);
        CerrCapture err;
        EXPECT_EQ(m.importFromArrays(row.nNode, row.xyz, row.nTri, row.corners), row.code);
        EXPECT_EQ(err.text(), row.message);
        EXPECT_EQ(m.getTriPtr(0), first);
        EXPECT_EQ(describe(m), before);
    }
}

// ---- regularize -----------------------------------------------------------------------------

TEST(Regularize, ConsistentSphereIsAllRightHanded) {
    tri_mesh m;
    ASSERT_EQ(importData(m, sphere()), 0);
    // The import orients as regularize does; regularize again changes nothing.
    const auto imported = normals(m);
    const std::string built = describe(m);
    EXPECT_TRUE(m.regularize());
    EXPECT_EQ(normals(m), imported);
    EXPECT_EQ(describe(m), built);
    EXPECT_EQ(normals(m), std::vector<Ostrel::TriNormalDirection>(32, RH));
    expectConsistent(m);

    // On records filled by hand (the fixture binds by itself), regularize gives the same mesh.
    tri_mesh byHand;
    buildMesh(byHand, sphere());
    EXPECT_TRUE(byHand.regularize());
    EXPECT_EQ(describe(byHand), describe(m));
}

// One flipped triangle: the mesh is not consistent, the flipped one is LH against the first,
// and yet every side still has a triangle across it, so the walks cross everywhere.
TEST(Regularize, OneFlippedTriangle) {
    for (const int flip : {0, 5}) {
        SCOPED_TRACE(flip);
        MeshData d = sphere();
        std::swap(d.tris[flip][1], d.tris[flip][2]);
        tri_mesh m;
        ASSERT_EQ(importData(m, d), 0);
        // The import orients as regularize does; regularize again changes nothing.
        const auto imported = normals(m);
        const std::string built = describe(m);
        EXPECT_FALSE(m.regularize());
        EXPECT_EQ(normals(m), imported);
        EXPECT_EQ(describe(m), built);
        for (int t = 0; t < m.getnTri(); ++t) {
            EXPECT_EQ(m.getNormal(t), (t == flip) == (flip == 0) ? RH : LH) << t;
            for (int j = 0; j < 3; ++j) {
                const tri_face* f = m.getTriPtr(t);
                const tri_face* other = f->getEdge(j)->findOtherTriangle(f);
                ASSERT_NE(other, nullptr) << t << " side " << j;
                EXPECT_NE(other, f);
            }
        }
        expectConsistent(m);
        // A point inside every triangle is found by both walks from the far side.
        for (int t = 0; t < m.getnTri(); ++t) {
            const tri_face& f = m.getTri(t);
            const Ostrel::vector c = (f.getNode(0)->getVector() + f.getNode(1)->getVector() +
                                      f.getNode(2)->getVector()) /
                                     3.0;
            EXPECT_EQ(m.findMatchedFace(c, m.getTriPtr(31 - t)), &f);
            EXPECT_EQ(m.findMatchedFaceByNode(c, m.getTriPtr(31 - t)), &f);
        }
    }
}

TEST(Regularize, MoebiusStripIsNotOrientable) {
    tri_mesh m;
    ASSERT_EQ(importData(m, moebius(12)), 0);
    // The import orients as regularize does; regularize again changes nothing.
    const auto imported = normals(m);
    const std::string built = describe(m);
    EXPECT_FALSE(m.regularize());
    EXPECT_EQ(normals(m), imported);
    EXPECT_EQ(describe(m), built);
    EXPECT_EQ(normals(m), std::vector<Ostrel::TriNormalDirection>(24, NA));
    expectConsistent(m);
}

// Three triangles on the pair 0-1: the two lowest share edge 0, the third gets an edge of its
// own; all three are NA; a fourth triangle beyond them still gets its direction.
TEST(Regularize, EdgeWithThreeTriangles) {
    const MeshData d{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {1, 1, 0}},
                     {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {2, 1, 5}}};
    tri_mesh m;
    ASSERT_EQ(importData(m, d), 0);
    // The import orients as regularize does; regularize again changes nothing.
    const auto imported = normals(m);
    const std::string built = describe(m);
    EXPECT_FALSE(m.regularize());
    EXPECT_EQ(normals(m), imported);
    EXPECT_EQ(describe(m), built);
    EXPECT_EQ(normals(m), (std::vector<Ostrel::TriNormalDirection>{NA, NA, NA, RH}));
    tri_edge& shared = m.getEdge(0);
    EXPECT_EQ(shared.getTri(0), m.getTriPtr(0));
    EXPECT_EQ(shared.getTri(1), m.getTriPtr(1));
    tri_edge* own = m.getTri(2).getEdge(0);
    EXPECT_NE(own, &shared);
    EXPECT_EQ(own->getNode(0), m.getNodePtr(0));
    EXPECT_EQ(own->getNode(1), m.getNodePtr(1));
    EXPECT_EQ(own->getTri(0), m.getTriPtr(2));
    EXPECT_EQ(own->getTri(1), nullptr);
    EXPECT_EQ(m.getnEdge(), 10);
    expectConsistent(m);

    // The same three triangles on one edge record, as a caller may fill it: the third goes
    // to slot 2, where the walks do not look.
    tri_edge* e0 = &shared;
    m.getTri(2).setEdge3(e0, m.getTri(2).getEdge(1), m.getTri(2).getEdge(2));
    EXPECT_FALSE(m.regularize());
    EXPECT_EQ(shared.getNTri(), 3);
    EXPECT_EQ(shared.getTri(2), m.getTriPtr(2));
    EXPECT_EQ(own->getTri(0), nullptr);
}

TEST(Regularize, RefusedNodeIdsAllocateNothing) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    m.getNode(3).setId(1);  // two nodes with id 1
    EXPECT_FALSE(m.regularize());
    EXPECT_TRUE(m.getNeighbourTriangles(m.getTriPtr(0)).empty());
    m.getNode(3).setId(3);
    EXPECT_TRUE(m.regularize());
    EXPECT_EQ(m.getNeighbourTriangles(m.getTriPtr(0)).size(), 2u);
}

// ---- ImportByTri ----------------------------------------------------------------------------

TEST(ImportByTri, MergesSharedCornersAndCopiesFlags) {
    tri_mesh source;
    buildMesh(source, octahedron());
    for (int t = 0; t < 8; ++t) source.getTri(t).setFlag(10 + t);
    // The upper four triangles around node 4, and a copy of triangle 0 from another mesh,
    // whose nodes are other records at the same positions.
    tri_mesh other;
    buildMesh(other, octahedron());
    const tri_face* tris[] = {source.getTriPtr(0), source.getTriPtr(1), source.getTriPtr(2),
                              source.getTriPtr(3)};
    tri_mesh m;
    m.ImportByTri(4, tris);
    ASSERT_EQ(m.getnTri(), 4);
    EXPECT_EQ(m.getnNode(), 5);
    EXPECT_EQ(m.getnEdge(), 8);
    EXPECT_TRUE(m.regularize());
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(m.getTri(t).getFlag(), 10 + t);
        for (int j = 0; j < 3; ++j)
            EXPECT_TRUE(m.getTri(t).getNode(j)->getVector() ==
                        source.getTri(t).getNode(j)->getVector());
    }
    const tri_face* twice[] = {source.getTriPtr(0), other.getTriPtr(1)};
    m.ImportByTri(2, twice);
    EXPECT_EQ(m.getnNode(), 4);
    EXPECT_EQ(m.getnEdge(), 5);
    expectConsistent(m);

    // From its own triangles: the records are read before the old ones are released.
    m.getTri(1).setFlag(42);
    const tri_face* own[] = {m.getTriPtr(1)};
    m.ImportByTri(1, own);
    EXPECT_EQ(m.getnTri(), 1);
    EXPECT_EQ(m.getTri(0).getFlag(), 42);
    EXPECT_TRUE(m.getTri(0).getNode(0)->getVector() == Ostrel::vector(0, 1, 0));
}

TEST(ImportByTri, BadInputLeavesTheMesh) {
    tri_mesh source;
    buildMesh(source, twoTriangles());
    tri_mesh tiny;  // corners 1e-7 apart fall into one node
    buildMesh(tiny, {{{0, 0, 0}, {1e-7, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    tri_mesh bad;
    buildMesh(bad, oneTriangle());
    bad.getNode(2).setCoordinate(0, std::numeric_limits<Real>::infinity(), 0);
    const tri_face* withNull[] = {source.getTriPtr(0), nullptr};
    const tri_face* infinite[] = {source.getTriPtr(0), bad.getTriPtr(0)};
    const tri_face* collapsed[] = {source.getTriPtr(1), tiny.getTriPtr(0)};
    const struct {
        const char* what;
        int n;
        const tri_face** tris;
        const char* message;
    } rows[] = {
        {"negative count", -1, withNull, "ImportByTri: bad triangle count -1\n"},
        {"no array", 2, nullptr, "ImportByTri: 2 triangles but no array\n"},
        {"null entry", 2, withNull, "ImportByTri: triangle 1 is null\n"},
        {"infinite coordinate", 2, infinite,
         "ImportByTri: triangle 1: corner 2 has a coordinate that is not finite\n"},
        {"merged corners", 2, collapsed,
         "ImportByTri: triangle 1: corners 0 and 1 merge into one node\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tri_mesh m;
        buildMesh(m, octahedron());
        const std::string before = describe(m);
        CerrCapture err;
        m.ImportByTri(row.n, row.tris);
        EXPECT_EQ(err.text(), row.message);
        EXPECT_EQ(describe(m), before);
    }
}

}  // namespace

namespace {

// ---- tri and OFF files ----------------------------------------------------------------------

std::string tempPath(const std::string& name) { return testing::TempDir() + "ostrel_io_" + name; }

std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

enum Reader { PLAIN, BY_ID, BY_ID_MAT, OFF };

int importWith(tri_mesh& m, Reader r, const std::string& path, bool verbose = false) {
    switch (r) {
    case PLAIN: return m.importFromTriFile(path.c_str(), verbose);
    case BY_ID: return m.importFromTriFileById(path.c_str(), verbose);
    case BY_ID_MAT: return m.importFromTriFileByIdMat(path.c_str(), verbose);
    case OFF: return m.importFromOffFile(path.c_str(), verbose);
    }
    return 0;
}

bool sameBits(Real a, Real b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Arrays -> mesh -> tri file in each mode -> mesh: the same nodes (bit for bit), ids,
// triangles, bindings and per-node lists; the flags survive the mode that writes them.
TEST(TriFile, RoundTripInEachMode) {
    MeshData d = sphere();
    // Coordinates that a short decimal form would not give back.
    d.nodes[0] = {0.1, 1.0 / 3, -0.0};
    d.nodes[1] = {4.9406564584124654e-324, 1e300, -123456.789e-7};
    d.nodes[2][0] = std::nextafter(1.0, 2.0);
    const Arrays a = arraysOf(d);
    std::vector<int> flags(a.nTri());
    for (int t = 0; t < a.nTri(); ++t) flags[t] = t % 5 - 2;
    tri_mesh original;
    ASSERT_EQ(original.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data(),
                                        flags.data()),
              0);
    const std::string withFlags = describe(original);
    for (int t = 0; t < a.nTri(); ++t) original.getTri(t).setFlag(0);
    const std::string withoutFlags = describe(original);
    for (int t = 0; t < a.nTri(); ++t) original.getTri(t).setFlag(flags[t]);

    const struct {
        int mode;
        Reader reader;
        const std::string& expected;
    } rows[] = {{0, PLAIN, withoutFlags}, {1, BY_ID, withoutFlags}, {2, BY_ID_MAT, withFlags}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        const std::string path = tempPath("roundtrip" + std::to_string(row.mode) + ".tri");
        original.exportToTriFile(path.c_str(), row.mode, false);
        tri_mesh back;
        ASSERT_EQ(importWith(back, row.reader, path), 0);
        EXPECT_EQ(describe(back), row.expected);
        for (int k = 0; k < back.getnNode(); ++k) {
            EXPECT_TRUE(sameBits(back.getNode(k).getx(), original.getNode(k).getx())) << k;
            EXPECT_TRUE(sameBits(back.getNode(k).gety(), original.getNode(k).gety())) << k;
            EXPECT_TRUE(sameBits(back.getNode(k).getz(), original.getNode(k).getz())) << k;
        }
        EXPECT_TRUE(back.regularize());
    }
}

// Ids in any order, sparse: each node keeps its id, triangles name ids, and the per-node lists
// are keyed by id. Export by id writes the same file back.
TEST(TriFile, ByIdKeepsTheIds) {
    const std::string text =
        "4 2\n"
        "40 1 1 0\n"
        "7 0 0 0\n"
        "0 1 0 0\n"
        "1000 0 1 0\n"
        "7 0 1000 3\n"
        "0 40 1000 -4\n";
    const std::string path = writeFile("byid.tri", text);
    tri_mesh m;
    ASSERT_EQ(m.importFromTriFileByIdMat(path.c_str(), false), 0);
    EXPECT_EQ(m.getNode(0).getId(), 40);
    EXPECT_EQ(m.getNode(3).getId(), 1000);
    EXPECT_EQ(m.getTri(0).getNode(0), m.getNodePtr(1));
    EXPECT_EQ(m.getTri(1).getNode(1), m.getNodePtr(0));
    EXPECT_EQ(m.getTri(0).getFlag(), 3);
    EXPECT_EQ(m.getTri(1).getFlag(), -4);
    EXPECT_EQ(m.getNeighbourTriangles(m.getTriPtr(0)).size(), 2u);
    EXPECT_TRUE(m.regularize());
    const std::string again = tempPath("byid_again.tri");
    m.exportToTriFile(again.c_str(), 2, false);
    EXPECT_EQ(readFile(again), text);
}

TEST(TriFile, CommentsBlankLinesAndVerbose) {
    tri_mesh expected, m;
    buildMesh(expected, octahedron());
    {
        CoutCapture out;
        ASSERT_EQ(m.importFromTriFile(OSTREL_TEST_DATA "/octahedron.tri", false), 0);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(describe(m), describe(expected));
    CoutCapture out;
    ASSERT_EQ(m.importFromTriFile(OSTREL_TEST_DATA "/octahedron.tri", true), 0);
    const std::string summary =
        "*****************Summary of Triangle Mesh ************************\n"
        "Number of Node:\t6\nNumber of Edge:\t12\nNumber of Tri:\t8\n";
    EXPECT_EQ(out.text(), summary);
    const std::string path = tempPath("verbose.tri");
    m.exportToTriFile(path.c_str(), 0, true);
    EXPECT_EQ(out.text(), summary + summary);

    // Line ends CR LF and a last line without an end read the same.
    std::string crlf;
    for (const char c : readFile(OSTREL_TEST_DATA "/octahedron.tri")) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    crlf += "# no line end";
    tri_mesh fromCrlf;
    ASSERT_EQ(fromCrlf.importFromTriFile(writeFile("crlf.tri", crlf).c_str(), false), 0);
    EXPECT_EQ(describe(fromCrlf), describe(expected));
}

TEST(TriFile, ExportRefusals) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    const std::string path = tempPath("refused.tri");
    std::remove(path.c_str());
    const std::string noDir = tempPath("no_such_dir/x.tri");
    const struct {
        const char* what;
        std::string file;
        int mode;
        std::string message;
    } rows[] = {
        {"bad mode", path, 3,
         path + ": unknown tri mode 3 (0 plain, 1 by id, 2 by id with material); nothing "
                "written\n"},
        {"missing directory", noDir, 0, noDir + ": cannot open for writing\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CerrCapture err;
        m.exportToTriFile(row.file.c_str(), row.mode, false);
        EXPECT_EQ(err.text(), row.message);
        EXPECT_FALSE(std::ifstream(row.file).good());
    }
    // A mesh the file could not give back is refused before the file is touched.
    writeFile("refused.tri", "keep");
    tri_mesh foreign;
    buildMesh(foreign, twoTriangles());
    const struct {
        const char* what;
        std::function<void(tri_mesh&)> spoil;
        int mode;
        std::string message;
    } spoilt[] = {
        {"no corner", [](tri_mesh& s) { s.getTri(1).setEdge(0, nullptr); }, 0,
         ": triangle 1 lacks corner 0"},
        {"foreign corner",
         [&](tri_mesh& s) {
             s.getTri(0).setEdge3(foreign.getEdgePtr(0), foreign.getEdgePtr(1),
                                  foreign.getEdgePtr(2));
         },
         2, ": triangle 0 uses a node outside the mesh's node array"},
        {"no id", [](tri_mesh& s) { s.getNode(2).setId(-1); }, 1,
         ": node 2 has the id -1, which is outside 0..1039"},
        {"repeated id", [](tri_mesh& s) { s.getNode(3).setId(0); }, 2,
         ": node 3 has the id 0, which another node has"},
    };
    for (const auto& row : spoilt) {
        SCOPED_TRACE(row.what);
        tri_mesh s;
        buildMesh(s, twoTriangles());
        row.spoil(s);
        CerrCapture err;
        s.exportToTriFile(path.c_str(), row.mode, false);
        EXPECT_EQ(err.text(), path + row.message + "; nothing written\n");
        EXPECT_EQ(readFile(path), "keep");
    }
}

TEST(OffFile, PolygonsBecomeFansAndColoursAreIgnored) {
    tri_mesh m;
    ASSERT_EQ(m.importFromOffFile(OSTREL_TEST_DATA "/io/quad.off", false), 0);
    ASSERT_EQ(m.getnTri(), 2);
    EXPECT_EQ(m.getnEdge(), 5);
    const int fan[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(nodeIndex(m, m.getTri(t).getNode(j)), fan[t][j]);
    EXPECT_TRUE(m.regularize());

    ASSERT_EQ(m.importFromOffFile(OSTREL_TEST_DATA "/io/torus_quad.off", false), 0);
    EXPECT_EQ(m.getnNode(), 25);
    EXPECT_EQ(m.getnTri(), 50);
    EXPECT_EQ(m.getnEdge(), 75);
    EXPECT_TRUE(m.regularize());
    EXPECT_EQ(normals(m), std::vector<Ostrel::TriNormalDirection>(50, RH));
    expectConsistent(m);

    // Colour columns after vertices and faces, counts on the header line, a pentagon.
    const std::string path = writeFile("colours.off",
                                       "COFF 5 1 0 # counts on the header line\n"
                                       "0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n"
                                       "2 1 0 0 0 255 255\n1 2 0 9 9 9 9\n0 1 0 1 1 1 1\n"
                                       "5 0 1 2 3 4 0.5 0.5 0.5\n");
    ASSERT_EQ(m.importFromOffFile(path.c_str(), false), 0);
    EXPECT_EQ(m.getnTri(), 3);
    EXPECT_EQ(nodeIndex(m, m.getTri(2).getNode(2)), 4);
    EXPECT_TRUE(m.regularize());
}

// Every malformed file: its error return, its one line on standard error, the mesh unchanged.
TEST(MeshFiles, MalformedFilesAreRefused) {
    const std::string pad = "# ........................................................\n";
    const std::string nodes3 = "3 1\n0 0 0\n1 0 0\n0 1 0\n";
    std::string junk;
    for (int i = 0; i < 1000; ++i) junk += "0 ";
    const struct {
        const char* what;
        Reader reader;
        std::string content;
        int code;
        std::string message;  // after "<file>"
    } rows[] = {
        {"empty file", PLAIN, "", -2, ":1: the file has no line \"nNode nTri\""},
        {"only comments", OFF, "# nothing\n\n", -2, ":2: the file has no OFF header"},
        {"header with three numbers", PLAIN, "3 1 0\n", -2,
         ":1: expected the line \"nNode nTri\", found 3 fields"},
        {"negative count", PLAIN, "-3 1\n", -3, ":1: negative count (-3 nodes, 1 triangles)"},
        {"count larger than the file", PLAIN, "1000000 1\n0 0 0\n", -3,
         ":1: 1000000 nodes and 1 triangles cannot fit in the 6 bytes that follow"},
        {"count beyond int", PLAIN, "99999999999 1\n", -3,
         ":1: count too large (99999999999 nodes, 1 triangles; at most 715827882 each)"},
        {"count beyond long long", OFF, "OFF\n3 99999999999999999999 0\n", -3,
         ":2: face count '99999999999999999999' is too large"},
        {"truncated in the nodes", PLAIN, "3 1\n0 0 0\n1 0 0\n" + pad, -2,
         ":4: the file ends after 2 of 3 node lines"},
        {"truncated in the triangles", PLAIN, "3 2\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n" + pad, -2,
         ":6: the file ends after 1 of 2 triangle lines"},
        {"text for a coordinate", PLAIN, "3 1\n0 0 0\n1 x 0\n0 1 0\n0 1 2\n", -2,
         ":3: coordinate 'x' is not a number"},
        {"NaN coordinate", PLAIN, "3 1\n0 0 0\n1 nan 0\n0 1 0\n0 1 2\n", -5,
         ":3: coordinate 'nan' is not finite"},
        {"overflowing coordinate", PLAIN, "3 1\n0 0 0\n1 0 0\n0 1 -1e999\n0 1 2\n", -5,
         ":4: coordinate '-1e999' is not finite"},
        {"node line with four numbers", PLAIN, "3 1\n0 0 0 0\n1 0 0\n0 1 0\n0 1 2\n", -2,
         ":2: expected 3 numbers \"x y z\" on a node line, found 4"},
        {"a long line of junk", PLAIN, "3 1\n" + junk + "\n", -2,
         ":2: expected 3 numbers \"x y z\" on a node line, found 1000"},
        {"index out of range", PLAIN, nodes3 + "0 1 3\n", -4, ":5: node index '3' is outside 0..2"},
        {"negative index", PLAIN, nodes3 + "0 -1 2\n", -4, ":5: node index '-1' is outside 0..2"},
        {"fractional index", PLAIN, nodes3 + "0 1.5 2\n", -2,
         ":5: node index '1.5' is not an integer"},
        {"repeated corner", PLAIN, nodes3 + "0 2 2\n", -4,
         ":5: a triangle lists node index 2 twice"},
        {"content after the last triangle", PLAIN, nodes3 + "0 1 2\n\n7 # more\n", -2,
         ":7: unexpected '7' after the last triangle line"},
        {"repeated id", BY_ID, "3 1\n5 0 0 0\n6 1 0 0\n5 0 1 0\n5 6 7\n", -4,
         ":4: node id 5 repeats (node 0 has it)"},
        {"negative id", BY_ID, "3 1\n-1 0 0 0\n6 1 0 0\n5 0 1 0\n5 6 7\n", -4,
         ":2: node id '-1' is outside 0..1035"},
        {"id beyond the bound", BY_ID, "3 1\n1036 0 0 0\n6 1 0 0\n5 0 1 0\n5 6 7\n", -4,
         ":2: node id '1036' is outside 0..1035"},
        {"triangle names a missing id", BY_ID, "3 1\n5 0 0 0\n6 1 0 0\n7 0 1 0\n5 6 8\n", -4,
         ":5: no node has id 8"},
        {"missing material", BY_ID_MAT, "3 1\n0 0 0 0\n1 1 0 0\n2 0 1 0\n0 1 2\n" + pad, -2,
         ":5: expected 4 integers \"a b c mat\" on a triangle line, found 3"},
        {"material not an integer", BY_ID_MAT, "3 1\n0 0 0 0\n1 1 0 0\n2 0 1 0\n0 1 2 steel\n", -2,
         ":5: material 'steel' is not an integer"},
        {"unsupported OFF header", OFF, "4OFF\n", -2,
         ":1: expected the line \"nVertex nFace nEdge\", found 1 fields"},
        {"unknown keyword", OFF, "PLY\n3 1 0\n", -2,
         ":1: unsupported header 'PLY' (expected OFF, COFF, NOFF, STOFF or the like)"},
        {"OFF face of two corners", OFF, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n" + pad, -3,
         ":6: a face needs at least 3 corners, found '2'"},
        {"OFF face short of corners", OFF, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n" + pad, -2,
         ":6: the face line lists 3 of its 4 corners"},
        {"OFF vertex index out of range", OFF, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", -4,
         ":6: vertex index '3' is outside 0..2"},
        {"OFF vertex with two numbers", OFF, "OFF\n3 1 0\n0 0\n1 0 0\n0 1 0\n3 0 1 2\n" + pad, -2,
         ":3: expected \"x y z\" on a vertex line, found 2 fields"},
        {"OFF count larger than the file", OFF, "OFF\n3 100 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", -3,
         ":2: 3 vertices and 100 faces cannot fit in the 26 bytes that follow"},
    };
    int i = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = writeFile("bad" + std::to_string(i++), row.content);
        tri_mesh m;
        buildMesh(m, octahedron());
        const std::string before = describe(m);
        CerrCapture err;
        EXPECT_EQ(importWith(m, row.reader, path), row.code);
        EXPECT_EQ(err.text(), path + row.message + "\n");
        EXPECT_EQ(describe(m), before);
    }
}

TEST(MeshFiles, MissingFilesAndNames) {
    const std::string missing = tempPath("does_not_exist.tri");
    const std::string dir = testing::TempDir();
    const struct {
        const char* what;
        Reader reader;
        const char* file;
        std::string message;
    } rows[] = {
        {"missing file", PLAIN, missing.c_str(), missing + ": cannot open: no such file\n"},
        {"a directory", OFF, dir.c_str(), dir + ": cannot open: not a regular file\n"},
        {"a device", BY_ID, "/dev/zero", "/dev/zero: cannot open: not a regular file\n"},
        {"no name", BY_ID_MAT, nullptr, "importFromTriFileByIdMat: no file name\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tri_mesh m;
        buildMesh(m, twoTriangles());
        const std::string before = describe(m);
        CerrCapture err;
        const int code = row.reader == PLAIN   ? m.importFromTriFile(row.file, true)
                         : row.reader == OFF   ? m.importFromOffFile(row.file, true)
                         : row.reader == BY_ID ? m.importFromTriFileById(row.file, true)
                                               : m.importFromTriFileByIdMat(row.file, true);
        EXPECT_EQ(code, -1);
        EXPECT_EQ(err.text(), row.message);
        EXPECT_EQ(describe(m), before);
    }
}

}  // namespace

// ---- the generated meshes of the examples, built through importFromArrays -------------------

#include "../examples/generated_meshes.h"

namespace {

int importArrays(tri_mesh& m, const ostrel_examples::MeshArrays& a) {
    return m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
}

TEST(GeneratedMeshes, BuildAsDescribed) {
    const struct {
        const char* what;
        ostrel_examples::MeshArrays arrays;
        int nNode, nEdge, nTri;
    } rows[] = {
        {"icosphere 0", ostrel_examples::icosphere(0), 12, 30, 20},
        {"icosphere 3", ostrel_examples::icosphere(3), 642, 1920, 1280},
        {"wavy grid 6 x 4", ostrel_examples::wavyGrid(6, 4), 35, 82, 48},
        // 16 x 16 cells, four holes of 3 x 3 cells: 16 inner nodes of the holes dropped.
        {"grid with holes", ostrel_examples::gridWithHoles(16, 16, 8, 3), 289 - 16, 800 - 4 * 21,
         512 - 4 * 18},
        // Closed surfaces: the box of 12 triangles around one icosahedron (20), and the
        // rounded box with one flat segment and two arc segments per rounded edge.
        {"box with spheres", ostrel_examples::boxWithSpheres(1, 0), 8 + 12, 18 + 30, 12 + 20},
        {"CAD-like part", ostrel_examples::cadLikePart(1, 2), 62, 180, 120},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tri_mesh m;
        ASSERT_EQ(importArrays(m, row.arrays), 0);
        EXPECT_EQ(m.getnNode(), row.nNode);
        EXPECT_EQ(m.getnEdge(), row.nEdge);
        EXPECT_EQ(m.getnTri(), row.nTri);
        EXPECT_TRUE(m.regularize());
        EXPECT_EQ(normals(m), std::vector<Ostrel::TriNormalDirection>(row.nTri, RH));
    }
    // The icosphere's nodes lie on the sphere of the radius asked for.
    const ostrel_examples::MeshArrays s = ostrel_examples::icosphere(2, 3.0);
    for (int k = 0; k < s.nNode(); ++k)
        EXPECT_NEAR(std::hypot(s.xyz[3 * k], s.xyz[3 * k + 1], s.xyz[3 * k + 2]), 3.0, 1e-12);
}

// Offset points lie along the normal of the triangle they were taken from, within the offset
// asked for, and those of offset 0 inside that triangle.
TEST(GeneratedMeshes, OffsetPointsLeaveTheirTriangleAlongItsNormal) {
    const ostrel_examples::MeshArrays a = ostrel_examples::cadLikePart(3, 4);
    tri_mesh m;
    ASSERT_EQ(importArrays(m, a), 0);
    const auto on = ostrel_examples::offsetPoints(a, 200, 0.0, 9);
    const auto off = ostrel_examples::offsetPoints(a, 200, 0.05, 9);
    EXPECT_EQ(ostrel_examples::offsetPoints(a, 200, 0.05, 9)[199].p, off[199].p);
    Ostrel::Real largest = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(on[i].triangle, off[i].triangle);
        const tri_face* f = m.getTriPtr(on[i].triangle);
        const Ostrel::vector p(on[i].p[0], on[i].p[1], on[i].p[2]);
        const Ostrel::vector q(off[i].p[0], off[i].p[1], off[i].p[2]);
        EXPECT_TRUE(f->isInside(p)) << i;
        // Moved along the normal only: the distance to the triangle is the length moved.
        EXPECT_NEAR(f->distanceEdge(q), (q - p).norm(), 1e-12) << i;
        EXPECT_LE((q - p).norm(), 0.05) << i;
        largest = std::max(largest, (q - p).norm());
    }
    EXPECT_GT(largest, 0.04);
}

// The sampler's points lie inside the triangle it names, each one or two triangles from the
// one before, and the same seed gives the same points.
TEST(GeneratedMeshes, SamplerFollowsTheSurface) {
    const ostrel_examples::MeshArrays a = ostrel_examples::gridWithHoles(16, 16, 8, 3);
    tri_mesh m;
    ASSERT_EQ(importArrays(m, a), 0);
    ostrel_examples::SurfaceSampler sampler(a, 42), again(a, 42);
    const tri_face* before = nullptr;
    for (int i = 0; i < 300; ++i) {
        const auto p = sampler.nextPoint();
        EXPECT_EQ(p, again.nextPoint());
        const Ostrel::vector v(p[0], p[1], p[2]);
        const tri_face* f = m.getTriPtr(sampler.triangle());
        EXPECT_EQ(m.findMatchedFaceBruteForce(v), f) << i;
        if (before != nullptr) {
            // One or two steps across edges: no farther than two triangles of the grid.
            EXPECT_LT(before->distanceEdge(v), 2.0 / 16 * 1.5) << i;
        }
        before = f;
    }
}

}  // namespace

// ---- allocation failure ---------------------------------------------------------------------

// The allocation operators of this test program count allocations; while `failAt` is not
// negative, the allocation of that number (counted from when it was set) throws bad_alloc.
// Otherwise they hand over to the operators they replace (found with dlsym), so that the
// deallocation operators, which stay as they are, always match, also when a sanitizer or
// valgrind supplies them.
#if defined(__GLIBC__) && defined(__LP64__)
#define OSTREL_COUNTED_NEW 1
namespace {
long long failAt = -1;
long long allocations = 0;

using NewFunction = void* (*)(std::size_t);

NewFunction nextNew(const char* mangled) {
    void* symbol = dlsym(RTLD_NEXT, mangled);
    if (symbol == nullptr) std::abort();
    NewFunction f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

void countOrFail() {
    if (failAt >= 0 && allocations++ == failAt) throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) {
    static const NewFunction next = nextNew("_Znwm");
    countOrFail();
    return next(n);
}
void* operator new[](std::size_t n) {
    static const NewFunction next = nextNew("_Znam");
    countOrFail();
    return next(n);
}
#endif

namespace {

#ifdef OSTREL_COUNTED_NEW
// Every allocation of an import fails in turn: each failure is the error -6 with one line on
// standard error and the mesh unchanged (the sanitizers and valgrind watch for leaks), until
// the import needs no more allocations than were let through and succeeds.
TEST(MeshFiles, EveryAllocationFailureIsAnErrorReturn) {
    // Under valgrind its own operators serve every allocation, and nothing can be made to fail.
    bool counted = false;
    failAt = 0;
    allocations = 0;
    try {
        ::operator delete(::operator new(1));
    } catch (const std::bad_alloc&) {
        counted = true;
    }
    failAt = -1;
    if (!counted) GTEST_SKIP() << "the allocation operators are not this program's";

    const Arrays sph = arraysOf(sphere());
    tri_mesh source;
    buildMesh(source, octahedron());
    const tri_face* four[] = {source.getTriPtr(0), source.getTriPtr(1), source.getTriPtr(2),
                              source.getTriPtr(3)};
    const std::string tri = OSTREL_TEST_DATA "/octahedron.tri";
    const std::string off = OSTREL_TEST_DATA "/io/torus_quad.off";
    const struct {
        const char* what;
        std::function<int(tri_mesh&)> import;
        std::string message;
    } rows[] = {
        {"arrays",
         [&](tri_mesh& m) {
             return m.importFromArrays(sph.nNode(), sph.xyz.data(), sph.nTri(), sph.corners.data());
         },
         "importFromArrays: out of memory for 18 nodes and 32 triangles\n"},
        {"tri file", [&](tri_mesh& m) { return m.importFromTriFile(tri.c_str(), false); },
         tri + ": out of memory\n"},
        {"OFF file", [&](tri_mesh& m) { return m.importFromOffFile(off.c_str(), false); },
         off + ": out of memory\n"},
        {"by triangles",
         [&](tri_mesh& m) {
             m.ImportByTri(4, four);
             return m.getnTri() == 4 ? 0 : -6;
         },
         "ImportByTri: out of memory for 4 triangles\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int failures = 0;
        for (long long k = 0;; ++k) {
            tri_mesh m;
            buildMesh(m, twoTriangles());
            const std::string before = describe(m);
            CerrCapture err;
            allocations = 0;
            failAt = k;
            const int r = row.import(m);
            failAt = -1;
            if (r == 0) break;
            ++failures;
            ASSERT_EQ(r, -6) << "allocation " << k;
            EXPECT_EQ(err.text(), row.message) << "allocation " << k;
            EXPECT_EQ(describe(m), before) << "allocation " << k;
        }
        EXPECT_GT(failures, 10);
    }
}

#endif

}  // namespace
