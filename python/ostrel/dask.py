"""Location and field transfer over Dask arrays of points, on one machine or on many.

    import dask.array as da, ostrel.dask
    P = da.from_zarr("points.zarr")                     # (n, 3), chunked along the rows
    tri = ostrel.dask.locate("part.off", P)             # a mesh file, read by each worker
    near = ostrel.dask.nearest(mesh, P)                 # or an ostrel.Mesh, sent once per worker
    values = ostrel.dask.interpolate(mesh, field, P)    # a nodal field carried to the points
    tri, values = dask.compute(tri, values)

Every function returns Dask arrays with the row chunks of the points, computed block by block
with the Locator's own calls, so the answers equal those of one Locator over all the points,
bit for bit. Each process (a worker, or the caller under the threaded scheduler) builds the
locator of a mesh once and keeps it in a small cache keyed by the mesh's content (its arrays)
or, for a file, by its path, inode, size and modification and change times; every later block
on that process reuses it. Errors of the field or of the arguments the Locator checks are raised at compute
time, as the Locator raises them.
"""

from __future__ import annotations

import collections
import math
import operator as _operator  # the module; ostrel.dask.operator is the transfer operator
import os
import threading
from typing import Any, Dict, Optional, Tuple, Union

import dask
import dask.array as da
import numpy as np
import numpy.typing as npt
from dask.base import tokenize

from . import Locator, Mesh, Nearest, Operator, _args, _fields

__all__ = ["cache_info", "clear_cache", "interpolate", "locate", "nearest", "operator",
           "operator_blocks", "CACHE_SIZE"]

#: How many locators each process keeps (the least recently used is dropped first).
CACHE_SIZE = 4

MeshLike = Union[Mesh, str, bytes, "os.PathLike[str]"]


class _Source:
    """What a worker needs to build a mesh: its arrays (positions, triangles, flags) or a file
    path. Small to pickle for a path; for arrays, sent once per worker as one graph key."""

    __slots__ = ("path", "arrays", "key")

    def __init__(self, path: Optional[str], arrays: Optional[Tuple[np.ndarray, ...]], key: str):
        self.path = path
        self.arrays = arrays
        self.key = key

    def __getstate__(self):
        return (self.path, self.arrays, self.key)

    def __setstate__(self, state):
        self.path, self.arrays, self.key = state

    def __dask_tokenize__(self):
        return self.key

    def cache_key(self) -> Optional[str]:
        """The cache key on this process: the content token, or for a file its state as this
        process sees it (_file_state: a file changed between runs is read again); None for a
        file this process cannot see."""
        if self.path is None:
            return self.key
        try:
            return "file-" + tokenize(_file_state(self.path))
        except OSError:
            return None

    def build(self) -> Mesh:
        if self.path is not None:
            return Mesh.read(self.path)
        positions, triangles, flags = self.arrays
        return Mesh.from_arrays(positions, triangles, flags)


def _file_state(path: str) -> Tuple[Any, ...]:
    """What tells one version of a file from another: its real path, device and inode (a file
    replaced by another), size, and modification and change times in nanoseconds (a file
    rewritten in place, even to the same size and with its modification time set back).
    OSError when the file cannot be seen."""
    st = os.stat(path)
    return (os.path.realpath(path), st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns,
            st.st_ctime_ns)


def _source(mesh: MeshLike) -> _Source:
    if isinstance(mesh, Mesh):
        arrays = (mesh.positions, mesh.triangles.astype(np.int32), mesh.flags)
        return _Source(None, arrays, "ostrel-mesh-" + tokenize(*arrays))
    if isinstance(mesh, (str, bytes, os.PathLike)):
        path = os.fsdecode(mesh)
        try:
            seen: Any = _file_state(path)
        except OSError:  # a path that only the workers see
            seen = path
        return _Source(path, None, "ostrel-mesh-file-" + tokenize(seen))
    raise TypeError("mesh must be an ostrel.Mesh or a file path, not " + type(mesh).__name__)


# ---- The per-process cache of locators ------------------------------------------------------

_lock = threading.Lock()
_locators: "collections.OrderedDict[str, Locator]" = collections.OrderedDict()
_builds: "collections.Counter[str]" = collections.Counter()


def _locator(source: _Source) -> Locator:
    """The locator of `source` on this process: built on first use, then taken from the cache.
    The lock is held while building, so that threads asking for the same mesh at once build it
    once (the build itself releases the GIL)."""
    key = source.cache_key()
    if key is None:  # the library reports why it cannot read the file
        return Locator(source.build())
    with _lock:
        loc = _locators.get(key)
        if loc is None:
            loc = Locator(source.build())
            _builds[key] += 1
            _locators[key] = loc
            while len(_locators) > max(CACHE_SIZE, 1):
                _locators.popitem(last=False)
        else:
            _locators.move_to_end(key)
        return loc


