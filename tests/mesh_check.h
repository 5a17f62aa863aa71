// The shared checks of a built mesh for the tests: expectConsistent (bindings, neighbour links
// and per-node lists agree with the triangles) and describe (the whole structure as text, for
// comparing two meshes or a mesh before and after a refused call).
#ifndef OSTREL_TESTS_MESH_CHECK_H
#define OSTREL_TESTS_MESH_CHECK_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/trimesh_mesh.h"
#include "test_meshes.h"

namespace ostrel_test {

using Ostrel::ERR_COUNT;
using Ostrel::ERR_FORMAT;
using Ostrel::ERR_INDEX;
using Ostrel::ERR_MEMORY;
using Ostrel::ERR_NULL_ARRAY;
using Ostrel::ERR_OPEN;
using Ostrel::ERR_SYNTAX;
using Ostrel::ERR_VALUE;

// The normal direction of every triangle, in array order.
inline std::vector<Ostrel::TriNormalDirection> normals(const Ostrel::tri_mesh& m) {
    std::vector<Ostrel::TriNormalDirection> r;
    for (int t = 0; t < m.getnTri(); ++t) r.push_back(m.getNormal(t));
    return r;
}

// The invariants of a built mesh: every side's edge joins its corners and holds the triangle in
// slot 0 or 1, in the slot of its direction unless the other triangle took it; the face across
// is found from both sides; the neighbour list of every triangle shows per-node lists that hold
// exactly the triangles at each node, ascending.
inline void expectConsistent(const Ostrel::tri_mesh& m) {
    std::map<const Ostrel::tri_node*, std::vector<const Ostrel::tri_face*>> atNode;
    for (int t = 0; t < m.getnTri(); ++t) {
        Ostrel::tri_face* f = m.getTriPtr(t);
        for (int j = 0; j < 3; ++j) {
            Ostrel::tri_edge* e = f->getEdge(j);
            ASSERT_NE(e, nullptr) << "triangle " << t << " side " << j;
            const Ostrel::tri_node* a = f->getNode(j);
            const Ostrel::tri_node* b = f->getNode((j + 1) % 3);
            EXPECT_TRUE((e->getNode(0) == a && e->getNode(1) == b) ||
                        (e->getNode(0) == b && e->getNode(1) == a))
                << "triangle " << t << " side " << j;
            const int want = f->getOrder(j) ? 0 : 1;
            EXPECT_TRUE(e->getTri(want) == f ||
                        (e->getTri(1 - want) == f && e->getTri(want) != nullptr))
                << "triangle " << t << " side " << j;
            const Ostrel::tri_face* other = e->findOtherTriangle(f);
            if (other != nullptr) {
                EXPECT_EQ(e->findOtherTriangle(other), f) << "triangle " << t;
            }
            atNode[a].push_back(f);
        }
    }
    // For corners 0, 1, 2: every other triangle at that corner, ascending.
    for (int t = 0; t < m.getnTri(); ++t) {
        const Ostrel::tri_face* f = m.getTriPtr(t);
        std::vector<const Ostrel::tri_face*> expected;
        for (int j = 0; j < 3; ++j)
            for (const Ostrel::tri_face* h : atNode[f->getNode(j)])
                if (h != f) expected.push_back(h);
        const auto got = m.getNeighbourTriangles(f);
        EXPECT_EQ(std::vector<const Ostrel::tri_face*>(got.begin(), got.end()), expected)
            << "triangle " << t;
    }
}

// The mesh's structure by array index: node ids and positions, edge nodes, triangle corners,
// flags and edges, the two binding slots of every edge, and the neighbour list of every
// triangle (which shows the per-node lists and their order).
inline std::string describe(const Ostrel::tri_mesh& m) {
    std::ostringstream out;
    out.precision(17);
    for (int k = 0; k < m.getnNode(); ++k) {
        const Ostrel::tri_node& n = *m.getNodePtr(k);
        out << "n" << k << " id " << n.getId() << " " << n.getx() << " " << n.gety() << " "
            << n.getz() << "\n";
    }
    for (int e = 0; e < m.getnEdge(); ++e) {
        const Ostrel::tri_edge& ed = *m.getEdgePtr(e);
        out << "e" << e << " id " << ed.getId() << " " << indexIn(m, ed.getNode(0)) << "-"
            << indexIn(m, ed.getNode(1)) << " slots " << indexIn(m, ed.getTri(0)) << " "
            << indexIn(m, ed.getTri(1)) << "\n";
    }
    for (int t = 0; t < m.getnTri(); ++t) {
        const Ostrel::tri_face& f = *m.getTriPtr(t);
        out << "t" << t << " id " << f.getId() << " flag " << f.getFlag() << " corners";
        for (int j = 0; j < 3; ++j) out << " " << indexIn(m, f.getNode(j));
        out << " edges";
        for (int j = 0; j < 3; ++j) out << " " << indexIn(m, f.getEdge(j));
        out << " neighbours";
        for (const Ostrel::tri_face* g : m.getNeighbourTriangles(&f)) out << " " << indexIn(m, g);
        out << "\n";
    }
    return out.str();
}

}  // namespace ostrel_test

#endif
