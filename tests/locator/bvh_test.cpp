// The nearest-triangle tree against a brute force over the faces' own distanceEdge, on generated
// and real meshes (slivers, long fan triangles, mixed sizes, extreme magnitudes), for points on,
// near and far from the surface, with both kernel sets, seeds and distance limits; and what it
// leaves out, and that the tree does not depend on the build's threads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../examples/generated_meshes.h"
#include "../test_meshes.h"
#include "../test_scale.h"
#include "ostrel/detail/geometry.h"
#include "ostrel/locator/bvh.h"
#include "ostrel/trimesh_face.h"

using namespace ostrel_test;
using Ostrel::vector;
using Ostrel::locator::Bvh;

namespace {

const Real kInf = std::numeric_limits<Real>::infinity();

// Triangles as flat arrays: node k at xyz[3k..3k+2], triangle t with corners[3t..3t+2].
struct Soup {
    std::vector<Real> xyz;
    std::vector<std::int32_t> corners;
    std::int64_t nNode() const { return static_cast<std::int64_t>(xyz.size() / 3); }
    std::int64_t nTri() const { return static_cast<std::int64_t>(corners.size() / 3); }
};

Soup soupOf(const MeshData& d) {
    const Arrays a = arraysOf(d);
    return {a.xyz, {a.corners.begin(), a.corners.end()}};
}
Soup soupOf(const ostrel_examples::MeshArrays& m) {
    return {m.xyz, {m.corners.begin(), m.corners.end()}};
}
Soup soupOf(const tri_mesh& mesh) {
    Soup s;
    const tri_node* first = mesh.getNodePtr(0);
    for (int k = 0; k < mesh.getnNode(); ++k) {
        const vector v = mesh.getNodePtr(k)->getVector();
        s.xyz.insert(s.xyz.end(), {v.getx(), v.gety(), v.getz()});
    }
    for (int t = 0; t < mesh.getnTri(); ++t)
        for (int i = 0; i < 3; ++i)
            s.corners.push_back(static_cast<std::int32_t>(mesh.getTriPtr(t)->getNode(i) - first));
    return s;
}
Soup transformed(Soup s, Real scale, Real shift) {
    for (Real& c : s.xyz) c = c * scale + shift;
    return s;
}

Soup offFile(const char* name) {
    tri_mesh mesh;
    const std::string path = std::string(OSTREL_TEST_DATA) + "/real/" + name;
    EXPECT_EQ(mesh.importFromOffFile(path.c_str(), false), 0) << path;
    return soupOf(mesh);
}

// The 64-bit Mersenne Twister, whose output the standard fixes: the same points everywhere.
struct Random {
    std::mt19937_64 engine;
    explicit Random(std::uint64_t seed) : engine(seed) {}
    std::uint64_t next() { return engine(); }
    Real uniform() { return Real(engine() >> 11) * (1.0 / 9007199254740992.0); }
};

// Points of every kind around a soup: inside random triangles moved along the normal by up to
// 1% and 5% of the box's diagonal, far away (ten diagonals), exactly on corners and on side
// midpoints (where several triangles tie at 0).
std::vector<std::array<Real, 3>> pointsAround(const Soup& s, int perKind) {
    Real lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (std::int64_t k = 0; k < s.nNode(); ++k)
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], s.xyz[3 * k + j]);
            hi[j] = std::max(hi[j], s.xyz[3 * k + j]);
        }
    const Real diag =
        std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                  (hi[2] - lo[2]) * (hi[2] - lo[2]));
    Random r(7);
    std::vector<std::array<Real, 3>> out;
    const auto corner = [&](std::int64_t t, int i) {
        const Real* x = &s.xyz[3 * static_cast<std::size_t>(s.corners[3 * t + i])];
        return std::array<Real, 3>{x[0], x[1], x[2]};
    };
    for (int k = 0; k < 3 * perKind; ++k) {
        const std::int64_t t = static_cast<std::int64_t>(r.next() % std::uint64_t(s.nTri()));
        const auto a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
        if (k >= 2 * perKind) {  // a corner, or the midpoint of a side
            const int i = static_cast<int>(r.next() % 6);
            const auto u = corner(t, i % 3), v = corner(t, (i + 1) % 3);
            out.push_back(i < 3 ? u
                                : std::array<Real, 3>{(u[0] + v[0]) / 2, (u[1] + v[1]) / 2,
                                                      (u[2] + v[2]) / 2});
            continue;
        }
        const Real e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const Real e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        Real n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                     e1[0] * e2[1] - e1[1] * e2[0]};
        const Real len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (Real& x : n) x = len > 0 ? x / len : 0;
        const Real su = std::sqrt(r.uniform()), w = r.uniform();
        const Real off = (k < perKind ? 0.01 : 0.05) * diag * (2 * r.uniform() - 1);
        std::array<Real, 3> p;
        for (int j = 0; j < 3; ++j)
            p[j] = a[j] + su * (1 - w) * e1[j] + su * w * e2[j] + off * n[j];
        out.push_back(p);
    }
    for (int k = 0; k < perKind / 4 + 1; ++k) {
        std::array<Real, 3> p;
        for (int j = 0; j < 3; ++j)
            p[j] = lo[j] + (hi[j] - lo[j]) / 2 + 10 * diag * (2 * r.uniform() - 1);
        out.push_back(p);
    }
    return out;
}

