// The transfer operator against the transfers it stands for, its rows, its transpose, its
// threads and refused arguments; the lumped node areas.
#include "ostrel/trimesh_transfer_operator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../examples/generated_meshes.h"
#include "ostrel/trimesh_transfer.h"
#include "test_meshes.h"

namespace {

using namespace ostrel_test;
using Ostrel::ERR_COUNT;
using Ostrel::ERR_INDEX;
using Ostrel::ERR_NONE;
using Ostrel::ERR_NULL_ARRAY;
using Ostrel::FieldSite;
using Ostrel::transferOperator;
using Ostrel::tri_batch_options;
using Ostrel::tri_locator;
using Ostrel::tri_transfer;
using Ostrel::tri_transfer_operator;
using Ostrel::vector;
using ostrel_examples::MeshArrays;

const Real kInf = std::numeric_limits<Real>::infinity();

bool sameBits(const std::vector<Real>& a, const std::vector<Real>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Real)) == 0;
}

std::vector<std::int64_t> wide(const std::vector<int>& v) { return {v.begin(), v.end()}; }

// A source icosphere of level 4 (radius 1) and target points on a 60 x 60 latitude-longitude
// sphere of radius 1.02 with some beyond reach (radius 1.3), as the nodes of a target mesh too.
struct Sphere {
    MeshArrays source = ostrel_examples::icosphere(4);
    tri_mesh mesh;
    std::vector<vector> points;
    std::vector<Real> xyz;
    Real reach = 0.05;
    Sphere() {
        mesh.importFromArrays(source.nNode(), source.xyz.data(), source.nTri(),
                              source.corners.data());
        const Real pi = std::acos(-1.0);
        for (int i = 0; i < 60; ++i)
            for (int j = 0; j < 60; ++j) {
                const Real lat = pi * (i + 0.5) / 60 - pi / 2, lon = 2 * pi * j / 60;
                const Real r = (i * 60 + j) % 17 == 0 ? 1.3 : 1.02;
                points.emplace_back(r * std::cos(lat) * std::cos(lon),
                                    r * std::cos(lat) * std::sin(lon), r * std::sin(lat));
            }
        for (const vector& p : points) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    }
    int n() const { return static_cast<int>(points.size()); }
};

// f = sin 3x cos 2y + z and a second component, at every node (or triangle centroid).
std::vector<Real> field(const MeshArrays& a, FieldSite site) {
    std::vector<Real> f;
    const int count = site == FieldSite::node ? a.nNode() : a.nTri();
    for (int k = 0; k < count; ++k) {
        Real p[3] = {0, 0, 0};
        if (site == FieldSite::node) {
            for (int c = 0; c < 3; ++c) p[c] = a.xyz[3 * k + c];
        } else {
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c) p[c] += a.xyz[3 * a.corners[3 * k + j] + c] / 3;
        }
        f.push_back(std::sin(3 * p[0]) * std::cos(2 * p[1]) + p[2]);
        f.push_back(p[0] - 2 * p[1]);
    }
    return f;
}

