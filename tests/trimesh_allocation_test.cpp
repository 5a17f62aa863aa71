// Exhausted memory: every allocation of each operation of the library fails in turn (imports
// from arrays and files, regularize, the per-node lists, the lookup trees, the exports, the
// locator and its batch calls, the transfers). The call reports it the documented way, leaves
// what it must leave as it was, leaks no block, and the next call succeeds.
#define OSTREL_FAILING_ALLOCATION_OPERATORS
#include "failing_allocation.h"

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_files.h"
#include "test_meshes.h"

#include "ostrel/trimesh_field_io.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_transfer.h"

namespace {

using Ostrel::ERR_MEMORY;
using Ostrel::Real;
using Ostrel::tri_face;
using Ostrel::tri_location;
using Ostrel::tri_locator;
using Ostrel::tri_mesh;
using Ostrel::tri_transfer;
using Ostrel::vector;
using ostrel_test::Arrays;
using ostrel_test::arraysOf;
using ostrel_test::FailAllocation;
using ostrel_test::FixedErr;
using ostrel_test::liveBlocks;
using ostrel_test::MeshData;
using ostrel_test::TempFile;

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
    const auto node = [&m](const Ostrel::tri_node* n) { return ostrel_test::indexIn(m, n); };
    const auto tri = [&m](const tri_face* f) { return ostrel_test::indexIn(m, f); };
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
        for (int j = 0; j < 3; ++j) out << " " << ostrel_test::indexIn(m, f.getEdge(j));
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

namespace {

// The lookup trees as a caller sees them: the index each record's lookup answers (-1: none).
std::string describeTrees(tri_mesh& m) {
    std::ostringstream out;
    for (int k = 0; k < m.getnNode(); ++k)
        out << ostrel_test::indexIn(m, m.findNode(m.getNodePtr(k))) << " ";
    for (int e = 0; e < m.getnEdge(); ++e)
        out << ostrel_test::indexIn(m, m.findEdge(m.getEdgePtr(e))) << " ";
    for (int t = 0; t < m.getnTri(); ++t)
        out << ostrel_test::indexIn(m, m.findTri(m.getTriPtr(t))) << " ";
    return out.str();
}

std::string describeLocations(const std::vector<tri_location>& locs) {
    std::ostringstream out;
    for (const tri_location& l : locs) out << l.index << " " << l.distance << "; ";
    return out.str();
}

// A failed allocation that the call lets through as std::bad_alloc, not as a code.
constexpr int THROWS = 1;
// A batch call on several threads: a failed allocation comes out as std::bad_alloc, or costs
// only a thread (the call then completes on the others). Either way the entries it writes are
// the answers, so its state is taken after one complete call and must stay that.
constexpr int THROWS_OR_DONE = 2;

// One operation under exhausted memory: the call (its code, 0 for a call without one), what it
// must leave as it was when an allocation fails, and how it reports that failure: `code`
// (ERR_MEMORY, THROWS, THROWS_OR_DONE, or 0 for a call that only writes its line) and the line on
// standard error (empty: none).
struct Operation {
    std::string name;
    std::function<int()> run;
    std::function<std::string()> state;
    int code;
    std::string line;
};

void failEveryAllocation(const Operation& op, FixedErr& err) {
    SCOPED_TRACE(op.name);
    if (op.code == THROWS_OR_DONE) {
        ASSERT_EQ(op.run(), 0);
    }
    const std::string old = op.state();
    int failures = 0;
    for (long long k = 0;; ++k) {
        err.clear();
        const long long live = liveBlocks();
        int r = 0;
        bool threw = false;
        bool reached;
        {
            FailAllocation fail(k);
            try {
                r = op.run();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            reached = !fail.pending();
        }
        if (!reached) {  // every allocation went through: the call is complete
            ASSERT_FALSE(threw) << "allocation " << k;
            ASSERT_EQ(r, 0) << "allocation " << k << ": " << err.text();
            break;
        }
        ++failures;
        if (op.code == THROWS_OR_DONE) {
            ASSERT_TRUE(threw || r == 0) << "allocation " << k;
        } else {
            ASSERT_EQ(threw ? THROWS : r, op.code) << "allocation " << k;
        }
        EXPECT_EQ(err.text(), op.line) << "allocation " << k;
        EXPECT_EQ(liveBlocks(), live) << "allocation " << k << ": blocks leaked";
        EXPECT_EQ(op.state(), old) << "allocation " << k;
    }
    EXPECT_GE(failures, 1);
}

TEST(ExhaustedMemory, EveryOperationReportsAFailedAllocationAndChangesNothing) {
    if (!ostrel_test::failingAllocationWorks())
        GTEST_SKIP() << "allocations are served by a memory checker";
    const Arrays octa = arraysOf(ostrel_test::octahedron());
    tri_mesh source;  // the octahedron, with its trees: what the reads, exports and locator take
    ASSERT_EQ(importArrays(source, octa), 0);
    source.buildNodeTree();
    source.buildEdgeTree();
    source.buildFaceTree();

    // One small file of each format, written by the library, and the files the exports replace.
    const char* const formats[] = {"tri", "off", "obj", "stl", "stla", "ply"};
    std::vector<std::unique_ptr<TempFile>> files, exports;
    for (const char* ext : formats) {
        files.push_back(std::make_unique<TempFile>(std::string("octahedron.") + ext));
        ASSERT_EQ(source.exportToFile(files.back()->path(), false), 0) << ext;
        exports.push_back(
            std::make_unique<TempFile>(std::string("old.") + ext, "the file as it was"));
    }
    TempFile byId("by_id.tri"), byIdMat("by_id_mat.tri");
    source.exportToTriFile(byId.path(), 1, false);
    source.exportToTriFile(byIdMat.path(), 2, false);
    TempFile triOut("old_tri_out.tri", "the file as it was");
    // An ascii PLY besides the binary one the writer makes.
    TempFile asciiPly("ascii.ply",
                      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                      "property float y\nproperty float z\nelement face 2\n"
                      "property list uchar int vertex_indices\nend_header\n"
                      "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n");

    tri_mesh target;  // what the imports replace
    ASSERT_EQ(importArrays(target, arraysOf(ostrel_test::twoTriangles())), 0);
    const auto targetState = [&target] { return describe(target); };
    const auto sourceState = [&source] { return describe(source) + describeTrees(source); };
    const auto fileState = [](const TempFile& f) {
        return [&f] { return ostrel_test::readFile(f.path()); };
    };

    std::vector<Operation> ops;
    const auto readRow = [&](const std::string& name, std::function<int()> run, const char* path) {
        ops.push_back({name, std::move(run), targetState, ERR_MEMORY,
                       std::string(path) + ": out of memory\n"});
    };
    for (const auto& f : files) {
        const char* path = f->path();
        readRow(
            std::string("importFromFile ") + path,
            [&target, path] { return target.importFromFile(path, false); }, path);
    }
    readRow(
        "importFromFile ascii ply", [&] { return target.importFromFile(asciiPly.path(), false); },
        asciiPly.path());
    readRow(
        "importFromTriFile", [&] { return target.importFromTriFile(files[0]->path(), false); },
        files[0]->path());
    readRow(
        "importFromTriFileById", [&] { return target.importFromTriFileById(byId.path(), false); },
        byId.path());
    readRow(
        "importFromTriFileByIdMat",
        [&] { return target.importFromTriFileByIdMat(byIdMat.path(), false); }, byIdMat.path());
    ops.push_back({"importFromArrays", [&] { return importArrays(target, octa); }, targetState,
                   ERR_MEMORY, "importFromArrays: out of memory for 6 nodes and 8 triangles\n"});
    std::vector<const tri_face*> tris;
    for (int t = 0; t < source.getnTri(); ++t) tris.push_back(source.getTriPtr(t));
    ops.push_back({"ImportByTri",
                   [&] {
                       target.ImportByTri(static_cast<int>(tris.size()), tris.data());
                       return 0;
                   },
                   targetState, 0, "ImportByTri: out of memory for 8 triangles\n"});

    // regularize and the per-node lists start from a mesh whose bindings were taken away.
    tri_mesh loose;
    ASSERT_EQ(importArrays(loose, octa), 0);
    const auto unbind = [&loose] {
        for (int e = 0; e < loose.getnEdge(); ++e) loose.getEdge(e).setNTri(0);
    };
    unbind();
    const auto looseState = [&loose] { return describe(loose); };
    ops.push_back(
        {"regularize", [&] { return loose.regularize() ? 0 : 2; }, looseState, THROWS, ""});
    ops.push_back({"buildNodeToFace", [&] { return source.buildNodeToFace() ? 0 : 2; }, sourceState,
                   THROWS, ""});
    ops.push_back(
        {"buildNodeTree", [&] { return source.buildNodeTree(), 0; }, sourceState, THROWS, ""});
    ops.push_back(
        {"buildEdgeTree", [&] { return source.buildEdgeTree(), 0; }, sourceState, THROWS, ""});
    ops.push_back(
        {"buildFaceTree", [&] { return source.buildFaceTree(), 0; }, sourceState, THROWS, ""});

    for (std::size_t i = 0; i < exports.size(); ++i) {
        const TempFile& f = *exports[i];
        ops.push_back({std::string("exportToFile ") + formats[i],
                       [&f, &source] { return source.exportToFile(f.path(), false); }, fileState(f),
                       ERR_MEMORY,
                       std::string(f.path()) + ": out of memory for writing the mesh\n"});
    }
    // The writers of fields in files: a VTU of a nodal field and the operator's .npz.
    TempFile vtu("old.vtu", "the file as it was"), npz("old.npz", "the file as it was");
    const std::vector<Real> pointData(static_cast<std::size_t>(source.getnNode()), 1.5);
    const std::vector<Ostrel::tri_field_array> arrays = {
        {"f", Ostrel::FieldSite::node, 1, pointData.data(), nullptr}};
    ops.push_back({"exportVtkFile",
                   [&] { return Ostrel::exportVtkFile(source, vtu.path(), arrays); },
                   fileState(vtu), ERR_MEMORY,
                   std::string(vtu.path()) + ": out of memory for writing the mesh\n"});
    Ostrel::tri_transfer_operator w;
    w.nRow = 1;
    w.nColumn = 3;
    w.rowStart = {0, 3};
    w.column = {0, 1, 2};
    w.value = {0.25, 0.25, 0.5};
    ops.push_back({"saveTransferOperator",
                   [&] { return Ostrel::saveTransferOperator(w, npz.path()); }, fileState(npz),
                   ERR_MEMORY,
                   std::string(npz.path()) + ": out of memory for writing the operator\n"});
    std::vector<Real> xyzOut = {9};
    std::vector<int> cornersOut = {9}, flagsOut = {9};
    ops.push_back(
        {"exportToArrays", [&] { return source.exportToArrays(xyzOut, cornersOut, flagsOut); },
         [&] {
             return std::to_string(xyzOut.size()) + " " + std::to_string(cornersOut.size()) + " " +
                    std::to_string(flagsOut.size());
         },
         ERR_MEMORY, "exportToArrays: out of memory for 6 nodes and 8 triangles\n"});
    ops.push_back({"exportToTriFile",
                   [&] {
                       source.exportToTriFile(triOut.path(), 1, false);
                       return 0;
                   },
                   fileState(triOut), 0,
                   std::string(triOut.path()) + ": out of memory; nothing written\n"});

    // The locator and its batch calls. The points: inside, on an edge, off the surface, far.
    ops.push_back({"tri_locator", [&] { return tri_locator(source).memCost() > 0 ? 0 : 2; },
                   sourceState, THROWS, ""});
    const std::vector<vector> points = {vector(0.2, 0.2, 0.6), vector(0.5, 0.5, 0),
                                        vector(0.3, 0.3, 0.5), vector(5, 5, 5)};
    // The first locate builds the walk's structures and keeps them: on a locator of its own.
    ops.push_back({"the first locate",
                   [&] { return tri_locator(source).locateIndex(points[0]) >= 0 ? 0 : 2; },
                   sourceState, THROWS, ""});
    // The one the calls below share, its walk's structures made before (kept, not leaked).
    const tri_locator locator(source);
    locator.locateIndex(points[0]);
    const int n = static_cast<int>(points.size());
    std::vector<const tri_face*> found(points.size(), nullptr);
    std::vector<tri_location> locs(points.size());
    const auto foundState = [&] {
        std::ostringstream out;
        for (const tri_face* f : found) out << f << " ";
        return sourceState() + out.str();
    };
    const auto locsState = [&] { return sourceState() + describeLocations(locs); };
    ops.push_back({"locateAll",
                   [&] { return locator.locateAll(n, points.data(), found.data()), 0; }, foundState,
                   THROWS, ""});
    ops.push_back({"nearestAll",
                   [&] { return locator.nearestAll(n, points.data(), locs.data()), 0; }, locsState,
                   THROWS, ""});
    ops.push_back(
        {"locateOnSurfaceAll",
         [&] { return locator.locateOnSurfaceAll(n, points.data(), locs.data(), 0.5), 0; },
         sourceState, THROWS, ""});
    // On three threads, over enough points for three ranges of work: a thread the system
    // cannot start leaves its share to the others, an allocation that fails in a thread comes
    // out of the call.
    std::vector<vector> many;
    for (int k = 0; k < 3000; ++k) many.insert(many.end(), points.begin(), points.end());
    const int nMany = static_cast<int>(many.size());
    std::vector<const tri_face*> foundMany(many.size(), nullptr);
    std::vector<tri_location> locsMany(many.size());
    const auto foundManyState = [&] {
        std::ostringstream out;
        for (const tri_face* f : foundMany) out << f << " ";
        return sourceState() + out.str();
    };
    ops.push_back({"locateAll on three threads",
                   [&] { return locator.locateAll(nMany, many.data(), foundMany.data(), 3), 0; },
                   foundManyState, THROWS_OR_DONE, ""});
    ops.push_back(
        {"nearestAll on three threads",
         [&] { return locator.nearestAll(nMany, many.data(), locsMany.data(), 1e9, 3), 0; },
         [&] { return sourceState() + describeLocations(locsMany); }, THROWS_OR_DONE, ""});
    const std::vector<Real> nodal(3 * static_cast<std::size_t>(source.getnNode()), 1.0);
    const std::vector<Real> perTri(static_cast<std::size_t>(source.getnTri()), 2.0);
    std::vector<Real> values(3 * points.size());
    std::vector<Real> onNodes;
    onNodes.reserve(1000);  // the caller's vector keeps what it holds: no block to count
    ops.push_back({"transferNodalField to points",
                   [&] {
                       return transferNodalField(locator, nodal.data(), 3, n, points.data(),
                                                 values.data(), 1.0)
                           .status;
                   },
                   sourceState, THROWS, ""});
    ops.push_back(
        {"transferNodalField to a mesh",
         [&] { return transferNodalField(locator, nodal.data(), 3, target, onNodes).status; },
         sourceState, THROWS, ""});
    ops.push_back({"transferTriangleField to points",
                   [&] {
                       return transferTriangleField(locator, perTri.data(), 1, n, points.data(),
                                                    values.data(), 1.0)
                           .status;
                   },
                   sourceState, THROWS, ""});
    ops.push_back(
        {"transferTriangleField to a mesh",
         [&] { return transferTriangleField(locator, perTri.data(), 1, target, onNodes).status; },
         sourceState, THROWS, ""});

    FixedErr err;
    for (const Operation& op : ops) failEveryAllocation(op, err);
}

}  // namespace
