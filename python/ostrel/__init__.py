"""Ostrel: triangulated surface meshes and fast point location, for NumPy arrays.

    import numpy as np, ostrel
    mesh = ostrel.Mesh.from_arrays(V, F)          # or ostrel.Mesh.read("part.off")
    loc = ostrel.Locator(mesh)
    tri = loc.locate(P)                           # triangle index per point, -1 for none
    tri, w = loc.locate(P, weights=True)          # with barycentric weights
    near = loc.nearest(P, max_distance=0.1)       # index, point, weights, distance
    values = loc.interpolate(field, P)            # a nodal field carried to the points
    on_b = loc.transfer(field, mesh_b)            # ... or to the nodes of another mesh

Arrays are read in place where their layout allows (C-contiguous float64 points, int32
triangles) and converted once otherwise; results are new arrays. Long calls release the GIL.
"""

from __future__ import annotations

import enum
import math
from typing import Literal, NamedTuple, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import _core, _progress
from ._core import (ERR_COUNT, ERR_FORMAT, ERR_INDEX, ERR_MEMORY, ERR_NULL_ARRAY, ERR_OPEN,
                    ERR_SYNTAX, ERR_VALUE)
from ._errors import CODES, MeshError, MeshFileError

__all__ = [
    "CODES",
    "ERR_COUNT",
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
    "Nearest",
    "Orientation",
    "Transfer",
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


class Transfer(NamedTuple):
    """A field carried to points (Locator.interpolate and Locator.transfer with report=True).

    values: (n,) or (n, k) float64 values, NaN in the rows of far and broken points.
    far: intp indices of the points without a triangle within the largest distance (or not
        finite), ascending.
    broken: intp indices of the points whose triangle lacks a corner in the node array (never
        for a mesh built from arrays or read from a file), ascending.
    """

    values: np.ndarray
    far: np.ndarray
    broken: np.ndarray


class Locator(_core.Locator):
    """Fast point location over a mesh: Locator(mesh).

    Takes a compact snapshot of the mesh (the GIL released while it is built) and keeps the
    mesh alive. Queries take (n, 3) point arrays, release the GIL and may run from several
    threads at once. A point with a NaN or infinite coordinate is located nowhere (-1).
    """

    @overload
    def locate(
        self,
        points: npt.ArrayLike,
        weights: Literal[False] = False,
        tolerance: float = ...,
        *,
        threads: int = 1,
        progress: bool = False,
    ) -> np.ndarray: ...
    @overload
    def locate(
        self,
        points: npt.ArrayLike,
        weights: Literal[True],
        tolerance: float = ...,
        *,
        threads: int = 1,
        progress: bool = False,
    ) -> Tuple[np.ndarray, np.ndarray]: ...

    def locate(self, points, weights=False, tolerance=_core.TOL_CHECKISINSIDE, *, threads=1,
               progress=False):
        """The triangle that contains each point: an (n,) intp array of triangle indices, -1
        where no triangle does.

        A triangle contains a point within `tolerance` times its longest edge (the default: the
        library's inside test); of two triangles that both contain a point on their shared edge
        either may be answered (the same one for any number of threads). With weights=True
        returns (indices, weights): weights is an (n, 3) float64 array of the barycentric
        weights, for corners 0, 1, 2 of mesh.triangles[index], of the point of the triangle
        closest to the query (0 where the index is -1).
        threads: the threads the call runs on (0: all the machine's; the answers are the same
        bit for bit). progress=True draws a progress bar on standard error.
        """
        return self._batch("locate", progress, self._locate, points, weights, tolerance,
                           threads=threads)

    def nearest(
        self,
        points: npt.ArrayLike,
        max_distance: float = math.inf,
        *,
        threads: int = 1,
        progress: bool = False,
    ) -> Nearest:
        """The nearest location of each point: a Nearest (index, point, weights, distance).

        The triangle at the least distance, exactly; of triangles at the same distance the
        lowest index. None (index -1) where that distance exceeds max_distance. Threads and
        progress as for locate.
        """
        return Nearest(*self._batch("nearest", progress, self._nearest, points, max_distance,
                                    threads=threads))

    def interpolate(
        self,
        field: npt.ArrayLike,
        points: npt.ArrayLike,
        max_distance: float = math.inf,
        *,
        per: str = "node",
        report: bool = False,
        threads: int = 1,
        progress: bool = False,
    ) -> Union[np.ndarray, Transfer]:
        """A field of the mesh carried to points by their nearest location.

        field: (n_nodes,) or (n_nodes, k) values, one row per node (per="node"), or one row
            per triangle (per="triangle"); read in place when C-contiguous float64.
        per="node": at each point, the weighted sum of the field at the corners of its nearest
            triangle (the barycentric weights of the closest point; exact for a field linear in
            position). per="triangle": the value of the nearest triangle.
        Returns (n,) or (n, k) float64 values, NaN where no triangle lies within max_distance
        (or the point is not finite); with report=True a Transfer (values, far, broken) that
        also lists those points. The GIL is released during the call. Threads and progress as
        for locate.
        """
        result = Transfer(*self._batch("interpolate", progress, self._carry, field, points,
                                       max_distance, _per_triangle(per), threads=threads,
                                       points=points))
        return result if report else result.values

    def transfer(
        self,
        field: npt.ArrayLike,
        target: Mesh,
        max_distance: float = math.inf,
        *,
        per: str = "node",
        report: bool = False,
        threads: int = 1,
        progress: bool = False,
    ) -> Union[np.ndarray, Transfer]:
        """A field of the mesh carried to the nodes of `target`: interpolate at its positions.

        Returns one row per node of target; arguments, NaN rows, threads and progress as for
        interpolate.
        """
        n = target.n_nodes if isinstance(target, Mesh) else None
        result = Transfer(*_progress.run("transfer", n if progress else None,
                                         self._carry_to_mesh, field, target, max_distance,
                                         _per_triangle(per), threads=threads))
        return result if report else result.values

    def _batch(self, label: str, progress: bool, call, *args, threads: int, points=None):
        """call(*args, threads=threads) with a bar over the points (the first argument, or
        `points`) when progress is asked for; points that are not an (n, 3) array of numbers go
        to the call without a bar, which refuses them with its own message."""
        if not progress:
            return call(*args, threads=threads)
        args = list(args)
        at = 0 if points is None else 1
        array = np.asarray(args[at])
        if array.ndim == 2 and array.shape[1] == 3 and array.dtype.kind in "iuf":
            args[at] = array
            n = len(array)
        else:
            n = None
        return _progress.run(label, n, call, *args, threads=threads)


def _per_triangle(per: str) -> bool:
    if per not in ("node", "triangle"):
        raise ValueError(f"per must be 'node' or 'triangle', not {per!r}")
    return per == "triangle"
