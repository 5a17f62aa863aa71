"""Map once, apply every step: the transfer operator as a SciPy sparse matrix, its application,
its files (.npz and the ESMF weight-file layout in netCDF), the constrained transfers
(conservative, scaled-consistent), and meshes with point and cell data through meshio.

SciPy and meshio are optional: they are imported inside the calls that need them, which raise
an ImportError saying what to install when they are missing."""

from __future__ import annotations

import math
import os
from typing import TYPE_CHECKING, Any, Dict, Mapping, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _args, _core

if TYPE_CHECKING:  # pragma: no cover
    from ._mesh import Mesh

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
CONSTRAINTS = ("consistent", "conservative", "scaled-consistent")


class Operator(NamedTuple):
    """A transfer kept as a matrix (Locator.operator, load_operator).

    matrix: a scipy.sparse.csr_array W of one row per target point and one column per source
        node (per="node": the three corners of the point's nearest triangle with the
        barycentric weights of its closest point) or per source triangle (per="triangle": that
        triangle, weight 1). W @ field is what Locator.interpolate gives, bit for bit, in the
        rows that are not far.
    far: intp indices of the rows without a triangle within the largest distance (empty rows),
        ascending.
    """

    matrix: Any
    far: npt.NDArray[np.intp]


def _scipy_sparse(who: str) -> Any:
    try:
        import scipy.sparse
    except ImportError as e:
        raise ImportError(f"{who} needs SciPy (pip install scipy; Debian: python3-scipy)") from e
    return scipy.sparse


def _meshio(who: str) -> Any:
    try:
        import meshio
    except ImportError as e:
        raise ImportError(f"{who} needs meshio (pip install meshio; Debian: python3-meshio)") from e
    return meshio


def operator_of(locator: Any, who: str, target: Any, per: str, max_distance: float,
                threads: int, progress: Any, normals: Any = None
                ) -> Tuple[Any, npt.NDArray[np.intp], npt.NDArray[np.intp]]:
    """Locator.operator of its arguments, checked here (the normals by the caller, None for the
    nearest locations): (W, far, fell_back)."""
    from . import _progress
    sparse = _scipy_sparse(who)
    per_triangle = _args.per_triangle(who, per)
    reach = _args.max_distance(who, max_distance)
    P = target.positions if isinstance(target, _core.Mesh) else _args.points(who, "points", target)
    count = _args.threads(who, threads)
    indptr, indices, data, far, _broken, n_columns, fell_back = _progress.run(
        "operator", _args.progress(who, progress), len(P) if normals is None else 2 * len(P),
        _core._operator, locator, P, reach,
        per_triangle, threads=count, normals=normals)
    W = sparse.csr_array((data, indices, indptr), shape=(len(P), n_columns))
    return W, far.astype(np.intp, copy=False), fell_back.astype(np.intp, copy=False)


def _matrix(who: str, W: Any) -> Any:
    sparse = _scipy_sparse(who)
    if not sparse.issparse(W):
        raise TypeError(f"{who}: W must be a SciPy sparse matrix, got {_args._got(W)}")
    return W.tocsr()


def apply(W: Any, field: npt.ArrayLike, far: Optional[npt.ArrayLike] = None,
          fill: float = math.nan) -> npt.NDArray[np.float64]:
    """W @ field with `fill` in the rows of `far` (their empty rows would give 0).

    W: the matrix of an Operator (any SciPy sparse matrix); field: (n_columns,) or
    (n_columns, k) values. Returns (n_rows,) or (n_rows, k) float64.
    """
    who = "ostrel.apply"
    M = _matrix(who, W)
    f = _args.field(who, field, M.shape[1], "column of W")
    out = np.asarray(M @ np.asarray(f, dtype=np.float64), dtype=np.float64)
    if far is not None:
        out[np.asarray(far, dtype=np.intp)] = fill
    return out


def _empty_rows(M: Any) -> npt.NDArray[np.intp]:
    return np.flatnonzero(np.diff(M.indptr) == 0).astype(np.intp)


