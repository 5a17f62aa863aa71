// The extension's Mesh: tri_mesh with its arrays, counts and neighbours for NumPy, and the
// factories of the package's ostrel.Mesh (a Python class over this one).
#include "mesh.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "arrays.h"
#include "errors.h"
#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"
#include "ostrel/trimesh_report.h"

namespace ostrel_python {

using Ostrel::tri_face;
using Ostrel::tri_mesh;

namespace {

// The public call's name: it prefixes the messages of the array checks below and replaces the
// library's own "importFromArrays:" prefix when the build fails.
constexpr const char* kFromArrays = "Mesh.from_arrays";

// Triangle records sit in one array starting at getTriPtr(0), so the pointer difference is the
// index (a face three records past triangle 0 gives 3); a null face, as across a boundary edge,
// gives -1.
int triIndex(const tri_mesh& mesh, const tri_face* f) {
    return f ? static_cast<int>(f - mesh.getTriPtr(0)) : -1;
}

// Node index by the same pointer difference from getNodePtr(0); a null node gives -1.
int nodeIndex(const tri_mesh& mesh, const Ostrel::tri_node* n) {
    return n ? static_cast<int>(n - mesh.getNodePtr(0)) : -1;
}

// Accepts 0..nTri-1 only; on an empty mesh every index fails and the message reads "outside
// 0..-1".
void checkTri(const tri_mesh& mesh, py::ssize_t t, const char* who) {
    if (t < 0 || t >= mesh.getnTri())
        throw py::index_error(std::string(who) + ": triangle " + std::to_string(t) +
                              " outside 0.." + std::to_string(mesh.getnTri() - 1));
}

// A new mesh of the Python type `cls` (ostrel.Mesh or a subclass) built from the arrays that
// the package checked; the library's refusals name the public call.
py::object meshFromArrays(const py::type& cls, py::handle positions, py::handle triangles,
                          py::handle flags, const std::string& name) {
    auto xyz = asPoints(positions, "positions");
    Int32s corners, flag;
    asInt32s(triangles, kFromArrays, "triangle", 3, corners);
    if (!flags.is_none()) asInt32s(flags, kFromArrays, "flag", 0, flag);
    // The library takes int counts, so both row counts are narrowed through intCount before
    // anything is built.
    const int nn = intCount(xyz.shape(0), kFromArrays, "nodes");
    const int nt = intCount(corners.rows, kFromArrays, "triangles");
    // Calling cls() makes the Python object first, so the result has the caller's type, even a
    // subclass; the cast then reaches its empty tri_mesh, filled in place below.
    py::object obj = cls();
    tri_mesh& mesh = obj.cast<tri_mesh&>();  // new here: no other code sees it yet
    mesh.setName(name);
    const double* p = xyz.data();
    try {
        checked(kFromArrays,
                [&] { return mesh.importFromArrays(nn, p, nt, corners.data, flag.data); });
    } catch (MeshFailure& f) {
        // Only messages starting with the library's prefix are renamed, e.g. "importFromArrays:
        // triangle 4: corner 1 is node 9, outside 0..7" becomes "Mesh.from_arrays: triangle 4:
        // ...".
        const std::string library = "importFromArrays:";
        if (f.message.compare(0, library.size(), library) == 0)
            f.message.replace(0, library.size(), std::string(kFromArrays) + ":");
        // The failure was caught by reference, so the bare rethrow carries the renamed message on
        // the same object.
        throw;
    }
    return obj;
}

// A new mesh of the Python type `cls` read from `file`; `progress`: None or a callable(done,
// total), called with the GIL taken.
py::object meshRead(const py::type& cls, const std::string& file, py::handle progress,
                    bool points) {
    // Same order as meshFromArrays: the object of type cls exists before reading, and its mesh is
    // filled in place.
    py::object obj = cls();
    tri_mesh& mesh = obj.cast<tri_mesh&>();  // new here: no other code sees it yet
    mesh.setName(file);
    // Converted once here and passed to the reader, which reports progress through it.
    const Ostrel::tri_progress report = reportTo(progress);
    checked(
        "Mesh.read",
        [&] {
            // `points` picks the node-only reader; otherwise the full mesh reader is used.
            return points ? mesh.importNodesFromFile(file.c_str(), false, report)
                          : mesh.importFromFile(file.c_str(), false, report);
        },
        &file);
    return obj;
}

void meshWrite(const tri_mesh& mesh, const std::string& file) {
    checked(
        "Mesh.write", [&] { return mesh.exportToFile(file.c_str(), false); }, &file, true);
}

// Row k holds node k's x, y, z, read record by record into a fresh row-major (n, 3) array.
py::array_t<double> meshPositions(const tri_mesh& mesh) {
    const py::ssize_t n = mesh.getnNode();
    auto out = newDoubles(n, 3);
    double* o = out.mutable_data();
    for (py::ssize_t k = 0; k < n; ++k) {
        const Ostrel::tri_node* node = mesh.getNodePtr(static_cast<int>(k));
        o[3 * k] = node->getx();
        o[3 * k + 1] = node->gety();
        o[3 * k + 2] = node->getz();
    }
    return out;
}

// Corner j of triangle t becomes a node index by pointer difference, stored as int64 in row t.
Indices meshTriangles(const tri_mesh& mesh) {
    const py::ssize_t n = mesh.getnTri();
    Indices out({n, py::ssize_t(3)});
    std::int64_t* o = out.mutable_data();
    for (py::ssize_t t = 0; t < n; ++t)
        for (int j = 0; j < 3; ++j)
            o[3 * t + j] = nodeIndex(mesh, mesh.getTriPtr(static_cast<int>(t))->getNode(j));
    return out;
}

py::array_t<std::int32_t> meshFlags(const tri_mesh& mesh) {
    py::array_t<std::int32_t> out(mesh.getnTri());
    std::int32_t* o = out.mutable_data();
    // One int32 per triangle, in triangle order.
    for (int t = 0; t < mesh.getnTri(); ++t) o[t] = mesh.getTriPtr(t)->getFlag();
    return out;
}

py::array_t<std::int8_t> meshOrientation(const tri_mesh& mesh) {
    py::array_t<std::int8_t> out(mesh.getnTri());
    std::int8_t* o = out.mutable_data();
    // Each triangle's getNormal value narrowed to int8; the docstring gives the codes.
    for (int t = 0; t < mesh.getnTri(); ++t) o[t] = static_cast<std::int8_t>(mesh.getNormal(t));
    return out;
}

std::string meshSummary(const tri_mesh& mesh) {
    std::ostringstream out;
    // The library prints into a stream; the text is returned whole.
    mesh.printSummary(out);
    return out.str();
}

// The distinct triangles that share a node with triangle t, ascending.
Indices meshNeighbours(const tri_mesh& mesh, py::ssize_t t) {
    checkTri(mesh, t, "Mesh.neighbours");
    std::vector<int> ids;
    for (const tri_face* f : mesh.getNeighbourTriangles(mesh.getTriPtr(static_cast<int>(t))))
        ids.push_back(triIndex(mesh, f));
    // Sorting and then std::unique drop repeats, so a triangle reached through two shared nodes
    // appears once: {5, 2, 5, 7} becomes {2, 5, 7}.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return indicesOf(ids);
}

// Does no bounds checks; meshAcross checks first and meshAdjacency loops only over valid indices.
// A missing edge gives -1, and a boundary edge gives -1 through triIndex of a null face.
int acrossOf(const tri_mesh& mesh, int t, int e) {
    const tri_face* f = mesh.getTriPtr(t);
    const Ostrel::tri_edge* edge = f->getEdge(e);
    return edge ? triIndex(mesh, edge->findOtherTriangle(f)) : -1;
}

int meshAcross(const tri_mesh& mesh, py::ssize_t t, int e) {
    // Both the triangle and the edge number (0..2) are checked here, because acrossOf indexes
    // records directly.
    checkTri(mesh, t, "Mesh.across");
    if (e < 0 || e > 2)
        throw py::index_error("Mesh.across: edge " + std::to_string(e) + " outside 0..2");
    return acrossOf(mesh, static_cast<int>(t), e);
}

Indices meshAdjacency(const tri_mesh& mesh) {
    const py::ssize_t n = mesh.getnTri();
    Indices out({n, py::ssize_t(3)});
    std::int64_t* o = out.mutable_data();
    // Each entry is acrossOf(t, e), so row t matches three calls of across(t, 0..2).
    for (int t = 0; t < n; ++t)
        for (int e = 0; e < 3; ++e) o[3 * t + e] = acrossOf(mesh, t, e);
    return out;
}

// The mesh report as a dict: the counts by their Python names, the first instances of each
// kind as int64 arrays ((k, 2) for node pairs), "clean" and the printed "text".
py::dict meshReport(const tri_mesh& mesh) {
    Ostrel::tri_mesh_report r;
    {
        // The GIL is released only around reportMesh, which works on C++ data; the NumPy arrays
        // and the dict built below need it taken again.
        py::gil_scoped_release free;
        r = Ostrel::reportMesh(mesh);
    }
    // A 1-D int64 copy of the ids, empty when the report lists none.
    auto list = [](const std::vector<std::int64_t>& ids) {
        Indices out(static_cast<py::ssize_t>(ids.size()));
        std::copy(ids.begin(), ids.end(), out.mutable_data());
        return out;
    };
    auto pairs = [](const std::vector<Ostrel::tri_mesh_report::Pair>& ids) {
        Indices out({static_cast<py::ssize_t>(ids.size()), py::ssize_t(2)});
        std::int64_t* o = out.mutable_data();
        // The comma operator writes p[0] and then p[1], so row i holds pair i: {(3, 8), (8, 9)}
        // gives [[3, 8], [8, 9]].
        for (const auto& p : ids) *o++ = p[0], *o++ = p[1];
        return out;
    };
    std::ostringstream text;
    // The text is printed from the same report r, so it always agrees with the counts in the dict.
    Ostrel::printMeshReport(r, text);
    py::dict d;
    d["nodes"] = r.nodes;
    d["triangles"] = r.triangles;
    d["edges"] = r.edges;
    d["parts"] = r.parts;
    d["broken"] = r.broken;
    d["boundary_edges"] = r.boundaryEdges;
    d["boundary_loops"] = r.boundaryLoops;
    d["non_manifold_edges"] = r.nonManifoldEdges;
    d["fins"] = r.fins;
    d["non_manifold_nodes"] = r.nonManifoldNodes;
    d["inconsistent_edges"] = r.inconsistentEdges;
    d["duplicate_triangles"] = r.duplicateTriangles;
    d["degenerate_triangles"] = r.degenerateTriangles;
    d["isolated_nodes"] = r.isolatedNodes;
    d["first_non_manifold_edges"] = pairs(r.firstNonManifoldEdges);
    d["first_fins"] = list(r.firstFins);
    d["first_non_manifold_nodes"] = list(r.firstNonManifoldNodes);
    d["first_inconsistent_edges"] = pairs(r.firstInconsistentEdges);
    d["first_duplicates"] = list(r.firstDuplicates);
    d["first_degenerate"] = list(r.firstDegenerate);
    // Taken from the report itself rather than recomputed from the counts here.
    d["clean"] = r.clean();
    d["text"] = text.str();
    return d;
}

}  // namespace

// Each property getter builds a new array on every access; nothing is cached on the object.
void bindMesh(py::module_& m) {
    py::class_<tri_mesh>(m, "Mesh", R"doc(
A triangulated surface mesh: nodes (points), edges and triangles.

Build one with Mesh.from_arrays or Mesh.read; Mesh() is an empty mesh. A mesh does not change
once built, so every Locator over it stays valid. Every array it returns is a new array.)doc")
        .def(py::init<>(), "An empty mesh: no nodes, edges or triangles.")
        .def("_write", &meshWrite, py::arg("file"), "Mesh.write of a checked path.")
        .def_property_readonly("positions", &meshPositions,
                               "(n_nodes, 3) float64 array: the node positions, a new array.")
        .def_property_readonly("triangles", &meshTriangles, R"doc(
(n_triangles, 3) intp array: the corners of each triangle as indices into positions, in the
triangle's orientation (corner 0, 1, 2); a new array.)doc")
        .def_property_readonly("flags", &meshFlags,
                               "(n_triangles,) int32 array: the flag of each triangle.")
        .def_property_readonly("orientation", &meshOrientation, R"doc(
(n_triangles,) int8 array of ostrel.Orientation values: RH (0) oriented like the first
triangle of its connected part, LH (1) the opposite way, NA (2) when that cannot be told
(a part that cannot be oriented, a node pair used by three or more triangles).)doc")
        .def_property_readonly("n_nodes", &tri_mesh::getnNode, "Number of nodes.")
        .def_property_readonly("n_edges", &tri_mesh::getnEdge, "Number of edges.")
        .def_property_readonly("n_triangles", &tri_mesh::getnTri, "Number of triangles.")
        .def_property_readonly("memory", &tri_mesh::memCost, R"doc(
Bytes of the node, edge and triangle records (without the per-node lists and lookup trees).)doc")
        .def_property(
            "name", [](const tri_mesh& mesh) { return std::string(mesh.getName()); },
            [](tri_mesh& mesh, const std::string& name) { mesh.setName(name); },
            "The mesh's name: the path for a mesh read from a file, else what was given.")
        .def("summary", &meshSummary,
             "The library's summary text: a header line, then the node, edge and triangle "
             "counts.")
        .def("neighbours", &meshNeighbours, py::arg("triangle"), R"doc(
The triangles that share at least one node with `triangle`, each once, ascending, the triangle
itself left out (intp array). IndexError for an index outside 0..n_triangles-1.)doc")
        .def("across", &meshAcross, py::arg("triangle"), py::arg("edge"), R"doc(
The triangle on the other side of edge `edge` (0, 1, 2: from corner edge to corner edge+1) of
`triangle`, or -1 on a boundary. IndexError for an index out of range.)doc")
        .def("adjacency", &meshAdjacency, R"doc(
(n_triangles, 3) intp array: entry [t, e] is across(t, e), -1 on a boundary.)doc")
        .def("__repr__", [](const tri_mesh& mesh) {
            // Gives text such as "<ostrel.Mesh 'box.stl': 8 nodes, 18 edges, 12 triangles>".
            return "<ostrel.Mesh '" + std::string(mesh.getName()) +
                   "': " + std::to_string(mesh.getnNode()) + " nodes, " +
                   std::to_string(mesh.getnEdge()) + " edges, " + std::to_string(mesh.getnTri()) +
                   " triangles>";
        });
    // The factories are underscored and take `cls`, so the package's Python class can call them
    // after checking the arguments and still get instances of itself or of a subclass.
    m.def("_mesh_from_arrays", &meshFromArrays, py::arg("cls"), py::arg("positions"),
          py::arg("triangles"), py::arg("flags"), py::arg("name"),
          "Mesh.from_arrays of checked arrays: a new mesh of type cls.");
    // `points` is passed through to meshRead to choose the node-only reader.
    m.def("_mesh_read", &meshRead, py::arg("cls"), py::arg("file"), py::arg("progress"),
          py::arg("points"), "Mesh.read of a checked path: a new mesh of type cls.");
    // Returns the plain dict that meshReport builds.
    m.def("_mesh_report", &meshReport, py::arg("mesh"),
          "Mesh.report's fields: counts, first instances, clean and the printed text.");
}

}  // namespace ostrel_python