// The brute force: the least distanceEdge of the faces of a mesh built from the soup (a soup the
// importer refuses is measured by its arrays, through the same function), ties to the lower
// index, none beyond maxDistance.
struct Oracle {
    explicit Oracle(const Soup& s) : soup(s) {
        imported = mesh.importFromArrays(static_cast<int>(s.nNode()), s.xyz.data(),
                                         static_cast<int>(s.nTri()), s.corners.data()) == 0;
    }
    Bvh::Answer nearest(const std::array<Real, 3>& p, const Bvh& tree,
                        Real maxDistance = kInf) const {
        Bvh::Answer best;
        for (std::int64_t t = 0; t < soup.nTri(); ++t) {
            const Real d =
                imported
                    ? mesh.getTriPtr(static_cast<int>(t))->distanceEdge(vector(p[0], p[1], p[2]))
                    : tree.distance(t, p.data());
            if (d < kInf && d <= maxDistance && (best.tri < 0 || d < best.distance)) best = {t, d};
        }
        return best;
    }
    // Of the triangles that contain p (isInside), the one of least distanceEdge, lower index
    // first.
    Bvh::Answer containing(const std::array<Real, 3>& p, const Bvh& tree) const {
        Bvh::Answer best;
        const vector v(p[0], p[1], p[2]);
        for (std::int64_t t = 0; t < soup.nTri(); ++t) {
            const std::int32_t* c = &soup.corners[3 * t];
            const auto at = [&](int i) {
                const Real* x = &soup.xyz[3 * static_cast<std::size_t>(c[i])];
                return Ostrel::detail::Vec3{x[0], x[1], x[2]};
            };
            const bool inside =
                imported ? mesh.getTriPtr(static_cast<int>(t))->isInside(v)
                         : Ostrel::detail::containsPoint({p[0], p[1], p[2]}, at(0), at(1), at(2));
            const Real d = tree.distance(t, p.data());
            if (inside && (best.tri < 0 || d < best.distance)) best = {t, d};
        }
        return best;
    }
    const Soup& soup;
    tri_mesh mesh;
    bool imported;
};

void expectSame(const Bvh::Answer& got, const Bvh::Answer& want, const std::string& what) {
    EXPECT_EQ(got.tri, want.tri) << what;
    // Bit for bit: the same function on the same coordinates.
    EXPECT_EQ(std::memcmp(&got.distance, &want.distance, sizeof(Real)), 0)
        << what << ": " << got.distance << " vs " << want.distance;
}

struct MeshCase {
    const char* name;
    Soup (*make)();
    int perKind;  // points of each kind at the full scale (test_scale.h)
};
void PrintTo(const MeshCase& c, std::ostream* out) { *out << c.name; }