// W f equals the transfer of f to the last bit (the same products added in the same order),
// far rows listed as the transfer lists them, for both kinds of field, to points and to a mesh's
// nodes; every row of the size its kind says, weights summing to 1; any thread count, and a
// locator built from arrays, give the same arrays.
TEST(TransferOperator, AppliedEqualsTheTransferBitForBit) {
    const Sphere s;
    const tri_locator locator(s.mesh);
    const tri_locator fromArrays(s.source.nNode(), s.source.xyz.data(), s.source.nTri(),
                                 s.source.corners.data());
    tri_mesh target;
    std::vector<int> corners = {0, 1, 2};
    target.importFromArrays(s.n(), s.xyz.data(), 1, corners.data());
    for (const FieldSite site : {FieldSite::node, FieldSite::triangle}) {
        const std::string what = site == FieldSite::node ? "nodal" : "per triangle";
        const std::vector<Real> f = field(s.source, site);
        std::vector<Real> want(2 * s.points.size());
        const tri_transfer t =
            site == FieldSite::node
                ? Ostrel::transferNodalField(locator, f.data(), 2, s.n(), s.points.data(),
                                             want.data(), s.reach)
                : Ostrel::transferTriangleField(locator, f.data(), 2, s.n(), s.points.data(),
                                                want.data(), s.reach);
        const tri_transfer_operator w =
            transferOperator(locator, site, s.n(), s.xyz.data(), s.reach);
        ASSERT_EQ(w.status, ERR_NONE) << what;
        EXPECT_EQ(w.nRow, s.n());
        EXPECT_EQ(w.nColumn, site == FieldSite::node ? s.source.nNode() : s.source.nTri());
        EXPECT_EQ(w.far, wide(t.far)) << what;
        EXPECT_GT(w.far.size(), 100u);
        std::vector<Real> got(want.size());
        ASSERT_EQ(w.apply(f.data(), 2, got.data()), ERR_NONE);
        EXPECT_TRUE(sameBits(got, want)) << what;

        const std::int64_t width = site == FieldSite::node ? 3 : 1;
        std::size_t nextFar = 0;
        int bad = 0;
        for (std::int64_t i = 0; i < w.nRow; ++i) {
            const std::int64_t size = w.rowStart[i + 1] - w.rowStart[i];
            const bool isFar = nextFar < w.far.size() && w.far[nextFar] == i;
            nextFar += isFar;
            Real sum = 0;
            for (std::int64_t k = w.rowStart[i]; k < w.rowStart[i + 1]; ++k) {
                sum += w.value[k];
                bad += !(w.column[k] >= 0 && w.column[k] < w.nColumn);
            }
            bad += size != (isFar ? 0 : width) || (!isFar && !(std::fabs(sum - 1) <= 1e-15));
        }
        EXPECT_EQ(bad, 0) << what;
        EXPECT_EQ(w.rowStart.back(), static_cast<std::int64_t>(w.column.size()));

        const auto same = [&](const tri_transfer_operator& o) {
            return o.rowStart == w.rowStart && o.column == w.column && o.far == w.far &&
                   sameBits(o.value, w.value) && o.nColumn == w.nColumn;
        };
        for (int threads : {2, 0}) {
            std::vector<std::int64_t> heard;
            const tri_batch_options options{threads, [&](std::int64_t done, std::int64_t total) {
                                                EXPECT_EQ(total, s.n());
                                                heard.push_back(done);
                                            }};
            EXPECT_TRUE(
                same(transferOperator(locator, site, s.n(), s.xyz.data(), s.reach, options)))
                << what << ", " << threads << " threads";
            EXPECT_EQ(heard.back(), s.n());
        }
        EXPECT_TRUE(same(transferOperator(locator, site, target, s.reach))) << what << ", nodes";
        EXPECT_TRUE(same(transferOperator(fromArrays, site, s.n(), s.xyz.data(), s.reach)))
            << what << ", arrays";
    }
}

// The transpose carries values at the points back to the source's columns: the total over the
// rows that are not empty is kept, and <W f, g> = <f, W^T g> to rounding.
TEST(TransferOperator, TransposeKeepsTheSumAndIsTheAdjoint) {
    const Sphere s;
    const tri_locator locator(s.mesh);
    for (const FieldSite site : {FieldSite::node, FieldSite::triangle}) {
        const tri_transfer_operator w =
            transferOperator(locator, site, s.n(), s.xyz.data(), s.reach);
        std::vector<Real> g(s.points.size()), back(static_cast<std::size_t>(w.nColumn), -1);
        Ostrel::Real total = 0, magnitude = 0;
        std::size_t nextFar = 0;
        for (int i = 0; i < s.n(); ++i) {
            g[i] = 1 + std::sin(0.37 * i);
            const bool isFar = nextFar < w.far.size() && w.far[nextFar] == i;
            nextFar += isFar;
            if (!isFar) total += g[i], magnitude += std::fabs(g[i]);
        }
        ASSERT_EQ(w.applyTransposed(g.data(), 1, back.data()), ERR_NONE);
        Real sum = 0;
        for (Real v : back) sum += v;
        EXPECT_NEAR(sum, total, 1e-14 * magnitude);
        const std::vector<Real> f = field(s.source, site);
        std::vector<Real> f0(static_cast<std::size_t>(w.nColumn)), wf(s.points.size());
        for (std::size_t k = 0; k < f0.size(); ++k) f0[k] = f[2 * k];
        ASSERT_EQ(w.apply(f0.data(), 1, wf.data()), ERR_NONE);
        Real left = 0, right = 0, scale = 0;
        for (int i = 0; i < s.n(); ++i)
            if (!std::isnan(wf[i])) left += wf[i] * g[i], scale += std::fabs(wf[i] * g[i]);
        for (std::size_t k = 0; k < f0.size(); ++k) right += f0[k] * back[k];
        EXPECT_NEAR(left, right, 1e-13 * scale);
    }
}

