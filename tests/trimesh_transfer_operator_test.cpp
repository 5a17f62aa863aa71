// The transfer operator against the transfers it stands for, its rows, its transpose, its
// threads and refused arguments; the lumped node areas.
#include "ostrel/trimesh_transfer_operator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../examples/generated_meshes.h"
#include "ostrel/trimesh_transfer.h"
#include "test_meshes.h"
#include "test_scale.h"

namespace {

using namespace ostrel_test;
using Ostrel::ERR_COUNT;
using Ostrel::ERR_INDEX;
using Ostrel::ERR_NONE;
using Ostrel::ERR_NULL_ARRAY;
using Ostrel::ERR_VALUE;
using Ostrel::FieldSite;
using Ostrel::TransferConstraint;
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
    // The third corner outside the node array breaks the row as well.
    tri_mesh one;
    buildMesh(one, MeshData{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    tri_node third;
    third.setCoordinate(0, 1, 0);
    setForeignCorner(one, 0, 2, third);
    ASSERT_EQ(one.getTri(0).getNode(2), &third);
    const tri_transfer_operator lastCorner =
        transferOperator(tri_locator(one), FieldSite::node, 1, pts, 1.0);
    EXPECT_EQ(lastCorner.status, ERR_INDEX);
    EXPECT_EQ(lastCorner.broken, std::vector<std::int64_t>{0});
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
    // No points: nothing to read, so no array is needed.
    const tri_transfer_operator none = transferOperator(locator, FieldSite::node, 0, nullptr);
    EXPECT_EQ(none.status, ERR_NONE);
    EXPECT_EQ(none.rowStart, std::vector<std::int64_t>{0});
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

// The sphere case: a source icosphere of `level` (radius 1) and a target 300 x 300
// latitude-longitude sphere, as meshes, with the locator of the source and the lumped node
// areas of both.
struct SphereCase {
    MeshArrays sourceArrays, targetArrays = ostrel_examples::latLongSphere(300, 300);
    tri_mesh source, target;
    std::vector<Real> sourceArea, targetArea;
    explicit SphereCase(int level) : sourceArrays(ostrel_examples::icosphere(level)) {
        source.importFromArrays(sourceArrays.nNode(), sourceArrays.xyz.data(), sourceArrays.nTri(),
                                sourceArrays.corners.data());
        target.importFromArrays(targetArrays.nNode(), targetArrays.xyz.data(), targetArrays.nTri(),
                                targetArrays.corners.data());
        sourceArea = Ostrel::lumpedNodeAreas(source);
        targetArea = Ostrel::lumpedNodeAreas(target);
    }
};

// f = sin 3x cos 2y + z at the nodes of `a`.
std::vector<Real> wave(const MeshArrays& a) {
    std::vector<Real> f(static_cast<std::size_t>(a.nNode()));
    for (int k = 0; k < a.nNode(); ++k)
        f[k] = std::sin(3 * a.xyz[3 * k]) * std::cos(2 * a.xyz[3 * k + 1]) + a.xyz[3 * k + 2];
    return f;
}

// Compensated sums (Neumaier), to judge sums of the library's doubles; in double, not long
// double, which memory checkers emulate at double precision.
struct Compensated {
    Real sum = 0, carry = 0;
    void add(Real x) {
        const Real t = sum + x;
        carry += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
        sum = t;
    }
    Real value() const { return sum + carry; }
};
long double total(const std::vector<Real>& v) {
    Compensated s;
    for (Real x : v)
        if (!std::isnan(x)) s.add(x);
    return s.value();
}
long double integral(const std::vector<Real>& f, const std::vector<Real>& area) {
    Compensated s;
    for (std::size_t k = 0; k < f.size(); ++k)
        if (!std::isnan(f[k])) {
            const Real product = area[k] * f[k];
            s.add(product);
            s.add(std::fma(area[k], f[k], -product));  // the product's rounding error
        }
    return s.value();
}

// Consistent: the error of the wave field at the target's nodes falls by four from level 4 to
// level 5 (second order). Scaled-consistent, of the wave plus 2 (the wave's integral is 0): the
// consistent values times one factor, whose area-weighted integral on the target is the
// source's.
TEST(TransferConstraints, ConsistentIsSecondOrderAndScaledKeepsTheIntegral) {
    const struct {
        int level;
        Real maxError;  // measured: 7.64e-3 and 1.91e-3
    } rows[] = {{4, 7.6e-3}, {5, 1.9e-3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        const SphereCase c(row.level);
        const tri_locator locator(c.source);
        const tri_transfer_operator w = transferOperator(locator, FieldSite::node, c.target);
        const std::vector<Real> f = wave(c.sourceArrays), exact = wave(c.targetArrays);
        std::vector<Real> consistent(exact.size()), scaled(exact.size());
        ASSERT_EQ(w.map(TransferConstraint::consistent, f.data(), 1, consistent.data()), ERR_NONE);
        Real largest = 0;
        for (std::size_t k = 0; k < exact.size(); ++k)
            largest = std::max(largest, std::fabs(consistent[k] - exact[k]));
        EXPECT_NEAR(largest, row.maxError, 0.02 * row.maxError);
        std::cout << "level " << row.level << ": max error " << largest << "\n";
        std::vector<Real> g = f;
        for (Real& v : g) v += 2;
        ASSERT_EQ(w.map(TransferConstraint::consistent, g.data(), 1, consistent.data()), ERR_NONE);
        ASSERT_EQ(w.map(TransferConstraint::scaledConsistent, g.data(), 1, scaled.data(),
                        c.sourceArea.data(), c.targetArea.data()),
                  ERR_NONE);
        const long double want = integral(g, c.sourceArea);
        const double kept = static_cast<double>(integral(scaled, c.targetArea) / want) - 1;
        EXPECT_NEAR(kept, 0.0, 1e-12);
        std::cout << "level " << row.level << ": scaled-consistent integral off by " << kept
                  << "\n";
        EXPECT_GT(std::fabs(static_cast<double>(integral(consistent, c.targetArea) / want) - 1),
                  1e-6);
        const Real factor = scaled[0] / consistent[0];
        int off = 0;
        for (std::size_t k = 0; k < exact.size(); ++k)
            off += !(std::fabs(scaled[k] - factor * consistent[k]) <= 1e-15 * std::fabs(scaled[k]));
        EXPECT_EQ(off, 0);
    }
}

// Conservative: a million random loads (at the full scale) on the target sphere, every
// thousandth beyond reach, gathered on the level-5 source keep their total over the points
// within reach; a uniform pressure on the latitude-longitude sphere, as nodal forces, gives
// forces on the source whose total is the target's area.
TEST(TransferConstraints, ConservativeKeepsTheTotal) {
    const SphereCase c(5);
    const tri_locator locator(c.source);
    std::mt19937_64 random(23);
    const auto uniform = [&] { return static_cast<Real>(random() >> 11) * 0x1p-53; };
    const int n = scaled(1000000, 2000);
    std::vector<Real> xyz, load(n);
    for (int i = 0; i < n; ++i) {
        const Real z = 2 * uniform() - 1, phi = 2 * std::acos(-1.0) * uniform();
        const Real r = i % 1000 == 0 ? 1.5 : 1.0, s = std::sqrt(1 - z * z);
        xyz.insert(xyz.end(), {r * s * std::cos(phi), r * s * std::sin(phi), r * z});
        load[i] = uniform();
    }
    const tri_transfer_operator w =
        transferOperator(locator, FieldSite::node, n, xyz.data(), 0.1, {0, nullptr});
    ASSERT_EQ(w.far.size(), static_cast<std::size_t>((n + 999) / 1000));
    EXPECT_EQ(w.far[1], 1000);
    long double within = total(load);
    for (std::int64_t i : w.far) within -= load[i];
    std::vector<Real> gathered(static_cast<std::size_t>(w.nColumn));
    ASSERT_EQ(w.map(TransferConstraint::conservative, load.data(), 1, gathered.data()), ERR_NONE);
    const double loadsOff = static_cast<double>(total(gathered) / within) - 1;
    EXPECT_NEAR(loadsOff, 0.0, 1e-14);

    const tri_transfer_operator p = transferOperator(locator, FieldSite::node, c.target);
    std::vector<Real> force(c.sourceArea.size());
    ASSERT_EQ(p.map(TransferConstraint::conservative, c.targetArea.data(), 1, force.data()),
              ERR_NONE);
    const double forceOff = static_cast<double>(total(force) / total(c.targetArea)) - 1;
    EXPECT_NEAR(forceOff, 0.0, 1e-14);
    Real largest = 0, squares = 0;
    for (std::size_t k = 0; k < force.size(); ++k) {
        const Real e = force[k] / c.sourceArea[k] - 1;
        largest = std::max(largest, std::fabs(e));
        squares += e * e;
    }
    const Real rms = std::sqrt(squares / static_cast<Real>(force.size()));
    RecordProperty("pressure_max", std::to_string(largest));
    RecordProperty("pressure_rms", std::to_string(rms));
    std::cout << n << " loads: total off by " << loadsOff << "; uniform pressure on level 5: "
              << "total force off by " << forceOff << ", nodal force / nodal area - 1: max "
              << largest << ", rms " << rms << "\n";
}

// The arguments a mapping refuses, and the integrals it cannot keep.
TEST(TransferConstraints, RefusedAndUnscalable) {
    tri_mesh m;
    buildMesh(m, twoTriangles());
    const tri_locator locator(m);
    const Real pts[6] = {0.2, 0.2, 0, 5, 5, 5};
    const tri_transfer_operator w = transferOperator(locator, FieldSite::node, 2, pts, 1.0);
    const std::vector<Real> area = Ostrel::lumpedNodeAreas(m);
    const Real rowArea[2] = {1, 1}, f[4] = {1, 2, 3, 4}, zero[4] = {0, 0, 0, 0};
    Real out[4] = {-1, -1, -1, -1};
    const auto scaled = TransferConstraint::scaledConsistent;
    EXPECT_EQ(w.map(scaled, f, 1, out, nullptr, rowArea), ERR_NULL_ARRAY);
    EXPECT_EQ(w.map(scaled, f, 1, out, area.data(), nullptr), ERR_NULL_ARRAY);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(w.map(scaled, f, 0, out, area.data(), rowArea), ERR_COUNT);
    // All of a zero field stays zero; a target integral of zero cannot be scaled.
    ASSERT_EQ(w.map(scaled, zero, 1, out, area.data(), rowArea), ERR_NONE);
    EXPECT_EQ(out[0], 0);
    EXPECT_TRUE(std::isnan(out[1]));
    const Real noRowArea[2] = {0, 0};
    EXPECT_EQ(w.map(scaled, f, 1, out, area.data(), noRowArea), ERR_VALUE);
    Real consistent[2];
    ASSERT_EQ(w.apply(f, 1, consistent), ERR_NONE);
    EXPECT_EQ(out[0], consistent[0]);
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
