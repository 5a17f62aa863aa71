// The extension's Mesh (tri_mesh), the base of the package's ostrel.Mesh.
#ifndef OSTREL_PYTHON_MESH_H
#define OSTREL_PYTHON_MESH_H

#include <pybind11/pybind11.h>

namespace ostrel_python {

// Binds the class Mesh and its factories _mesh_from_arrays and _mesh_read into `m`.
void bindMesh(pybind11::module_& m);

}  // namespace ostrel_python

#endif
