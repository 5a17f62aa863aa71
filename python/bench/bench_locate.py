#!/usr/bin/env python3
"""Times Ostrel's Python locate and nearest against Open3D's RaycastingScene
(compute_closest_points) and VTK's vtkStaticCellLocator (FindClosestPoint) on the same arrays,
and the binding's overhead against the bare C++ locateAll on the same points.

    cmake --build build/default --target ostrel_bench_hook    # the bare C++ call's timer
    PYTHONPATH=build/default/python /usr/bin/python3 python/bench/bench_locate.py \
        [--level 7] [--points 1000000] [--near 20000] [--vtk 100000] [--repeat 3]

Locate: points on the surface (random triangle, random weights). Nearest: the same kind of
points pushed off the surface along the sphere's radius. Each figure is the best of --repeat
runs (the binding's locate and the bare C++ call alternate). Open3D works in float32 and is
timed on one thread and on all; Ostrel and VTK run on one thread. VTK has no batch call:
FindClosestPoint is called once per point from Python. Prints a Markdown table.
"""

import argparse
import sys
import time
from pathlib import Path

import numpy as np

import ostrel
from ostrel_bench_hook import time_locate_all

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples" / "python"))
from tour import icosphere  # noqa: E402


def best(call, repeat):
    """Least wall time of `repeat` calls, and the last result."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - t0)
    return min(times), result


def open3d_rows(V, F, P, Q, repeat):
    import open3d as o3d

    def build():
        scene = o3d.t.geometry.RaycastingScene()
        scene.add_triangles(o3d.core.Tensor(V.astype(np.float32)),
                            o3d.core.Tensor(F.astype(np.uint32)))
        scene.compute_closest_points(o3d.core.Tensor(P[:1].astype(np.float32)))  # builds the BVH
        return scene

    t_build, scene = best(build, repeat)
    rows = {"build": t_build}
    for threads in (1, 0):
        for name, X in (("locate", P), ("nearest", Q)):
            query = o3d.core.Tensor(X.astype(np.float32))
            t, r = best(lambda: scene.compute_closest_points(query, nthreads=threads), repeat)
            rows[name, threads] = (t, len(X), r["primitive_ids"].numpy().astype(np.int64),
                                   r["points"].numpy())
    return rows


def vtk_rows(V, F, P, Q, repeat):
    import vtk
    from vtk.util import numpy_support

    def build():
        poly = vtk.vtkPolyData()
        points = vtk.vtkPoints()
        points.SetData(numpy_support.numpy_to_vtk(V, deep=True))
        poly.SetPoints(points)
        cells = vtk.vtkCellArray()
        cells.SetData(numpy_support.numpy_to_vtkIdTypeArray(np.arange(0, 3 * len(F) + 1, 3), deep=True),
                      numpy_support.numpy_to_vtkIdTypeArray(F.astype(np.int64).ravel(), deep=True))
        poly.SetPolys(cells)
        locator = vtk.vtkStaticCellLocator()
        locator.SetDataSet(poly)
        locator.BuildLocator()
        return locator

    t_build, locator = best(build, repeat)

    def closest(X):
        cell, sub, d2 = vtk.reference(0), vtk.reference(0), vtk.reference(0.0)
        q = [0.0, 0.0, 0.0]
        ids = np.empty(len(X), np.int64)
        for i, p in enumerate(X.tolist()):
            locator.FindClosestPoint(p, q, cell, sub, d2)
            ids[i] = cell.get()
        return ids

    rows = {"build": t_build}
    for name, X in (("locate", P), ("nearest", Q)):
        t, ids = best(lambda: closest(X), 1)
        rows[name] = (t, len(X), ids)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--level", type=int, default=7, help="icosphere level (7: 327,680 triangles)")
    ap.add_argument("--points", type=int, default=1_000_000, help="points to locate")
    ap.add_argument("--near", type=int, default=20_000, help="points for nearest")
    ap.add_argument("--vtk", type=int, default=100_000, help="points VTK is asked, one by one")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    rng = np.random.default_rng(7)
    V, F = icosphere(args.level)
    t = rng.integers(0, len(F), args.points)
    P = np.einsum("ij,ijk->ik", rng.dirichlet([1, 1, 1], args.points), V[F[t]])
    Q = P[: args.near] * rng.uniform(0.98, 1.02, (args.near, 1))

    mesh = ostrel.Mesh.from_arrays(V, F)
    t_build, locator = best(lambda: ostrel.Locator(mesh), args.repeat)
    # The binding and the bare C++ call in turns, so that a busy moment of the machine meets
    # both alike; the least time of each.
    t_locate = t_cpp = float("inf")
    for _ in range(args.repeat):
        t, index = best(lambda: locator.locate(P), 1)
        t_locate = min(t_locate, t)
        t_cpp = min(t_cpp, time_locate_all(locator, P))
    t_near, near = best(lambda: locator.nearest(Q), args.repeat)
    print(f"mesh: icosphere level {args.level}, {len(F):,} triangles; {args.points:,} points "
          f"to locate, {args.near:,} for nearest\n")

    per = {"locate": t_locate / len(P), "nearest": t_near / len(Q)}
    lines = ["| library, call | points | seconds | ns a point | time / Ostrel's |",
             "|---|---:|---:|---:|---:|"]

    def row(label, seconds, n, call):
        ns = f"{seconds / n * 1e9:,.0f}" if call else ""
        ratio = f"{seconds / n / per[call]:.2f}" if call else ""
        count = f"{n:,}" if call else ""
        lines.append(f"| {label} | {count} | {seconds:.3f} | {ns} | {ratio} |")

    row("Ostrel build Locator", t_build, 1, None)
    row("Ostrel locate (Python)", t_locate, len(P), "locate")
    row("Ostrel locateAll (bare C++)", t_cpp, len(P), "locate")
    row("Ostrel nearest (Python)", t_near, len(Q), "nearest")
    checks = []
    try:
        o3d = open3d_rows(V, F, P, Q, args.repeat)
    except ImportError:
        lines.append("| Open3D: not installed | | | | |")
    else:
        row("Open3D build RaycastingScene", o3d["build"], 1, None)
        for threads, label in ((1, "1 thread"), (0, "all threads")):
            for call in ("locate", "nearest"):
                seconds, n, ids, _ = o3d[call, threads]
                row(f"Open3D compute_closest_points, {call}, {label}", seconds, n, call)
        _, _, ids, pts = o3d["nearest", 1]
        gap = np.abs(np.linalg.norm(Q - pts, axis=1) - near.distance).max()
        checks.append(f"Open3D nearest distances within {gap:.1e} of Ostrel's (float32)")
    try:
        vt = vtk_rows(V, F, P[: args.vtk], Q[: min(args.vtk, args.near)], args.repeat)
    except ImportError:
        lines.append("| VTK: not installed | | | | |")
    else:
        row("VTK build vtkStaticCellLocator", vt["build"], 1, None)
        for call in ("locate", "nearest"):
            seconds, n, ids = vt[call]
            row(f"VTK FindClosestPoint, {call}", seconds, n, call)
        same = np.mean(vt["locate"][2] == index[: args.vtk])
        checks.append(f"VTK locate: the same triangle as Ostrel for {same:.2%} of the points")
    print("\n".join(lines))
    print(f"\nbinding overhead of locate against the bare C++ call: "
          f"{(t_locate - t_cpp) / t_cpp:+.1%} ({len(P):,} points)")
    print(f"Ostrel locate: {np.count_nonzero(index < 0)} points not found")
    for c in checks:
        print(c)


if __name__ == "__main__":
    main()
