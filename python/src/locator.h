// The extension's Locator: tri_locator over a Python Mesh or over arrays, the base of the
// package's ostrel.Locator.
#ifndef OSTREL_PYTHON_LOCATOR_H
#define OSTREL_PYTHON_LOCATOR_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_side.h"

namespace ostrel_python {

// A locator and what its answers index. Invariant: `locator` is never null; `mesh` is the
// Python Mesh it was built over (holding it keeps the mesh alive, and a Python Mesh is never
// changed once built, so the snapshot stays valid), or None for a locator built from arrays,
// which holds its own copy of them; `nNode` and `nTri` are the counts of its nodes and
// triangles; `side`, null until a ray, winding number or signed distance is first asked for,
// is then made once (under the GIL) over `locator`. Ownership: `locator` and `side` owned.
struct PyLocator {
    pybind11::object mesh;
    std::unique_ptr<Ostrel::tri_locator> locator;
    std::unique_ptr<Ostrel::tri_side> side;
    std::int64_t nNode = 0;
    std::int64_t nTri = 0;
};

// The locator's rays, winding numbers and signed distances, made on the first call (under the
// GIL) and kept in `side`.
const Ostrel::tri_side& sideOf(PyLocator& self);

// Binds the class Locator into `m`.
void bindLocator(pybind11::module_& m);

}  // namespace ostrel_python

#endif
