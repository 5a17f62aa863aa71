// The mesh container: sizing and release (watched through the array allocations), counts and
// element access, the range checks, the array and record setters, name, verbose mode, summary
// and memory estimate, the lookup trees, the flag vector and the per-node triangle lists.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_meshes.h"

#include "ostrel/trimesh_mesh.h"

// ---- array allocations --------------------------------------------------------------------
// Every array new and array delete of this program goes through these two functions, so a
// test can watch which arrays the mesh creates and releases, and in which order.
namespace {

struct ArrayEvent {
    bool created;
    void* block;
};
bool gWatching = false;
int gFailIn = 0;  // while watching: the array allocation with this number (from 1) fails
ArrayEvent gEvents[1024];
int gEventCount = 0;

void note(bool created, void* block) {
    if (gWatching && gEventCount < 1024) gEvents[gEventCount++] = {created, block};
}

// Records the array allocations made while it is alive.
class WatchArrays {
public:
    explicit WatchArrays(int failIn = 0) {
        gEventCount = 0;
        gFailIn = failIn;
        gWatching = true;
    }
    ~WatchArrays() {
        gWatching = false;
        gFailIn = 0;
    }
    WatchArrays(const WatchArrays&) = delete;
    WatchArrays& operator=(const WatchArrays&) = delete;
    static std::vector<void*> blocks(bool created) {
        std::vector<void*> result;
        for (int i = 0; i < gEventCount; ++i)
            if (gEvents[i].created == created) result.push_back(gEvents[i].block);
        return result;
    }
    static std::vector<ArrayEvent> events() { return {gEvents, gEvents + gEventCount}; }
    // False when array new does not reach this program's replacement (a memory checker such
    // as valgrind substitutes its own allocator).
    static bool available() {
        static char* volatile probe;  // volatile: the pair may not be optimised away
        WatchArrays watch;
        probe = new char[1];
        delete[] probe;
        return gEventCount == 2;
    }
};

#define SKIP_UNLESS_WATCHABLE()    \
    if (!WatchArrays::available()) \
    GTEST_SKIP() << "array allocations are intercepted by a memory checker"

}  // namespace

