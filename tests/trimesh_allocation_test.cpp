// Exhausted memory in the middle of building: every allocation of importFromArrays and of
// reinitialize fails in turn. An import leaves the mesh exactly as it was, a sizing leaves it
// usable; no block leaks, and the next call succeeds.
#define OSTREL_FAILING_ALLOCATION_OPERATORS
#include "failing_allocation.h"

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_meshes.h"

#include "ostrel/trimesh_mesh.h"

namespace {

using Ostrel::tri_face;
using Ostrel::tri_mesh;
using ostrel_test::Arrays;
using ostrel_test::arraysOf;
using ostrel_test::FailAllocation;
using ostrel_test::liveBlocks;
using ostrel_test::MeshData;

// Standard error into a buffer of fixed size, so that the error line costs no allocation
// (which would count as a block alive after the call).
class FixedErr : public std::streambuf {
public:
    FixedErr() : old_(std::cerr.rdbuf(this)) { setp(buf_, buf_ + sizeof buf_); }
    ~FixedErr() override { std::cerr.rdbuf(old_); }
    FixedErr(const FixedErr&) = delete;
    FixedErr& operator=(const FixedErr&) = delete;
    std::string text() const { return std::string(pbase(), pptr()); }
    void clear() { setp(buf_, buf_ + sizeof buf_); }

private:
    char buf_[512];
    std::streambuf* old_;
};

int importArrays(tri_mesh& m, const Arrays& a) {
    return m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
}

// What a caller can see of a mesh: the addresses of its arrays, every record, every binding and
// every per-node list, as indices.
std::string describe(tri_mesh& m) {
    std::ostringstream out;
    out << m.getnNode() << " " << m.getnEdge() << " " << m.getnTri() << " at "
        << static_cast<const void*>(m.getNodePtr(0)) << " "
        << static_cast<const void*>(m.getEdgePtr(0)) << " "
        << static_cast<const void*>(m.getTriPtr(0)) << "\n";
    const auto node = [&m](const Ostrel::tri_node* n) { return n ? int(n - m.getNodePtr(0)) : -1; };
    const auto tri = [&m](const tri_face* f) { return f ? int(f - m.getTriPtr(0)) : -1; };
    for (int k = 0; k < m.getnNode(); ++k)
        out << "n" << k << " " << m.getNode(k).getId() << " " << m.getNode(k).getx() << "\n";
    for (int e = 0; e < m.getnEdge(); ++e) {
        const Ostrel::tri_edge& ed = m.getEdge(e);
        out << "e" << e << " " << ed.getId() << " " << node(ed.getNode(0)) << "-"
            << node(ed.getNode(1)) << " " << ed.getNTri() << ":" << tri(ed.getTri(0)) << ","
            << tri(ed.getTri(1)) << "\n";
    }
    for (int t = 0; t < m.getnTri(); ++t) {
        tri_face& f = m.getTri(t);
        out << "t" << t << " " << f.getId() << " " << m.getNormal(t);
        for (int j = 0; j < 3; ++j) out << " " << int(f.getEdge(j) - m.getEdgePtr(0));
        out << " :";
        for (const tri_face* g : m.getNeighbourTriangles(&f)) out << " " << tri(g);
        out << "\n";
    }
    return out.str();
}

TEST(ExhaustedMemory, EveryFailedAllocationOfAnImportLeavesTheMeshAsItWas) {
    if (!ostrel_test::failingAllocationWorks())
        GTEST_SKIP() << "allocations are served by a memory checker";
    struct Row {
        const char* what;
        MeshData data;
    };
    const Row rows[] = {
        {"closed surface", ostrel_test::octahedron()},
        {"three triangles on one side", ostrel_test::duplicatedTriangles()},
        {"grid with a hole and isolated nodes", ostrel_test::plateWithHole()},
    };
    const Arrays before = arraysOf(ostrel_test::twoTriangles());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Arrays a = arraysOf(row.data);
        tri_mesh fresh;
        ASSERT_EQ(importArrays(fresh, a), 0);
        const std::string built = describe(fresh);

        tri_mesh m;
        ASSERT_EQ(importArrays(m, before), 0);
        const std::string old = describe(m);
        const std::string message = "importFromArrays: out of memory for " +
                                    std::to_string(a.nNode()) + " nodes and " +
                                    std::to_string(a.nTri()) + " triangles\n";
        int failures = 0;
        FixedErr err;
        for (long long k = 0;; ++k) {
            err.clear();
            const long long live = liveBlocks();
            int r;
            bool reached;
            {
                FailAllocation fail(k);
                r = importArrays(m, a);
                reached = !fail.pending();
            }
            if (!reached) {  // every allocation went through: the import is complete
                ASSERT_EQ(r, 0) << "allocation " << k;
                break;
            }
            ++failures;
            ASSERT_EQ(r, -6) << "allocation " << k;
            EXPECT_EQ(liveBlocks(), live) << "allocation " << k << ": blocks leaked";
            EXPECT_EQ(err.text(), message) << "allocation " << k;
            EXPECT_EQ(describe(m), old) << "allocation " << k;
        }
        EXPECT_GE(failures, 3);
        // The mesh that finally succeeded is the mesh an undisturbed import builds.
        std::string got = describe(m);
        got = got.substr(got.find('\n'));  // the arrays' addresses differ
        EXPECT_EQ(got, built.substr(built.find('\n')));
    }
}

TEST(ExhaustedMemory, EveryFailedAllocationOfASizingLeavesAUsableMesh) {
    if (!ostrel_test::failingAllocationWorks())
        GTEST_SKIP() << "allocations are served by a memory checker";
    const long long emptyLive = liveBlocks();
    for (long long k = 0;; ++k) {
        tri_mesh m;
        ASSERT_EQ(importArrays(m, arraysOf(ostrel_test::octahedron())), 0);
        bool threw = false;
        {
            FailAllocation fail(k);
            try {
                m.reinitialize(40, 60, 30);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        if (!threw) {
            EXPECT_EQ(m.getnTri(), 30);
            EXPECT_GE(k, 3);  // one array per record kind at least
            break;
        }
        // The arrays made before the failure stay; those not made have count 0.
        const int counts[] = {m.getnNode(), m.getnEdge(), m.getnTri()};
        const int full[] = {40, 60, 30};
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(counts[i] == 0 || counts[i] == full[i]) << "allocation " << k;
        EXPECT_EQ(m.getNeighbourTriangles(m.getnTri() > 0 ? m.getTriPtr(0) : nullptr).size(), 0u);
        m.freeMemory();
        EXPECT_EQ(liveBlocks(), emptyLive) << "allocation " << k << ": blocks leaked";
        m.reinitialize(4, 5, 2);
        EXPECT_EQ(m.getTri(1).getId(), -1);
        EXPECT_EQ(m.getEdge(4).getNode(1), nullptr);
    }
}

}  // namespace
