"""Ostrel: triangulated surface meshes and fast point location, for NumPy arrays.

    import numpy as np, ostrel
    mesh = ostrel.Mesh.from_arrays(V, F)          # or ostrel.Mesh.read("part.off")
    loc = ostrel.Locator(mesh)
    tri = loc.locate(P)                           # triangle index per point, -1 for none
    tri, w = loc.locate(P, weights=True)          # with barycentric weights
    near = loc.nearest(P, max_distance=0.1)       # index, point, weights, distance
    values = loc.interpolate(field, P)            # a nodal field carried to the points

Arrays are read in place where their layout allows (C-contiguous float64 points, int32
triangles) and converted once otherwise; results are new arrays. Long calls release the GIL.
"""

from __future__ import annotations

import enum
import math
from typing import NamedTuple

import numpy as np
import numpy.typing as npt

from . import _core
from ._errors import CODES, MeshError, MeshFileError

__all__ = [
    "CODES",
    "Locator",
    "Mesh",
    "MeshError",
    "MeshFileError",
    "Nearest",
    "Orientation",
]
__version__ = "0.1.0"

Mesh = _core.Mesh


class Orientation(enum.IntEnum):
    """Values of Mesh.orientation: a triangle against the first triangle of its part."""

    RH = 0  #: oriented the same way
    LH = 1  #: oriented the opposite way
    NA = 2  #: cannot be told


class Nearest(NamedTuple):
    """The nearest location of each query point on the mesh (Locator.nearest).

    index: (n,) intp triangle indices, -1 where no triangle lies within the largest distance
        (or the point is not finite).
    point: (n, 3) float64 closest points on those triangles (0 where index is -1).
    weights: (n, 3) float64 barycentric weights of `point` for corners 0, 1, 2 of
        mesh.triangles[index] (0 where index is -1).
    distance: (n,) float64 distances from the query to the triangle (inf where index is -1).
    """

    index: np.ndarray
    point: np.ndarray
    weights: np.ndarray
    distance: np.ndarray


class Locator(_core.Locator):
    """Fast point location over a mesh: Locator(mesh).

    Takes a compact snapshot of the mesh (the GIL released while it is built) and keeps the
    mesh alive. Queries take (n, 3) point arrays, release the GIL and may run from several
    threads at once. A point with a NaN or infinite coordinate is located nowhere (-1).
    """

    def nearest(self, points: npt.ArrayLike, max_distance: float = math.inf) -> Nearest:
        """The nearest location of each point: a Nearest (index, point, weights, distance).

        The triangle at the least distance, exactly; of triangles at the same distance the
        lowest index. None (index -1) where that distance exceeds max_distance.
        """
        return Nearest(*self._nearest(points, max_distance))

    def interpolate(
        self, field: npt.ArrayLike, points: npt.ArrayLike, max_distance: float = math.inf
    ) -> np.ndarray:
        """A nodal field carried to points: its value at the nearest location of each point.

        field: (n_nodes,) or (n_nodes, k) values, one row per node of the mesh.
        Returns (n,) or (n, k) float64: at each point, the weighted sum of the field at the
        corners of its nearest triangle (barycentric weights of the closest point); NaN where
        no triangle lies within max_distance.
        """
        values = np.asarray(field, dtype=np.float64)
        if values.ndim not in (1, 2) or values.shape[0] != self.mesh.n_nodes:
            raise ValueError(
                f"field must have one row per node ({self.mesh.n_nodes}), got shape "
                f"{values.shape}"
            )
        near = self.nearest(points, max_distance)
        out = np.full(near.index.shape + values.shape[1:], np.nan)
        found = near.index >= 0
        corners = self._corners()[near.index[found]]
        out[found] = np.einsum("ij,ij...->i...", near.weights[found], values[corners])
        return out

    def transfer(
        self, field: npt.ArrayLike, target: Mesh, max_distance: float = math.inf
    ) -> np.ndarray:
        """A nodal field carried to the nodes of another mesh: interpolate at its positions."""
        return self.interpolate(field, target.positions, max_distance)

    def _corners(self) -> np.ndarray:
        # The mesh does not change, so its corner array is made once per locator.
        corners = getattr(self, "_corner_cache", None)
        if corners is None:
            corners = self._corner_cache = self.mesh.triangles
        return corners
