// Small named meshes for the tests, built through the records' own interfaces (reinitialize,
// setCoordinate, tri_edge::setNode, tri_face::setEdge3, the library's slot rule and
// buildNodeToFace), so that they do not depend on the importers; and the index of a record in
// its mesh.
#ifndef OSTREL_TESTS_TEST_MESHES_H
#define OSTREL_TESTS_TEST_MESHES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/build/sides.h"
#include "ostrel/detail/array_index.h"
#include "ostrel/trimesh_mesh.h"

namespace ostrel_test {

using Ostrel::Real;
using Ostrel::tri_edge;
using Ostrel::tri_face;
using Ostrel::tri_mesh;
using Ostrel::tri_node;

struct MeshData {
    std::vector<std::array<Real, 3>> nodes;
    std::vector<std::array<int, 3>> tris;
};

// The index of a record in the mesh's own array of its kind, or -1 for null and for a record
// outside that array.
inline std::int64_t indexIn(const tri_mesh& m, const tri_node* n) {
    return Ostrel::detail::indexInArray(n, m.getNodePtr(0), m.getnNode());
}
inline std::int64_t indexIn(const tri_mesh& m, const tri_edge* e) {
    return Ostrel::detail::indexInArray(e, m.getEdgePtr(0), m.getnEdge());
}
inline std::int64_t indexIn(const tri_mesh& m, const tri_face* f) {
    return Ostrel::detail::indexInArray(f, m.getTriPtr(0), m.getnTri());
}

// Fills `mesh` from `data`: node k gets id k, one edge per unordered node pair (node 0 where
// the lowest-numbered triangle runs along it, numbered in order of first use), faces through
// setEdge3, each triangle bound by the library's slot rule (builder::bindSide: slot 0 of an edge
// it runs along, slot 1 of one it runs against, the free one of the two when a triangle running
// the same way took its slot, slot 2, 3, ... beyond two triangles), per-node lists built.
// Fails the test on a bad triangle.
inline void buildMesh(tri_mesh& mesh, const MeshData& data) {
    std::map<std::pair<int, int>, int> edgeOf;
    std::vector<std::pair<int, int>> edges;
    for (const auto& t : data.tris)
        for (int j = 0; j < 3; ++j) {
            const int a = t[j], b = t[(j + 1) % 3];
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            if (edgeOf.emplace(key, static_cast<int>(edges.size())).second) edges.push_back({a, b});
        }
    mesh.reinitialize(static_cast<int>(data.nodes.size()), static_cast<int>(edges.size()),
                      static_cast<int>(data.tris.size()));
    for (int k = 0; k < mesh.getnNode(); ++k) {
        mesh.getNode(k).setId(k);
        mesh.getNode(k).setCoordinate(data.nodes[k][0], data.nodes[k][1], data.nodes[k][2]);
    }
    for (int e = 0; e < mesh.getnEdge(); ++e) {
        mesh.getEdge(e).setId(e);
        mesh.getEdge(e).setNode(0, mesh.getNodePtr(edges[e].first));
        mesh.getEdge(e).setNode(1, mesh.getNodePtr(edges[e].second));
    }
    for (int i = 0; i < mesh.getnTri(); ++i) {
        const auto& t = data.tris[i];
        tri_edge* es[3];
        for (int j = 0; j < 3; ++j) {
            const int a = t[j], b = t[(j + 1) % 3];
            es[j] = mesh.getEdgePtr(edgeOf.at({std::min(a, b), std::max(a, b)}));
        }
        tri_face& f = mesh.getTri(i);
        f.setId(i);
        ASSERT_TRUE(f.setEdge3(es[0], es[1], es[2])) << "triangle " << i;
        for (int j = 0; j < 3; ++j) Ostrel::builder::bindSide(f, j);
    }
    ASSERT_TRUE(mesh.buildNodeToFace());
}

// One triangle (0,0,0), (1,0,0), (0,1,0).
inline MeshData oneTriangle() { return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}; }

// Two triangles sharing the edge (1,0,0)-(0,1,0), consistently oriented: the unit square.
inline MeshData twoTriangles() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}};
}

