// The extension's fields: the transfer operator of a locator as NumPy arrays, the lumped node
// areas of a mesh, and a mesh written with point and cell data as VTK XML.
#ifndef OSTREL_PYTHON_FIELDS_H
#define OSTREL_PYTHON_FIELDS_H

#include <pybind11/pybind11.h>

namespace ostrel_python {

// Binds _operator, _node_areas and _write_vtk into `m`.
void bindFields(pybind11::module_& m);

}  // namespace ostrel_python

#endif
