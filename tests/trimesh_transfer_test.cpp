// Fields carried between meshes: interpolation at a location, linear fields reproduced, second
// order convergence on icospheres, far points, triangle-wise values and refused arguments.
#include "ostrel/trimesh_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../examples/generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "test_meshes.h"

namespace {

using namespace ostrel_test;
using Ostrel::ERR_COUNT;
using Ostrel::ERR_INDEX;
using Ostrel::ERR_NONE;
using Ostrel::ERR_NULL_ARRAY;
using Ostrel::interpolateNodal;
using Ostrel::transferNodalField;
using Ostrel::transferTriangleField;
using Ostrel::tri_location;
using Ostrel::tri_locator;
using Ostrel::tri_transfer;
using Ostrel::vector;
using ostrel_examples::MeshArrays;

const Real kNaN = std::numeric_limits<Real>::quiet_NaN();
const Real kInfinity = std::numeric_limits<Real>::infinity();

int importArrays(tri_mesh& m, const MeshArrays& a) {
    return m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
}

vector nodeAt(const tri_mesh& m, int k) { return m.getNodePtr(k)->getVector(); }

// A field of two components linear in position, with an offset so that it is far from zero.
void linearField(const vector& p, Real* f) {
    f[0] = 3 + 2 * p.getx() - p.gety() + 0.5 * p.getz();
    f[1] = -1 - p.getx() + 4 * p.getz();
}

// nComp values per node of `m`, from `f`.
std::vector<Real> sampleNodes(const tri_mesh& m, int nComp,
                              const std::function<void(const vector&, Real*)>& f) {
    std::vector<Real> field(static_cast<std::size_t>(m.getnNode()) * nComp);
    for (int k = 0; k < m.getnNode(); ++k)
        f(nodeAt(m, k), &field[static_cast<std::size_t>(k) * nComp]);
    return field;
}

// Points of the closed triangles of `a`: each corner, each side's midpoint and three points
// inside, at barycentric weights that are not binary fractions.
std::vector<vector> pointsOnTriangles(const MeshArrays& a) {
    const Real w[][3] = {{1, 0, 0},       {0, 1, 0},       {0, 0, 1},
                         {0.5, 0.5, 0},   {0, 0.5, 0.5},   {0.5, 0, 0.5},
                         {0.1, 0.3, 0.6}, {0.7, 0.2, 0.1}, {1. / 3, 1. / 3, 1. / 3}};
    std::vector<vector> pts;
    for (int t = 0; t < a.nTri(); ++t)
        for (const auto& wt : w) {
            Real p[3] = {0, 0, 0};
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c) p[c] += wt[j] * a.xyz[3 * a.corners[3 * t + j] + c];
            pts.push_back(vector(p[0], p[1], p[2]));
        }
    return pts;
}

TEST(InterpolateNodal, WeighsTheCornersValuesAndRefusesBadArguments) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    // Two components per node: node k has (k, 10 k).
    const Real field[] = {0, 0, 1, 10, 2, 20, 3, 30};
    const tri_location loc = Ostrel::locationOnTriangle(m, 1, vector(0.75, 0.5, 2));
    ASSERT_TRUE(loc.found());
    Real value[2];
    ASSERT_EQ(interpolateNodal(loc, field, 2, value), 0);
    Real want = 0;
    for (int i = 0; i < 3; ++i) want += loc.weight[i] * loc.node[i];
    EXPECT_DOUBLE_EQ(value[0], want);
    EXPECT_DOUBLE_EQ(value[1], 10 * want);

    tri_location noCorner = loc;
    noCorner.node[2] = -1;
    const struct {
        const char* what;
        tri_location loc;
        const Real* field;
        int nComp;
        bool hasValue;
        int status;
        bool filled;  // the value then TRANSFER_FILL; else left alone
    } rows[] = {
        {"none", tri_location(), field, 2, true, ERR_INDEX, true},
        {"a corner outside the node array", noCorner, field, 2, true, ERR_INDEX, true},
        {"no components", loc, field, 0, true, ERR_COUNT, false},
        {"null field", loc, nullptr, 2, true, ERR_NULL_ARRAY, false},
        {"null value", loc, field, 2, false, ERR_NULL_ARRAY, false},
    };
    for (const auto& row : rows) {
        Real out[2] = {-5, -5};
        EXPECT_EQ(interpolateNodal(row.loc, row.field, row.nComp, row.hasValue ? out : nullptr),
                  row.status)
            << row.what;
        for (Real v : out) EXPECT_TRUE(row.filled ? std::isnan(v) : v == -5) << row.what;
    }
}