// Rows whose triangle has a corner outside the mesh's node array stay empty and are listed.
TEST(TransferOperator, BrokenAndFarRowsAreEmptyAndListed) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    tri_node foreign;
    foreign.setCoordinate(1, 1, 0);  // where triangle 1's corner 1 was
    setForeignCorner(m, 1, 1, foreign);
    ASSERT_EQ(m.getTri(1).getNode(1), &foreign);
    const tri_locator locator(m);
    const Real pts[9] = {0.2, 0.2, 0, 0.8, 0.9, 0, 5, 5, 5};
    const tri_transfer_operator w = transferOperator(locator, FieldSite::node, 3, pts, 1.0);
    EXPECT_EQ(w.status, ERR_INDEX);
    EXPECT_EQ(w.broken, std::vector<std::int64_t>{1});
    EXPECT_EQ(w.far, std::vector<std::int64_t>{2});
    EXPECT_EQ(w.rowStart, (std::vector<std::int64_t>{0, 3, 3, 3}));
    const tri_transfer_operator cells = transferOperator(locator, FieldSite::triangle, 3, pts, 1.0);
    EXPECT_EQ(cells.status, ERR_NONE);
    EXPECT_EQ(cells.rowStart, (std::vector<std::int64_t>{0, 1, 2, 2}));
    EXPECT_EQ(cells.column, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(cells.value, (std::vector<Real>{1, 1}));
    const Real f[2] = {7, 9};
    Real out[3];
    ASSERT_EQ(cells.apply(f, 1, out), ERR_NONE);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 9);
    EXPECT_TRUE(std::isnan(out[2]));
    // An empty source: every row far.
    tri_mesh empty;
    const tri_locator none(empty);
    const tri_transfer_operator nothing = transferOperator(none, FieldSite::node, 3, pts);
    EXPECT_EQ(nothing.far, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(nothing.nColumn, 0);
}

TEST(TransferOperator, RefusesBadArgumentsWithoutWriting) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    const tri_locator locator(m);
    const Real pts[3] = {0.2, 0.2, 0};
    EXPECT_EQ(transferOperator(locator, FieldSite::node, -1, pts).status, ERR_COUNT);
    const tri_transfer_operator refused = transferOperator(locator, FieldSite::node, 1, nullptr);
    EXPECT_EQ(refused.status, ERR_NULL_ARRAY);
    EXPECT_EQ(refused.nRow, 0);
    EXPECT_EQ(refused.rowStart, std::vector<std::int64_t>{0});
    const tri_transfer_operator w = transferOperator(locator, FieldSite::node, 1, pts);
    const Real f[4] = {1, 2, 3, 4};
    Real out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(w.apply(f, 0, out), ERR_COUNT);
    EXPECT_EQ(w.apply(nullptr, 1, out), ERR_NULL_ARRAY);
    EXPECT_EQ(w.apply(f, 1, nullptr), ERR_NULL_ARRAY);
    EXPECT_EQ(w.applyTransposed(f, 0, out), ERR_COUNT);
    EXPECT_EQ(w.applyTransposed(nullptr, 1, out), ERR_NULL_ARRAY);
    EXPECT_EQ(w.applyTransposed(f, 1, nullptr), ERR_NULL_ARRAY);
    for (Real v : out) EXPECT_EQ(v, -1);
}

TEST(LumpedNodeAreas, AThirdOfEachTrianglePerCorner) {
    tri_mesh square;
    buildMesh(square, twoTriangles());  // the unit square, two triangles of area 1/2
    const Real third = 0.5 / 3;
    EXPECT_EQ(Ostrel::lumpedNodeAreas(square),
              (std::vector<Real>{third, third + third, third + third, third}));
    // A closed sphere: the areas sum to the surface area of its triangles.
    const MeshArrays a = ostrel_examples::icosphere(3);
    tri_mesh sphere;
    sphere.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
    Real total = 0, expected = 0;
    for (Real v : Ostrel::lumpedNodeAreas(sphere)) total += v;
    for (int t = 0; t < a.nTri(); ++t) {
        const Real* p[3];
        for (int j = 0; j < 3; ++j) p[j] = &a.xyz[3 * a.corners[3 * t + j]];
        const Real u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const Real v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const Real c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                           u[0] * v[1] - u[1] * v[0]};
        expected += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    EXPECT_NEAR(total, expected, 1e-13);
    tri_mesh empty;
    EXPECT_TRUE(Ostrel::lumpedNodeAreas(empty).empty());
}

}  // namespace
