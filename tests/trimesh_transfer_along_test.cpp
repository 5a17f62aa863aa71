// Transfers along the target's normals: two sheets of a thin shell each mapped to its own sheet,
// the fallback to the nearest location, the largest distance, normals given or taken from the
// mesh, the operator's rows against the transfer, threads, and refused arguments.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "../examples/generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_side.h"
#include "ostrel/trimesh_transfer.h"
#include "ostrel/trimesh_transfer_operator.h"
#include "test_meshes.h"

namespace {

using namespace ostrel_test;
using Ostrel::ERR_NONE;
using Ostrel::ERR_NULL_ARRAY;
using Ostrel::ERR_VALUE;
using Ostrel::FieldSite;
using Ostrel::nodeNormals;
using Ostrel::TransferAlong;
using Ostrel::transferNodalField;
using Ostrel::transferOperator;
using Ostrel::transferTriangleField;
using Ostrel::tri_locator;
using Ostrel::tri_side;
using Ostrel::tri_transfer;
using Ostrel::tri_transfer_operator;
using Ostrel::tri_transfer_options;
using ostrel_examples::MeshArrays;

const Real kNaN = std::numeric_limits<Real>::quiet_NaN();
const Real kPi = 3.14159265358979323846;

int importArrays(tri_mesh& m, const MeshArrays& a) {
    return m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
}

// The sheet `a` and beside it its offset by `gap` along the surface's exact unit normal
// (`normal` of a node's position), as one mesh of two sheets: a's nodes and triangles first.
MeshArrays twoSheets(const MeshArrays& a, Real gap,
                     const std::function<void(const Real*, Real*)>& normal) {
    MeshArrays both = a;
    for (int k = 0; k < a.nNode(); ++k) {
        Real n[3];
        normal(&a.xyz[3 * k], n);
        for (int c = 0; c < 3; ++c) both.xyz.push_back(a.xyz[3 * k + c] + gap * n[c]);
    }
    for (int c : a.corners) both.corners.push_back(c + a.nNode());
    return both;
}

void sphereNormal(const Real* p, Real* n) {
    const Real l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (int c = 0; c < 3; ++c) n[c] = p[c] / l;
}

// The normal of wavyGrid's surface z = 0.1 sin(2 pi x) cos(2 pi y).
void wavyNormal(const Real* p, Real* n) {
    const Real fx = 0.1 * 2 * kPi * std::cos(2 * kPi * p[0]) * std::cos(2 * kPi * p[1]);
    const Real fy = -0.1 * 2 * kPi * std::sin(2 * kPi * p[0]) * std::sin(2 * kPi * p[1]);
    const Real l = std::sqrt(fx * fx + fy * fy + 1);
    n[0] = -fx / l, n[1] = -fy / l, n[2] = 1 / l;
}

// How many target nodes of one sheet take their value from the source's other sheet (the first
// half of the target's nodes, and of the source's triangles, is sheet 0).
int otherSheet(const tri_locator& source, const tri_mesh& target, int sourceTriOfSheet0,
               const tri_transfer_options& options, std::size_t* fellBack) {
    std::vector<Real> sheet(static_cast<std::size_t>(source.nTri()));
    for (std::size_t t = 0; t < sheet.size(); ++t) sheet[t] = int(t) < sourceTriOfSheet0 ? 0 : 1;
    std::vector<Real> got;
    const tri_transfer r = transferTriangleField(source, sheet.data(), 1, target, got, options);
    int wrong = 0;
    for (int k = 0; k < target.getnNode(); ++k)
        wrong += got[k] != (k < target.getnNode() / 2 ? 0 : 1);
    EXPECT_TRUE(r.complete());
    if (fellBack != nullptr) *fellBack = r.fellBack.size();
    return wrong;
}

// Two parallel sheets 1% of the bounding box's diagonal apart, the source coarser than the
// target: two concentric icospheres (radius 1 and 1.035; source level 2, target level 4: 5124
// target nodes) and two wavy plates offset along their normals (0.0142 apart; source 12 by 12
// cells, target 37 by 37: 2888 target nodes), the plates searched within half the gap. Along
// the normals every node maps to its own sheet; so does the nearest location here (0 nodes to
// the other sheet in both). The largest distance matters at the plates' rims: there the rays of
// 183 nodes pass the edge of their own sheet and fall back to the nearest location; with no
// largest distance 89 of them would reach the other sheet.
TEST(TransferAlongNormal, EachSheetOfATwoSheetShellMapsToItself) {
    struct Case {
        const char* name;
        MeshArrays source, target;
        Real maxDistance;
        std::size_t fellBack;
    };
    const Real sphereGap = 0.01 * 2 * std::sqrt(3.0) * 1.035;
    const Real plateGap = 0.0142;
    const Case cases[] = {
        {"icospheres", twoSheets(ostrel_examples::icosphere(2), sphereGap, sphereNormal),
         twoSheets(ostrel_examples::icosphere(4), sphereGap, sphereNormal),
         std::numeric_limits<Real>::infinity(), 0},
        {"wavy plates", twoSheets(ostrel_examples::wavyGrid(12, 12), plateGap, wavyNormal),
         twoSheets(ostrel_examples::wavyGrid(37, 37), plateGap, wavyNormal), plateGap / 2, 183},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tri_mesh source, target;
        ASSERT_EQ(importArrays(source, c.source), 0);
        ASSERT_EQ(importArrays(target, c.target), 0);
        const tri_locator locator(source);
        tri_transfer_options options;
        options.maxDistance = c.maxDistance;
        std::size_t fellBack = 0;
        const int nearest = otherSheet(locator, target, source.getnTri() / 2, options, nullptr);
        options.along = TransferAlong::normal;
        const int along = otherSheet(locator, target, source.getnTri() / 2, options, &fellBack);
        std::printf(
            "%-12s %5d target nodes to the other sheet: %d by nearest, %d along normals "
            "(%zu fell back)\n",
            c.name, target.getnNode(), nearest, along, fellBack);
        EXPECT_EQ(nearest, 0);
        EXPECT_EQ(along, 0);
        EXPECT_EQ(fellBack, c.fellBack);

        // The target's triangles, sampled 2 by 2 along their own normals.
        std::vector<Real> sheet(static_cast<std::size_t>(source.getnTri()));
        for (std::size_t t = 0; t < sheet.size(); ++t) sheet[t] = 2 * t < sheet.size() ? 0 : 1;
        Ostrel::tri_cell_transfer_options cells;
        cells.samplesPerSide = 2;
        cells.maxDistance = c.maxDistance;
        cells.along = TransferAlong::normal;
        std::vector<Real> got;
        const tri_transfer r =
            Ostrel::transferTriangleFieldToTriangles(locator, sheet.data(), 1, target, got, cells);
        EXPECT_TRUE(r.complete());
        int wrong = 0;
        for (int t = 0; t < target.getnTri(); ++t)
            wrong += got[t] != (2 * t < target.getnTri() ? 0 : 1);
        EXPECT_EQ(wrong, 0);
    }
}

// The unit square z = 0 (two triangles) with the field x + 2 y: a point above it along +z takes
// the value at the hit below (the ray along -n), an oblique normal the value where its line
// meets the plate, not at the closest point; rays that miss, or a normal of zero length, NaN or
// infinite, fall back to the nearest location's value, bit for bit; the largest distance bounds
// both the rays and the fallback.
TEST(TransferAlongNormal, HitsFallbacksAndTheLargestDistance) {
    tri_mesh plate;
    buildMesh(plate, twoTriangles());
    const tri_locator locator(plate);
    const Real field[] = {0, 1, 2, 3};  // x + 2 y at the nodes
    const Real inf = std::numeric_limits<Real>::infinity();
    struct Case {
        const char* name;
        Real p[3], n[3];
        Real maxDistance;
        Real want;   // NaN: the nearest location's value
        int listed;  // 0 a hit, 1 fell back, 2 far
    };
    const Case cases[] = {
        {"above, normal up", {0.25, 0.5, 0.5}, {0, 0, 2}, inf, 1.25, 0},
        {"below, normal up", {0.25, 0.5, -0.5}, {0, 0, 1e-300}, inf, 1.25, 0},
        {"oblique", {0.25, 0.5, 0.125}, {1, 0, 1}, inf, 1.125, 0},
        {"hit within the distance", {0.25, 0.5, 0.5}, {0, 0, 1}, 0.5, 1.25, 0},
        {"hit beyond, nearest too", {0.25, 0.5, 0.5}, {0, 0, 1}, 0.4, kNaN, 2},
        {"oblique hit beyond, nearest within", {0.25, 0.5, 0.375}, {1, 0, 1}, 0.4, kNaN, 1},
        {"beside the plate", {1.25, 0.5, 0.125}, {0, 0, 1}, inf, kNaN, 1},
        {"normal in the plate's plane", {0.25, 0.5, 0.25}, {1, 0, 0}, inf, kNaN, 1},
        {"zero normal", {0.25, 0.5, 0.25}, {0, 0, 0}, inf, kNaN, 1},
        {"NaN normal", {0.25, 0.5, 0.25}, {0, kNaN, 1}, inf, kNaN, 1},
        {"infinite normal", {0.25, 0.5, 0.25}, {0, 0, inf}, inf, kNaN, 1},
        {"NaN point", {kNaN, 0.5, 0.25}, {0, 0, 1}, inf, kNaN, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tri_transfer_options options;
        options.maxDistance = c.maxDistance;
        Real nearest = 0, got = 0;
        const tri_transfer byNearest =
            transferNodalField(locator, field, 1, 1, c.p, &nearest, options);
        options.along = TransferAlong::normal;
        options.normals = c.n;
        const tri_transfer r = transferNodalField(locator, field, 1, 1, c.p, &got, options);
        EXPECT_EQ(r.status, ERR_NONE);
        EXPECT_EQ(r.fellBack, std::vector<int>(c.listed == 1 ? 1 : 0, 0));
        EXPECT_EQ(r.far, std::vector<int>(c.listed == 2 ? 1 : 0, 0));
        EXPECT_EQ(byNearest.far, r.far);
        if (c.listed == 0)
            EXPECT_DOUBLE_EQ(got, c.want);
        else
            EXPECT_EQ(std::memcmp(&got, &nearest, sizeof got), 0) << got << " " << nearest;
    }
}

// A point 0.3 above the plate z = 0 (value 0) and 0.2 beside a wall x = 0.7 (value 1): the
// nearest location takes the wall, the rays along the point's normal (0, 0, 1) the plate below.
TEST(TransferAlongNormal, TheNearestTriangleOffToTheSideIsNotTaken) {
    MeshData d = twoTriangles();
    for (const auto& yz : {std::array<Real, 2>{0, -1}, {1, -1}, {0, 1}, {1, 1}})
        d.nodes.push_back({0.7, yz[0], yz[1]});
    d.tris.push_back({4, 5, 6});
    d.tris.push_back({5, 7, 6});
    tri_mesh both;
    buildMesh(both, d);
    const tri_locator locator(both);
    const Real field[] = {0, 0, 1, 1};  // per triangle
    const Real p[] = {0.5, 0.5, 0.3}, n[] = {0, 0, 1};
    tri_transfer_options options;
    Real got = -1;
    EXPECT_TRUE(transferTriangleField(locator, field, 1, 1, p, &got, options).complete());
    EXPECT_EQ(got, 1);
    options.along = TransferAlong::normal;
    options.normals = n;
    EXPECT_TRUE(transferTriangleField(locator, field, 1, 1, p, &got, options).complete());
    EXPECT_EQ(got, 0);
}

// Two parallel plates z = 0 (value 0) and z = 1 (value 1) and a point halfway: at equal
// distances the hit along +n wins, so the normal's sign picks the plate.
TEST(TransferAlongNormal, EqualDistancesGoAlongPlusN) {
    MeshData d = twoTriangles();
    for (int k = 0; k < 4; ++k) d.nodes.push_back({d.nodes[k][0], d.nodes[k][1], 1});
    d.tris.push_back({4, 5, 6});
    d.tris.push_back({5, 7, 6});
    tri_mesh plates;
    buildMesh(plates, d);
    const tri_locator locator(plates);
    const Real field[] = {0, 0, 1, 1};  // per triangle
    const Real p[] = {0.25, 0.25, 0.5};
    for (const Real up : {1.0, -1.0}) {
        const Real n[] = {0, 0, up};
        tri_transfer_options options;
        options.along = TransferAlong::normal;
        options.normals = n;
        Real got = -1;
        EXPECT_TRUE(transferTriangleField(locator, field, 1, 1, p, &got, options).complete());
        EXPECT_EQ(got, up > 0 ? 1 : 0);
    }
}

// Node normals: a plate's corner (a boundary node) has the plate's normal, a box's corner the
// diagonal whatever the triangulation of its sides; a node without triangles, and the nodes of
// two triangles folded onto each other, have none.
TEST(NodeNormals, AngleWeightedAndZeroWithoutADirection) {
    tri_mesh plate, box, folded;
    buildMesh(plate, twoTriangles());
    buildMesh(box, boxFaces());
    buildMesh(folded, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 2, 1}}});
    const std::vector<Real> p = nodeNormals(plate), b = nodeNormals(box), f = nodeNormals(folded);
    ASSERT_EQ(p.size(), 12u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p[3 * k], 0);
        EXPECT_EQ(p[3 * k + 1], 0);
        EXPECT_EQ(p[3 * k + 2], 1);
    }
    const Real third = 1 / std::sqrt(3.0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], -third, 1e-15);  // node 0, the lowest corner
    EXPECT_EQ(f, std::vector<Real>(12, 0));
}