// A linear field is reproduced at every point of the source's surface, on flat and curved
// meshes; off a curved surface it takes the value of the closest point.
TEST(TransferNodalField, ReproducesALinearField) {
    struct Case {
        const char* what;
        MeshArrays source;
        std::vector<vector> points;
        bool onSurface;
    };
    tri_mesh flatTarget, sphereTarget;
    ASSERT_EQ(importArrays(flatTarget, ostrel_examples::wavyGrid(13, 11, 0)), 0);
    ASSERT_EQ(importArrays(sphereTarget, ostrel_examples::icosphere(3, 3.0)), 0);
    auto nodes = [](const tri_mesh& m) {
        std::vector<vector> p;
        for (int k = 0; k < m.getnNode(); ++k) p.push_back(nodeAt(m, k));
        return p;
    };
    // More points than the transfer locates at once, spread over the unit square.
    std::vector<vector> many;
    for (int i = 0; i < 70001; ++i)
        many.push_back(vector(i / 70001.0, std::fmod(i * 0.618034, 1.0), 0));
    const MeshArrays wavy = ostrel_examples::wavyGrid(6, 5, 0.2);
    const MeshArrays sphere = ostrel_examples::icosphere(2, 3.0);
    const Case cases[] = {
        {"flat grid to the nodes of a finer one", ostrel_examples::wavyGrid(5, 7, 0),
         nodes(flatTarget), true},
        {"unit square, many points", ostrel_examples::wavyGrid(1, 1, 0), many, true},
        {"wavy grid, points on its triangles", wavy, pointsOnTriangles(wavy), true},
        {"icosphere, points on its triangles", sphere, pointsOnTriangles(sphere), true},
        {"icosphere to the nodes of the next level", sphere, nodes(sphereTarget), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tri_mesh source;
        ASSERT_EQ(importArrays(source, k.source), 0);
        const tri_locator locator(source);
        const std::vector<Real> field = sampleNodes(source, 2, linearField);
        Real scale = 0;
        for (Real v : field) scale = std::max(scale, std::fabs(v));

        const int n = static_cast<int>(k.points.size());
        std::vector<Real> values(2 * k.points.size());
        const tri_transfer r =
            transferNodalField(locator, field.data(), 2, n, k.points.data(), values.data());
        EXPECT_TRUE(r.complete());
        Real worst = 0;
        for (int i = 0; i < n; ++i) {
            const vector at = k.onSurface ? k.points[i] : locator.nearest(k.points[i]).point;
            Real want[2];
            linearField(at, want);
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, std::fabs(values[2 * i + c] - want[c]));
        }
        EXPECT_LE(worst / scale, 1e-12);
    }
}

// A source's field carried to its own nodes comes back bit for bit: the weights there are one
// corner's alone.
TEST(TransferNodalField, OwnNodesGetTheirOwnValues) {
    tri_mesh m;
    ASSERT_EQ(importArrays(m, ostrel_examples::icosphere(2)), 0);
    const tri_locator locator(m);
    const std::vector<Real> field = sampleNodes(m, 3, [](const vector& p, Real* f) {
        f[0] = std::sin(3 * p.getx());
        f[1] = std::exp(p.gety());
        f[2] = p.getz() * p.getz();
    });
    std::vector<Real> values;
    EXPECT_TRUE(transferNodalField(locator, field.data(), 3, m, values).complete());
    EXPECT_EQ(values, field);
}

