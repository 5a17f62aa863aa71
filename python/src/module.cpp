// The extension module ostrel._core: the library's mesh and locator for NumPy arrays, used by
// the package ostrel (which checks every argument and names the results). Arrays come in
// without a copy where their layout allows and go out as new arrays; long calls release the GIL.
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <string>

#include "errors.h"
#include "fields.h"
#include "locator.h"
#include "mesh.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/trimesh_error.h"

namespace {

// pybind11 before 2.12 reads NumPy 1's array descriptors: under NumPy 2 it misreads every array
// and the answers come out wrong without an error. Such a build refuses to load there.
void refuseNumpyItCannotRead() {
#if PYBIND11_VERSION_MAJOR == 2 && PYBIND11_VERSION_MINOR < 12
    namespace py = pybind11;
    const std::string version = py::str(py::module_::import("numpy").attr("__version__"));
    if (std::atoi(version.substr(0, version.find('.')).c_str()) < 2) return;
    throw py::import_error("ostrel: this build uses pybind11 " PYBIND11_TOSTRING(
        PYBIND11_VERSION_MAJOR) "." PYBIND11_TOSTRING(PYBIND11_VERSION_MINOR) ", which cannot "
        "read the arrays of NumPy " + version + " (it needs NumPy 1); install ostrel with "
        "'pip install .' in this environment, or use NumPy 1");
#endif
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    namespace py = pybind11;
    refuseNumpyItCannotRead();
    m.attr("_pybind11_version") = py::make_tuple(PYBIND11_VERSION_MAJOR, PYBIND11_VERSION_MINOR);
    m.doc() = "Ostrel's C++ mesh and locator; use the package ostrel, which re-exports them.";
    // The library's error codes, as ostrel.MeshError.code carries them.
    m.attr("ERR_OPEN") = Ostrel::ERR_OPEN;
    m.attr("ERR_SYNTAX") = Ostrel::ERR_SYNTAX;
    m.attr("ERR_COUNT") = Ostrel::ERR_COUNT;
    m.attr("ERR_INDEX") = Ostrel::ERR_INDEX;
    m.attr("ERR_VALUE") = Ostrel::ERR_VALUE;
    m.attr("ERR_MEMORY") = Ostrel::ERR_MEMORY;
    m.attr("ERR_NULL_ARRAY") = Ostrel::ERR_NULL_ARRAY;
    m.attr("ERR_FORMAT") = Ostrel::ERR_FORMAT;
    m.attr("ERR_EMPTY") = Ostrel::ERR_EMPTY;
    // The default inside tolerance of locate (a fraction of a triangle's longest edge).
    m.attr("TOL_CHECKISINSIDE") = Ostrel::TOL_CHECKISINSIDE;
    ostrel_python::bindErrors(m);
    ostrel_python::bindMesh(m);
    ostrel_python::bindLocator(m);
    ostrel_python::bindFields(m);
}
