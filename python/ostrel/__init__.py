"""Ostrel: triangulated surface meshes and fast point location, for NumPy arrays.

    import numpy as np, ostrel
    mesh = ostrel.Mesh.from_arrays(V, F)          # or ostrel.Mesh.read("part.off")
    loc = ostrel.Locator(mesh)
    tri = loc.locate(P)                           # triangle index per point, -1 for none
    tri, w = loc.locate(P, weights=True)          # with barycentric weights
    near = loc.nearest(P, max_distance=0.1)       # index, point, weights, distance
    values = loc.interpolate(field, P)            # a nodal field carried to the points
    on_b = loc.transfer(field, mesh_b)            # ... or to the nodes of another mesh
    W, far = loc.operator(mesh_b)                 # map once (a SciPy CSR matrix) ...
    on_b = ostrel.apply(W, field, far)            # ... apply every step

Arrays are read in place where their layout allows (C-contiguous float64 points, int32
triangles) and converted once otherwise; results are new arrays. Long calls release the GIL.
Wrong arguments raise TypeError or ValueError naming the call, the argument and what it got;
meshes and locators pickle, so they go to process pools.
"""

from __future__ import annotations

import enum

from . import _core, _errors
from ._core import (ERR_COUNT, ERR_EMPTY, ERR_FORMAT, ERR_INDEX, ERR_MEMORY, ERR_NULL_ARRAY,
                    ERR_OPEN, ERR_SYNTAX, ERR_VALUE)
from ._errors import CODES, MeshError, MeshFileError
from ._fields import Operator, apply, load_operator, save_operator
from ._locator import Locator, Nearest, RayHit, Transfer
from ._mesh import Mesh, MeshReport

__all__ = [
    "CODES",
    "ERR_COUNT",
    "ERR_EMPTY",
    "ERR_FORMAT",
    "ERR_INDEX",
    "ERR_MEMORY",
    "ERR_NULL_ARRAY",
    "ERR_OPEN",
    "ERR_SYNTAX",
    "ERR_VALUE",
    "Locator",
    "Mesh",
    "MeshError",
    "MeshFileError",
    "MeshReport",
    "Nearest",
    "Operator",
    "Orientation",
    "RayHit",
    "Transfer",
    "apply",
    "load_operator",
    "save_operator",
]
__version__ = "0.1.0"

# The extension raises the package's exceptions: it is handed their factory, not left to import it.
_core._set_error_factory(_errors.error_for)


class Orientation(enum.IntEnum):
    """Values of Mesh.orientation: a triangle against the first triangle of its part."""

    RH = 0  #: oriented the same way
    LH = 1  #: oriented the opposite way
    NA = 2  #: cannot be told