// A smooth field carried from an icosphere to the nodes of the next level: the largest error
// falls by about four per level, the mark of second order (linear interpolation, and target
// nodes off the source's facets by the square of the mesh size).
TEST(TransferNodalField, SecondOrderOnIcospheres) {
    auto smooth = [](const vector& p, Real* f) {
        f[0] = std::sin(2 * p.getx()) * std::cos(p.gety()) + std::exp(0.5 * p.getz());
    };
    const int lastLevel = 4;
    std::vector<Real> error;
    std::printf("%6s %10s %12s %14s %7s\n", "level", "triangles", "target nodes", "max error",
                "ratio");
    for (int level = 0; level <= lastLevel; ++level) {
        tri_mesh source, target;
        ASSERT_EQ(importArrays(source, ostrel_examples::icosphere(level)), 0);
        ASSERT_EQ(importArrays(target, ostrel_examples::icosphere(level + 1)), 0);
        const tri_locator locator(source);
        const std::vector<Real> field = sampleNodes(source, 1, smooth);
        std::vector<Real> values;
        ASSERT_TRUE(transferNodalField(locator, field.data(), 1, target, values).complete());
        Real worst = 0;
        for (int k = 0; k < target.getnNode(); ++k) {
            Real want;
            smooth(nodeAt(target, k), &want);
            worst = std::max(worst, std::fabs(values[k] - want));
        }
        error.push_back(worst);
        const std::string ratio =
            level == 0 ? "" : std::to_string(error[level - 1] / error[level]).substr(0, 5);
        std::printf("%6d %10d %12d %14.6e %7s\n", level, source.getnTri(), target.getnNode(), worst,
                    ratio.c_str());
    }
    // The error falls at every level, and by four once the mesh resolves the field (the coarse
    // icospheres are far from the sphere: the first two ratios are 3.0 and 3.1).
    for (int level = 1; level <= lastLevel; ++level) {
        const Real ratio = error[level - 1] / error[level];
        EXPECT_GT(ratio, 2.5) << "level " << level;
        if (level >= 3) {
            EXPECT_GT(ratio, 3.7) << "level " << level;
            EXPECT_LT(ratio, 4.3) << "level " << level;
        }
    }
}