// Not inlined, so that every caller pairs array new with array delete (never malloc with
// operator delete[], nor operator new[] with free) whoever ends up providing them.
__attribute__((noinline)) void* operator new[](std::size_t size) {
    if (gWatching && gFailIn > 0 && --gFailIn == 0) throw std::bad_alloc();
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    note(true, p);
    return p;
}
__attribute__((noinline)) void operator delete[](void* p) noexcept {
    if (p != nullptr) note(false, p);
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept {
    if (p != nullptr) note(false, p);
    std::free(p);
}

namespace {

using Ostrel::Real;
using Ostrel::tri_edge;
using Ostrel::tri_face;
using Ostrel::tri_mesh;
using Ostrel::tri_node;
using ostrel_test::buildMesh;
using ostrel_test::CoutCapture;
using ostrel_test::fan;
using ostrel_test::MeshData;
using ostrel_test::strip;

std::string summary(const tri_mesh& m) {
    std::ostringstream out;
    m.printSummary(out);
    return out.str();
}

std::string summaryText(int nNode, int nEdge, int nTri) {
    return "*****************Summary of Triangle Mesh ************************\n"
           "Number of Node:\t" +
           std::to_string(nNode) + "\nNumber of Edge:\t" + std::to_string(nEdge) +
           "\nNumber of Tri:\t" + std::to_string(nTri) + "\n";
}

TEST(MeshContainer, NewMesh) {
    CoutCapture out;
    {
        tri_mesh m;
        EXPECT_EQ(m.getnNode(), 0);
        EXPECT_EQ(m.getnEdge(), 0);
        EXPECT_EQ(m.getnTri(), 0);
        EXPECT_EQ(m.memCost(), 0);
        EXPECT_EQ(m.getUnit(), 1.0);
        EXPECT_STREQ(m.getName(), "");
        EXPECT_EQ(summary(m), summaryText(0, 0, 0));
        EXPECT_EQ(summary(m),
                  "*****************Summary of Triangle Mesh ************************\n"
                  "Number of Node:\t0\nNumber of Edge:\t0\nNumber of Tri:\t0\n");
        WatchArrays watch;
        m.freeMemory();  // harmless on a new mesh, and twice in a row
        m.freeMemory();
        EXPECT_EQ(gEventCount, 0);
    }
    EXPECT_EQ(out.text(), "");  // nothing of the lifecycle prints
}

TEST(MeshContainer, SizingGivesBlankRecordsAtTheirIndices) {
    tri_mesh m;
    m.reinitialize(3, 5, 2);
    EXPECT_EQ(m.getnNode(), 3);
    EXPECT_EQ(m.getnEdge(), 5);
    EXPECT_EQ(m.getnTri(), 2);
    EXPECT_EQ(summary(m), summaryText(3, 5, 2));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(&m.getNode(i), m.getNodePtr(i));
        EXPECT_EQ(m.getNodePtr(i), m.getNodePtr(0) + i);  // one contiguous array
        EXPECT_EQ(m.getNode(i).getId(), -1);
        EXPECT_EQ(m.getNode(i).getVector().norm(), 0.0);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(&m.getEdge(i), m.getEdgePtr(i));
        EXPECT_EQ(m.getEdgePtr(i), m.getEdgePtr(0) + i);
        EXPECT_EQ(m.getEdge(i).getNode(0), nullptr);
        EXPECT_EQ(m.getEdge(i).getNTri(), 0);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(&m.getTri(i), m.getTriPtr(i));
        EXPECT_EQ(m.getTriPtr(i), m.getTriPtr(0) + i);
        EXPECT_EQ(m.getTri(i).getEdge(0), nullptr);
    }
    EXPECT_EQ(m.memCost(),
              static_cast<int>(2 * sizeof(tri_face) + 3 * sizeof(tri_node) + 5 * sizeof(tri_edge)));

    // Filling through the checked accessors reaches the array elements.
    m.getNode(2).setCoordinate(1, 2, 3);
    m.getEdge(4).setNode(0, &m.getNode(2));
    EXPECT_EQ(m.getNodePtr(2)->getz(), 3.0);
    EXPECT_EQ(m.getEdgePtr(4)->getNode(0), m.getNodePtr(2));

    m.reinitialize(0, 0, 0);
    EXPECT_EQ(m.getnNode(), 0);
    EXPECT_EQ(m.getnEdge(), 0);
    EXPECT_EQ(m.getnTri(), 0);
    EXPECT_EQ(m.memCost(), 0);
}

TEST(MeshContainer, MemCostCountsTheThreeElementArraysOnly) {
    // The clamp to the largest int needs arrays above 2 GiB and is not exercised here; the
    // arithmetic is checked at ordinary sizes.
    tri_mesh m;
    ostrel_test::buildMesh(m, ostrel_test::octahedron());  // per-node lists are not counted
    const std::size_t expected =
        8 * sizeof(tri_face) + 6 * sizeof(tri_node) + 12 * sizeof(tri_edge);
    EXPECT_EQ(m.memCost(), static_cast<int>(expected));
    m.reinitialize(1000, 0, 0);
    EXPECT_EQ(m.memCost(), static_cast<int>(1000 * sizeof(tri_node)));
    m.reinitialize(0, 0, 777);
    EXPECT_EQ(m.memCost(), static_cast<int>(777 * sizeof(tri_face)));
}

TEST(MeshContainer, ReleaseOrderOfFreeMemory) {
    SKIP_UNLESS_WATCHABLE();
    tri_mesh m;
    std::vector<void*> made;
    {
        WatchArrays watch;
        m.reinitialize(3, 5, 2);
        made = WatchArrays::blocks(true);
        EXPECT_TRUE(WatchArrays::blocks(false).empty());
    }
    // Creation: the node array, the edge array and the triangle array; the records keep their
    // slots inside, so there is nothing else.
    ASSERT_EQ(made.size(), 3u);
    void* nodes = made[0];
    void* edges = made[1];
    void* tris = made[2];
    const std::vector<void*> released = {tris, nodes, edges};
    {
        WatchArrays watch;
        m.freeMemory();
        // Triangles, nodes, edges, and nothing else.
        EXPECT_EQ(WatchArrays::blocks(false), released);
        EXPECT_TRUE(WatchArrays::blocks(true).empty());
    }
    EXPECT_EQ(m.getnNode(), 0);
    EXPECT_EQ(m.getnEdge(), 0);
    EXPECT_EQ(m.getnTri(), 0);
    WatchArrays watch;
    m.freeMemory();  // a second call does nothing
    EXPECT_EQ(gEventCount, 0);
}

TEST(MeshContainer, SecondSizingDestroysOldRecordsBeforeCreatingNew) {
    SKIP_UNLESS_WATCHABLE();
    tri_mesh m;
    m.setName("part");
    std::vector<void*> first;
    {
        WatchArrays watch;
        m.reinitialize(3, 5, 2);
        first = WatchArrays::blocks(true);
    }
    m.getNode(0).setId(9);
    m.getEdge(0).setId(9);
    m.getTri(0).setFlag(9);
    CoutCapture out;
    m.setVerbose(true);
    std::vector<ArrayEvent> second;
    {
        WatchArrays watch;
        m.reinitialize(4, 2, 3);
        second = WatchArrays::events();
    }
    // Three releases (every old array), then the three new arrays.
    ASSERT_EQ(second.size(), 3u + 3);
    std::vector<void*> released;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(second[i].created) << "event " << i;
        released.push_back(second[i].block);
    }
    for (std::size_t i = 3; i < second.size(); ++i) EXPECT_TRUE(second[i].created) << i;
    std::sort(released.begin(), released.end(), std::less<void*>());
    std::sort(first.begin(), first.end(), std::less<void*>());
    EXPECT_EQ(released, first);

    EXPECT_EQ(m.getnNode(), 4);
    EXPECT_EQ(m.getnEdge(), 2);
    EXPECT_EQ(m.getnTri(), 3);
    EXPECT_EQ(m.getNode(0).getId(), -1);  // blank records, not the old ones
    EXPECT_EQ(m.getEdge(0).getId(), -1);
    EXPECT_EQ(m.getTri(0).getFlag(), 0);
    EXPECT_STREQ(m.getName(), "part");                // the name stays
    EXPECT_EQ(out.text(), "Verbose mode is set!\n");  // and reinitialize announces nothing
}

