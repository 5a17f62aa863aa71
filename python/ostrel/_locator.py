"""ostrel.Locator: the extension's locator with its public calls checked, their results named,
their progress drawn, and pickling by its mesh."""

from __future__ import annotations

import math
from typing import Any, Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import _args, _core, _fields, _progress
from ._progress import ProgressArg
from ._mesh import Mesh


class Nearest(NamedTuple):
    """The nearest location of each query point on the mesh (Locator.nearest).

    index: (n,) intp triangle indices, -1 where no triangle lies within the largest distance
        (or the point is not finite).
    point: (n, 3) float64 closest points on those triangles (0 where index is -1).
    weights: (n, 3) float64 barycentric weights of `point` for corners 0, 1, 2 of
        mesh.triangles[index] (0 where index is -1).
    distance: (n,) float64 distances from the query to the triangle (inf where index is -1).
    """

    index: npt.NDArray[np.intp]  # type: ignore[assignment]  # (tuple.index, shadowed)
    point: npt.NDArray[np.float64]
    weights: npt.NDArray[np.float64]
    distance: npt.NDArray[np.float64]


class Transfer(NamedTuple):
    """A field carried to points (Locator.interpolate and Locator.transfer with report=True).

    values: (n,) or (n, k) float64 values, NaN in the rows of far and broken points.
    far: intp indices of the points without a triangle within the largest distance (or not
        finite), ascending.
    broken: intp indices of the points whose triangle lacks a corner in the node array (never
        for a mesh built from arrays or read from a file), ascending.
    fell_back: along="normal", intp indices of the points whose rays both missed within the
        largest distance (or whose normal has no direction) and that took their nearest
        location instead, ascending, none of them in far; empty along="nearest".
    """

    values: npt.NDArray[np.float64]
    far: npt.NDArray[np.intp]
    broken: npt.NDArray[np.intp]
    fell_back: npt.NDArray[np.intp] = np.zeros(0, np.intp)


class RayHit(NamedTuple):
    """The first hit of each ray (Locator.ray_hit).

    index: (n,) intp triangle indices, -1 where the ray hits nothing within [tmin, tmax] (or
        is refused: a NaN or infinite coordinate, a zero direction).
    t: (n,) float64 ray parameters of the hits: the point origin + t * direction (inf where
        index is -1).
    weights: (n, 3) float64 barycentric weights of the hit for corners 0, 1, 2 of
        triangles[index] (0 where index is -1).
    """

    index: npt.NDArray[np.intp]  # type: ignore[assignment]  # (tuple.index, shadowed)
    t: npt.NDArray[np.float64]
    weights: npt.NDArray[np.float64]


#: Signs of Locator.signed_distance: by pseudo-normals (closed surfaces) or the winding number.
SIGNS = {"pseudo-normal": 2, "winding": 3}