// Both transfers to 70,000 nodes of a finer icosphere (two blocks of points, some farther than
// the largest distance): the values and far points of each point's own query, bit for bit, on
// one thread and on several; the progress rising on the calling thread to one final call.
TEST(Transfer, ThreadsGiveTheOneThreadValuesAndProgress) {
    tri_mesh source, target;
    ASSERT_EQ(importArrays(source, ostrel_examples::icosphere(4)), 0);
    ASSERT_EQ(importArrays(target, ostrel_examples::icosphere(7)), 0);
    const tri_locator locator(source);
    const std::vector<Real> nodal = sampleNodes(source, 2, linearField);
    const std::vector<Real> perTri(static_cast<std::size_t>(source.getnTri()), 1.5);
    const int n = 70000;
    std::vector<vector> points;
    for (int k = 0; k < n; ++k) points.push_back(nodeAt(target, k));
    // The points as the nodes of a mesh of one triangle.
    std::vector<Real> xyz;
    for (const vector& p : points) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    const int one3[3] = {0, 1, 2};
    tri_mesh cloud;
    ASSERT_EQ(cloud.importFromArrays(n, xyz.data(), 1, one3), 0);
    const Real maxDistance = 1e-3;
    for (bool triangleWise : {false, true}) {
        SCOPED_TRACE(triangleWise ? "triangle-wise" : "nodal");
        const int nComp = triangleWise ? 1 : 2;
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        const Ostrel::tri_progress record = [&](std::int64_t done, std::int64_t total) {
            calls.emplace_back(done, total);
        };
        auto run = [&](int threads, std::vector<Real>& values) {
            calls.clear();
            values.assign(static_cast<std::size_t>(n) * nComp, 0.0);
            return triangleWise ? transferTriangleField(locator, perTri.data(), 1, n, points.data(),
                                                        values.data(), maxDistance, threads, record)
                                : transferNodalField(locator, nodal.data(), 2, n, points.data(),
                                                     values.data(), maxDistance, threads, record);
        };
        std::vector<Real> one, values;
        const tri_transfer first = run(1, one);
        ASSERT_EQ(first.status, 0);
        ASSERT_FALSE(first.far.empty());
        ASSERT_LT(first.far.size(), 60000u);
        // Each point's own query gives its value and its place in the far list: the blocks go
        // along the points' curve, not in their order, and every answer lands at its point.
        std::vector<int> far;
        for (int k = 0; k < n; ++k) {
            const tri_location loc = locator.nearest(points[k], maxDistance);
            if (!loc.found()) {
                far.push_back(k);
                continue;
            }
            Real v[2];
            if (triangleWise)
                v[0] = perTri[loc.index];
            else
                ASSERT_EQ(interpolateNodal(loc, nodal.data(), 2, v), 0);
            for (int c = 0; c < nComp; ++c) ASSERT_EQ(one[k * nComp + c], v[c]) << "point " << k;
        }
        EXPECT_EQ(first.far, far);
        // The same points as the nodes of a mesh give the same values: every block of nodes is
        // read from its own place.
        std::vector<Real> onNodes;
        const tri_transfer toNodes =
            triangleWise
                ? transferTriangleField(locator, perTri.data(), 1, cloud, onNodes, maxDistance)
                : transferNodalField(locator, nodal.data(), 2, cloud, onNodes, maxDistance);
        EXPECT_EQ(toNodes.far, first.far);
        ASSERT_EQ(onNodes.size(), one.size());
        EXPECT_EQ(std::memcmp(onNodes.data(), one.data(), one.size() * sizeof(Real)), 0);
        for (int threads : {1, 2}) {
            const tri_transfer r = threads == 1 ? first : run(threads, values);
            if (threads != 1) {
                EXPECT_EQ(r.far, first.far) << threads << " threads";
                EXPECT_EQ(std::memcmp(values.data(), one.data(), one.size() * sizeof(Real)), 0)
                    << threads << " threads";
            }
            // One report per range on one thread; on more, the calling thread may do no range
            // of a block, which still ends with a report (two blocks here).
            ASSERT_GE(calls.size(), threads == 1 ? 3u : 2u);
            EXPECT_EQ(calls.back(), std::make_pair(std::int64_t(n), std::int64_t(n)));
            for (std::size_t k = 0; k + 1 < calls.size(); ++k) {
                EXPECT_EQ(calls[k].second, n);
                EXPECT_LT(calls[k].first, n);
                EXPECT_LE(calls[k].first, calls[k + 1].first);
            }
        }
    }
}

