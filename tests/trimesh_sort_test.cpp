// The ordering of nodes, edges and triangles that the lookup trees use.
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_meshes.h"

using namespace ostrel_test;
using Ostrel::tri_sort;

namespace {

const Real kNaN = std::numeric_limits<Real>::quiet_NaN();
const Real kInf = std::numeric_limits<Real>::infinity();

// Checks the four laws of a strict weak ordering over every pair and triple of `items`:
// irreflexive, asymmetric, transitive, and transitive incomparability. Reports the first
// offending indices.
template <class T>
void expectStrictWeakOrdering(const std::vector<T>& items) {
    const tri_sort less;
    const int n = static_cast<int>(items.size());
    std::vector<std::vector<char>> lt(n, std::vector<char>(n));
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) lt[a][b] = less(items[a], items[b]);
    std::vector<std::vector<char>> eq(n, std::vector<char>(n));
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) eq[a][b] = !lt[a][b] && !lt[b][a];
    for (int a = 0; a < n; ++a) {
        ASSERT_FALSE(lt[a][a]) << "irreflexive: " << a;
        for (int b = 0; b < n; ++b) {
            ASSERT_FALSE(lt[a][b] && lt[b][a]) << "asymmetric: " << a << ", " << b;
            if (!lt[a][b] && !eq[a][b]) continue;
            // a < b: every c after b is after a; a ~ b: every c equivalent to b is to a.
            const std::vector<char>& rel = lt[a][b] ? lt[b] : eq[b];
            const std::vector<char>& target = lt[a][b] ? lt[a] : eq[a];
            for (int c = 0; c < n; ++c)
                ASSERT_TRUE(!rel[c] || target[c])
                    << (lt[a][b] ? "transitive: " : "incomparability: ") << a << ", " << b << ", "
                    << c;
        }
    }
}

// Coordinates that are hard on a snapping order: cell boundaries and their neighbours, signed
// zeros, values too large to snap, infinities, NaN, the smallest subnormal.
std::vector<Real> trickyValues() {
    const Real cell = Ostrel::TOLERANCE_NODE;
    return {0.0,
            -0.0,
            cell,
            std::nextafter(cell, 0.0),
            std::nextafter(cell, 1.0),
            3 * cell,
            -cell,
            std::nextafter(-cell, 0.0),
            0.5 * cell,
            1.0,
            std::nextafter(1.0, 2.0),
            4e13,
            std::nextafter(4e13, 1e14),
            -4e13,
            1e300,
            -1e300,
            DBL_MAX,
            kInf,
            -kInf,
            kNaN,
            std::numeric_limits<Real>::denorm_min()};
}

// Nodes over the tricky values in each coordinate alone and in all three.
std::vector<std::unique_ptr<tri_node>> trickyNodes() {
    std::vector<std::unique_ptr<tri_node>> nodes;
    const auto add = [&](Real x, Real y, Real z) {
        nodes.emplace_back(new tri_node);
        nodes.back()->setCoordinate(x, y, z);
    };
    for (Real v : trickyValues()) {
        add(v, 0, 0);
        add(0, v, 0);
        add(0, 0, v);
        add(v, v, v);
        add(v, -v, 1.0);
    }
    return nodes;
}

// An edge from a to b (either may be null).
std::unique_ptr<tri_edge> edge(tri_node* a, tri_node* b) {
    return std::unique_ptr<tri_edge>(new tri_edge(a, b));
}

// A triangle with corners a, b, c in this order, over three edges of its own.
struct Triangle {
    std::unique_ptr<tri_edge> e[3];
    tri_face face;
    Triangle(tri_node* a, tri_node* b, tri_node* c) : e{edge(a, b), edge(b, c), edge(c, a)} {
        EXPECT_TRUE(face.setEdge3(e[0].get(), e[1].get(), e[2].get()));
    }
};

tri_node* node(std::vector<std::unique_ptr<tri_node>>& keep, Real x, Real y, Real z) {
    keep.emplace_back(new tri_node);
    keep.back()->setCoordinate(x, y, z);
    return keep.back().get();
}

}  // namespace

// ---- the ordering ----------------------------------------------------------------------

TEST(SortTest, NodeOrderIsAStrictWeakOrdering) {
    const auto nodes = trickyNodes();
    std::vector<const tri_node*> ptrs{nullptr};
    for (const auto& n : nodes) ptrs.push_back(n.get());
    expectStrictWeakOrdering(ptrs);
}