class Locator(_core.Locator):
    """Fast point location over a mesh, Locator(mesh), or over arrays, Locator(V, F).

    Locator(mesh) takes a compact snapshot of the mesh (the GIL released while it is built)
    and keeps the mesh alive. Locator(positions, triangles) takes (n, 3) real positions and
    (m, 3) integer corners without a Mesh: it holds its own copy of them (positions read in
    place when C-contiguous float64, corners when int32 or int64), answers by index into
    triangles, and gives the same answers as a locator over the mesh of those arrays; its mesh
    is None. Queries take (n, 3) point arrays, release the GIL and may run from several
    threads at once. A point with a NaN or infinite coordinate is located nowhere (-1).
    Wherever a call takes a field and points, the field comes first.

    Every batch call takes threads= (0: one per hardware thread, else 1 to 1024; more than the
    machine has run as that many; the answers are the same bit for bit for any count) and
    progress= (True: a bar on standard error; a callable(done, total): the reports, on the
    calling thread; an exception it raises stops the call and comes out of it). A locator
    pickles (and deep-copies) by its mesh, or by its arrays (of which it keeps a copy for
    that): it is built again where it is loaded.
    """

    @overload
    def __init__(self, mesh: Mesh, *, threads: int = 1) -> None: ...
    @overload
    def __init__(self, mesh: npt.ArrayLike, triangles: npt.ArrayLike, *,
                 threads: int = 1) -> None: ...
    @overload
    def __init__(self, *, positions: npt.ArrayLike, triangles: npt.ArrayLike,
                 threads: int = 1) -> None: ...

    def __init__(self, mesh: Union[Mesh, npt.ArrayLike, None] = None,
                 triangles: Optional[npt.ArrayLike] = None, *,
                 positions: Optional[npt.ArrayLike] = None, threads: int = 1) -> None:
        """Locator(mesh) over an ostrel.Mesh, or Locator(positions, triangles) over (n, 3) real
        positions and (m, 3) integer corners (also by keyword). threads= as for the batch calls:
        the build runs on that many, the locator the same for any count."""
        count = _args.threads("Locator", threads)
        if triangles is None and positions is None:
            if not isinstance(mesh, _core.Mesh):
                raise TypeError(f"Locator needs an ostrel.Mesh, not {type(mesh).__name__}")
            super().__init__(mesh, threads=count)
            self._arrays: Optional[Tuple["np.ndarray[Any, Any]", "np.ndarray[Any, Any]"]] = None
            return
        who = "Locator"
        V = _args.points(who, "positions", mesh if positions is None else positions)
        F = _args.integers(who, "triangles", triangles, 3)
        super().__init__(V, F, threads=count)
        # A copy of what was located on, for pickling: the caller may change its arrays.
        self._arrays = (np.array(V, dtype=np.float64, order="C"),
                        np.array(F, dtype=np.int32 if F.dtype.itemsize <= 4 else np.int64,
                                 order="C"))

    @overload
    def locate(self, points: npt.ArrayLike, weights: Literal[False] = False,
               tolerance: float = ..., *, threads: int = 1,
               progress: ProgressArg = False) -> npt.NDArray[np.intp]: ...
    @overload
    def locate(self, points: npt.ArrayLike, weights: Literal[True],
               tolerance: float = ..., *, threads: int = 1,
               progress: ProgressArg = False
               ) -> Tuple[npt.NDArray[np.intp], npt.NDArray[np.float64]]: ...

    def locate(self, points: npt.ArrayLike, weights: bool = False,
               tolerance: float = _core.TOL_CHECKISINSIDE, *, threads: int = 1,
               progress: ProgressArg = False
               ) -> Union[npt.NDArray[np.intp],
                          Tuple[npt.NDArray[np.intp], npt.NDArray[np.float64]]]:
        """The triangle that contains each point: an (n,) intp array of triangle indices, -1
        where no triangle does.

        A triangle contains a point within `tolerance` times its longest edge (the default: the
        library's inside test); of two triangles that both contain a point on their shared edge
        either may be answered (the same one for any number of threads). With weights=True
        returns (indices, weights): weights is an (n, 3) float64 array of the barycentric
        weights, for corners 0, 1, 2 of mesh.triangles[index], of the point of the triangle
        closest to the query (0 where the index is -1). Threads and progress as the class says.
        """
        who = "Locator.locate"
        P = _args.points(who, "points", points)
        tol = _args.nonnegative(who, "tolerance", tolerance)
        result: Union[npt.NDArray[np.intp], Tuple[npt.NDArray[np.intp],
                                                  npt.NDArray[np.float64]]]
        result = self._run(who, "locate", progress, len(P), self._locate, P, bool(weights), tol,
                           threads=threads)
        return result

    def nearest(self, points: npt.ArrayLike, max_distance: float = math.inf, *,
                threads: int = 1, progress: ProgressArg = False) -> Nearest:
        """The nearest location of each point: a Nearest (index, point, weights, distance).

        The triangle at the least distance, exactly; of triangles at the same distance the
        lowest index. None (index -1) where that distance exceeds max_distance. Threads and
        progress as the class says.
        """
        who = "Locator.nearest"
        P = _args.points(who, "points", points)
        reach = _args.max_distance(who, max_distance)
        return Nearest(*self._run(who, "nearest", progress, len(P), self._nearest, P, reach,
                                  threads=threads))

    def interpolate(self, field: npt.ArrayLike, points: npt.ArrayLike,
                    max_distance: float = math.inf, *, per: str = "node", report: bool = False,
                    threads: int = 1, progress: ProgressArg = False, along: str = "nearest",
                    normals: Optional[npt.ArrayLike] = None
                    ) -> Union[npt.NDArray[np.float64], Transfer]:
        """A field of the mesh carried to points by their nearest location, or along normals.

        field: (n_nodes,) or (n_nodes, k) values, one row per node (per="node"), or one row
            per triangle (per="triangle"); read in place when C-contiguous float64.
        per="node": at each point, the weighted sum of the field at the corners of its nearest
            triangle (the barycentric weights of the closest point; exact for a field linear in
            position). per="triangle": the value of the nearest triangle.
        Returns (n,) or (n, k) float64 values, NaN where no triangle lies within max_distance
        (or the point is not finite); with report=True a Transfer (values, far, broken,
        fell_back) that also lists those points. The GIL is released during the call. Threads
        and progress as the class says.

        along="normal" (thin shells, two-sided plates, where the nearest triangle may lie on the
        other sheet) needs normals=, an (n, 3) array of one normal per point (any length): each
        point casts a ray along +normal and one along -normal and takes the closer hit within
        max_distance (at equal distances the one along +normal), its value at the hit (per
        node, with the hit's barycentric weights). A point whose rays both miss, or whose normal
        is zero, NaN or infinite, takes its nearest location (listed in fell_back). A
        max_distance below the gap between the sheets keeps the rays of nodes at a plate's rim,
        which may pass its edge, from reaching the other sheet. The tree of the rays is built on
        the first call that needs it and kept, as for ray_hit.
        """
        who = "Locator.interpolate"
        per_triangle, values = self._field(who, field, per)
        P = _args.points(who, "points", points)
        reach = _args.max_distance(who, max_distance)
        N = _args.normals(who, along, normals, len(P))
        # Along normals the progress counts the rays, then the fallbacks: 2n in all.
        n = len(P) if N is None else 2 * len(P)
        result = Transfer(*self._run(who, "interpolate", progress, n, self._carry, values, P,
                                     reach, per_triangle, threads=threads, normals=N))
        return result if report else result.values

    def transfer(self, field: npt.ArrayLike, target: Mesh, max_distance: float = math.inf, *,
                 per: str = "node", report: bool = False, threads: int = 1,
                 progress: ProgressArg = False, constraint: str = "consistent",
                 along: str = "nearest", normals: Optional[npt.ArrayLike] = None
                 ) -> Union[npt.NDArray[np.float64], Transfer]:
        """A field of the mesh carried to the nodes of `target`: interpolate at its positions.

        Returns one row per node of target; arguments, NaN rows, threads and progress as for
        interpolate. along="normal" casts along target.angle_weighted_normals unless normals=
        gives one row per target node. constraint= chooses what the mapping keeps:
          "consistent" (the default): the values, W @ field (a constant or, per node, a field
              linear in position stays so); not the field's integral nor its sum.
          "conservative": `field` holds values at the target's nodes (forces, masses, fluxes),
              gathered on the source's nodes (or triangles, per="triangle") as W.T @ field, far
              target nodes left out (report=True lists them in far); returns one row per source
              node. Keeps the sum over the target nodes within reach; not the integral of a
              density over a curved or coarser target, nor smoothness.
          "scaled-consistent": the consistent values times one factor per component, so that
              their area-weighted integral over the target's lumped node areas equals the
              source's (node_areas, or triangle areas per="triangle"). Keeps that integral;
              meant for fields of one sign (a density, a pressure). ValueError when the target's
              integral is 0 and the source's is not.
        """
        who = "Locator.transfer"
        if constraint not in _fields.CONSTRAINTS:
            raise ValueError(f"{who}: constraint must be 'consistent', 'conservative' or "
                             f"'scaled-consistent', not {constraint!r}")
        if not isinstance(target, _core.Mesh):
            raise TypeError(f"{who}: target must be an ostrel.Mesh, got {_args._got(target)}")
        N = _args.normals(who, along, normals, target.n_nodes,
                            lambda: target.angle_weighted_normals)
        if constraint != "consistent":
            values, far, fell_back = _fields.constrained(who, self, field, target, constraint,
                                                         per, max_distance, threads, progress, N)
            return Transfer(values, far, np.zeros(0, np.intp), fell_back) if report else values
        per_triangle, values = self._field(who, field, per)
        reach = _args.max_distance(who, max_distance)
        P = target.positions
        n = len(P) if N is None else 2 * len(P)
        result = Transfer(*self._run(who, "transfer", progress, n, self._carry, values, P,
                                     reach, per_triangle, threads=threads, normals=N))
        return result if report else result.values

    def operator(self, target: Union[npt.ArrayLike, Mesh], *, per: str = "node",
                 max_distance: float = math.inf, threads: int = 1,
                 progress: ProgressArg = False, along: str = "nearest",
                 normals: Optional[npt.ArrayLike] = None) -> _fields.Operator:
        """The transfer to points ((n, 3) array) or to a mesh's nodes as a sparse matrix: an
        Operator (matrix, far), matrix a scipy.sparse.csr_array of one row per point.

        Row i holds the weights interpolate applies to point i: per="node" the three corners of
        its nearest triangle with the barycentric weights of its closest point, per="triangle"
        that triangle with weight 1; the rows of points farther than max_distance are empty and
        listed in far. ostrel.apply(W, field, far) gives interpolate's values bit for bit, and
        W.T @ g gathers values at the points on the source. The arrays are the package's own,
        the same for any number of threads. Needs SciPy. Threads and progress as the class says.
        along="normal" (normals= as for interpolate; for a Mesh target its
        angle_weighted_normals by default): a row holds the triangle its point's ray hit, with
        the hit's weights, or the nearest location's row where the rays missed; W @ field is
        then interpolate's values along the same normals, bit for bit.
        """
        who = "Locator.operator"
        mesh = isinstance(target, _core.Mesh)
        rows = target.n_nodes if mesh else len(_args.points(who, "points", target))
        N = _args.normals(who, along, normals, rows,
                          (lambda: target.angle_weighted_normals) if mesh else None)
        W, far, _fell_back = _fields.operator_of(self, who, target, per, max_distance, threads,
                                                 progress, N)
        return _fields.Operator(W, far)

    def ray_hit(self, origins: npt.ArrayLike, directions: npt.ArrayLike, tmin: float = 0.0,
                tmax: float = math.inf, *, threads: int = 1,
                progress: ProgressArg = False) -> RayHit:
        """The first triangle each ray origins[i] + t * directions[i] hits for t in [tmin, tmax]:
        a RayHit (index, t, weights); of hits at the same t the lowest index.

        Both sides of a triangle are hit; a direction need not be of unit length (t counts in
        its lengths). The test is watertight in double precision: a ray through a side or a
        corner shared by triangles round it hits exactly one of them. The tree of the rays is
        built on the first call of ray_hit, ray_any, ray_crossings, winding_number, contains or
        signed_distance and kept. Threads and progress as the class says.
        """
        who = "Locator.ray_hit"
        O, D, lo, hi = self._rays_of(who, origins, directions, tmin, tmax)
        return RayHit(*self._run(who, "rays", progress, len(O), self._rays, O, D, lo, hi, 0,
                                 threads=threads))

    def ray_any(self, origins: npt.ArrayLike, directions: npt.ArrayLike, tmin: float = 0.0,
                tmax: float = math.inf, *, threads: int = 1,
                progress: ProgressArg = False) -> npt.NDArray[np.bool_]:
        """(n,) bool: whether each ray hits some triangle for t in [tmin, tmax] (stopping at
        the first found). Arguments as for ray_hit."""
        who = "Locator.ray_any"
        O, D, lo, hi = self._rays_of(who, origins, directions, tmin, tmax)
        result: npt.NDArray[np.bool_] = self._run(who, "rays", progress, len(O), self._rays, O,
                                                  D, lo, hi, 1, threads=threads)
        return result

    def ray_crossings(self, origins: npt.ArrayLike, directions: npt.ArrayLike,
                      tmin: float = 0.0, tmax: float = math.inf, *, threads: int = 1,
                      progress: ProgressArg = False) -> npt.NDArray[np.int64]:
        """(n,) int64: the number of triangles each ray hits for t in [tmin, tmax]. From a
        point off a closed surface to infinity, odd inside and even outside. Arguments as for
        ray_hit."""
        who = "Locator.ray_crossings"
        O, D, lo, hi = self._rays_of(who, origins, directions, tmin, tmax)
        result: npt.NDArray[np.int64] = self._run(who, "rays", progress, len(O), self._rays, O,
                                                  D, lo, hi, 2, threads=threads)
        return result

    def winding_number(self, points: npt.ArrayLike, *, fast: bool = False,
                       accuracy: float = 2.0, threads: int = 1,
                       progress: ProgressArg = False) -> npt.NDArray[np.float64]:
        """(n,) float64: the generalized winding number at each point, the solid angles of the
        triangles summed over 4 pi: 1 inside a closed outward-oriented surface, 0 outside (an
        integer, exactly), fractions about an open one. NaN for a point that is not finite.

        fast=False: exact, not approximated: found from the crossings of one ray and the
        boundary of the surface. fast=True: approximated as Barill et al. (2018) do: a node of
        the locator's tree of radius r at distance d > accuracy * r from the point counts by its
        far-field expansion (to second order), the triangles nearer it by their exact solid
        angles. accuracy is at least 1 (inf: every triangle exactly); at the default 2 the
        answer lies within 1e-2 of the exact one for a point not within a thousandth of the
        mesh's size from the surface. The expansions (about 11 bytes per triangle) are built on
        the first fast call and kept. Threads and progress as the class says."""
        who = "Locator.winding_number"
        P = _args.points(who, "points", points)
        how = _args.winding(who, fast, accuracy)
        result: npt.NDArray[np.float64] = self._run(who, "winding number", progress, len(P),
                                                    self._side, P, 0, *how, threads=threads)
        return result

    def contains(self, points: npt.ArrayLike, *, fast: bool = False, accuracy: float = 2.0,
                 threads: int = 1, progress: ProgressArg = False) -> npt.NDArray[np.bool_]:
        """(n,) bool: whether the winding number at each point is at least 0.5 (inside a closed
        surface; what an open one mostly wraps); fast and accuracy as for winding_number.
        Threads and progress as the class says."""
        who = "Locator.contains"
        P = _args.points(who, "points", points)
        how = _args.winding(who, fast, accuracy)
        result: npt.NDArray[np.bool_] = self._run(who, "contains", progress, len(P), self._side,
                                                  P, 1, *how, threads=threads)
        return result

    def signed_distance(self, points: npt.ArrayLike, sign: str = "pseudo-normal", *,
                        fast: bool = False, accuracy: float = 2.0, threads: int = 1,
                        progress: ProgressArg = False) -> npt.NDArray[np.float64]:
        """(n,) float64: the distance of each point to the surface, negative inside (as
        libigl, Open3D and VTK sign it; some tools, such as level-set codes that take the
        outward normal as the gradient of an inside-positive field, use the other sign).

        The magnitude is, bit for bit, nearest()'s distance. sign="pseudo-normal": by the
        angle-weighted pseudo-normal of the face, side or corner nearest the point, exact for a
        closed, consistently oriented surface (closed is True); ValueError on any other.
        sign="winding": inside where the winding number is at least 0.5, for any surface, the
        winding number found as fast and accuracy say (see winding_number). inf without
        triangles, NaN for a point that is not finite. Threads and progress as the class says.
        """
        who = "Locator.signed_distance"
        if sign not in SIGNS:
            raise ValueError(f"{who}: sign must be 'pseudo-normal' or 'winding', not {sign!r}")
        P = _args.points(who, "points", points)
        how = _args.winding(who, fast, accuracy)
        if sign == "pseudo-normal" and not self.closed:
            raise ValueError(f"{who}: the sign by pseudo-normals needs a closed, consistently "
                             f"oriented surface and this one is not; use sign='winding'")
        result: npt.NDArray[np.float64] = self._run(who, "signed distance", progress, len(P),
                                                    self._side, P, SIGNS[sign], *how,
                                                    threads=threads)
        return result

    def _rays_of(self, who: str, origins: npt.ArrayLike, directions: npt.ArrayLike,
                 tmin: Any, tmax: Any) -> Tuple[Any, Any, float, float]:
        O = _args.points(who, "origins", origins)
        D = _args.points(who, "directions", directions)
        if O.shape != D.shape:
            raise ValueError(f"{who}: origins and directions must have the same shape, got "
                             f"{O.shape} and {D.shape}")
        lo, hi = (_args.real(who, name, value) for name, value in (("tmin", tmin),
                                                                    ("tmax", tmax)))
        if lo > hi:
            raise ValueError(f"{who}: tmin must not exceed tmax, got {lo!r} > {hi!r}")
        return O, D, lo, hi

    def _field(self, who: str, field: npt.ArrayLike,
               per: str) -> Tuple[bool, "np.ndarray[Any, Any]"]:
        per_triangle = _args.per_triangle(who, per)
        rows = self.n_triangles if per_triangle else self.n_nodes
        return per_triangle, _args.field(who, field, rows, "triangle" if per_triangle else "node")

    def _run(self, who: str, label: str, progress: Any, n: int, call: Any, *args: Any,
             threads: Any, **kwargs: Any) -> Any:
        """call(*args, threads=..., progress=..., **kwargs) with threads and progress checked."""
        count = _args.threads(who, threads)
        return _progress.run(label, _args.progress(who, progress), n, call, *args,
                             threads=count, **kwargs)

    def __reduce__(self) -> Tuple[Any, ...]:
        if self._arrays is not None:
            return type(self), self._arrays
        return type(self), (self.mesh,)