const MeshCase kMeshes[] = {
    {"icosphere 4", [] { return soupOf(ostrel_examples::icosphere(4)); }, 300},
    {"wavy grid", [] { return soupOf(ostrel_examples::wavyGrid(40, 30)); }, 300},
    {"grid with holes", [] { return soupOf(ostrel_examples::gridWithHoles(40, 40)); }, 200},
    {"box with spheres (mixed sizes)", [] { return soupOf(ostrel_examples::boxWithSpheres(3, 2)); },
     300},
    {"CAD-like part (long fan triangles)",
     [] { return soupOf(ostrel_examples::cadLikePart(40, 24)); }, 300},
    {"slivers and degenerate triangles", [] { return soupOf(slivers()); }, 200},
    {"long thin fan", [] { return transformed(soupOf(fan(200)), 1.0, 0.0); }, 200},
    {"book of pages (ties on the spine)", [] { return soupOf(book(12)); }, 200},
    {"duplicated triangles (exact ties)", [] { return soupOf(duplicatedTriangles()); }, 100},
    {"sphere at 1e-300", [] { return transformed(soupOf(sphere()), 1e-300, 0.0); }, 100},
    {"sphere at 1e-30", [] { return transformed(soupOf(sphere()), 1e-30, 0.0); }, 100},
    {"sphere at 1e30", [] { return transformed(soupOf(sphere()), 1e30, 0.0); }, 100},
    {"sphere at 1e300", [] { return transformed(soupOf(sphere()), 1e300, 0.0); }, 100},
    {"sphere shifted by 1e6", [] { return transformed(soupOf(sphere()), 1e-3, 1e6); }, 100},
    {"fandisk.off", [] { return offFile("fandisk.off"); }, 150},
    {"mech-holes-shark.off", [] { return offFile("mech-holes-shark.off"); }, 150},
    {"degtri_sliding.off", [] { return offFile("degtri_sliding.off"); }, 100},
    {"elephant-with-holes.off", [] { return offFile("elephant-with-holes.off"); }, 100},
};

class BvhAgreement : public ::testing::TestWithParam<MeshCase> {
protected:
    void TearDown() override { Ostrel::locator::forceScalarKernels(false); }
};

// Every answer, with either kernel set, equals the brute force's: the nearest triangle (ties to
// the lower index) and its distance, bit for bit; a limit equal to that distance keeps it, one
// just below drops it (unless another triangle lies within); a seed changes nothing; the batch
// call answers as the single one.
TEST_P(BvhAgreement, WithTheBruteForceOnBothKernels) {
    const Soup soup = GetParam().make();
    const Bvh tree = Bvh::build(soup.nNode(), soup.xyz.data(), soup.nTri(), soup.corners.data());
    ASSERT_EQ(tree.size(), soup.nTri());
    const Oracle oracle(soup);
    const auto points = pointsAround(soup, scaled(GetParam().perKind, 10));
    std::vector<Bvh::Answer> want;
    for (const auto& p : points) want.push_back(oracle.nearest(p, tree));
    for (bool scalar : {false, true}) {
        Ostrel::locator::forceScalarKernels(scalar);
        if (scalar) {
            ASSERT_FALSE(Ostrel::locator::usingAvx2Kernels()) << "portable kernels forced";
        }
        Random r(11);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Real* p = points[i].data();
            const std::string what =
                std::string(scalar ? "scalar" : "best") + " kernels, point " + std::to_string(i);
            expectSame(tree.nearest(p), want[i], what);
            const std::int64_t seed = static_cast<std::int64_t>(r.next() % soup.nTri());
            expectSame(tree.nearest(p, kInf, seed), want[i], what + " seeded");
            expectSame(tree.nearest(p, want[i].distance), want[i], what + " at its distance");
            const Real below = std::nextafter(want[i].distance, -kInf);
            if (below >= 0)
                expectSame(tree.nearest(p, below, seed), oracle.nearest(points[i], tree, below),
                           what + " just below its distance");
        }
        std::vector<Real> flat;
        for (const auto& p : points) flat.insert(flat.end(), p.begin(), p.end());
        std::vector<std::int64_t> tri(points.size());
        std::vector<Real> dist(points.size());
        tree.nearestAll(static_cast<std::int64_t>(points.size()), flat.data(), kInf, tri.data(),
                        dist.data());
        for (std::size_t i = 0; i < points.size(); ++i)
            expectSame({tri[i], dist[i]}, want[i], "nearestAll, point " + std::to_string(i));
    }
}