def cache_info() -> Dict[str, Any]:
    """The locator cache of the calling process: {"builds": {key: how many times that mesh's
    locator was built here}, "cached": [keys held now, least recently used first]}. On a
    cluster: client.run(ostrel.dask.cache_info) gives each worker's."""
    with _lock:
        return {"builds": dict(_builds), "cached": list(_locators)}


def clear_cache() -> None:
    """Drops every locator of the calling process and its build counts (on a cluster:
    client.run(ostrel.dask.clear_cache))."""
    with _lock:
        _locators.clear()
        _builds.clear()


# ---- Block functions (run on the workers) ---------------------------------------------------


def _locate_block(points, source, weights, tolerance):
    options = {} if tolerance is None else {"tolerance": tolerance}
    return _locator(source).locate(points, weights=weights, **options)


def _nearest_block(points, source, max_distance):
    return tuple(_locator(source).nearest(points, max_distance))


def _interpolate_block(points, source, field, max_distance, per, normals=None):
    if normals is None:
        return _locator(source).interpolate(field, points, max_distance, per=per)
    return _locator(source).interpolate(field, points, max_distance, per=per, along="normal",
                                        normals=normals)


def _operator_block(points, source, per, max_distance):
    return _locator(source).operator(np.asarray(points), per=per, max_distance=max_distance)


def _stack(blocks) -> Operator:
    """The operators of consecutive row blocks as one: their rows one after the other, the
    same arrays as one call over all the rows."""
    sparse = _fields._scipy_sparse("ostrel.dask.operator")
    starts = np.cumsum([0] + [b.matrix.shape[0] for b in blocks])
    entries = np.cumsum([0] + [b.matrix.nnz for b in blocks])
    indptr = np.concatenate([np.zeros(1, np.int64)] +
                            [b.matrix.indptr[1:].astype(np.int64) + e
                             for b, e in zip(blocks, entries)])
    indices = np.concatenate([np.zeros(0, np.int64)] + [b.matrix.indices for b in blocks])
    data = np.concatenate([np.zeros(0)] + [b.matrix.data for b in blocks])
    far = np.concatenate([np.zeros(0, np.intp)] + [b.far + s for b, s in zip(blocks, starts)])
    columns = blocks[0].matrix.shape[1] if blocks else 0
    W = sparse.csr_array((data, indices, indptr), shape=(int(starts[-1]), columns))
    return Operator(W, far.astype(np.intp))


# ---- Graphs ---------------------------------------------------------------------------------


def _as_points(points: Any, what: str = "points") -> da.Array:
    """`points` as a Dask array of whole rows: (n, 3), one chunk over the three columns."""
    if not isinstance(points, da.Array):
        points = da.asarray(points)
    if points.ndim != 2 or points.shape[1] != 3:
        raise ValueError(f"{what} must be an (n, 3) array, got shape {points.shape}")
    if len(points.chunks[1]) != 1:
        points = points.rechunk({1: 3})
    return points


def _outputs(name: str, func, points: da.Array, args: tuple, kinds) -> Tuple[da.Array, ...]:
    """Runs func(block, *args) on every row block of `points` and returns one Dask array per
    entry of `kinds` ((dtype, columns or None) each) with the points' row chunks. A func with
    one output returns an array; with several, a tuple that each output takes its item from,
    so that computing the outputs together runs func once per block."""
    rows = points.chunks[0]

    def layout(dtype, columns):
        if columns is None:
            return {"chunks": (rows,), "meta": np.empty((0,), dtype), "dtype": dtype}
        return {"chunks": (rows, (columns,)), "meta": np.empty((0, columns), dtype), "dtype": dtype}

    if len(kinds) == 1:
        dtype, columns = kinds[0]
        opts = layout(dtype, columns)
        if columns is None:
            opts["drop_axis"] = 1
        return (da.map_blocks(func, points, *args, name=name, **opts),)
    both = da.map_blocks(func, points, *args, name=name, drop_axis=1, chunks=(rows,),
                         dtype=object, meta=np.empty((0,), object))
    outs = []
    for i, (dtype, columns) in enumerate(kinds):
        opts = layout(dtype, columns)
        if columns is not None:
            opts["new_axis"] = 1
        outs.append(both.map_blocks(_operator.getitem, i, name=f"{name}-{i}", **opts))
    return tuple(outs)


def _shipped(value: Any, key: str):
    """`value` as one key of the graph, so that it reaches each worker once."""
    return dask.delayed(value, name=key, pure=True, traverse=False)