TEST(SortTest, NodeOrderCases) {
    const Real cell = Ostrel::TOLERANCE_NODE;
    struct Row {
        std::array<Real, 3> a, b;
        int expected;  // -1: a before b, 0: equivalent, 1: b before a
        const char* what;
    };
    const Row rows[] = {
        {{0.2 * cell, 0, 0}, {0.9 * cell, 0, 0}, 0, "one cell"},
        {{0.9 * cell, 0, 0}, {1.1 * cell, 0, 0}, -1, "neighbouring cells"},
        {{-0.1 * cell, 0, 0}, {0.1 * cell, 0, 0}, -1, "either side of zero"},
        {{0.0, 0, 0}, {-0.0, 0, 0}, 0, "signed zeros"},
        {{0, 5, 5}, {cell, 0, 0}, -1, "x first"},
        {{1, 0, 5}, {1, cell, 0}, -1, "then y"},
        {{1, 1, 0}, {1, 1, cell}, -1, "then z"},
        {{1e300, 0, 0}, {2e300, 0, 0}, -1, "too large to snap: exact"},
        {{1e300, 0, 0}, {std::nextafter(1e300, 2e300), 0, 0}, -1, "exact to the last bit"},
        {{-2e300, 0, 0}, {-1e300, 0, 0}, -1, "negative, too large"},
        {{-1e300, 0, 0}, {-1e10, 0, 0}, -1, "too large before snapped"},
        {{1e10, 0, 0}, {1e300, 0, 0}, -1, "snapped before too large"},
        {{DBL_MAX, 0, 0}, {kInf, 0, 0}, -1, "infinity last of the numbers"},
        {{-kInf, 0, 0}, {-DBL_MAX, 0, 0}, -1, "minus infinity first"},
        {{kNaN, 0, 0}, {kNaN, 0, 0}, 0, "NaN like NaN"},
        {{kInf, 0, 0}, {kNaN, 0, 0}, -1, "NaN after infinity"},
        {{1, kNaN, 0}, {1, kNaN, 7}, -1, "NaN y, then z"},
    };
    const tri_sort less;
    for (const Row& row : rows) {
        tri_node a, b;
        a.setCoordinate(row.a[0], row.a[1], row.a[2]);
        b.setCoordinate(row.b[0], row.b[1], row.b[2]);
        const int got = less(&a, &b) ? -1 : less(&b, &a) ? 1 : 0;
        EXPECT_EQ(got, row.expected) << row.what;
        EXPECT_EQ(less(a, b), less(&a, &b)) << row.what;  // the reference form agrees
    }
    tri_node any;
    EXPECT_TRUE(less(nullptr, &any));
    EXPECT_FALSE(less(&any, nullptr));
    EXPECT_FALSE(less(static_cast<const tri_node*>(nullptr), nullptr));
}

TEST(SortTest, EdgeOrder) {
    auto nodes = trickyNodes();
    std::vector<std::unique_ptr<tri_edge>> edges;  // triples: a-b, b-a, a-c
    for (std::size_t i = 0; i + 1 < nodes.size(); i += 2) {
        edges.push_back(edge(nodes[i].get(), nodes[i + 1].get()));
        edges.push_back(edge(nodes[i + 1].get(), nodes[i].get()));
        edges.push_back(edge(nodes[i].get(), nodes[(i + 7) % nodes.size()].get()));
    }
    const std::size_t firstBlank = edges.size();
    edges.push_back(edge(nullptr, nullptr));
    edges.push_back(edge(nodes[0].get(), nullptr));
    edges.push_back(edge(nullptr, nodes[3].get()));
    edges.push_back(edge(nodes[5].get(), nodes[5].get()));
    std::unique_ptr<tri_edge> oneSlot = edge(nodes[1].get(), nodes[2].get());
    oneSlot->setnNode(1);
    edges.push_back(std::move(oneSlot));
    std::vector<const tri_edge*> ptrs{nullptr};
    for (const auto& e : edges) ptrs.push_back(e.get());
    expectStrictWeakOrdering(ptrs);

    const tri_sort less;
    const auto equivalent = [&](const tri_edge* a, const tri_edge* b) {
        return !less(a, b) && !less(b, a);
    };
    for (std::size_t i = 0; i < firstBlank; i += 3)
        EXPECT_TRUE(equivalent(edges[i].get(), edges[i + 1].get()))
            << "edge " << i << " and its reverse";
    // Every edge without two nodes is blank: equivalent to each other and to null, before
    // every complete edge.
    for (std::size_t i = firstBlank; i < edges.size(); ++i) {
        if (i == firstBlank + 3) continue;  // from node 5 to node 5 is complete
        EXPECT_TRUE(equivalent(edges[i].get(), nullptr)) << "blank edge " << i;
        EXPECT_TRUE(less(edges[i].get(), edges[0].get())) << "blank edge " << i;
    }
}

TEST(SortTest, TriangleOrder) {
    auto nodes = trickyNodes();
    std::vector<std::unique_ptr<Triangle>> tris;
    const std::size_t n = nodes.size();
    for (std::size_t i = 0; i < n; i += 3)
        tris.emplace_back(
            new Triangle(nodes[i].get(), nodes[(i + 1) % n].get(), nodes[(i + 5) % n].get()));
    std::vector<const tri_face*> ptrs{nullptr};
    for (const auto& t : tris) ptrs.push_back(&t->face);
    const tri_face blank;
    ptrs.push_back(&blank);
    Triangle missing(nodes[0].get(), nodes[1].get(), nodes[2].get());
    missing.e[1]->setNode(0, nullptr);  // corner 1 or 2 is gone
    ptrs.push_back(&missing.face);
    expectStrictWeakOrdering(ptrs);

    const tri_sort less;
    const auto equivalent = [&](const tri_face& a, const tri_face& b) {
        return !less(a, b) && !less(b, a);
    };
    EXPECT_TRUE(equivalent(blank, missing.face));
    EXPECT_TRUE(less(&blank, &tris[0]->face));

    // The same corners in any order, and other nodes at the same positions, are the same
    // triangle; moving one corner to the next cell is not.
    std::vector<std::unique_ptr<tri_node>> keep;
    tri_node* p = node(keep, 0, 0, 0);
    tri_node* q = node(keep, 1, 0, 0);
    tri_node* r = node(keep, 0, 1, 0);
    const Triangle base(p, q, r);
    const Triangle orders[] = {{p, r, q}, {q, p, r}, {q, r, p}, {r, p, q}, {r, q, p}};
    for (const Triangle& t : orders) EXPECT_TRUE(equivalent(base.face, t.face));
    const Triangle elsewhere(node(keep, 0, 0, 0), node(keep, 1, 0, 0), node(keep, 0, 1, 0.5e-5));
    EXPECT_TRUE(equivalent(base.face, elsewhere.face));
    const Triangle moved(p, q, node(keep, 0, 1, 1e-5));
    EXPECT_FALSE(equivalent(base.face, moved.face));
}
