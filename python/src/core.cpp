// The extension module ostrel._core: tri_mesh and tri_locator for NumPy arrays. Arrays come in
// without a copy where their layout allows and go out as new arrays; long calls release the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_location.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"
#include "ostrel/trimesh_transfer.h"
#include "ostrel/vector.h"

namespace py = pybind11;
using Ostrel::Real;
using Ostrel::tri_face;
using Ostrel::tri_location;
using Ostrel::tri_locator;
using Ostrel::tri_mesh;
using Ostrel::vector;

namespace {

// Query points are read in place as the library's vector: three doubles, nothing else.
static_assert(sizeof(vector) == 3 * sizeof(double) && std::is_standard_layout<vector>::value,
              "an (n, 3) float64 array must read as n vectors");

// A failed library call: its code, the line it wrote to standard error and, for a file, its
// path and whether it was written. The module turns it into the exception that the package's
// error factory makes of these.
struct MeshFailure {
    MeshFailure(int c, std::string text, std::string file = {}, bool written = false)
        : code(c), message(std::move(text)), path(std::move(file)), writing(written) {}
    int code;
    std::string message;
    std::string path;  // empty: no file
    bool writing;
};

// Redirects std::cerr into a buffer for its lifetime, so that the one line the library writes
// on a failure becomes the message of the exception. One capture at a time: the library writes
// to std::cerr only from calls that the module makes under a capture. Invariant: while the
// capture lives, std::cerr writes into `buf_` and the mutex is held. Ownership: `old_` is
// borrowed, the stream buffer std::cerr had, given back by the destructor.
class ErrCapture {
public:
    ErrCapture() : lock_(mutex()), old_(std::cerr.rdbuf(buf_.rdbuf())) {}
    ~ErrCapture() { std::cerr.rdbuf(old_); }
    ErrCapture(const ErrCapture&) = delete;
    ErrCapture& operator=(const ErrCapture&) = delete;
    // What was written, without the final newline.
    std::string text() const {
        std::string s = buf_.str();
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> lock_;
    std::ostringstream buf_;
    std::streambuf* old_;  // borrowed: std::cerr's own buffer
};

// Runs `call` (returning a library code) with the GIL released and standard error captured;
// a negative code becomes a MeshFailure with the captured line (and the file at `path`).
template <class Call>
void checked(const char* who, Call&& call, const std::string* path = nullptr,
             bool writing = false) {
    int code = 0;
    std::string text;
    {
        py::gil_scoped_release release;
        ErrCapture capture;
        code = call();
        text = capture.text();
    }
    if (code < 0)
        throw MeshFailure{code, text.empty() ? std::string(who) + ": failed" : text,
                          path ? *path : std::string(), writing};
}

std::string shapeText(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// `obj`, an array of real numbers that the package has checked, as a C-contiguous float64
// array: the caller's own buffer when it has that layout, else one converted copy.
Doubles asDoubles(py::handle obj) {
    auto a = Doubles::ensure(obj);
    if (!a) throw py::error_already_set();
    return a;
}

// `obj` as n query points; an array of another shape is refused (the package checks first).
Doubles asPoints(py::handle obj, const char* what) {
    auto a = asDoubles(obj);
    if (a.ndim() != 2 || a.shape(1) != 3)
        throw py::value_error(std::string(what) + " must be an (n, 3) array, got shape " +
                              shapeText(a));
    return a;
}

// An integer array of `columns` columns (0: one dimension), checked by the package, as int
// values: the caller's buffer when it is C-contiguous int32, else one converted copy in `store`.
// Values outside int are reported as the library reports an index out of range, for row `what`.
const int* asInts(py::handle obj, const char* what, py::ssize_t columns, py::array& keep,
                  std::vector<int>& store, py::ssize_t& rows) {
    py::array a = py::array::ensure(obj);
    if (!a) throw py::error_already_set();
    rows = a.shape(0);
    if (a.dtype().is(py::dtype::of<std::int32_t>()) && (a.flags() & py::array::c_style)) {
        keep = a;
        return static_cast<const int*>(a.data());
    }
    auto wide = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!wide) throw py::error_already_set();
    const std::int64_t* v = wide.data();
    store.resize(static_cast<std::size_t>(wide.size()));
    for (std::size_t i = 0; i < store.size(); ++i) {
        if (v[i] < INT_MIN || v[i] > INT_MAX) {
            const auto cols = static_cast<std::size_t>(columns ? columns : 1);
            std::ostringstream msg;
            msg << "Mesh.from_arrays: " << what << " " << i / cols << ": value " << v[i]
                << " does not fit in a 32-bit index";
            throw MeshFailure{Ostrel::ERR_INDEX, msg.str()};
        }
        store[i] = static_cast<int>(v[i]);
    }
    return store.data();
}

int checkedCount(py::ssize_t n, const char* what) {
    if (n > INT_MAX) {
        std::ostringstream msg;
        msg << "Mesh.from_arrays: count too large (" << n << " " << what << "; at most " << INT_MAX
            << ")";
        throw MeshFailure{Ostrel::ERR_COUNT, msg.str()};
    }
    return static_cast<int>(n);
}

int triIndex(const tri_mesh& mesh, const tri_face* f) {
    return f ? static_cast<int>(f - mesh.getTriPtr(0)) : -1;
}

int nodeIndex(const tri_mesh& mesh, const Ostrel::tri_node* n) {
    return n ? static_cast<int>(n - mesh.getNodePtr(0)) : -1;
}

void checkTri(const tri_mesh& mesh, py::ssize_t t) {
    if (t < 0 || t >= mesh.getnTri())
        throw py::index_error("triangle " + std::to_string(t) + " outside 0.." +
                              std::to_string(mesh.getnTri() - 1));
}

// ---- Mesh -----------------------------------------------------------------------------------

// A new mesh of the Python type `cls` (ostrel.Mesh or a subclass) built from the arrays that
// the package checked; the library's refusals name the public call.
py::object meshFromArrays(const py::type& cls, py::handle positions, py::handle triangles,
                          py::handle flags, const std::string& name) {
    auto xyz = asPoints(positions, "positions");
    py::array keepTri, keepFlag;
    std::vector<int> triStore, flagStore;
    py::ssize_t nTri = 0, nFlag = 0;
    const int* corners = asInts(triangles, "triangle", 3, keepTri, triStore, nTri);
    const int* flag = flags.is_none() ? nullptr
                                      : asInts(flags, "flag", 0, keepFlag, flagStore, nFlag);
    const int nn = checkedCount(xyz.shape(0), "nodes");
    const int nt = checkedCount(nTri, "triangles");
    py::object obj = cls();
    tri_mesh& mesh = obj.cast<tri_mesh&>();  // new here: no other code sees it yet
    mesh.setName(name);
    const double* p = xyz.data();
    try {
        checked("Mesh.from_arrays",
                [&] { return mesh.importFromArrays(nn, p, nt, corners, flag); });
    } catch (MeshFailure& f) {
        const std::string library = "importFromArrays:";
        if (f.message.compare(0, library.size(), library) == 0)
            f.message.replace(0, library.size(), "Mesh.from_arrays:");
        throw;
    }
    return obj;
}

// A new mesh of the Python type `cls` read from `file`; `progress`: None or a callable(done,
// total), called with the GIL taken.
py::object meshRead(const py::type& cls, const std::string& file, py::object progress) {
    py::object obj = cls();
    tri_mesh& mesh = obj.cast<tri_mesh&>();  // new here: no other code sees it yet
    mesh.setName(file);
    Ostrel::tri_progress report;
    if (!progress.is_none()) {
        const py::handle call = progress;  // borrowed: `progress` lives until the call returns
        report = [call](std::int64_t done, std::int64_t total) {
            py::gil_scoped_acquire gil;
            call(done, total);
        };
    }
    checked("Mesh.read", [&] { return mesh.importFromFile(file.c_str(), false, report); }, &file);
    return obj;
}

void meshWrite(const tri_mesh& mesh, const std::string& file) {
    checked("Mesh.write", [&] { return mesh.exportToFile(file.c_str(), false); }, &file, true);
}

py::array_t<double> meshPositions(const tri_mesh& mesh) {
    const py::ssize_t n = mesh.getnNode();
    py::array_t<double> out({n, py::ssize_t(3)});
    double* o = out.mutable_data();
    for (py::ssize_t k = 0; k < n; ++k) {
        const Ostrel::tri_node* node = mesh.getNodePtr(static_cast<int>(k));
        o[3 * k] = node->getx();
        o[3 * k + 1] = node->gety();
        o[3 * k + 2] = node->getz();
    }
    return out;
}

py::array_t<py::ssize_t> meshTriangles(const tri_mesh& mesh) {
    const py::ssize_t n = mesh.getnTri();
    py::array_t<py::ssize_t> out({n, py::ssize_t(3)});
    py::ssize_t* o = out.mutable_data();
    for (py::ssize_t t = 0; t < n; ++t)
        for (int j = 0; j < 3; ++j)
            o[3 * t + j] = nodeIndex(mesh, mesh.getTriPtr(static_cast<int>(t))->getNode(j));
    return out;
}

py::array_t<std::int32_t> meshFlags(const tri_mesh& mesh) {
    py::array_t<std::int32_t> out(mesh.getnTri());
    std::int32_t* o = out.mutable_data();
    for (int t = 0; t < mesh.getnTri(); ++t) o[t] = mesh.getTriPtr(t)->getFlag();
    return out;
}

py::array_t<std::int8_t> meshOrientation(const tri_mesh& mesh) {
    py::array_t<std::int8_t> out(mesh.getnTri());
    std::int8_t* o = out.mutable_data();
    for (int t = 0; t < mesh.getnTri(); ++t) o[t] = static_cast<std::int8_t>(mesh.getNormal(t));
    return out;
}

std::string meshSummary(const tri_mesh& mesh) {
    std::ostringstream out;
    mesh.printSummary(out);
    return out.str();
}

// The distinct triangles that share a node with triangle t, ascending.
py::array_t<py::ssize_t> meshNeighbours(const tri_mesh& mesh, py::ssize_t t) {
    checkTri(mesh, t);
    std::vector<int> ids;
    for (const tri_face* f : mesh.getNeighbourTriangles(mesh.getTriPtr(static_cast<int>(t))))
        ids.push_back(triIndex(mesh, f));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    py::array_t<py::ssize_t> out(static_cast<py::ssize_t>(ids.size()));
    std::copy(ids.begin(), ids.end(), out.mutable_data());
    return out;
}

int acrossOf(const tri_mesh& mesh, int t, int e) {
    const tri_face* f = mesh.getTriPtr(t);
    const Ostrel::tri_edge* edge = f->getEdge(e);
    return edge ? triIndex(mesh, edge->findOtherTriangle(f)) : -1;
}

int meshAcross(const tri_mesh& mesh, py::ssize_t t, int e) {
    checkTri(mesh, t);
    if (e < 0 || e > 2) throw py::index_error("edge " + std::to_string(e) + " outside 0..2");
    return acrossOf(mesh, static_cast<int>(t), e);
}

py::array_t<py::ssize_t> meshAdjacency(const tri_mesh& mesh) {
    const py::ssize_t n = mesh.getnTri();
    py::array_t<py::ssize_t> out({n, py::ssize_t(3)});
    py::ssize_t* o = out.mutable_data();
    for (int t = 0; t < n; ++t)
        for (int e = 0; e < 3; ++e) o[3 * t + e] = acrossOf(mesh, t, e);
    return out;
}

// ---- Locator --------------------------------------------------------------------------------

// A locator over a mesh that Python owns. Invariant: `mesh` is the Python Mesh `locator` was
// built over; holding it keeps the mesh alive, and a Python Mesh is never changed once built,
// so the snapshot stays valid. Ownership: `locator` owned; `cmesh` borrowed from `mesh`.
struct PyLocator {
    py::object mesh;
    const tri_mesh* cmesh;
    std::unique_ptr<tri_locator> locator;
};

std::unique_ptr<PyLocator> locatorNew(py::object meshObj) {
    if (!py::isinstance<tri_mesh>(meshObj))
        throw py::type_error("Locator needs an ostrel.Mesh, not " +
                             std::string(py::str(py::type::handle_of(meshObj).attr("__name__"))));
    auto loc = std::make_unique<PyLocator>();
    loc->cmesh = &meshObj.cast<const tri_mesh&>();
    loc->mesh = std::move(meshObj);
    py::gil_scoped_release release;
    loc->locator = std::make_unique<tri_locator>(*loc->cmesh);
    return loc;
}

// The library's batch calls take an int count: larger arrays go through in slices.
constexpr py::ssize_t SLICE = py::ssize_t(1) << 30;

// A Python callable as the progress of one slice of a batch: called with the GIL taken, on the
// thread that released it, with the points done over the whole batch and its size. The handle
// is borrowed (the caller's argument outlives the call), so that the library may copy the
// callback without touching a reference count. An exception the callable raises stops the batch
// and comes out of it as that exception.
struct SliceProgress {
    py::handle callback;
    py::ssize_t first, size, total;
    void operator()(std::int64_t done, std::int64_t whole) const {
        py::gil_scoped_acquire gil;
        callback(first + static_cast<py::ssize_t>(done * size / whole), total);
    }
};

Ostrel::tri_progress sliceProgress(py::handle callback, py::ssize_t first, py::ssize_t size,
                                   py::ssize_t total) {
    if (callback.is_none()) return nullptr;
    return SliceProgress{callback, first, size, total};
}

py::array_t<py::ssize_t> locateIndices(const PyLocator& self, py::handle points, int threads,
                                       py::handle progress) {
    static_assert(sizeof(const tri_face*) == sizeof(py::ssize_t), "an answer fits an index");
    auto p = asPoints(points, "points");
    const py::ssize_t n = p.shape(0);
    py::array_t<py::ssize_t> out(n);
    const vector* pts = reinterpret_cast<const vector*>(p.data());
    py::ssize_t* o = out.mutable_data();
    {
        // The answers land in the result's own buffer as pointers and become indices in place:
        // no second array of n entries.
        py::gil_scoped_release release;
        const tri_face* base = self.cmesh->getTriPtr(0);
        for (py::ssize_t s = 0; s < n; s += SLICE) {
            const int m = static_cast<int>(std::min(SLICE, n - s));
            self.locator->locateAll(m, pts + s, reinterpret_cast<const tri_face**>(o + s), threads,
                                    sliceProgress(progress, s, m, n));
            for (py::ssize_t i = s; i < s + m; ++i) {
                const tri_face* f;
                std::memcpy(&f, o + i, sizeof f);
                o[i] = f ? f - base : -1;
            }
        }
    }
    return out;
}

// Runs a batch of tri_location queries and spreads the answers into four new arrays: triangle
// indices, closest points, weights, distances.
// batch(m, points, out, progress) answers one slice.
template <class Batch>
py::tuple locations(py::handle points, py::handle progress, Batch&& batch) {
    auto p = asPoints(points, "points");
    const py::ssize_t n = p.shape(0);
    py::array_t<py::ssize_t> index(n);
    py::array_t<double> point({n, py::ssize_t(3)});
    py::array_t<double> weight({n, py::ssize_t(3)});
    py::array_t<double> distance(n);
    const vector* pts = reinterpret_cast<const vector*>(p.data());
    py::ssize_t* oi = index.mutable_data();
    double* op = point.mutable_data();
    double* ow = weight.mutable_data();
    double* od = distance.mutable_data();
    {
        py::gil_scoped_release release;
        std::vector<tri_location> loc(static_cast<std::size_t>(std::min(n, SLICE)));
        for (py::ssize_t s = 0; s < n; s += SLICE) {
            const int m = static_cast<int>(std::min(SLICE, n - s));
            batch(m, pts + s, loc.data(), sliceProgress(progress, s, m, n));
            for (int i = 0; i < m; ++i) {
                const tri_location& l = loc[i];
                const py::ssize_t k = s + i;
                oi[k] = l.index;
                op[3 * k] = l.point.getx();
                op[3 * k + 1] = l.point.gety();
                op[3 * k + 2] = l.point.getz();
                for (int j = 0; j < 3; ++j) ow[3 * k + j] = l.weight[j];
                od[k] = l.distance;
            }
        }
    }
    return py::make_tuple(index, point, weight, distance);
}

// The batch calls take arguments that the package has checked: a threads count of 0 ..
// 1024, a tolerance and largest distance >= 0, a field of one row per node or triangle.
py::object locate(const PyLocator& self, py::handle points, bool weights, double tolerance,
                  int t, py::handle progress) {
    if (!weights && tolerance == Ostrel::TOL_CHECKISINSIDE)
        return locateIndices(self, points, t, progress);
    py::tuple r = locations(
        points, progress,
        [&](int m, const vector* pts, tri_location* out, const Ostrel::tri_progress& report) {
            self.locator->locateOnSurfaceAll(m, pts, out, tolerance, t, report);
        });
    if (!weights) return r[0];
    return py::make_tuple(r[0], r[2]);
}

py::tuple nearest(const PyLocator& self, py::handle points, double maxDistance, int t,
                  py::handle progress) {
    return locations(
        points, progress,
        [&](int m, const vector* pts, tri_location* out, const Ostrel::tri_progress& report) {
            self.locator->nearestAll(m, pts, out, maxDistance, t, report);
        });
}

// A field of the locator's mesh carried to points (or, when `target` is given, to the nodes of
// that mesh): per node (nodal interpolation at the nearest location) or per triangle (the
// nearest triangle's value). Returns (values, far, broken): values with the field's trailing
// shape, NaN in every component of a point listed in far (no triangle within maxDistance) or
// broken (its triangle has a corner outside the node array).
py::tuple carry(const PyLocator& self, py::handle field, py::handle points, const tri_mesh* target,
                double maxDistance, bool perTriangle, int t, py::handle progress) {
    auto f = asDoubles(field);
    const int nComp = f.ndim() == 2 ? static_cast<int>(f.shape(1)) : 1;
    py::array_t<double, py::array::c_style | py::array::forcecast> p;
    const vector* pts = nullptr;
    py::ssize_t n = 0;
    if (target) {
        n = target->getnNode();
    } else {
        p = asPoints(points, "points");
        n = p.shape(0);
        pts = reinterpret_cast<const vector*>(p.data());
    }
    const int count = checkedCount(n, "points");
    std::vector<py::ssize_t> shape{n};
    if (f.ndim() == 2) shape.push_back(nComp);
    py::array_t<double> values(shape);
    Ostrel::tri_transfer info;
    {
        py::gil_scoped_release release;
        const double* fv = f.data();
        double* out = values.mutable_data();
        const Ostrel::tri_progress report = sliceProgress(progress, 0, n, n);
        if (target) {
            std::vector<Real> v;
            info = perTriangle ? Ostrel::transferTriangleField(*self.locator, fv, nComp, *target, v,
                                                               maxDistance, t, report)
                               : Ostrel::transferNodalField(*self.locator, fv, nComp, *target, v,
                                                            maxDistance, t, report);
            std::copy(v.begin(), v.end(), out);
        } else {
            info = perTriangle ? Ostrel::transferTriangleField(*self.locator, fv, nComp, count, pts,
                                                               out, maxDistance, t, report)
                               : Ostrel::transferNodalField(*self.locator, fv, nComp, count, pts,
                                                            out, maxDistance, t, report);
        }
    }
    if (info.status != 0 && info.status != Ostrel::ERR_INDEX)
        throw MeshFailure{info.status,
                          "transfer: failed with status " + std::to_string(info.status)};
    auto indices = [](const std::vector<int>& v) {
        py::array_t<py::ssize_t> a(static_cast<py::ssize_t>(v.size()));
        std::copy(v.begin(), v.end(), a.mutable_data());
        return a;
    };
    return py::make_tuple(values, indices(info.far), indices(info.broken));
}

// Seconds that one bare locateAll over `points` takes, the points read in place and the
// answers left as triangle pointers: the C++ figure that the binding's locate is compared with.
double timeLocateAll(const PyLocator& self, py::handle points) {
    auto p = asPoints(points, "points");
    const int n = checkedCount(p.shape(0), "points");
    const vector* pts = reinterpret_cast<const vector*>(p.data());
    std::vector<const tri_face*> hit(static_cast<std::size_t>(n));
    py::gil_scoped_release release;
    const auto t0 = std::chrono::steady_clock::now();
    self.locator->locateAll(n, pts, hit.data());
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

// The package's factory of exceptions (ostrel._errors.error_for), set when the package is
// imported. Owned, and never released: the translator may run until the interpreter ends.
py::object* errorFactory = nullptr;

void setErrorFactory(py::object factory) {
    if (!errorFactory) errorFactory = new py::object();
    *errorFactory = std::move(factory);
}

void translate(const MeshFailure& f) {
    if (!errorFactory) {
        PyErr_SetString(PyExc_ValueError, f.message.c_str());
        return;
    }
    py::object path = f.path.empty() ? py::object(py::none()) : py::object(py::str(f.path));
    py::object exc = (*errorFactory)(f.code, f.message, path, f.writing);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
}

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
            return "<ostrel.Mesh '" + std::string(mesh.getName()) +
                   "': " + std::to_string(mesh.getnNode()) + " nodes, " +
                   std::to_string(mesh.getnEdge()) + " edges, " + std::to_string(mesh.getnTri()) +
                   " triangles>";
        });
}

