# Type stubs of the extension module ostrel._core (Mesh and the base of ostrel.Locator).
from typing import Any, Callable, List, Optional, Tuple, Type, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

_M = TypeVar("_M", bound="Mesh")
_Report = Optional[Callable[[int, int], object]]

TOL_CHECKISINSIDE: float
ERR_OPEN: int
ERR_SYNTAX: int
ERR_COUNT: int
ERR_INDEX: int
ERR_VALUE: int
ERR_MEMORY: int
ERR_NULL_ARRAY: int
ERR_FORMAT: int
ERR_EMPTY: int

class Mesh:
    """A triangulated surface mesh: nodes (points), edges and triangles."""

    def __init__(self) -> None: ...
    def _write(self, file: str) -> None: ...
    @property
    def positions(self) -> npt.NDArray[np.float64]: ...
    @property
    def triangles(self) -> npt.NDArray[np.intp]: ...
    @property
    def flags(self) -> npt.NDArray[np.int32]: ...
    @property
    def orientation(self) -> npt.NDArray[np.int8]: ...
    @property
    def n_nodes(self) -> int: ...
    @property
    def n_edges(self) -> int: ...
    @property
    def n_triangles(self) -> int: ...
    @property
    def memory(self) -> int: ...
    name: str
    def summary(self) -> str: ...
    def neighbours(self, triangle: int) -> npt.NDArray[np.intp]: ...
    def across(self, triangle: int, edge: int) -> int: ...
    def adjacency(self) -> npt.NDArray[np.intp]: ...

class Locator:
    """Fast point location over a mesh."""

    @overload
    def __init__(self, mesh: Mesh) -> None: ...
    @overload
    def __init__(self, positions: npt.ArrayLike, triangles: npt.ArrayLike) -> None: ...
    @property
    def mesh(self) -> Optional[Mesh]: ...
    @property
    def memory(self) -> int: ...
    @property
    def n_nodes(self) -> int: ...
    @property
    def n_triangles(self) -> int: ...
    def _locate(
        self, points: npt.ArrayLike, weights: bool, tolerance: float, threads: int,
        progress: _Report,
    ) -> Union[npt.NDArray[np.intp], Tuple[npt.NDArray[np.intp], npt.NDArray[np.float64]]]: ...
    def _nearest(
        self, points: npt.ArrayLike, max_distance: float, threads: int, progress: _Report
    ) -> Tuple[
        npt.NDArray[np.intp], npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]
    ]: ...
    def _carry(
        self, field: npt.ArrayLike, points: npt.ArrayLike, max_distance: float,
        per_triangle: bool, threads: int, progress: _Report,
        normals: Optional[npt.ArrayLike] = None,
    ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.intp], npt.NDArray[np.intp],
               npt.NDArray[np.intp]]: ...
    @property
    def closed(self) -> bool: ...
    def _rays(
        self, origins: npt.ArrayLike, directions: npt.ArrayLike, tmin: float, tmax: float,
        kind: int, threads: int, progress: _Report,
    ) -> Any: ...
    def _side(
        self, points: npt.ArrayLike, kind: int, fast: bool, accuracy: float, threads: int,
        progress: _Report,
    ) -> Any: ...

def _set_error_factory(factory: Callable[[int, str, Optional[str], bool], Exception]) -> None: ...
def _mesh_from_arrays(
    cls: Type[_M],
    positions: npt.ArrayLike,
    triangles: npt.ArrayLike,
    flags: Optional[npt.ArrayLike],
    name: str,
) -> _M: ...
def _mesh_read(cls: Type[_M], file: str, progress: _Report, points: bool) -> _M: ...
def _operator(
    locator: Locator, points: npt.ArrayLike, max_distance: float, per_triangle: bool,
    threads: int, progress: _Report, normals: Optional[npt.ArrayLike] = None,
) -> Tuple[
    npt.NDArray[np.int64], npt.NDArray[np.int64], npt.NDArray[np.float64], npt.NDArray[np.int64],
    npt.NDArray[np.int64], int, npt.NDArray[np.int64],
]: ...
def _node_normals(mesh: Mesh) -> npt.NDArray[np.float64]: ...
def _node_areas(mesh: Mesh) -> npt.NDArray[np.float64]: ...
def _write_vtk(
    mesh: Mesh, file: str, names: List[str], per_triangle: List[bool],
    arrays: List[npt.NDArray[Any]], ascii: bool,
) -> None: ...