// Of the triangles that contain a point, the one of least distance, ties to the lower index
// (corners and side midpoints lie in several at distance 0), with either kernel set; a seed,
// containing the point or not, changes nothing.
TEST_P(BvhAgreement, ContainingAsTheBruteForce) {
    const Soup soup = GetParam().make();
    const Bvh tree = Bvh::build(soup.nNode(), soup.xyz.data(), soup.nTri(), soup.corners.data());
    const Oracle oracle(soup);
    const auto points = pointsAround(soup, scaled(GetParam().perKind, 10));
    for (bool scalar : {false, true}) {
        Ostrel::locator::forceScalarKernels(scalar);
        Random r(5);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Real* p = points[i].data();
            const std::string what =
                std::string(scalar ? "scalar" : "best") + " kernels, point " + std::to_string(i);
            const Bvh::Answer want = oracle.containing(points[i], tree);
            expectSame(tree.containing(p), want, what);
            const std::int64_t seed = static_cast<std::int64_t>(r.next() % soup.nTri());
            expectSame(tree.containing(p, seed), want, what + " seeded");
            if (want.tri >= 0) {
                // Any other triangle that contains p, as a seed.
                const std::int64_t other = (want.tri + 1) % soup.nTri();
                expectSame(tree.containing(p, other), want, what + " seeded by a neighbour");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, BvhAgreement, ::testing::ValuesIn(kMeshes));

// The tree's distance is the face's distanceEdge, bit for bit, slivers included.
TEST(Bvh, DistanceIsTheFacesOwn) {
    for (const MeshData& d : {slivers(), sphere(), book(5)}) {
        tri_mesh mesh;
        buildMesh(mesh, d);
        const Soup soup = soupOf(d);
        const Bvh tree =
            Bvh::build(soup.nNode(), soup.xyz.data(), soup.nTri(), soup.corners.data());
        for (const auto& p : pointsAround(soup, 20))
            for (int t = 0; t < mesh.getnTri(); ++t) {
                const Real want = mesh.getTri(t).distanceEdge(vector(p[0], p[1], p[2]));
                const Real got = tree.distance(t, p.data());
                EXPECT_EQ(std::memcmp(&got, &want, sizeof(Real)), 0) << t << ": " << got;
            }
    }
}

// Triangles with a corner outside the node array or a corner that is not finite stay out of the
// tree, listed ascending; the others answer as before.
TEST(Bvh, LeavesOutTrianglesItCannotMeasure) {
    Soup soup = soupOf(twoTriangles());
    const std::int32_t n = static_cast<std::int32_t>(soup.nNode());
    soup.xyz.insert(soup.xyz.end(), {0.5, std::numeric_limits<Real>::quiet_NaN(), 0});
    soup.corners.insert(soup.corners.end(), {0, 1, -1, 0, n + 1, 1, 0, n, 1, 2, 1, 0});
    std::vector<std::int64_t> leftOut;
    const Bvh tree =
        Bvh::build(n + 1, soup.xyz.data(), soup.nTri(), soup.corners.data(), 1, &leftOut);
    EXPECT_EQ(leftOut, (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(tree.size(), 3);
    const Real p[3] = {0.25, 0.25, 1};
    EXPECT_EQ(tree.distance(3, p), kInf);
    EXPECT_EQ(tree.distance(9, p), kInf);
    const Bvh::Answer a = tree.nearest(p);
    EXPECT_EQ(a.tri, 0);
    EXPECT_EQ(a.distance, 1.0);
}

// What answers none: an empty tree, a point that is not finite, a limit that is NaN or negative
// or below every distance; a limit of 0 keeps a point on the surface.
TEST(Bvh, AnswersNoneOutsideItsDomain) {
    const Real p[3] = {0.25, 0.25, 0.5};
    EXPECT_EQ(Bvh().nearest(p).tri, -1);
    const Soup soup = soupOf(twoTriangles());
    const Bvh empty = Bvh::build(soup.nNode(), soup.xyz.data(), 0, soup.corners.data());
    EXPECT_EQ(empty.nearest(p).tri, -1);
    const Bvh tree = Bvh::build(soup.nNode(), soup.xyz.data(), soup.nTri(), soup.corners.data());
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real bad[3] = {0.25, nan, 0};
    const Real far[3] = {0.25, kInf, 0};
    EXPECT_EQ(tree.nearest(bad).tri, -1);
    EXPECT_EQ(tree.nearest(far).tri, -1);
    EXPECT_EQ(tree.nearest(p, nan).tri, -1);
    EXPECT_EQ(tree.nearest(p, -1).tri, -1);
    const Bvh::Answer none = tree.nearest(p, 0.4999);
    EXPECT_EQ(none.tri, -1);
    EXPECT_EQ(none.distance, kInf);
    const Real on[3] = {0.25, 0.25, 0};
    EXPECT_EQ(tree.nearest(on, 0).tri, 0);
}

// A point 2^64 away on the diagonal: the distances of these triangles round to one value, the
// lower index wins with either kernel set. The plane bounds' squares overflow a float there
// while the reach's does not; taken as infinite they skipped triangle 0 and answered 3.
TEST(Bvh, FarTiesGoToTheLowerIndex) {
    Soup soup;
    soup.xyz = {-2, 0, -2, 0.5, -1, -1, 1, 1.5, 0.5, 0.5, -2, 0};
    for (int t = 0; t < 16; ++t) soup.corners.insert(soup.corners.end(), {0, 3, 2});
    soup.corners[3 * 3 + 2] = 1;
    const Bvh tree = Bvh::build(soup.nNode(), soup.xyz.data(), soup.nTri(), soup.corners.data());
    const Oracle oracle(soup);
    const std::array<Real, 3> p = {-0x1p64, -0x1p64, -0x1p64};
    const Bvh::Answer want = oracle.nearest(p, tree);
    ASSERT_EQ(want.tri, 0);
    ASSERT_EQ(tree.distance(3, p.data()), want.distance);
    for (bool scalar : {false, true}) {
        Ostrel::locator::forceScalarKernels(scalar);
        expectSame(tree.nearest(p.data()), want, scalar ? "scalar kernels" : "best kernels");
    }
    Ostrel::locator::forceScalarKernels(false);
}

// A fan whose triangles are numbered in shuffled order, all of which meet at the apex: a point
// straight above it lies as near (or within a rounding) to every one, across many leaves, at
// heights from 0 to far beyond the fan (where the search drops its upper bounds), on fans at
// extreme scales. Either kernel set answers the brute force's triangle, the lowest index of
// the nearest, and its distance.
TEST(Bvh, TiesAboveAFanAcrossLeaves) {
    Soup base = soupOf(fan(300));
    Random r(3);
    for (std::int64_t t = base.nTri() - 1; t > 0; --t) {
        const std::int64_t u = static_cast<std::int64_t>(r.next() % std::uint64_t(t + 1));
        for (int i = 0; i < 3; ++i) std::swap(base.corners[3 * t + i], base.corners[3 * u + i]);
    }
    for (const Real scale : {1.0, 1e-200, 1e200}) {
        const Soup soup = transformed(base, scale, 0.0);
        const Bvh tree =
            Bvh::build(soup.nNode(), soup.xyz.data(), soup.nTri(), soup.corners.data());
        const Oracle oracle(soup);
        for (const Real h : {0.0, 1e-12, 1e-3, 0.5, 1e8, 1e15, 1e17, 1e19, 1e30}) {
            for (const Real dx : {0.0, 1e-9, 0.3}) {
                const std::array<Real, 3> p = {dx * scale, 0.0, h * scale};
                const Bvh::Answer want = oracle.nearest(p, tree);
                for (bool scalar : {false, true}) {
                    Ostrel::locator::forceScalarKernels(scalar);
                    expectSame(tree.nearest(p.data()), want,
                               std::string(scalar ? "scalar" : "best") + " kernels, scale " +
                                   std::to_string(scale) + ", height " + std::to_string(h) +
                                   ", shift " + std::to_string(dx));
                }
            }
        }
    }
    Ostrel::locator::forceScalarKernels(false);
}

// One thread or several, with the vector code or the portable one, build the same tree, byte
// for byte: on a sphere whose leaves are all full, and on one with triangles left out and a
// last leaf of four triangles.
TEST(Bvh, TreeDoesNotDependOnTheBuildThreads) {
    Soup sphere = soupOf(ostrel_examples::icosphere(6));
    Soup broken = sphere;
    for (int t = 0; t < 12; ++t) broken.corners[3 * (997 * t) + t % 3] = t % 2 ? -1 : 1 << 30;
    ASSERT_EQ((broken.nTri() - 12) % 8, 4);
    for (const Soup* soup : {&sphere, &broken}) {
        const auto build = [&](int threads) {
            return Bvh::build(soup->nNode(), soup->xyz.data(), soup->nTri(), soup->corners.data(),
                              threads);
        };
        const Bvh one = build(1);
        EXPECT_GT(one.treeBytes(), 0);
        for (int threads : {2, 3}) EXPECT_TRUE(one.sameTree(build(threads))) << threads;
        Ostrel::locator::forceScalarKernels(true);
        EXPECT_TRUE(one.sameTree(build(2))) << "portable";
        Ostrel::locator::forceScalarKernels(false);
    }
}

}  // namespace