def save_operator(path: PathArg, W: Any, far: Optional[npt.ArrayLike] = None) -> None:
    """Writes an operator's matrix by the path's extension.

    .npz: SciPy's sparse layout, uncompressed (scipy.sparse.load_npz reads it, and so does
        `ostrel-map --weights`), with the far rows as the array "far" (the empty rows when far
        is None).
    .nc: the ESMF weight-file layout in netCDF classic: S (weights), row and col (1-based, the
        target row and source column of each weight), dimensions n_s, n_a (source size) and
        n_b (target size), and frac_b (1 for a row with weights, 0 for a far one), as
        regridding tools that apply stored weights read it.
    """
    who = "ostrel.save_operator"
    M = _matrix(who, W)
    file = _args.path(who, path)
    rows = _empty_rows(M) if far is None else np.asarray(far, dtype=np.int64)
    if file.lower().endswith(".npz"):
        indptr, indices = M.indptr.astype(np.int64), M.indices.astype(np.int64)
        with open(file, "wb") as out:
            np.savez(out, indices=indices, indptr=indptr, format=np.array(b"csr"),
                     shape=np.array(M.shape, dtype=np.int64), data=M.data.astype(np.float64),
                     far=rows.astype(np.int64), broken=np.zeros(0, np.int64))
    elif file.lower().endswith(".nc"):
        from scipy.io import netcdf_file
        C = M.tocoo()
        frac = np.ones(M.shape[0])
        frac[rows] = 0
        with netcdf_file(file, "w", version=1) as nc:
            nc.title = "ostrel transfer operator"
            nc.createDimension("n_s", C.nnz or None)  # unlimited (of length 0) when empty
            nc.createDimension("n_a", M.shape[1])
            nc.createDimension("n_b", M.shape[0])
            for name, values, kind in (("S", C.data, "d"), ("row", C.row + 1, "i"),
                                       ("col", C.col + 1, "i")):
                v = nc.createVariable(name, kind, ("n_s",))
                if C.nnz:
                    v[:] = values
            nc.createVariable("frac_b", "d", ("n_b",))[:] = frac
    else:
        raise ValueError(f"{who}: path must end in .npz or .nc, got {file!r}")


def load_operator(path: PathArg) -> Operator:
    """An Operator from a file save_operator (or `ostrel-map --write-weights`, or SciPy's
    save_npz, or an ESMF weight file) wrote: the CSR matrix, its far rows the stored "far" or
    its empty rows."""
    who = "ostrel.load_operator"
    sparse = _scipy_sparse(who)
    file = _args.path(who, path)
    if file.lower().endswith(".nc"):
        from scipy.io import netcdf_file
        with netcdf_file(file, "r", mmap=False) as nc:
            S = np.array(nc.variables["S"][:], dtype=np.float64)
            row = np.array(nc.variables["row"][:], dtype=np.int64) - 1
            col = np.array(nc.variables["col"][:], dtype=np.int64) - 1
            shape = (nc.dimensions["n_b"], nc.dimensions["n_a"])
        # The rows in the file's order of entries within each row (a COO conversion would sort
        # them, and the sums of a row would be added in another order).
        order = np.argsort(row, kind="stable")
        indptr = np.concatenate([[0], np.cumsum(np.bincount(row, minlength=shape[0]))])
        M = sparse.csr_array((S[order], col[order], indptr), shape=shape)
        return Operator(M, _empty_rows(M))
    M = sparse.csr_array(sparse.load_npz(file))
    with np.load(file) as stored:
        far = stored["far"].astype(np.intp) if "far" in stored else _empty_rows(M)
    return Operator(M, far)


def constrained(who: str, locator: Any, field: Any, target: "Mesh", constraint: str,
                per: str, max_distance: float, threads: int, progress: Any, normals: Any
                ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.intp], npt.NDArray[np.intp]]:
    """Locator.transfer under a constraint other than consistent, along the normals (None: by
    the nearest locations): (values, far, fell_back)."""
    per_triangle = _args.per_triangle(who, per)
    W, far, fell_back = operator_of(locator, who, target, per, max_distance, threads, progress,
                                    normals)
    if constraint == "conservative":
        # The far rows are empty: their loads reach no column.
        g = np.asarray(_args.field(who, field, target.n_nodes, "target node"), dtype=np.float64)
        return np.asarray(W.T @ g, dtype=np.float64), far, fell_back
    rows = locator.n_triangles if per_triangle else locator.n_nodes
    f = np.asarray(_args.field(who, field, rows, "triangle" if per_triangle else "node"),
                   dtype=np.float64)
    values = apply(W, f, far)
    source = _source_areas(locator, per_triangle)
    got = _integral(values, target.node_areas())
    want = _integral(f, source)
    scale = np.divide(want, got, out=np.ones_like(want), where=got != 0)
    if np.any((got == 0) & (want != 0)):
        raise ValueError(f"{who}: the target's integral of the field is 0 where the source's "
                         "is not: it cannot be scaled")
    return values * scale, far, fell_back