TEST(MeshContainer, NegativeCountsAreRefused) {
    // A negative count is refused before anything changes; the mesh keeps its records.
    tri_mesh m;
    m.reinitialize(2, 3, 4);
    m.getNode(1).setId(1);
    tri_node* nodes = m.getNodePtr(0);
    const int bad[][3] = {{-1, 0, 0}, {2, -1, 3}, {0, 0, INT_MIN}};
    for (const auto& c : bad) {
        WatchArrays watch;
        EXPECT_THROW(m.reinitialize(c[0], c[1], c[2]), std::bad_array_new_length);
        EXPECT_EQ(gEventCount, 0);
    }
    EXPECT_EQ(m.getnNode(), 2);
    EXPECT_EQ(m.getnEdge(), 3);
    EXPECT_EQ(m.getnTri(), 4);
    EXPECT_EQ(m.getNodePtr(0), nodes);
    EXPECT_EQ(m.getNode(1).getId(), 1);
    m.reinitialize(1, 1, 1);
    EXPECT_EQ(m.getTri(0).getId(), -1);
}

TEST(MeshContainer, ExhaustedMemoryLeavesAUsableMesh) {
    SKIP_UNLESS_WATCHABLE();
    // reinitialize(3, 5, 2) allocates: 1 the node array, 2 the edge array, 3 the triangle array.
    struct Row {
        int failIn;
        int nNode, nEdge, nTri;  // counts after the failure
        const char* what;
    };
    const Row rows[] = {
        {1, 0, 0, 0, "the node array"},
        {2, 3, 0, 0, "the edge array"},
        {3, 3, 5, 0, "the triangle array"},
    };
    for (const Row& r : rows) {
        tri_mesh m;
        m.reinitialize(1, 1, 1);
        {
            WatchArrays watch(r.failIn);
            EXPECT_THROW(m.reinitialize(3, 5, 2), std::bad_alloc) << r.what;
            // Every array made for a record array that failed is released again.
            std::vector<void*> made = WatchArrays::blocks(true);
            std::vector<void*> released = WatchArrays::blocks(false);
            // The old mesh of one record each: its three arrays.
            ASSERT_GE(released.size(), 3u) << r.what;
            released.erase(released.begin(), released.begin() + 3);
            EXPECT_EQ(made.size() - released.size(),
                      static_cast<std::size_t>((r.nNode > 0) + (r.nEdge > 0)))
                << r.what;
        }
        EXPECT_EQ(m.getnNode(), r.nNode) << r.what;
        EXPECT_EQ(m.getnEdge(), r.nEdge) << r.what;
        EXPECT_EQ(m.getnTri(), r.nTri) << r.what;
        if (r.nNode > 0) {
            EXPECT_EQ(m.getNode(2).getId(), -1) << r.what;
        }
        if (r.nEdge > 0) {
            EXPECT_EQ(m.getEdge(4).getNode(1), nullptr) << r.what;
        }
        m.reinitialize(2, 2, 2);
        EXPECT_EQ(m.getTri(1).getId(), -1) << r.what;
    }
}