// The operator along normals against the transfers on the wavy two-sheet plates (rows that
// hit, rows that fell back at the rims, far rows beyond a largest distance of a 40th of the
// gap): apply gives the transfer's values bit for bit, nodal and per triangle; the arrays and
// values are the same on three threads, whose progress ends at 2n of 2n.
TEST(TransferAlongNormal, OperatorAppliesTheTransferAndThreadsChangeNoBit) {
    tri_mesh source, target;
    const Real gap = 0.0142;
    ASSERT_EQ(importArrays(source, twoSheets(ostrel_examples::wavyGrid(12, 12), gap, wavyNormal)),
              0);
    ASSERT_EQ(importArrays(target, twoSheets(ostrel_examples::wavyGrid(37, 37), gap, wavyNormal)),
              0);
    const tri_locator locator(source);
    const tri_side rays(locator);
    std::vector<Real> nodal(2 * static_cast<std::size_t>(source.getnNode()));
    for (std::size_t k = 0; k < nodal.size(); ++k) nodal[k] = std::sin(0.37 * Real(k));
    std::vector<Real> perTri(static_cast<std::size_t>(source.getnTri()));
    for (std::size_t t = 0; t < perTri.size(); ++t) perTri[t] = std::cos(0.11 * Real(t));
    const std::int64_t n = target.getnNode();
    for (const FieldSite site : {FieldSite::node, FieldSite::triangle}) {
        const bool node = site == FieldSite::node;
        const int nComp = node ? 2 : 1;
        const Real* field = node ? nodal.data() : perTri.data();
        tri_transfer_options options;
        options.along = TransferAlong::normal;
        options.maxDistance = gap / 40;
        std::vector<Real> want;
        const tri_transfer r =
            node ? transferNodalField(locator, field, nComp, target, want, options)
                 : transferTriangleField(locator, field, nComp, target, want, options);
        ASSERT_EQ(r.status, ERR_NONE);
        EXPECT_FALSE(r.far.empty());
        EXPECT_FALSE(r.fellBack.empty());
        const tri_transfer_operator w = transferOperator(locator, site, target, options);
        ASSERT_EQ(w.status, ERR_NONE);
        EXPECT_EQ(w.far, std::vector<std::int64_t>(r.far.begin(), r.far.end()));
        EXPECT_EQ(w.fellBack, std::vector<std::int64_t>(r.fellBack.begin(), r.fellBack.end()));
        std::vector<Real> applied(want.size());
        ASSERT_EQ(w.apply(field, nComp, applied.data()), ERR_NONE);
        EXPECT_EQ(std::memcmp(applied.data(), want.data(), want.size() * sizeof(Real)), 0);

        std::int64_t lastDone = -1, lastTotal = -1;
        options.rays = &rays;
        options.batch.threads = 3;
        options.batch.progress = [&](std::int64_t done, std::int64_t total) {
            EXPECT_GE(done, lastDone);
            lastDone = done, lastTotal = total;
        };
        std::vector<Real> threaded;
        const tri_transfer t =
            node ? transferNodalField(locator, field, nComp, target, threaded, options)
                 : transferTriangleField(locator, field, nComp, target, threaded, options);
        EXPECT_EQ(lastDone, 2 * n);
        EXPECT_EQ(lastTotal, 2 * n);
        EXPECT_EQ(t.far, r.far);
        EXPECT_EQ(t.fellBack, r.fellBack);
        EXPECT_EQ(std::memcmp(threaded.data(), want.data(), want.size() * sizeof(Real)), 0);
        options.batch.progress = nullptr;
        const tri_transfer_operator w3 = transferOperator(locator, site, target, options);
        EXPECT_EQ(w3.rowStart, w.rowStart);
        EXPECT_EQ(w3.column, w.column);
        EXPECT_EQ(std::memcmp(w3.value.data(), w.value.data(), w.value.size() * sizeof(Real)), 0);
    }
}