def _source_areas(locator: Any, per_triangle: bool) -> npt.NDArray[np.float64]:
    """The lumped node areas (or the triangle areas) of the locator's source."""
    from ._mesh import Mesh
    mesh = locator.mesh
    if mesh is None:
        V, F = locator._arrays
        mesh = Mesh.from_arrays(V, F)
    return mesh.triangle_areas if per_triangle else mesh.node_areas()


def _integral(values: npt.NDArray[np.float64], area: npt.NDArray[np.float64]
              ) -> npt.NDArray[np.float64]:
    """The area-weighted integral of each column over the rows that are not NaN, summed
    exactly (math.fsum)."""
    v = values.reshape(len(values), -1)
    return np.array([math.fsum((area * v[:, c])[~np.isnan(v[:, c])]) for c in range(v.shape[1])])


# ---- meshes with point and cell data ----------------------------------------------------------


def to_meshio(mesh: "Mesh", point_data: Optional[Mapping[str, npt.ArrayLike]] = None,
              cell_data: Optional[Mapping[str, npt.ArrayLike]] = None) -> Any:
    """A meshio.Mesh of the mesh's positions and triangles, with point data (one row per node)
    and cell data (one row per triangle)."""
    who = "Mesh.to_meshio"
    meshio = _meshio(who)
    points, cells = _data(who, mesh, point_data, cell_data)
    return meshio.Mesh(mesh.positions, [("triangle", mesh.triangles)], point_data=points,
                       cell_data={k: [v] for k, v in cells.items()})


def from_meshio(cls: Any, m: Any) -> Tuple[Any, Dict[str, np.ndarray], Dict[str, np.ndarray]]:
    """(mesh, point_data, cell_data) of a meshio.Mesh whose cells are all triangles (its
    blocks joined in order, and their cell data with them)."""
    who = "Mesh.from_meshio"
    blocks = list(m.cells)
    kinds = sorted({b.type for b in blocks} - {"triangle"})
    if kinds:
        raise ValueError(f"{who}: only triangle cells are read, the mesh has {', '.join(kinds)}")
    F = (np.concatenate([b.data for b in blocks]) if blocks else np.zeros((0, 3), np.int64))
    mesh = cls.from_arrays(np.asarray(m.points, dtype=np.float64)[:, :3], F)
    cells = {k: np.concatenate([np.asarray(a) for a in v]) for k, v in m.cell_data.items()}
    return mesh, {k: np.asarray(v) for k, v in m.point_data.items()}, cells


def _data(who: str, mesh: "Mesh", point_data: Optional[Mapping[str, npt.ArrayLike]],
          cell_data: Optional[Mapping[str, npt.ArrayLike]]
          ) -> Tuple[Dict[str, np.ndarray], Dict[str, np.ndarray]]:
    """The data checked: names that are strings, one row per node or per triangle."""
    out = []
    for data, rows, per in ((point_data, mesh.n_nodes, "node"),
                            (cell_data, mesh.n_triangles, "triangle")):
        checked: Dict[str, np.ndarray] = {}
        for name, values in (data or {}).items():
            if not isinstance(name, str) or not name:
                raise TypeError(f"{who}: data names must be non-empty strings, got {name!r}")
            a = np.asarray(values)
            if a.ndim not in (1, 2) or a.shape[0] != rows:
                raise ValueError(f"{who}: {name} must have one row per {per} ({rows}), got "
                                 f"shape {_args._shape(a.shape)}")
            checked[name] = a
        out.append(checked)
    return out[0], out[1]


def write(mesh: "Mesh", file: str, point_data: Optional[Mapping[str, npt.ArrayLike]],
          cell_data: Optional[Mapping[str, npt.ArrayLike]], ascii: bool) -> None:
    """Mesh.write with data: .vtu and .vtp by the library's writer, other formats by meshio."""
    who = "Mesh.write"
    points, cells = _data(who, mesh, point_data, cell_data)
    if file.lower().endswith((".vtu", ".vtp")):
        names, per, arrays = [], [], []
        for triangle, data in ((False, points), (True, cells)):
            for name, a in data.items():
                names.append(name)
                per.append(triangle)
                arrays.append(a if a.dtype == np.uint8 else np.asarray(a, dtype=np.float64))
        _core._write_vtk(mesh, file, names, per, arrays, ascii)
        return
    to_meshio(mesh, points, cells).write(file)