def locate(
    mesh: MeshLike,
    points: Any,
    *,
    weights: bool = False,
    tolerance: Optional[float] = None,
) -> Union[da.Array, Tuple[da.Array, da.Array]]:
    """Locator.locate over a Dask array of points: the triangle that contains each point.

    mesh: an ostrel.Mesh (its arrays are sent once to each worker) or a mesh file path (read
        by each worker; it must be readable there).
    points: an (n, 3) Dask array (or anything dask.array.asarray takes), chunked along the
        rows; split columns are rechunked to whole rows.
    Returns an (n,) intp Dask array, -1 where no triangle contains the point; with
    weights=True also the (n, 3) float64 weights. tolerance: as for Locator.locate (None: the
    library's inside test).
    """
    points = _as_points(points)
    source = _source(mesh)
    kinds = [(np.intp, None)] + ([(np.float64, 3)] if weights else [])
    outs = _outputs("ostrel-locate", _locate_block, points,
                    (_shipped(source, source.key), weights, tolerance), kinds)
    return outs if weights else outs[0]


def nearest(mesh: MeshLike, points: Any, max_distance: float = math.inf) -> Nearest:
    """Locator.nearest over a Dask array of points: a Nearest of four Dask arrays (index (n,)
    intp, point (n, 3), weights (n, 3), distance (n,) float64). Compute them together
    (dask.compute(*near)) so that each block is located once. mesh, points: as for locate.
    """
    points = _as_points(points)
    source = _source(mesh)
    kinds = [(np.intp, None), (np.float64, 3), (np.float64, 3), (np.float64, None)]
    return Nearest(*_outputs("ostrel-nearest", _nearest_block, points,
                             (_shipped(source, source.key), max_distance), kinds))


def interpolate(
    mesh: MeshLike,
    field: npt.ArrayLike,
    points: Any,
    max_distance: float = math.inf,
    *,
    per: str = "node",
    along: str = "nearest",
    normals: Any = None,
) -> da.Array:
    """Locator.interpolate over a Dask array of points: a field of the mesh carried to them.

    field: a NumPy array (or array-like) of one row per node (per="node") or per triangle
        (per="triangle"), (rows,) or (rows, k); sent once to each worker.
    along="normal": each point takes the value where its rays along +normal and -normal first
        meet the mesh (the nearer hit), its nearest location where both miss; normals: an
        (n, 3) array (NumPy or Dask, any chunks) of one normal per point.
    Returns an (n,) or (n, k) float64 Dask array, NaN where no triangle lies within
    max_distance. mesh, points: as for locate.
    """
    who = "ostrel.dask.interpolate"
    _args.per_triangle(who, per)
    points = _as_points(points)
    normals = _normals_along(who, along, normals, points)
    source = _source(mesh)
    field = np.asarray(field)
    columns = field.shape[1] if field.ndim == 2 else None
    shipped = _shipped(field, "ostrel-field-" + tokenize(field))
    args = (_shipped(source, source.key), shipped, max_distance, per)
    (out,) = _outputs("ostrel-interpolate", _interpolate_block, points,
                      args if normals is None else args + (normals,), [(np.float64, columns)])
    return out


def _normals_along(who: str, along: str, normals: Any, points: da.Array) -> Optional[da.Array]:
    """None for along="nearest"; for along="normal", the normals as a Dask array chunked as
    the points' rows, so that each block carries its points' normals."""
    if not _args.along_normals(who, along, normals):
        return None
    normals = _as_points(normals, "normals")
    if normals.shape[0] != points.shape[0]:
        raise ValueError(f"{who}: normals must have one row per point ({points.shape[0]}), got "
                         f"shape {normals.shape}")
    return normals.rechunk((points.chunks[0], 3))


def operator_blocks(mesh: MeshLike, points: Any, *, per: str = "node",
                    max_distance: float = math.inf) -> list:
    """Locator.operator over a Dask array of points, one dask.delayed Operator per row chunk
    of the points (its rows those of the chunk, its far indices within the chunk), for
    computing and applying the blocks where they are. mesh, points: as for locate."""
    _args.per_triangle("ostrel.dask.operator_blocks", per)
    points = _as_points(points)
    source = _source(mesh)
    shipped = _shipped(source, source.key)
    return [dask.delayed(_operator_block, pure=True)(block, shipped, per, max_distance)
            for block in points.to_delayed().ravel()]


def operator(mesh: MeshLike, points: Any, *, per: str = "node",
             max_distance: float = math.inf):
    """Locator.operator over a Dask array of points: a dask.delayed Operator (matrix, far),
    the row blocks of operator_blocks stacked, the same arrays bit for bit as one Locator's
    operator over all the points. Needs SciPy. mesh, points: as for locate."""
    return dask.delayed(_stack, pure=True)(operator_blocks(mesh, points, per=per,
                                                           max_distance=max_distance))
