// The extension's fields: arrays the package checked go in, new NumPy arrays come out. The
// operator's arrays are the library's own vectors handed over without a copy: each NumPy array
// owns its vector through a capsule, so SciPy may keep or sort them.
#include "fields.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "errors.h"
#include "locator.h"
#include "ostrel/trimesh_field_io.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_transfer.h"
#include "ostrel/trimesh_transfer_operator.h"

namespace ostrel_python {

namespace {

// A NumPy array that owns `v`'s elements.
template <class T>
py::array_t<T> adopt(std::vector<T>&& v) {
    auto* owned = new std::vector<T>(std::move(v));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

// The operator of a transfer from the locator's nodes (or triangles) to (n, 3) points, by the
// nearest locations or, with (n, 3) normals (not None), along them: (indptr, indices, data,
// far, broken, n_columns, fell_back) of its CSR matrix.
py::tuple transferOperator(PyLocator& self, py::handle points, double maxDistance, bool perTriangle,
                           int threads, py::handle progress, py::handle normals) {
    const Doubles p = asPoints(points, "points");
    const std::int64_t n = p.shape(0);
    const bool along = !normals.is_none();
    const Doubles d = along ? asPoints(normals, "normals") : Doubles();
    Ostrel::tri_transfer_options options;
    options.maxDistance = maxDistance;
    options.batch.threads = threads;
    options.batch.progress = reportTo(progress, n);
    if (along) {
        options.along = Ostrel::TransferAlong::normal;
        options.normals = d.data();
        options.rays = &sideOf(self);
    }
    const Ostrel::FieldSite site =
        perTriangle ? Ostrel::FieldSite::triangle : Ostrel::FieldSite::node;
    Ostrel::tri_transfer_operator w;
    {
        py::gil_scoped_release release;
        w = along ? Ostrel::transferOperator(*self.locator, site, n, p.data(), options)
                  : Ostrel::transferOperator(*self.locator, site, n, p.data(), maxDistance,
                                             options.batch);
    }
    if (w.status != Ostrel::ERR_NONE && w.status != Ostrel::ERR_INDEX)
        throw MeshFailure(w.status,
                          "Locator.operator: failed with status " + std::to_string(w.status));
    const std::int64_t nColumn = w.nColumn;
    return py::make_tuple(adopt(std::move(w.rowStart)), adopt(std::move(w.column)),
                          adopt(std::move(w.value)), adopt(std::move(w.far)),
                          adopt(std::move(w.broken)), nColumn, adopt(std::move(w.fellBack)));
}

py::array_t<double> nodeNormals(const Ostrel::tri_mesh& mesh) {
    std::vector<double> normal;
    {
        py::gil_scoped_release release;
        normal = Ostrel::nodeNormals(mesh);
    }
    const py::ssize_t n = static_cast<py::ssize_t>(normal.size() / 3);
    return adopt(std::move(normal)).reshape({n, py::ssize_t(3)});
}

py::array_t<double> nodeAreas(const Ostrel::tri_mesh& mesh) {
    std::vector<double> area;
    {
        py::gil_scoped_release release;
        area = Ostrel::lumpedNodeAreas(mesh);
    }
    return adopt(std::move(area));
}

// Mesh.write of a .vtu or .vtp with named arrays the package checked: float64 (rows, k) values
// or uint8 flags, one row per node (per_triangle false) or per triangle.
void writeVtk(const Ostrel::tri_mesh& mesh, const std::string& file, const py::list& names,
              const py::list& perTriangle, const py::list& arrays, bool ascii) {
    std::vector<Ostrel::tri_field_array> fields;
    std::vector<py::array> keep;  // the arrays read, alive through the call
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        Ostrel::tri_field_array f;
        f.name = names[i].cast<std::string>();
        f.site =
            perTriangle[i].cast<bool>() ? Ostrel::FieldSite::triangle : Ostrel::FieldSite::node;
        const py::array a = py::array::ensure(arrays[i], py::array::c_style);
        if (a.dtype().is(py::dtype::of<std::uint8_t>())) {
            f.flags = static_cast<const unsigned char*>(a.data());
        } else {
            const Doubles d = asDoubles(a);
            f.values = d.data();
            f.nComp = d.ndim() == 2 ? d.shape(1) : 1;
            keep.push_back(d);
        }
        keep.push_back(a);
        fields.push_back(std::move(f));
    }
    const Ostrel::VtkEncoding encoding =
        ascii ? Ostrel::VtkEncoding::ascii : Ostrel::VtkEncoding::raw;
    checked(
        "Mesh.write", [&] { return Ostrel::exportVtkFile(mesh, file.c_str(), fields, encoding); },
        &file, true);
}

}  // namespace

void bindFields(py::module_& m) {
    m.def("_operator", &transferOperator, py::arg("locator"), py::arg("points"),
          py::arg("max_distance"), py::arg("per_triangle"), py::arg("threads"), py::arg("progress"),
          py::arg("normals") = py::none(),
          "Locator.operator of checked arguments: (indptr, indices, data, far, broken, "
          "n_columns, fell_back); along the (n, 3) normals when they are not None.");
    m.def("_node_normals", &nodeNormals, py::arg("mesh"),
          "Mesh.angle_weighted_normals: the angle-weighted unit normal of every node, (n, 3).");
    m.def("_node_areas", &nodeAreas, py::arg("mesh"),
          "Mesh.node_areas: the lumped area of every node.");
    m.def("_write_vtk", &writeVtk, py::arg("mesh"), py::arg("file"), py::arg("names"),
          py::arg("per_triangle"), py::arg("arrays"), py::arg("ascii"),
          "Mesh.write of a .vtu or .vtp with checked arrays.");
}

}  // namespace ostrel_python