// ---- range checks -----------------------------------------------------------------------------

const char* const kNodeCheck =
    "trimesh_mesh\\.cpp:[0-9]+: Ostrel::tri_node& Ostrel::tri_mesh::getNode\\(int\\): "
    "Assertion `i>=0 && i<nNode_' failed";
const char* const kEdgeCheck =
    "trimesh_mesh\\.cpp:[0-9]+: Ostrel::tri_edge& Ostrel::tri_mesh::getEdge\\(int\\): "
    "Assertion `i>=0 && i<nEdge_' failed";
const char* const kTriCheck =
    "trimesh_mesh\\.cpp:[0-9]+: Ostrel::tri_face& Ostrel::tri_mesh::getTri\\(int\\): "
    "Assertion `i>=0 && i<nTri_' failed";

TEST(MeshContainerDeathTest, CheckedAccessorsStopOutsideTheirRange) {
    struct Sizing {
        bool size;  // reinitialize(nNode, nEdge, nTri), else a new mesh
        int nNode, nEdge, nTri;
        bool release;  // freeMemory after sizing
    };
    const Sizing sizings[] = {{false, 0, 0, 0, false},
                              {true, 0, 0, 0, false},
                              {true, 3, 5, 2, false},
                              {true, 3, 5, 2, true}};
    for (const Sizing& s : sizings) {
        tri_mesh m;
        if (s.size) m.reinitialize(s.nNode, s.nEdge, s.nTri);
        if (s.release) m.freeMemory();
        const int nNode = m.getnNode(), nEdge = m.getnEdge(), nTri = m.getnTri();
        EXPECT_DEATH(m.getNode(nNode), kNodeCheck) << nNode;
        EXPECT_DEATH(m.getNode(-1), kNodeCheck);
        EXPECT_DEATH(m.getEdge(nEdge), kEdgeCheck) << nEdge;
        EXPECT_DEATH(m.getEdge(-1), kEdgeCheck);
        EXPECT_DEATH(m.getTri(nTri), kTriCheck) << nTri;
        EXPECT_DEATH(m.getTri(-1), kTriCheck);
    }
    tri_mesh m;
    m.reinitialize(3, 5, 2);
    EXPECT_DEATH(m.getNode(INT_MIN), kNodeCheck);
    EXPECT_DEATH(m.getEdge(INT_MAX), kEdgeCheck);
    // The last element of each array is reachable.
    EXPECT_EQ(&m.getNode(2), m.getNodePtr(2));
    EXPECT_EQ(&m.getEdge(4), m.getEdgePtr(4));
    EXPECT_EQ(&m.getTri(1), m.getTriPtr(1));
}

// ---- setters ------------------------------------------------------------------------------------

// Installs an array of four records in place of the mesh's array of two through the setter,
// and checks that nothing is released then, the count stays, and freeMemory releases it.
template <class T>
void checkInstall(T* (tri_mesh::*ptr)(int) const, void (tri_mesh::*install)(T*),
                  int (tri_mesh::*count)() const, const char* what) {
    const bool watchable = WatchArrays::available();  // else the memory checker watches
    tri_mesh m;
    m.reinitialize(2, 2, 2);
    T* old = (m.*ptr)(0);
    void* block = nullptr;
    T* fresh = nullptr;
    {
        WatchArrays watch;
        fresh = new T[4];
        if (watchable) block = WatchArrays::blocks(true).front();
    }
    {
        WatchArrays watch;
        (m.*install)(fresh);
        EXPECT_EQ(gEventCount, 0) << what << ": the setter releases and allocates nothing";
    }
    EXPECT_EQ((m.*count)(), 2) << what;
    EXPECT_EQ((m.*ptr)(0), fresh) << what;
    EXPECT_EQ((m.*ptr)(1), fresh + 1) << what;
    delete[] old;  // still the caller's: the mesh did not release it
    WatchArrays watch;
    m.freeMemory();
    const std::vector<void*> released = WatchArrays::blocks(false);
    if (watchable) {
        EXPECT_NE(std::find(released.begin(), released.end(), block), released.end())
            << what << ": freeMemory releases the installed array";
    }
}