// Points beyond the largest distance, with a non-finite coordinate, or over an empty source get
// the fill value in every component and are listed; the others their values, in both kinds of
// transfer.
TEST(Transfer, ReportsPointsWithoutAValue) {
    tri_mesh m, empty;
    buildMesh(m, twoTriangles());  // the unit square in z = 0
    const tri_locator locator(m), none(empty);
    const Real nodal[] = {0, 0, 1, 10, 2, 20, 3, 30};  // node k: (k, 10 k)
    const Real tri[] = {5, 50, 6, 60};                 // triangle t: (5 + t, 50 + 10 t)
    const vector pts[] = {{0.25, 0.25, 0.05}, {0.5, 0.5, 0.2}, {0.75, 0.75, -0.08},
                          {3, 0.5, 0},        {kNaN, 0.5, 0},  {0.9, 0.8, 0}};
    const std::vector<int> far = {1, 3, 4};
    for (bool triangleWise : {false, true}) {
        SCOPED_TRACE(triangleWise ? "triangle-wise" : "nodal");
        auto run = [&](const tri_locator& source, Real maxDistance, std::vector<Real>& values) {
            values.assign(12, -1);
            return triangleWise
                       ? transferTriangleField(source, tri, 2, 6, pts, values.data(), maxDistance)
                       : transferNodalField(source, nodal, 2, 6, pts, values.data(), maxDistance);
        };
        std::vector<Real> values, unbounded;
        const tri_transfer r = run(locator, 0.1, values);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.far, far);
        EXPECT_TRUE(r.broken.empty());
        EXPECT_FALSE(r.complete());
        run(locator, std::numeric_limits<Real>::infinity(), unbounded);
        for (int i = 0; i < 6; ++i)
            for (int c = 0; c < 2; ++c) {
                const bool isFar = std::count(far.begin(), far.end(), i) > 0;
                if (isFar)
                    EXPECT_TRUE(std::isnan(values[2 * i + c])) << i;
                else
                    EXPECT_EQ(values[2 * i + c], unbounded[2 * i + c]) << i;
            }
        // Without a distance bound only the NaN point stays without a value.
        EXPECT_FALSE(std::isnan(unbounded[2 * 3]));
        EXPECT_TRUE(std::isnan(unbounded[2 * 4]));
        const tri_transfer e = run(none, 1e9, values);
        EXPECT_EQ(e.far, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
}

// Triangle-wise values: each point takes its nearest triangle's, a point on a shared side the
// lower index's; to a target mesh's nodes as well.
TEST(TransferTriangleField, TakesTheNearestTrianglesValue) {
    tri_mesh source, target;
    buildMesh(source, twoTriangles());
    // Triangle 0 is (0,0), (1,0), (0,1); triangle 1 (1,0), (1,1), (0,1).
    const Real field[] = {7, 9};
    const tri_locator locator(source);
    const vector pts[] = {{0.2, 0.2, 0}, {0.8, 0.9, 0.3}, {0.5, 0.5, 0}, {2, 2, 0}, {-1, 0, 1}};
    Real values[5];
    EXPECT_TRUE(transferTriangleField(locator, field, 1, 5, pts, values).complete());
    EXPECT_EQ(std::vector<Real>(values, values + 5), (std::vector<Real>{7, 9, 7, 9, 7}));

    // The nodes of a finer grid over the square: the ones strictly above the diagonal x + y = 1
    // take triangle 1's value, the others (the diagonal included) triangle 0's.
    buildMesh(target, grid(4, 4, [](int, int) { return true; }));
    for (int k = 0; k < target.getnNode(); ++k)
        target.getNode(k).setCoordinate(target.getNode(k).getx() / 4, target.getNode(k).gety() / 4,
                                        0);
    std::vector<Real> onNodes;
    EXPECT_TRUE(transferTriangleField(locator, field, 1, target, onNodes).complete());
    ASSERT_EQ(onNodes.size(), 25u);
    for (int k = 0; k < 25; ++k) {
        const vector p = nodeAt(target, k);
        EXPECT_EQ(onNodes[k], p.getx() + p.gety() > 1 ? 9 : 7) << k;
    }
}

// A triangle-wise field onto the target's triangles: at the centroid, the value the transfer
// gives there (bit for bit, on the sphere, for any thread count); sampled k x k, the mean of
// the source triangles it overlaps, weighted by area; far triangles listed by index.
TEST(TransferTriangleField, OntoTheTargetsTriangles) {
    tri_mesh source, target;
    buildMesh(source, twoTriangles());
    const tri_locator locator(source);
    const Real field[] = {7, 70, 9, 90};
    // Inside triangle 0; half over each (the centroid (2/3, 1/3) on the diagonal, where the
    // lower index wins); beyond reach.
    buildMesh(target, {{{0, 0, 0},
                        {0.4, 0, 0},
                        {0, 0.4, 0},
                        {1, 0, 0},
                        {1, 1, 0},
                        {0, 0, 5},
                        {1, 0, 5},
                        {0, 1, 5}},
                       {{0, 1, 2}, {0, 3, 4}, {5, 6, 7}}});
    const struct {
        int k;
        Real half, tolerance;
    } rows[] = {{1, 7, 0}, {9, 8, 0.2}, {16, 8, 0.1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.k);
        std::vector<Real> values;
        const tri_transfer t = Ostrel::transferTriangleFieldToTriangles(locator, field, 2, target,
                                                                        values, {row.k, 1.0, {}});
        EXPECT_EQ(t.status, ERR_NONE);
        EXPECT_EQ(t.far, std::vector<int>{2});
        ASSERT_EQ(values.size(), 6u);
        EXPECT_EQ(values[0], 7);
        EXPECT_EQ(values[1], 70);
        EXPECT_NEAR(values[2], row.half, row.tolerance);
        EXPECT_NEAR(values[3], 10 * row.half, 10 * row.tolerance);
        EXPECT_TRUE(std::isnan(values[4]) && std::isnan(values[5]));
    }

    const MeshArrays coarse = ostrel_examples::icosphere(3), fine = ostrel_examples::icosphere(4);
    tri_mesh from, to;
    ASSERT_EQ(importArrays(from, coarse), 0);
    ASSERT_EQ(importArrays(to, fine), 0);
    const tri_locator sphere(from);
    std::vector<Real> f(static_cast<std::size_t>(from.getnTri()));
    for (std::size_t t = 0; t < f.size(); ++t) f[t] = std::sin(0.1 * static_cast<Real>(t));
    const std::vector<Real> centroids = Ostrel::triangleCentroids(to);
    ASSERT_EQ(centroids.size(), 3u * to.getnTri());
    std::vector<vector> at;
    for (std::size_t i = 0; i < centroids.size(); i += 3)
        at.emplace_back(centroids[i], centroids[i + 1], centroids[i + 2]);
    std::vector<Real> want(at.size()), got, sampled, threaded;
    transferTriangleField(sphere, f.data(), 1, static_cast<int>(at.size()), at.data(), want.data());
    EXPECT_TRUE(Ostrel::transferTriangleFieldToTriangles(sphere, f.data(), 1, to, got).complete());
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * sizeof(Real)));
    Ostrel::transferTriangleFieldToTriangles(sphere, f.data(), 1, to, sampled,
                                             {3, kInfinity, {1, nullptr}});
    Ostrel::transferTriangleFieldToTriangles(sphere, f.data(), 1, to, threaded,
                                             {3, kInfinity, {0, nullptr}});
    EXPECT_EQ(0, std::memcmp(sampled.data(), threaded.data(), sampled.size() * sizeof(Real)));
    EXPECT_NE(sampled, got);
}