void bindLocator(py::module_& m) {
    py::class_<PyLocator>(m, "Locator", R"doc(
Fast point location over a mesh.

Locator(mesh) takes a compact snapshot of the mesh (the GIL is released while it is built) and
keeps the mesh alive. Queries take an (n, 3) array of points (read in place when C-contiguous
float64, converted once otherwise), release the GIL, and may run from several threads at once.
A point with a NaN or infinite coordinate is located nowhere (-1).)doc")
        .def(py::init(&locatorNew), py::arg("mesh"))
        .def_property_readonly(
            "mesh", [](const PyLocator& self) { return self.mesh; }, "The mesh located on.")
        .def_property_readonly(
            "memory", [](const PyLocator& self) { return self.locator->memCost(); },
            "Bytes the locator holds.")
        .def("_locate", &locate, py::arg("points"), py::arg("weights") = false,
             py::arg("tolerance") = Ostrel::TOL_CHECKISINSIDE, py::arg("threads") = 1,
             py::arg("progress") = py::none(),
             "locate: the indices, or (indices, weights); progress a callable(done, total) or "
             "None.")
        .def("_nearest", &nearest, py::arg("points"),
             py::arg("max_distance") = std::numeric_limits<double>::infinity(),
             py::arg("threads") = 1, py::arg("progress") = py::none(),
             "nearest as a plain tuple (index, point, weights, distance).")
        .def(
            "_carry",
            [](const PyLocator& self, py::handle field, py::handle points, double maxDistance,
               bool perTriangle, int threads, py::handle progress) {
                return carry(self, field, points, nullptr, maxDistance, perTriangle, threads,
                             progress);
            },
            py::arg("field"), py::arg("points"), py::arg("max_distance"), py::arg("per_triangle"),
            py::arg("threads") = 1, py::arg("progress") = py::none(),
            "A field carried to points, as (values, far, broken).")
        .def(
            "_carry_to_mesh",
            [](const PyLocator& self, py::handle field, const tri_mesh& target, double maxDistance,
               bool perTriangle, int threads, py::handle progress) {
                return carry(self, field, py::none(), &target, maxDistance, perTriangle, threads,
                             progress);
            },
            py::arg("field"), py::arg("target"), py::arg("max_distance"), py::arg("per_triangle"),
            py::arg("threads") = 1, py::arg("progress") = py::none(),
            "A field carried to the nodes of another mesh, as (values, far, broken).")
        .def("_time_locate_all", &timeLocateAll, py::arg("points"),
             "Seconds one bare C++ locateAll over the points takes (for benchmarks).");
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "Ostrel's C++ mesh and locator; use the package ostrel, which re-exports them.";
    // The library's error codes, as ostrel.MeshError.code carries them.
    m.attr("ERR_OPEN") = Ostrel::ERR_OPEN;
    // The default inside tolerance of locate (a fraction of a triangle's longest edge).
    m.attr("TOL_CHECKISINSIDE") = Ostrel::TOL_CHECKISINSIDE;
    m.attr("ERR_SYNTAX") = Ostrel::ERR_SYNTAX;
    m.attr("ERR_COUNT") = Ostrel::ERR_COUNT;
    m.attr("ERR_INDEX") = Ostrel::ERR_INDEX;
    m.attr("ERR_VALUE") = Ostrel::ERR_VALUE;
    m.attr("ERR_MEMORY") = Ostrel::ERR_MEMORY;
    m.attr("ERR_NULL_ARRAY") = Ostrel::ERR_NULL_ARRAY;
    m.attr("ERR_FORMAT") = Ostrel::ERR_FORMAT;
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const MeshFailure& f) {
            translate(f);
        }
    });
    m.def("_set_error_factory", &setErrorFactory, py::arg("factory"),
          "Sets the callable(code, message, path, writing) that makes the module's exceptions.");
    m.def("_mesh_from_arrays", &meshFromArrays, py::arg("cls"), py::arg("positions"),
          py::arg("triangles"), py::arg("flags"), py::arg("name"),
          "Mesh.from_arrays of checked arrays: a new mesh of type cls.");
    m.def("_mesh_read", &meshRead, py::arg("cls"), py::arg("file"), py::arg("progress"),
          "Mesh.read of a checked path: a new mesh of type cls.");
    bindMesh(m);
    bindLocator(m);
}
