"""ostrel.Mesh: the extension's mesh with its public calls checked, the geometry users ask for
first (bounds, areas, normals) and pickling by its arrays."""

from __future__ import annotations

import dataclasses
import os
from typing import Any, Dict, Mapping, Optional, Tuple, Type, TypeVar, Union

import numpy as np
import numpy.typing as npt

from . import _args, _core, _fields, _progress
from ._progress import ProgressArg

_M = TypeVar("_M", bound="Mesh")
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


@dataclasses.dataclass(frozen=True, eq=False)
class MeshReport:
    """What a mesh is beyond its counts (Mesh.report). An edge here is an unordered pair of
    nodes used by a side of a triangle. Each count of a flaw comes with its first instances
    (at most eight, the lowest first) as int64 arrays: node pairs as (k, 2), triangles and
    nodes as (k,). str(report) is the library's printed report."""

    nodes: int  #: nodes of the mesh
    triangles: int  #: triangles of the mesh
    edges: int  #: distinct node pairs used by the triangles
    parts: int  #: parts connected through shared node pairs
    broken: int  #: triangles without three corners in the node array (left out)
    boundary_edges: int  #: node pairs used by one triangle
    boundary_loops: int  #: connected runs of boundary edges
    non_manifold_edges: int  #: node pairs used by three or more triangles
    fins: int  #: triangles on such a pair whose other sides are boundary
    non_manifold_nodes: int  #: nodes whose triangles form two or more fans (a bow-tie)
    inconsistent_edges: int  #: pairs of two triangles that run the same way
    duplicate_triangles: int  #: triangles on the same three nodes as a lower one
    degenerate_triangles: int  #: coincident or collinear corners
    isolated_nodes: int  #: nodes of no triangle
    first_non_manifold_edges: npt.NDArray[np.int64]
    first_fins: npt.NDArray[np.int64]
    first_non_manifold_nodes: npt.NDArray[np.int64]
    first_inconsistent_edges: npt.NDArray[np.int64]
    first_duplicates: npt.NDArray[np.int64]
    first_degenerate: npt.NDArray[np.int64]
    #: True when the mesh is an orientable manifold, consistently oriented, with no repeated or
    #: degenerate triangle (a boundary is allowed).
    clean: bool
    text: str = dataclasses.field(repr=False)  #: the printed report

    def __str__(self) -> str:
        return self.text