TEST(TransferTriangleField, OntoTrianglesRefusesBadArguments) {
    tri_mesh source;
    buildMesh(source, twoTriangles());
    const tri_locator locator(source);
    const Real field[] = {7, 9};
    std::vector<Real> values = {-1};
    EXPECT_EQ(Ostrel::transferTriangleFieldToTriangles(locator, field, 1, source, values,
                                                       {0, kInfinity, {}})
                  .status,
              ERR_COUNT);
    EXPECT_EQ(Ostrel::transferTriangleFieldToTriangles(locator, field, 0, source, values).status,
              ERR_COUNT);
    EXPECT_EQ(Ostrel::transferTriangleFieldToTriangles(locator, nullptr, 1, source, values).status,
              ERR_NULL_ARRAY);
    EXPECT_EQ(values, std::vector<Real>{-1});
}

// Rows of several components: point i takes row t of its triangle, components in order (a
// stride of one row per triangle would take another triangle's values); and a point exactly at
// the largest distance has its value, one a step beyond it has none, in both transfers.
TEST(Transfer, RowsOfSeveralComponentsAndThePointAtTheLargestDistance) {
    tri_mesh source;
    buildMesh(source, twoTriangles());
    const tri_locator locator(source);
    const Real rows[] = {1, 2, 3, 4, 5, 6};  // triangle 0: (1, 2, 3), triangle 1: (4, 5, 6)
    const vector pts[] = {{0.8, 0.9, 0}, {0.2, 0.2, 0}, {0.25, 0.25, 0.25}};
    Real values[9];
    EXPECT_TRUE(transferTriangleField(locator, rows, 3, 3, pts, values).complete());
    EXPECT_EQ(std::vector<Real>(values, values + 9),
              (std::vector<Real>{4, 5, 6, 1, 2, 3, 1, 2, 3}));
    const Real nodal[] = {0, 1, 2, 3};
    const Real limit = 0.25, below = std::nextafter(0.25, 0.0);
    for (bool triangleWise : {false, true}) {
        SCOPED_TRACE(triangleWise ? "triangle-wise" : "nodal");
        for (int threads : {1, 2}) {
            const auto run = [&](Real maxDistance) {
                return triangleWise ? transferTriangleField(locator, rows, 1, 3, pts, values,
                                                            maxDistance, threads)
                                    : transferNodalField(locator, nodal, 1, 3, pts, values,
                                                         maxDistance, threads);
            };
            EXPECT_TRUE(run(limit).complete());
            EXPECT_FALSE(std::isnan(values[2]));
            EXPECT_EQ(run(below).far, std::vector<int>{2});
            EXPECT_TRUE(std::isnan(values[2]));
        }
    }
}

