// Building a mesh: importFromArrays, regularize, ImportByTri, and the build path under every
// allocation failure (also through the tri and OFF readers, which share it).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "mesh_check.h"
#include "test_meshes.h"

namespace {

using namespace ostrel_test;
using Ostrel::LH;
using Ostrel::NA;
using Ostrel::RH;

int importData(tri_mesh& mesh, const MeshData& d, const int* flags = nullptr) {
    const Arrays a = arraysOf(d);
    return mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data(), flags);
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
        {"negative node count", -1, good, 2, tris, ERR_COUNT,
         "importFromArrays: negative count (-1 nodes, 2 triangles)\n"},
        {"negative triangle count", 4, good, -5, tris, ERR_COUNT,
         "importFromArrays: negative count (4 nodes, -5 triangles)\n"},
        {"3 * nTri overflows", 4, good, INT_MAX / 3 + 1, tris, ERR_COUNT,
         "importFromArrays: count too large (4 nodes, 715827883 triangles; at most 715827882 "
         "each)\n"},
        {"no coordinates", 4, nullptr, 2, tris, ERR_NULL_ARRAY,
         "importFromArrays: 4 nodes but no coordinate array\n"},
        {"no corners", 4, good, 2, nullptr, ERR_NULL_ARRAY,
         "importFromArrays: 2 triangles but no corner array\n"},
        {"NaN coordinate", 4, withNan, 2, tris, ERR_VALUE,
         "importFromArrays: node 2: coordinate 1 is not finite (nan)\n"},
        {"infinite coordinate", 4, withInf, 2, tris, ERR_VALUE,
         "importFromArrays: node 3: coordinate 2 is not finite (-inf)\n"},
        {"index = nNode", 4, good, 2, outOfRange, ERR_INDEX,
         "importFromArrays: triangle 1: corner 1 is node 4, outside 0..3\n"},
        {"negative index", 4, good, 2, negative, ERR_INDEX,
         "importFromArrays: triangle 1: corner 2 is node -1, outside 0..3\n"},
        {"repeated corner", 4, good, 2, repeated, ERR_INDEX,
         "importFromArrays: triangle 1: corners 0 and 2 are both node 3\n"},
        {"corners but no nodes", 0, nullptr, 1, tris, ERR_INDEX,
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

// ---- exportToArrays -------------------------------------------------------------------------

// The arrays give back what importFromArrays took, in node-array order, and build the same mesh
// again; a mesh filled by hand gives its own node order.
TEST(ExportToArrays, RoundTripsWithImportFromArrays) {
    const Arrays a = arraysOf(sphere());
    std::vector<int> flags(static_cast<std::size_t>(a.nTri()));
    for (int t = 0; t < a.nTri(); ++t) flags[t] = 3 - t;
    tri_mesh m;
    ASSERT_EQ(m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data(), flags.data()),
              0);
    std::vector<Real> xyz = {42};
    std::vector<int> corners = {42}, flagsBack;
    ASSERT_EQ(m.exportToArrays(xyz, corners, flagsBack), 0);
    EXPECT_EQ(xyz, a.xyz);
    EXPECT_EQ(corners, a.corners);
    EXPECT_EQ(flagsBack, flags);
    tri_mesh again;
    ASSERT_EQ(
        again.importFromArrays(a.nNode(), xyz.data(), a.nTri(), corners.data(), flagsBack.data()),
        0);
    EXPECT_EQ(describe(again), describe(m));
    expectConsistent(again);

    tri_mesh byHand;
    buildMesh(byHand, octahedron());
    ASSERT_EQ(byHand.exportToArrays(xyz, corners, flagsBack), 0);
    const Arrays oct = arraysOf(octahedron());
    EXPECT_EQ(xyz, oct.xyz);
    EXPECT_EQ(corners, oct.corners);
    EXPECT_EQ(flagsBack, std::vector<int>(8, 0));

    tri_mesh empty;
    ASSERT_EQ(empty.exportToArrays(xyz, corners, flagsBack), 0);
    EXPECT_TRUE(xyz.empty() && corners.empty() && flagsBack.empty());
}

TEST(ExportToArrays, TriangleWithoutCornersIsRefused) {
    tri_mesh blank, foreign, m;
    blank.reinitialize(3, 3, 1);
    buildMesh(foreign, twoTriangles());
    buildMesh(m, twoTriangles());
    m.getTri(1).setEdge3(foreign.getEdgePtr(0), foreign.getEdgePtr(1), foreign.getEdgePtr(2));
    for (const tri_mesh* mesh : {&blank, &m}) {
        std::vector<Real> xyz = {1, 2, 3};
        std::vector<int> corners = {7}, flags = {8};
        CerrCapture err;
        EXPECT_EQ(mesh->exportToArrays(xyz, corners, flags), ERR_FORMAT);
        EXPECT_EQ(err.text(), std::string("exportToArrays: triangle ") +
                                  (mesh == &blank ? "0" : "1") + " lacks a corner of this mesh\n");
        EXPECT_EQ(xyz, (std::vector<Real>{1, 2, 3}));
        EXPECT_EQ(corners, std::vector<int>{7});
        EXPECT_EQ(flags, std::vector<int>{8});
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

// Triangles (0, 1, 2) and (1, 0, 3) filled by hand with the pair 0-1 on two edge records, 0->1
// and 1->0: opposite directions, yet not one record, so the walks cannot cross there.
TEST(Regularize, OnePairOnTwoEdgeRecordsIsNotConsistent) {
    tri_mesh m;
    m.reinitialize(4, 6, 2);
    const double xyz[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int k = 0; k < 4; ++k) {
        m.getNode(k).setId(k);
        m.getNode(k).setCoordinate(xyz[k][0], xyz[k][1], xyz[k][2]);
    }
    const int ends[6][2] = {{0, 1}, {1, 2}, {2, 0}, {1, 0}, {0, 3}, {3, 1}};
    for (int e = 0; e < 6; ++e) {
        m.getEdge(e).setId(e);
        m.getEdge(e).setNode(0, m.getNodePtr(ends[e][0]));
        m.getEdge(e).setNode(1, m.getNodePtr(ends[e][1]));
    }
    for (int t = 0; t < 2; ++t) {
        m.getTri(t).setId(t);
        ASSERT_TRUE(m.getTri(t).setEdge3(m.getEdgePtr(3 * t), m.getEdgePtr(3 * t + 1),
                                         m.getEdgePtr(3 * t + 2)));
    }
    EXPECT_FALSE(m.regularize());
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
             return m.getnTri() == 4 ? 0 : ERR_MEMORY;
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
            ASSERT_EQ(r, ERR_MEMORY) << "allocation " << k;
            EXPECT_EQ(err.text(), row.message) << "allocation " << k;
            EXPECT_EQ(describe(m), before) << "allocation " << k;
        }
        EXPECT_GT(failures, 10);
    }
}

#endif

}  // namespace