class Mesh(_core.Mesh):
    """A triangulated surface mesh: nodes (points), edges and triangles.

    Build one with Mesh.from_arrays or Mesh.read; Mesh() is an empty mesh. A mesh does not
    change once built, so every Locator over it stays valid. Every array it returns is a new
    array. A mesh pickles (and deep-copies) by its positions, triangles, flags and name.
    """

    @classmethod
    def from_arrays(cls: Type[_M], positions: npt.ArrayLike, triangles: npt.ArrayLike,
                    flags: Optional[npt.ArrayLike] = None, name: str = "") -> _M:
        """A mesh from NumPy arrays.

        positions: (n, 3) real node positions, read in place when C-contiguous float64,
          converted once otherwise. Node k is positions[k].
        triangles: (m, 3) integer corner indices into positions, in the triangle's
          orientation; read in place when C-contiguous int32, converted once otherwise.
        flags: optional (m,) integers, one per triangle (a material or region mark), 0 when
          omitted.
        name: the mesh's name.

        One edge is made per pair of nodes that a triangle joins. Raises ValueError or
        TypeError naming the argument for an array of the wrong shape or kind, and
        ostrel.MeshError with the library's message for a coordinate that is not finite, a
        corner outside 0..n-1 or a triangle repeating a corner. The GIL is released while the
        mesh is built.
        """
        who = "Mesh.from_arrays"
        V = _args.points(who, "positions", positions)
        F = _args.integers(who, "triangles", triangles, 3)
        marks = None if flags is None else _args.integers(who, "flags", flags, 0)
        if marks is not None and len(marks) != len(F):
            raise ValueError(f"{who}: flags must hold one value per triangle: {len(marks)} "
                             f"for {len(F)}")
        return _core._mesh_from_arrays(cls, V, F, marks, _args.name(who, name))

    @classmethod
    def read(cls: Type[_M], path: PathArg, *,
             progress: ProgressArg = False, points: bool = False) -> _M:
        """Reads a mesh file: tri, OFF, OBJ, STL or PLY, told by the content, then by the
        extension. progress=True draws a bar of the bytes read on standard error; a
        callable(done, total) hears them instead (the bytes parsed, then (size, size) once the
        mesh is built).

        The mesh's name is the path. Raises ostrel.MeshFileError (an OSError with errno and
        filename; for a missing file also a FileNotFoundError) when the file cannot be opened,
        and ostrel.MeshError for any other fault of the file, with the library's one-line
        message naming the file and the line (or byte offset); a file that yields no triangle
        is ostrel.MeshError with code ERR_EMPTY unless points=True, which reads the nodes of
        a point cloud (an OBJ of vertices, a PLY without faces) into a mesh without triangles.
        The GIL is released while reading.
        """
        who = "Mesh.read"
        file = _args.path(who, path)
        if not isinstance(points, bool):
            raise TypeError(f"{who}: points must be True or False, got {points!r}")
        mesh: _M = _progress.run("read", _args.progress(who, progress), 0, _core._mesh_read,
                                 cls, file, points=points, unit="bytes")
        return mesh

    def write(self, path: PathArg, *, point_data: Optional[Mapping[str, npt.ArrayLike]] = None,
              cell_data: Optional[Mapping[str, npt.ArrayLike]] = None,
              ascii: bool = False) -> None:
        """Writes the mesh in the format its extension names: .tri, .off, .obj, .ply (binary,
        with the triangle flags when one is not 0), .stl (binary, float32) or .stla (text STL);
        .vtu and .vtp (VTK XML, raw binary or with ascii=True text) with point_data (arrays of
        one row per node, by name) and cell_data (one row per triangle), uint8 arrays as UInt8
        and others as Float64. With data, any other extension meshio writes goes through
        meshio (Mesh.to_meshio).
        Text keeps 17 significant digits, so that reading the file back gives every position
        bit for bit; nodes in array order (STL keeps no nodes: reading welds the corners
        again). Raises ostrel.MeshFileError (with errno and filename where they can be told)
        when the file cannot be written and ostrel.MeshError for an extension the library does
        not write or a coordinate beyond float32 in .stl; a refused write touches no file.
        """
        file = _args.path("Mesh.write", path)
        if point_data or cell_data or file.lower().endswith((".vtu", ".vtp")):
            _fields.write(self, file, point_data, cell_data, bool(ascii))
            return
        self._write(file)

    def node_areas(self) -> npt.NDArray[np.float64]:
        """(n_nodes,) float64 array: the lumped area of each node, a third of the area of each
        of its triangles; the entries sum to the mesh's area. The weights of the integrals the
        scaled-consistent transfer keeps."""
        areas: npt.NDArray[np.float64] = _core._node_areas(self)
        return areas

    def to_meshio(self, point_data: Optional[Mapping[str, npt.ArrayLike]] = None,
                  cell_data: Optional[Mapping[str, npt.ArrayLike]] = None) -> Any:
        """A meshio.Mesh of the positions and triangles with point_data (arrays of one row per
        node, by name) and cell_data (one row per triangle). Needs meshio."""
        return _fields.to_meshio(self, point_data, cell_data)

    @classmethod
    def from_meshio(cls: Type[_M], m: Any
                    ) -> Tuple[_M, Dict[str, "np.ndarray[Any, Any]"],
                               Dict[str, "np.ndarray[Any, Any]"]]:
        """(mesh, point_data, cell_data) of a meshio.Mesh of triangle cells (its blocks joined
        in order, their cell data with them); ValueError for other cell types."""
        mesh, points, cells = _fields.from_meshio(cls, m)
        return mesh, points, cells

    def report(self) -> MeshReport:
        """The mesh's flaws and boundary: non-manifold edges and nodes, fins, inconsistently
        oriented pairs, duplicate and degenerate triangles, isolated nodes, boundary edges and
        loops, and the parts (see MeshReport). Reads the mesh; releases the GIL."""
        return MeshReport(**_core._mesh_report(self))

    @property
    def bounds(self) -> npt.NDArray[np.float64]:
        """(2, 3) float64 array: the least and the greatest coordinates of the nodes (rows 0
        and 1); +inf then -inf for a mesh without nodes."""
        V = self.positions
        if len(V) == 0:
            return np.array([[np.inf] * 3, [-np.inf] * 3])
        return np.stack([V.min(axis=0), V.max(axis=0)])

    def _cross(self) -> npt.NDArray[np.float64]:
        """(m, 3): the cross product of each triangle's edges from corner 0, twice its area
        along its normal (corners 0, 1, 2 counter-clockwise about it)."""
        c = self.positions[self.triangles]
        cross: npt.NDArray[np.float64] = np.cross(c[:, 1] - c[:, 0], c[:, 2] - c[:, 0])
        return cross

    @property
    def triangle_areas(self) -> npt.NDArray[np.float64]:
        """(n_triangles,) float64 array: the area of each triangle."""
        areas: npt.NDArray[np.float64] = 0.5 * np.linalg.norm(self._cross(), axis=1)
        return areas

    @property
    def triangle_normals(self) -> npt.NDArray[np.float64]:
        """(n_triangles, 3) float64 array: the unit normal of each triangle, by its own
        orientation (corners 0, 1, 2 counter-clockwise about it); 0 for a triangle without
        area."""
        return _unit(self._cross())

    @property
    def angle_weighted_normals(self) -> npt.NDArray[np.float64]:
        """(n_nodes, 3) float64 array: at each node, the unit vector along the sum of its
        triangles' unit normals (each by its own orientation) times the angle at the node; a
        boundary node sums the triangles it has. 0 for a node without a direction: no triangle
        of non-zero area, or triangles that cancel (folded onto each other). The normals
        Locator.transfer and Locator.operator cast along with along="normal"."""
        normals: npt.NDArray[np.float64] = _core._node_normals(self)
        return normals

    @property
    def node_normals(self) -> npt.NDArray[np.float64]:
        """(n_nodes, 3) float64 array: at each node, the unit vector along the sum of the
        area-weighted normals of its triangles (each by its own orientation; see
        orientation for whether they agree); 0 for a node of no triangle, or where they
        cancel."""
        cross = self._cross()
        F = self.triangles.ravel()
        n = self.n_nodes
        total: npt.NDArray[np.float64] = np.stack([np.bincount(F, weights=np.repeat(cross[:, k], 3), minlength=n)
                          for k in range(3)], axis=1) if len(F) else np.zeros((n, 3))
        return _unit(total)

    def __reduce__(self) -> Tuple[Any, ...]:
        return _restore, (type(self), self.positions, self.triangles, self.flags, self.name)


def _unit(v: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    length = np.linalg.norm(v, axis=1, keepdims=True)
    return np.divide(v, length, out=np.zeros_like(v), where=length > 0)


def _restore(cls: Type[_M], positions: npt.ArrayLike, triangles: npt.ArrayLike,
             flags: npt.ArrayLike, name: str) -> _M:
    """A pickled mesh again: the same nodes, triangles, flags and name, so the same edges."""
    return cls.from_arrays(positions, triangles, flags, name)