// A triangle whose corner is a node of another mesh has no nodal value: its points get the
// fill value and are listed apart from the far ones, and the status says so.
TEST(TransferNodalField, TriangleWithACornerOutsideTheNodeArray) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    tri_node foreign;
    foreign.setCoordinate(1, 1, 0);  // where triangle 1's corner 1 was
    const tri_face& t = m.getTri(1);
    ASSERT_EQ(t.getNode(1), m.getNodePtr(3));
    setForeignCorner(m, 1, 1, foreign);
    ASSERT_EQ(t.getNode(1), &foreign);
    for (int j = 0; j < 3; ++j) ASSERT_NE(m.getTri(0).getNode(j), &foreign);

    const tri_locator locator(m);
    const Real field[] = {0, 1, 2, 3};
    const vector pts[] = {{0.2, 0.2, 0}, {0.8, 0.9, 0}, {5, 5, 5}};
    Real values[3];
    const tri_transfer r = transferNodalField(locator, field, 1, 3, pts, values, 1.0);
    EXPECT_EQ(r.status, ERR_INDEX);
    EXPECT_EQ(r.broken, std::vector<int>{1});
    EXPECT_EQ(r.far, std::vector<int>{2});
    EXPECT_FALSE(std::isnan(values[0]));
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_TRUE(std::isnan(values[2]));
}

// Refused calls return their status before writing anything; no points is no work.
TEST(Transfer, RefusesBadArgumentsWithoutWriting) {
    tri_mesh m, target;
    buildMesh(m, twoTriangles());
    buildMesh(target, oneTriangle());
    const tri_locator locator(m);
    const Real field[] = {0, 1, 2, 3};
    const vector pts[] = {{0.2, 0.2, 0}};
    const struct {
        const char* what;
        const Real* field;
        int nComp, n;
        const vector* points;
        bool hasValues;
        int status;
    } rows[] = {
        {"no components", field, 0, 1, pts, true, ERR_COUNT},
        {"negative count", field, 1, -1, pts, true, ERR_COUNT},
        {"null field", nullptr, 1, 1, pts, true, ERR_NULL_ARRAY},
        {"null points", field, 1, 1, nullptr, true, ERR_NULL_ARRAY},
        {"null values", field, 1, 1, pts, false, ERR_NULL_ARRAY},
        {"no points, no arrays", nullptr, 1, 0, nullptr, false, ERR_NONE},
    };
    for (const auto& row : rows) {
        for (bool triangleWise : {false, true}) {
            Real out = -5;
            Real* values = row.hasValues ? &out : nullptr;
            const tri_transfer r =
                triangleWise
                    ? transferTriangleField(locator, row.field, row.nComp, row.n, row.points,
                                            values)
                    : transferNodalField(locator, row.field, row.nComp, row.n, row.points, values);
            EXPECT_EQ(r.status, row.status) << row.what << (triangleWise ? ", triangle-wise" : "");
            EXPECT_TRUE(r.far.empty() && r.broken.empty()) << row.what;
            EXPECT_EQ(out, -5) << row.what;
        }
    }
    // To a mesh: the values are left as they were.
    std::vector<Real> values = {42};
    EXPECT_EQ(transferNodalField(locator, field, 0, target, values).status, ERR_COUNT);
    EXPECT_EQ(transferTriangleField(locator, nullptr, 1, target, values).status, ERR_NULL_ARRAY);
    EXPECT_EQ(values, std::vector<Real>{42});
}

}  // namespace