// A strip of n triangles along x in the plane z = 0, width 1; boundary on every side.
inline MeshData strip(int n) {
    MeshData d;
    const int cols = n / 2 + 1;
    for (int i = 0; i <= cols; ++i) {
        d.nodes.push_back({Real(i), 0, 0});
        d.nodes.push_back({Real(i), 1, 0});
    }
    for (int i = 0; static_cast<int>(d.tris.size()) < n; ++i) {
        const int a = 2 * i, b = 2 * i + 1, c = 2 * i + 2, e = 2 * i + 3;
        d.tris.push_back({a, c, b});
        if (static_cast<int>(d.tris.size()) < n) d.tris.push_back({b, c, e});
    }
    return d;
}

// A fan of n triangles around node 0 at the origin, in the plane z = 0 (closed when n >= 3).
inline MeshData fan(int n) {
    MeshData d;
    d.nodes.push_back({0, 0, 0});
    for (int i = 0; i < n; ++i) {
        const Real a = 2 * 3.14159265358979323846 * i / n;
        d.nodes.push_back({std::cos(a), std::sin(a), 0});
    }
    for (int i = 0; i < n; ++i) d.tris.push_back({0, 1 + i, 1 + (i + 1) % n});
    return d;
}

// The closed octahedron with corners at +-1 on each axis, outward oriented.
inline MeshData octahedron() {
    return {
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
        {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}}};
}

// Captures what is written to a stream while alive; text() returns what was written so far.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream)
        : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    ~StreamCapture() { stream_.rdbuf(old_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::ostream& stream_;
    std::streambuf* old_;
};

// Captures std::cout while alive.
class CoutCapture : public StreamCapture {
public:
    CoutCapture() : StreamCapture(std::cout) {}
};

// Captures std::cerr while alive.
class CerrCapture : public StreamCapture {
public:
    CerrCapture() : StreamCapture(std::cerr) {}
};

// Thin and degenerate triangles in the plane z = 0: a cap sliver of height 1e-9 between two
// ordinary triangles (0-2), a triangle below them (3), three collinear corners (4), a triangle
// with two corners at one position (5), and a needle 1e-8 wide on the apex (6).
inline MeshData slivers() {
    return {{{0, 0, 0},
             {1, 0, 0},
             {0.5, 1e-9, 0},
             {0.5, 1, 0},
             {0.5, -1, 0},
             {2, 0, 0},
             {3, 0, 0},
             {2, 0, 0},
             {0.5 + 1e-8, 3, 0},
             {0.5 - 1e-8, 3, 0}},
            {{0, 2, 3}, {2, 1, 3}, {2, 0, 1}, {0, 4, 1}, {1, 5, 6}, {6, 5, 7}, {3, 8, 9}}};
}

// The unit square of twoTriangles with triangle 0 repeated, once in the same orientation and
// once reversed: every edge of triangle 0 carries three triangles.
inline MeshData duplicatedTriangles() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
            {{0, 1, 2}, {0, 1, 2}, {1, 3, 2}, {0, 2, 1}}};
}

// n pages (triangles) around the spine from (0,0,0) to (1,0,0), alternating in orientation.
inline MeshData book(int n) {
    MeshData d{{{0, 0, 0}, {1, 0, 0}}, {}};
    for (int k = 0; k < n; ++k) {
        const Real a = 2 * 3.14159265358979323846 * (k + 0.25) / n;
        d.nodes.push_back({0.5, std::cos(a), std::sin(a)});
        if (k % 2 == 0)
            d.tris.push_back({0, 1, 2 + k});
        else
            d.tris.push_back({1, 0, 2 + k});
    }
    return d;
}

// strip(n) with every odd triangle reversed: each shared edge is run the same way twice.
inline MeshData flippedStrip(int n) {
    MeshData d = strip(n);
    for (std::size_t i = 1; i < d.tris.size(); i += 2) std::swap(d.tris[i][1], d.tris[i][2]);
    return d;
}

// A Moebius band of n quads (2n triangles) around a circle of radius 2, width 1, with a half
// twist: the seam joins the top of the last column to the bottom of the first.
inline MeshData mobius(int n) {
    MeshData d;
    for (int i = 0; i < n; ++i) {
        const Real t = 2 * 3.14159265358979323846 * i / n;
        for (int s = -1; s <= 1; s += 2) {
            const Real r = 2 + 0.5 * s * std::cos(t / 2);
            d.nodes.push_back({r * std::cos(t), r * std::sin(t), 0.5 * s * std::sin(t / 2)});
        }
    }
    for (int i = 0; i < n; ++i) {
        const int a = 2 * i, b = 2 * i + 1;
        const bool seam = i == n - 1;
        const int c = seam ? 1 : 2 * i + 2, e = seam ? 0 : 2 * i + 3;
        d.tris.push_back({a, c, b});
        d.tris.push_back({b, c, e});
    }
    return d;
}

