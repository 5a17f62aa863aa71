// The extension's Locator: batch calls that write their answers straight into new NumPy arrays,
// and the transfers of fields to points.
#include "locator.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "errors.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_transfer.h"
#include "ostrel/vector.h"

namespace ostrel_python {

// Made while the GIL is held, so once, whichever thread asks first.
const Ostrel::tri_side& sideOf(PyLocator& self) {
    if (!self.side) self.side = std::make_unique<Ostrel::tri_side>(*self.locator);
    return *self.side;
}

using Ostrel::tri_locator;
using Ostrel::tri_mesh;

namespace {

std::unique_ptr<PyLocator> locatorOfMesh(py::object meshObj, int threads) {
    if (!py::isinstance<tri_mesh>(meshObj))
        throw py::type_error("Locator needs an ostrel.Mesh, not " +
                             std::string(py::str(py::type::handle_of(meshObj).attr("__name__"))));
    auto loc = std::make_unique<PyLocator>();
    const tri_mesh& mesh = meshObj.cast<const tri_mesh&>();
    loc->mesh = std::move(meshObj);
    loc->nNode = mesh.getnNode();
    loc->nTri = mesh.getnTri();
    py::gil_scoped_release release;
    loc->locator = std::make_unique<tri_locator>(mesh, Ostrel::tri_batch_options{threads, {}});
    return loc;
}

// A locator of its own copy of (n, 3) positions and (m, 3) corners, checked by the package
// (int32 corners read in place, others converted to int64 once); the library's refusal of a
// corner outside the nodes comes out as a MeshError of ERR_INDEX.
std::unique_ptr<PyLocator> locatorOfArrays(py::handle positions, py::handle triangles,
                                           int threads) {
    using Narrow = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
    using Wide = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    const Doubles xyz = asPoints(positions, "positions");
    const py::array given = py::array::ensure(triangles);
    const bool narrow = given.dtype().is(py::dtype::of<std::int32_t>());
    const py::array c = narrow ? py::array(Narrow::ensure(given)) : py::array(Wide::ensure(given));
    if (!c) throw py::error_already_set();
    auto loc = std::make_unique<PyLocator>();
    loc->mesh = py::none();
    loc->nNode = xyz.shape(0);
    loc->nTri = c.shape(0);
    std::string refused;
    {
        py::gil_scoped_release release;
        try {
            const Ostrel::tri_batch_options options{threads, {}};
            if (narrow)
                loc->locator = std::make_unique<tri_locator>(
                    loc->nNode, xyz.data(), loc->nTri, static_cast<const std::int32_t*>(c.data()),
                    options);
            else
                loc->locator = std::make_unique<tri_locator>(
                    loc->nNode, xyz.data(), loc->nTri, static_cast<const std::int64_t*>(c.data()),
                    options);
        } catch (const std::invalid_argument& e) {
            refused = e.what();
        }
    }
    if (!refused.empty()) {
        const std::string library = "tri_locator: ";  // the public call is Locator
        if (refused.compare(0, library.size(), library) == 0) refused.erase(0, library.size());
        throw MeshFailure(Ostrel::ERR_INDEX, "Locator: " + refused);
    }
    return loc;
}

// The batch calls take arguments that the package has checked: points as (n, 3) real arrays,
// a threads count of 0 .. 1024, a tolerance and largest distance >= 0.
Ostrel::tri_batch_options optionsOf(int threads, py::handle progress, py::ssize_t n) {
    Ostrel::tri_batch_options o;
    o.threads = threads;
    o.progress = reportTo(progress, n);
    return o;
}

// The arrays a batch call answers into, new, for n points; `all` false leaves out the points
// and distances.
struct Answers {
    Indices triangle;
    py::array_t<double> point, weight, distance;
    Answers(py::ssize_t n, bool all)
        : triangle(n), point(newDoubles(all ? n : 0, 3)), weight(newDoubles(n, 3)),
          distance(newDoubles(all ? n : 0, 0)) {}
    Ostrel::tri_batch_answers pointers(bool all) {
        Ostrel::tri_batch_answers a;
        a.triangle = triangle.mutable_data();
        a.weight = weight.mutable_data();
        if (all) {
            a.point = point.mutable_data();
            a.distance = distance.mutable_data();
        }
        return a;
    }
};

py::object locate(const PyLocator& self, py::handle points, bool weights, double tolerance,
                  int threads, py::handle progress) {
    const Doubles p = asPoints(points, "points");
    const py::ssize_t n = p.shape(0);
    const Ostrel::tri_batch_options options = optionsOf(threads, progress, n);
    if (!weights && tolerance == Ostrel::TOL_CHECKISINSIDE) {
        Indices index(n);
        std::int64_t* out = index.mutable_data();
        py::gil_scoped_release release;
        self.locator->locateAll(n, p.data(), out, options);
        return std::move(index);
    }
    Answers a(n, false);
    const Ostrel::tri_batch_answers to = a.pointers(false);
    {
        py::gil_scoped_release release;
        self.locator->locateOnSurfaceAll(n, p.data(), to, tolerance, options);
    }
    if (!weights) return std::move(a.triangle);
    return py::make_tuple(a.triangle, a.weight);
}

py::tuple nearest(const PyLocator& self, py::handle points, double maxDistance, int threads,
                  py::handle progress) {
    const Doubles p = asPoints(points, "points");
    const py::ssize_t n = p.shape(0);
    const Ostrel::tri_batch_options options = optionsOf(threads, progress, n);
    Answers a(n, true);
    const Ostrel::tri_batch_answers to = a.pointers(true);
    {
        py::gil_scoped_release release;
        self.locator->nearestAll(n, p.data(), to, maxDistance, options);
    }
    return py::make_tuple(a.triangle, a.point, a.weight, a.distance);
}

// A field of the locator's nodes or triangles (the package checked one row for each) carried
// to points: per node (nodal interpolation at the location) or per triangle (its triangle's
// value), the location the nearest one, or with (n, 3) normals (not None) the hit along each
// point's normal. Returns (values, far, broken, fell_back): values with the field's trailing
// shape, NaN in every component of a point listed in far (no triangle within maxDistance) or
// broken (its triangle has a corner outside the node array); fell_back the points whose rays
// missed and that took their nearest location.
py::tuple carry(PyLocator& self, py::handle field, py::handle points, double maxDistance,
                bool perTriangle, int threads, py::handle progress, py::handle normals) {
    const Doubles f = asDoubles(field);
    const int nComp = f.ndim() == 2 ? static_cast<int>(f.shape(1)) : 1;
    const Doubles p = asPoints(points, "points");
    const int n = intCount(p.shape(0), "Locator.interpolate", "points");
    auto values = newDoubles(n, f.ndim() == 2 ? nComp : 0);
    const bool along = !normals.is_none();
    const Doubles d = along ? asPoints(normals, "normals") : Doubles();
    Ostrel::tri_transfer_options options;
    options.maxDistance = maxDistance;
    options.batch = {threads, reportTo(progress, n)};
    if (along) {
        options.along = Ostrel::TransferAlong::normal;
        options.normals = d.data();
        options.rays = &sideOf(self);
    }
    // Query points are read in place as the library's vector: three doubles, nothing else.
    static_assert(sizeof(Ostrel::vector) == 3 * sizeof(double), "an (n, 3) array is n vectors");
    const auto* pts = reinterpret_cast<const Ostrel::vector*>(p.data());
    Ostrel::tri_transfer info;
    {
        py::gil_scoped_release release;
        const Ostrel::tri_locator& from = *self.locator;
        if (along)
            info = perTriangle ? Ostrel::transferTriangleField(from, f.data(), nComp, n, p.data(),
                                                               values.mutable_data(), options)
                               : Ostrel::transferNodalField(from, f.data(), nComp, n, p.data(),
                                                            values.mutable_data(), options);
        else
            info = perTriangle ? Ostrel::transferTriangleField(from, f.data(), nComp, n, pts,
                                                               values.mutable_data(), maxDistance,
                                                               threads, options.batch.progress)
                               : Ostrel::transferNodalField(from, f.data(), nComp, n, pts,
                                                            values.mutable_data(), maxDistance,
                                                            threads, options.batch.progress);
    }
    if (info.status != 0 && info.status != Ostrel::ERR_INDEX)
        throw MeshFailure(info.status,
                          "transfer: failed with status " + std::to_string(info.status));
    return py::make_tuple(values, indicesOf(info.far), indicesOf(info.broken),
                          indicesOf(info.fellBack));
}

// Rays of checked (n, 3) origins and directions: kind 0 the first hits (index, t, weights), 1
// whether each hits (bool), 2 the crossings (int64).
py::object rays(PyLocator& self, py::handle origins, py::handle directions, double tmin,
                double tmax, int kind, int threads, py::handle progress) {
    const Ostrel::tri_side& side = sideOf(self);
    const Doubles o = asPoints(origins, "origins");
    const Doubles d = asPoints(directions, "directions");
    const py::ssize_t n = o.shape(0);
    const Ostrel::tri_batch_options options = optionsOf(threads, progress, n);
    if (kind == 0) {
        Indices index(n);
        auto t = newDoubles(n, 0), w = newDoubles(n, 3);
        const Ostrel::tri_ray_answers to{index.mutable_data(), t.mutable_data(), w.mutable_data()};
        {
            py::gil_scoped_release release;
            side.firstHitAll(n, o.data(), d.data(), to, tmin, tmax, options);
        }
        return py::make_tuple(index, t, w);
    }
    if (kind == 1) {
        py::array_t<bool> hit(n);
        auto* out = reinterpret_cast<std::uint8_t*>(hit.mutable_data());
        static_assert(sizeof(bool) == 1, "a bool array is one byte per entry");
        py::gil_scoped_release release;
        side.anyHitAll(n, o.data(), d.data(), out, tmin, tmax, options);
        return std::move(hit);
    }
    Indices count(n);
    std::int64_t* out = count.mutable_data();
    py::gil_scoped_release release;
    side.crossingsAll(n, o.data(), d.data(), out, tmin, tmax, options);
    return std::move(count);
}

// The winding number (kind 0), the inside test (1) or the signed distance (2 by pseudo-normals,
// 3 by the winding number) of checked (n, 3) points, the winding number exactly or fast.
py::object sideOfPoints(PyLocator& self, py::handle points, int kind, bool fast, double accuracy,
                        int threads, py::handle progress) {
    const Ostrel::tri_side& side = sideOf(self);
    const Doubles p = asPoints(points, "points");
    const py::ssize_t n = p.shape(0);
    const Ostrel::tri_batch_options options = optionsOf(threads, progress, n);
    const Ostrel::tri_winding_options how{fast, accuracy};
    if (kind == 1) {
        py::array_t<bool> inside(n);
        auto* out = reinterpret_cast<std::uint8_t*>(inside.mutable_data());
        py::gil_scoped_release release;
        side.containsAll(n, p.data(), out, options, how);
        return std::move(inside);
    }
    auto values = newDoubles(n, 0);
    double* out = values.mutable_data();
    {
        py::gil_scoped_release release;
        if (kind == 0)
            side.windingNumberAll(n, p.data(), out, options, how);
        else
            side.signedDistanceAll(
                n, p.data(), out,
                kind == 2 ? Ostrel::SignBy::pseudoNormal : Ostrel::SignBy::windingNumber, options,
                how);
    }
    return std::move(values);
}

}  // namespace

void bindLocator(py::module_& m) {
    py::class_<PyLocator>(m, "Locator", R"doc(
Fast point location over a mesh, or over arrays; the base of ostrel.Locator.)doc")
        .def(py::init(&locatorOfMesh), py::arg("mesh"), py::kw_only(), py::arg("threads") = 1)
        .def(py::init(&locatorOfArrays), py::arg("positions"), py::arg("triangles"), py::kw_only(),
             py::arg("threads") = 1)
        .def_property_readonly(
            "mesh", [](const PyLocator& self) { return self.mesh; },
            "The mesh located on, or None for a locator built from arrays.")
        .def_property_readonly(
            "memory", [](const PyLocator& self) { return self.locator->memoryBytes(); },
            "Bytes the locator holds now: the locate structures count once a locate built them.")
        .def_property_readonly(
            "n_nodes", [](const PyLocator& self) { return self.nNode; },
            "Number of nodes located on (the rows of a nodal field).")
        .def_property_readonly(
            "n_triangles", [](const PyLocator& self) { return self.nTri; },
            "Number of triangles located on (the rows of a triangle field).")
        .def("_locate", &locate, py::arg("points"), py::arg("weights"), py::arg("tolerance"),
             py::arg("threads"), py::arg("progress"),
             "Locator.locate of checked arguments: the indices, or (indices, weights).")
        .def("_nearest", &nearest, py::arg("points"), py::arg("max_distance"), py::arg("threads"),
             py::arg("progress"),
             "Locator.nearest of checked arguments: (index, point, weights, distance).")
        .def("_carry", &carry, py::arg("field"), py::arg("points"), py::arg("max_distance"),
             py::arg("per_triangle"), py::arg("threads"), py::arg("progress"),
             py::arg("normals") = py::none(),
             "Locator.interpolate of checked arguments: (values, far, broken, fell_back); along "
             "the (n, 3) normals when they are not None.")
        .def_property_readonly(
            "closed", [](PyLocator& self) { return sideOf(self).closed(); },
            "True when the surface is closed and consistently oriented.")
        .def("_rays", &rays, py::arg("origins"), py::arg("directions"), py::arg("tmin"),
             py::arg("tmax"), py::arg("kind"), py::arg("threads"), py::arg("progress"),
             "Locator.ray_hit (kind 0), ray_any (1), ray_crossings (2) of checked arguments.")
        .def("_side", &sideOfPoints, py::arg("points"), py::arg("kind"), py::arg("fast"),
             py::arg("accuracy"), py::arg("threads"), py::arg("progress"),
             "Locator.winding_number (kind 0), contains (1), signed_distance (2 by "
             "pseudo-normals, 3 by the winding number) of checked arguments, the winding "
             "number fast (the tree's expansions at accuracy) or exactly.");
}

}  // namespace ostrel_python