// The option forms with TransferAlong::nearest give the positional forms' values bit for bit;
// along normals, points without normals and rays of another locator are refused before
// anything is written.
TEST(TransferAlongNormal, NearestByDefaultAndRefusedArguments) {
    tri_mesh source, other;
    ASSERT_EQ(importArrays(source, ostrel_examples::icosphere(2)), 0);
    ASSERT_EQ(importArrays(other, ostrel_examples::icosphere(1)), 0);
    const tri_locator locator(source), otherLocator(other);
    const tri_side otherRays(otherLocator);
    std::vector<Real> field(static_cast<std::size_t>(source.getnNode()));
    for (std::size_t k = 0; k < field.size(); ++k) field[k] = std::sin(Real(k));
    const std::vector<Real> points = {0.3, 0.5, 0.9, 2, 0, 0, -0.1, 0.2, -1.1};
    std::vector<Ostrel::vector> asVectors;
    for (int i = 0; i < 3; ++i)
        asVectors.emplace_back(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    Real positional[3], options[3];
    tri_transfer_options nearest;
    nearest.maxDistance = 0.5;
    const tri_transfer a =
        transferNodalField(locator, field.data(), 1, 3, asVectors.data(), positional, 0.5);
    const tri_transfer b =
        transferNodalField(locator, field.data(), 1, 3, points.data(), options, nearest);
    EXPECT_EQ(a.far, b.far);
    EXPECT_TRUE(b.fellBack.empty());
    EXPECT_EQ(std::memcmp(positional, options, sizeof options), 0);

    tri_transfer_options along;
    along.along = TransferAlong::normal;
    Real untouched[3] = {7, 7, 7};
    EXPECT_EQ(
        transferNodalField(locator, field.data(), 1, 3, points.data(), untouched, along).status,
        ERR_NULL_ARRAY);
    EXPECT_EQ(transferOperator(locator, FieldSite::node, 3, points.data(), along).status,
              ERR_NULL_ARRAY);
    along.normals = points.data();
    along.rays = &otherRays;
    EXPECT_EQ(
        transferNodalField(locator, field.data(), 1, 3, points.data(), untouched, along).status,
        ERR_VALUE);
    std::vector<Real> values = {7};
    EXPECT_EQ(transferTriangleField(locator, field.data(), 1, source, values, along).status,
              ERR_VALUE);
    EXPECT_EQ(values, std::vector<Real>{7});
    EXPECT_EQ(transferOperator(locator, FieldSite::node, source, along).status, ERR_VALUE);
    EXPECT_EQ(untouched[0], 7);
}

}  // namespace