TEST(MeshContainer, ArraySettersPassOwnership) {
    checkInstall<tri_face>(&tri_mesh::getTriPtr, &tri_mesh::setTriPtr, &tri_mesh::getnTri,
                           "setTriPtr");
    checkInstall<tri_edge>(&tri_mesh::getEdgePtr, &tri_mesh::setEdgePtr, &tri_mesh::getnEdge,
                           "setEdgePtr");
    checkInstall<tri_node>(&tri_mesh::getNodePtr, &tri_mesh::setNodePtr, &tri_mesh::getnNode,
                           "setNodePtr");
}

TEST(MeshContainer, RecordSettersCopyIntoTheElementOfTheId) {
    tri_mesh m;
    m.reinitialize(3, 2, 2);
    tri_node n;
    n.setId(1);
    n.setCoordinate(4, 5, 6);
    m.setNode(&n);
    EXPECT_EQ(m.getNode(1).getId(), 1);
    EXPECT_EQ(m.getNode(1).getx(), 4.0);
    EXPECT_EQ(m.getNode(1).getz(), 6.0);
    n.setCoordinate(7, 7, 7);  // a copy: the element does not follow the record
    EXPECT_EQ(m.getNode(1).getx(), 4.0);

    tri_edge e(m.getNodePtr(0), m.getNodePtr(2));
    e.setId(0);
    e.setCnt(1, 3);
    tri_face someFace;
    e.setTri(1, &someFace);
    m.setEdge(&e);
    EXPECT_EQ(m.getEdge(0).getNode(0), m.getNodePtr(0));
    EXPECT_EQ(m.getEdge(0).getNode(1), m.getNodePtr(2));
    EXPECT_EQ(m.getEdge(0).getId(), 0);
    EXPECT_EQ(m.getEdge(0).getCnt(1), 3);
    EXPECT_EQ(m.getEdge(0).getTri(1), &someFace);
    e.setNode(0, nullptr);
    EXPECT_EQ(m.getEdge(0).getNode(0), m.getNodePtr(0));

    tri_face f;
    f.setId(1);
    f.setFlag(5);
    f.setEdge(2, m.getEdgePtr(1));
    m.setTri(&f);
    EXPECT_EQ(m.getTri(1).getFlag(), 5);
    EXPECT_EQ(m.getTri(1).getEdge(2), m.getEdgePtr(1));
    EXPECT_EQ(m.getTri(0).getFlag(), 0);

    // Ids outside the array, a null record and a mesh without arrays are ignored.
    tri_node far;
    far.setCoordinate(9, 9, 9);
    for (int id : {-1, 3, 100}) {
        far.setId(id);
        m.setNode(&far);
    }
    tri_edge farEdge;
    farEdge.setId(2);
    farEdge.setCnt(0, 99);
    m.setEdge(&farEdge);
    tri_face farFace;
    farFace.setId(-1);
    farFace.setFlag(99);
    m.setTri(&farFace);
    m.setNode(nullptr);
    m.setEdge(nullptr);
    m.setTri(nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_NE(m.getNode(i).getx(), 9.0) << i;
    for (int i = 0; i < 2; ++i) EXPECT_NE(m.getEdge(i).getCnt(0), 99) << i;
    for (int i = 0; i < 2; ++i) EXPECT_NE(m.getTri(i).getFlag(), 99) << i;

    // A record may be copied onto itself.
    m.setNode(m.getNodePtr(1));
    EXPECT_EQ(m.getNode(1).gety(), 5.0);

    tri_mesh empty;
    n.setId(0);
    empty.setNode(&n);
    e.setId(0);
    empty.setEdge(&e);
    f.setId(0);
    empty.setTri(&f);
    EXPECT_EQ(empty.getnNode(), 0);
}

// ---- name, verbose mode, summary ------------------------------------------------------------

TEST(MeshContainer, NameAndVerboseMode) {
    tri_mesh m;
    m.setName("wing.tri");
    EXPECT_STREQ(m.getName(), "wing.tri");
    m.setName(std::string("body"));
    EXPECT_STREQ(m.getName(), "body");
    m.setName(static_cast<const char*>(nullptr));  // no name
    EXPECT_STREQ(m.getName(), "");

    CoutCapture out;
    m.setVerbose(true);
    m.setVerbose(true);
    m.setVerbose(false);
    m.setVerbose(false);
    m.setVerbose(true);
    EXPECT_EQ(out.text(),
              "Verbose mode is set!\nVerbose mode is set!\n"
              "Verbose mode is disabled!\nVerbose mode is disabled!\n"
              "Verbose mode is set!\n");
}

TEST(MeshContainer, SummaryUsesTheStreamsSettings) {
    tri_mesh m;
    m.reinitialize(17, 255, 2);
    std::ostringstream out;
    out << std::hex << std::showbase;
    m.printSummary(out);
    EXPECT_EQ(out.str(),
              "*****************Summary of Triangle Mesh ************************\n"
              "Number of Node:\t0x11\nNumber of Edge:\t0xff\nNumber of Tri:\t0x2\n");
}

// ---- lookup trees and flags ----------------------------------------------------------------

TEST(LookupTest, NodeTree) {
    tri_mesh mesh;
    MeshData d = strip(6);
    d.nodes[5] = d.nodes[2];  // nodes 2 and 5 at one position
    d.nodes[5][1] += 0.3e-5;  // in the same cell
    tri_mesh other;
    buildMesh(other, strip(6));
    mesh.reinitialize(static_cast<int>(d.nodes.size()), 0, 0);
    for (int k = 0; k < mesh.getnNode(); ++k)
        mesh.getNode(k).setCoordinate(d.nodes[k][0], d.nodes[k][1], d.nodes[k][2]);

    EXPECT_EQ(mesh.findNode(mesh.getNodePtr(3)), nullptr) << "before any build";
    for (int build = 0; build < 2; ++build) {  // building twice is building once
        mesh.buildNodeTree();
        for (int k = 0; k < mesh.getnNode(); ++k) {
            const int own = k == 5 ? 2 : k;
            EXPECT_EQ(mesh.findNode(mesh.getNodePtr(k)), mesh.getNodePtr(own)) << "node " << k;
            if (k != 2 && k != 5) {  // a node of another mesh at the same position
                EXPECT_EQ(mesh.findNode(other.getNodePtr(k)), mesh.getNodePtr(k)) << "node " << k;
            }
        }
    }
    tri_node stray;
    stray.setCoordinate(0.5, 0.5, 0);
    EXPECT_EQ(mesh.findNode(&stray), nullptr);

    // freeMemory (and reinitialize, which runs it) leaves no pointer to a released node.
    mesh.freeMemory();
    EXPECT_EQ(mesh.findNode(other.getNodePtr(3)), nullptr);
    mesh.reinitialize(2, 0, 0);
    EXPECT_EQ(mesh.findNode(mesh.getNodePtr(0)), nullptr);
}

TEST(LookupTest, EdgeAndTriangleTrees) {
    tri_mesh mesh;
    buildMesh(mesh, fan(6));
    EXPECT_EQ(mesh.findEdge(mesh.getEdgePtr(0)), nullptr);
    EXPECT_EQ(mesh.findTri(mesh.getTriPtr(0)), nullptr);
    mesh.buildEdgeTree();
    mesh.buildFaceTree();

    // Records of another mesh of the same shape with every edge reversed and every triangle's
    // corners rotated find this mesh's own.
    MeshData turned = fan(6);
    for (auto& t : turned.tris) t = {t[1], t[2], t[0]};
    tri_mesh other;
    buildMesh(other, turned);
    for (int i = 0; i < mesh.getnTri(); ++i) {
        EXPECT_EQ(mesh.findTri(mesh.getTriPtr(i)), mesh.getTriPtr(i)) << "triangle " << i;
        EXPECT_EQ(mesh.findTri(other.getTriPtr(i)), mesh.getTriPtr(i)) << "triangle " << i;
    }
    for (int i = 0; i < mesh.getnEdge(); ++i) {
        tri_edge& e = mesh.getEdge(i);
        EXPECT_EQ(mesh.findEdge(&e), &e) << "edge " << i;
        tri_edge reversed(other.getNodePtr(e.getNode(1)->getId()),
                          other.getNodePtr(e.getNode(0)->getId()));
        EXPECT_EQ(mesh.findEdge(&reversed), &e) << "edge " << i;
    }
    tri_edge blank;
    EXPECT_EQ(mesh.findEdge(&blank), nullptr);

    mesh.freeMemory();
    EXPECT_EQ(mesh.findTri(other.getTriPtr(0)), nullptr);
    EXPECT_EQ(mesh.findEdge(other.getEdgePtr(0)), nullptr);
}

TEST(LookupTest, FlagVector) {
    tri_mesh mesh;
    EXPECT_TRUE(mesh.getFlagVector().empty());
    buildMesh(mesh, strip(4));
    const int flags[] = {3, -1, 3, 0};
    for (int i = 0; i < 4; ++i) mesh.getTri(i).setFlag(flags[i]);
    EXPECT_EQ(mesh.getFlagVector(), (std::vector<int>{-1, 0, 3}));
}

// ---- per-node triangle lists -------------------------------------------------------------

TEST(NodeToFaceTest, ListsInAscendingTriangleIndex) {
    tri_mesh mesh;
    buildMesh(mesh, fan(6));
    // Triangle 3 is (0, 4, 5): node 0 is in every triangle, node 4 in 2 and 3, node 5 in 3 and 4.
    std::vector<const tri_face*> expected;
    for (int i : {0, 1, 2, 4, 5, 2, 4}) expected.push_back(mesh.getTriPtr(i));
    const auto got = mesh.getNeighbourTriangles(mesh.getTriPtr(3));
    EXPECT_EQ(std::vector<const tri_face*>(got.begin(), got.end()), expected);

    // A sparse numbering up to the bound is accepted; the lists follow the new ids.
    const int bound = 4 * mesh.getnNode() + 1023;
    for (int k = 0; k < mesh.getnNode(); ++k) mesh.getNode(k).setId(bound - 3 * k);
    ASSERT_TRUE(mesh.buildNodeToFace());
    const auto again = mesh.getNeighbourTriangles(mesh.getTriPtr(3));
    EXPECT_EQ(std::vector<const tri_face*>(again.begin(), again.end()), expected);
}

TEST(NodeToFaceTest, Refusals) {
    struct Row {
        const char* what;
        std::function<void(tri_mesh&)> spoil;
    };
    const Row rows[] = {
        {"a node without id", [](tri_mesh& m) { m.getNode(1).setId(-1); }},
        {"a repeated id", [](tri_mesh& m) { m.getNode(2).setId(0); }},
        {"an id above 4 nNode + 1023",
         [](tri_mesh& m) { m.getNode(3).setId(4 * m.getnNode() + 1024); }},
        {"the largest id",
         [](tri_mesh& m) { m.getNode(3).setId(std::numeric_limits<int>::max()); }},
        {"a triangle without a corner", [](tri_mesh& m) { m.getTri(2).setEdge(1, nullptr); }},
        {"a corner node outside the numbering",
         [](tri_mesh& m) {
             static tri_node stray;
             stray.setId(99);
             m.getEdge(0).setNode(0, &stray);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tri_mesh mesh;
        buildMesh(mesh, strip(6));
        ASSERT_FALSE(mesh.getNeighbourTriangles(mesh.getTriPtr(0)).empty());
        row.spoil(mesh);
        EXPECT_FALSE(mesh.buildNodeToFace());
        EXPECT_TRUE(mesh.getNeighbourTriangles(mesh.getTriPtr(0)).empty()) << "lists released";
        EXPECT_TRUE(mesh.getNeighbourTriangles(mesh.getTriPtr(4)).empty()) << "lists released";
        // Without lists the node walk still answers, through the brute-force search.
        EXPECT_EQ(mesh.findMatchedFaceByNode(Ostrel::vector(2.2, 0.2, 0), mesh.getTriPtr(0)),
                  mesh.getTriPtr(4));
    }
}

}  // namespace