// `data` with every coordinate multiplied by `s`.
inline MeshData scaled(MeshData data, Real s) {
    for (auto& n : data.nodes)
        for (Real& c : n) c *= s;
    return data;
}

// nx by ny unit cells in the plane z = 0, each split along its diagonal from (i, j) to
// (i+1, j+1), without the cells where keep(i, j) is false; node (i, j) is number
// j * (nx + 1) + i, and nodes that no kept cell uses stay in the node array.
template <class Keep>
inline MeshData grid(int nx, int ny, Keep keep) {
    MeshData d;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) d.nodes.push_back({Real(i), Real(j), 0});
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (!keep(i, j)) continue;
            const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, e = c + 1;
            d.tris.push_back({a, b, e});
            d.tris.push_back({a, e, c});
        }
    return d;
}

// A 6 by 4 plate (40 triangles) with a hole of cells (1,1) and (2,1), and a slot of cells
// (4,2) and (4,3) cut in from its top side, so that its outer boundary is not convex.
inline MeshData plateWithHole() {
    return grid(
        6, 4, [](int i, int j) { return !((j == 1 && (i == 1 || i == 2)) || (i == 4 && j >= 2)); });
}

// A closed torus of 2 * nu * nv triangles, consistently oriented: tube radius r around the
// circle of radius R in the plane z = 0 (nu, nv >= 3).
inline MeshData torus(int nu, int nv, Real R, Real r) {
    MeshData d;
    const Real pi = 3.14159265358979323846;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const Real u = 2 * pi * i / nu, v = 2 * pi * j / nv;
            d.nodes.push_back({(R + r * std::cos(v)) * std::cos(u),
                               (R + r * std::cos(v)) * std::sin(u), r * std::sin(v)});
        }
    const auto id = [&](int i, int j) { return (i % nu) * nv + (j % nv); };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const int a = id(i, j), b = id(i + 1, j), c = id(i, j + 1), e = id(i + 1, j + 1);
            d.tris.push_back({a, b, e});
            d.tris.push_back({a, e, c});
        }
    return d;
}

// A closed box with corners at x 0.7 or 1.7, y -0.1 or 0.9, z 0.3 or 1.3, outward oriented:
// the centroid of a face in the plane x = 0.7 or y = -0.1, formed as ((a + b) + c) / 3.0,
// rounds to just outside the mesh's bounding box.
inline MeshData boxFaces() {
    MeshData d;
    for (int k = 0; k < 8; ++k)
        d.nodes.push_back({(k & 1) ? 1.7 : 0.7, (k & 2) ? 0.9 : -0.1, (k & 4) ? 1.3 : 0.3});
    d.tris = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
              {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
    return d;
}

// Flat arrays of a MeshData, as a caller of importFromArrays holds them.
struct Arrays {
    std::vector<Real> xyz;
    std::vector<int> corners;
    int nNode() const { return static_cast<int>(xyz.size() / 3); }
    int nTri() const { return static_cast<int>(corners.size() / 3); }
};

inline Arrays arraysOf(const MeshData& d) {
    Arrays a;
    for (const auto& p : d.nodes) a.xyz.insert(a.xyz.end(), p.begin(), p.end());
    for (const auto& t : d.tris) a.corners.insert(a.corners.end(), t.begin(), t.end());
    return a;
}

// Makes corner `corner` of triangle `t` of `mesh` the node `foreign`, which lies outside the
// mesh's node array, by moving the end of the edge that gives the triangle that corner.
inline void setForeignCorner(tri_mesh& mesh, int t, int corner, tri_node& foreign) {
    tri_face& f = mesh.getTri(t);
    f.getEdge(corner)->setNode(f.getOrder(corner) ? 0 : 1, &foreign);
}

// `d` with every triangle split into four, the new corners (the sides' midpoints) pushed onto
// the unit sphere; each side's midpoint made once.
inline MeshData refined(const MeshData& d) {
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

// A sphere: the octahedron with every face split into four, corners pushed onto the sphere.
inline MeshData sphere() { return refined(octahedron()); }

}  // namespace ostrel_test

#endif
