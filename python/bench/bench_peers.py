#!/usr/bin/env python3
"""Nearest location and field transfer from Python: ostrel beside the packages users pick from
the package index, in one process, on the same NumPy points, on one thread and on all.

    python3 -m venv /tmp/peers
    /tmp/peers/bin/pip install . trimesh rtree scipy libigl fcpw pyvista vtk open3d
    /tmp/peers/bin/python python/bench/bench_peers.py [--level 8] [--points 1000000] \\
        [--slow 20000] [--repeat 3]

Sources: the icosphere of --level (8: 1,310,720 triangles) and the CAD part fandisk
(tests/data/real/fandisk.off). Points: random points of the surface moved in a random
direction by up to 1% of the bounding box's diagonal. Nearest: the closest point of the surface
and its triangle. Transfer: the nodal field x + 2y - 3z carried to the points by the barycentric
weights of the closest point (ostrel's interpolate; PyVista's sample with the closest-point
snap; for the others their nearest call, then the weights and the sum in NumPy, as a user
would). A library whose calls loop over the points in Python, or on one thread only, gets
--slow points: the table compares nanoseconds a point. Each figure is the least of --repeat
runs; builds are timed apart. "all" is the library's own default where it has no thread
setting. Accuracy: the largest gap of a distance to ostrel's exact one, over the bounding box's
diagonal. Prints Markdown tables.

With --npy DIR (the meshes and points that `location_bench --npy=DIR` wrote), one thread on one
CPU: this process is pinned to one CPU before any peer is imported and every figure is CPU time
of the process, so a library's own threads cannot help it. On each mesh and at the same points
(moved along the normal by up to 1% and 5% of the diagonal): nearest, ostrel's batch call in
the caller's random order beside FCPW's batch call on the random order and on the Morton order
that location_bench wrote; and on the closed meshes, at the 1% points, the signed distance
beside Open3D's compute_signed_distance and libigl's signed_distance (pseudo-normal), and the
winding number, exact and fast, beside libigl's fast winding number (its precompute is part of
each call; the accuracy column is against ostrel's exact winding number); and on every mesh the
fast winding number beside libigl's, each build timed apart.

    IGL_NUM_THREADS=1 /work/venv-bench/bin/python python/bench/bench_peers.py --npy DIR
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np

import ostrel

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples" / "python"))
from tour import icosphere  # noqa: E402


def best(call, repeat):
    """The least wall time of `repeat` calls, and the last result."""
    times, result = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - t0)
    return min(times), result


def weights_at(V, F, tri, q):
    """Barycentric weights of the points q on the triangles tri (NumPy)."""
    a, b, c = (V[F[tri, k]] for k in range(3))
    v0, v1, v2 = b - a, c - a, q - a
    d00, d01, d11 = (v0 * v0).sum(1), (v0 * v1).sum(1), (v1 * v1).sum(1)
    d20, d21 = (v2 * v0).sum(1), (v2 * v1).sum(1)
    den = d00 * d11 - d01 * d01
    w1 = (d11 * d20 - d01 * d21) / den
    w2 = (d00 * d21 - d01 * d20) / den
    return np.column_stack([1 - w1 - w2, w1, w2])


def carried(V, F, field, tri, q):
    """The nodal field at the points q of the triangles tri."""
    return np.einsum("ij,ij->i", weights_at(V, F, tri, q), field[F[tri]])


# Each peer: build(V, F) -> state; nearest(state, X, threads) -> (triangles, closest points);
# optionally transfer(state, X, field, threads) -> values. threads: 1 or 0 (all); None where
# the library has one setting only.

def ostrel_peer():
    def build(V, F):
        return ostrel.Locator(V, F)

    def nearest(loc, X, threads):
        near = loc.nearest(X, threads=threads)
        return near.index, near.point

    def transfer(loc, X, field, threads):
        return loc.interpolate(field, X, threads=threads)

    return "ostrel Locator.nearest / interpolate", (1, 0), build, nearest, transfer


def open3d_peer():
    import open3d as o3d

    def build(V, F):
        scene = o3d.t.geometry.RaycastingScene()
        scene.add_triangles(o3d.core.Tensor(V.astype(np.float32)),
                            o3d.core.Tensor(F.astype(np.uint32)))
        scene.compute_closest_points(o3d.core.Tensor(V[:1].astype(np.float32)))  # its BVH
        return scene

    def nearest(scene, X, threads):
        r = scene.compute_closest_points(o3d.core.Tensor(X.astype(np.float32)), nthreads=threads)
        return r["primitive_ids"].numpy().astype(np.int64), r["points"].numpy().astype(float)

    return "Open3D 0.20 RaycastingScene.compute_closest_points", (1, 0), build, nearest, None


def igl_peer():
    import igl

    def build(V, F):
        tree = igl.AABB()
        tree.init(V, F.astype(np.int64))
        return tree, V, F.astype(np.int64)

    def nearest(state, X, threads):
        tree, V, F = state
        _, tri, q = tree.squared_distance(V, F, X)
        return tri, q

    return "libigl AABB.squared_distance", (None,), build, nearest, None


def fcpw_peer():
    import fcpw

    def build(V, F):
        scene = fcpw.scene_3D()
        scene.set_object_count(1)
        scene.set_object_vertices(np.asfortranarray(V, dtype=np.float32), 0)
        scene.set_object_triangles(np.asfortranarray(F, dtype=np.int32), 0)
        scene.build(fcpw.aggregate_type.bvh_surface_area, True)
        return scene

    def nearest(scene, X, threads):
        hits = fcpw.interaction_3D_list()
        scene.find_closest_points(np.asfortranarray(X, dtype=np.float32),
                                  np.full(len(X), np.inf, np.float32), hits)
        tri = np.fromiter((h.primitive_index for h in hits), np.int64, len(X))
        q = np.array([h.p for h in hits], dtype=float)
        return tri, q

    return "FCPW scene_3D.find_closest_points (float32)", (None,), build, nearest, None


def trimesh_peer():
    import trimesh

    def build(V, F):
        mesh = trimesh.Trimesh(V, F, process=False)
        trimesh.proximity.closest_point(mesh, V[:1])  # its r-tree
        return mesh

    def nearest(mesh, X, threads):
        q, _, tri = trimesh.proximity.closest_point(mesh, X)
        return np.asarray(tri, np.int64), q

    return "trimesh proximity.closest_point", (None,), build, nearest, None


def pyvista_peer():
    import pyvista as pv

    def build(V, F):
        mesh = pv.PolyData(V, np.column_stack([np.full(len(F), 3), F]).ravel())
        mesh.find_closest_cell(V[:1])  # its locator
        return mesh

    def nearest(mesh, X, threads):
        tri, q = mesh.find_closest_cell(X, return_closest_point=True)
        return np.asarray(tri, np.int64), q

    def transfer(mesh, X, field, threads):
        mesh.point_data["field"] = field
        diag = np.linalg.norm(np.ptp(mesh.points, axis=0))
        out = pv.PolyData(X).sample(mesh, tolerance=0.011 * diag, snap_to_closest_point=True)
        return np.asarray(out.point_data["field"])

    return "PyVista find_closest_cell / sample (snap)", (None,), build, nearest, transfer


def vtk_peer():
    import vtk
    from vtk.util import numpy_support

    def build(V, F):
        poly = vtk.vtkPolyData()
        points = vtk.vtkPoints()
        points.SetData(numpy_support.numpy_to_vtk(V, deep=True))
        poly.SetPoints(points)
        cells = vtk.vtkCellArray()
        cells.SetData(numpy_support.numpy_to_vtkIdTypeArray(np.arange(0, 3 * len(F) + 1, 3),
                                                            deep=True),
                      numpy_support.numpy_to_vtkIdTypeArray(F.astype(np.int64).ravel(),
                                                            deep=True))
        poly.SetPolys(cells)
        locator = vtk.vtkStaticCellLocator()
        locator.SetDataSet(poly)
        locator.BuildLocator()
        return locator

    def nearest(locator, X, threads):
        cell, sub, d2 = vtk.reference(0), vtk.reference(0), vtk.reference(0.0)
        q = [0.0, 0.0, 0.0]
        tri = np.empty(len(X), np.int64)
        Q = np.empty((len(X), 3))
        for i, p in enumerate(X.tolist()):
            locator.FindClosestPoint(p, q, cell, sub, d2)
            tri[i], Q[i] = cell.get(), q
        return tri, Q

    return "VTK 9.7 vtkStaticCellLocator.FindClosestPoint", (None,), build, nearest, None


# Peers whose calls loop over the points in Python or run on one thread: --slow points.
SLOW = {"trimesh_peer", "pyvista_peer", "vtk_peer"}
PEERS = [ostrel_peer, open3d_peer, igl_peer, fcpw_peer, trimesh_peer, pyvista_peer, vtk_peer]


def points_off(V, F, n, rng):
    """n points of the surface moved in random directions by up to 1% of the box's diagonal."""
    t = rng.integers(0, len(F), n)
    P = np.einsum("ij,ijk->ik", rng.dirichlet([1, 1, 1], n), V[F[t]])
    d = rng.normal(size=(n, 3))
    d *= (rng.uniform(0, 0.01, n) * np.linalg.norm(np.ptp(V, axis=0)))[:, None] / \
        np.linalg.norm(d, axis=1, keepdims=True)
    return np.ascontiguousarray(P + d)


def table(name, V, F, args):
    rng = np.random.default_rng(5)
    P = points_off(V, F, args.points, rng)
    field = V @ np.array([1.0, 2.0, -3.0])
    diag = np.linalg.norm(np.ptp(V, axis=0))
    exact = ostrel.Locator(V, F).nearest(P)
    print(f"\n### {name}: {len(F):,} triangles, {len(P):,} points (--slow {args.slow:,})\n")
    print("| library, call | threads | build s | points | nearest ns/pt | transfer ns/pt "
          "| nearest / ostrel's (1 thread / all) | largest distance gap / diagonal |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    ours = {}
    for make in PEERS:
        try:
            label, settings, build, nearest, transfer = make()
        except ImportError as e:
            print(f"| {make.__name__[:-5]}: not installed ({e.name}) | | | | | | | |")
            continue
        X = P[: args.slow] if make.__name__ in SLOW else P
        t_build, state = best(lambda: build(V, F), 1 if make.__name__ in SLOW else args.repeat)
        for threads in settings:
            t_near, (tri, q) = best(lambda: nearest(state, X, threads), args.repeat)
            if transfer is not None:
                t_move, _ = best(lambda: transfer(state, X, field, threads), args.repeat)
            else:
                t_move, _ = best(lambda: carried(V, F, field, tri, q), args.repeat)
                t_move += t_near
            per = t_near / len(X) * 1e9
            if make is ostrel_peer:
                ours[threads] = per
            gap = np.abs(np.linalg.norm(X - q, axis=1) - exact.distance[: len(X)]).max() / diag
            shown = "all" if threads == 0 else threads if threads else "default"
            ratio = f"{per / ours[1]:.2f} / {per / ours[0]:.2f}" if 0 in ours else "1.00"
            print(f"| {label} | {shown} | {t_build:.3f} | {len(X):,} | {per:,.0f} | "
                  f"{t_move / len(X) * 1e9:,.0f} | {ratio} | {gap:.1e} |")


def cpu_best(call, repeat):
    """The least CPU time of the process over `repeat` calls, and the last result."""
    times, result = [], None
    for _ in range(repeat):
        t0 = time.process_time()
        result = call()
        times.append(time.process_time() - t0)
    return min(times), result


def fcpw_scene(V, F):
    """FCPW's vectorized BVH of the triangles (float32)."""
    import fcpw
    scene = fcpw.scene_3D()
    scene.set_object_count(1)
    scene.set_object_vertices(np.asfortranarray(V, dtype=np.float32), 0)
    scene.set_object_triangles(np.asfortranarray(F, dtype=np.int32), 0)
    scene.build(fcpw.aggregate_type.bvh_surface_area, True)
    return scene


def fcpw_nearest(scene, X, repeat):
    """CPU seconds of FCPW's batch closest points over X (float32, made beforehand), and the
    distances."""
    import fcpw
    Xf = np.asfortranarray(X, dtype=np.float32)
    radii = np.full(len(X), np.inf, np.float32)
    hits = fcpw.interaction_3D_list()
    t, _ = cpu_best(lambda: scene.find_closest_points(Xf, radii, hits), repeat)
    return t, np.fromiter((h.d for h in hits), float, len(X))


def row(cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def nearest_one_thread(name, V, F, sets, args):
    """Nearest on one thread: ostrel's batch (random order) beside FCPW random and Morton."""
    diag = np.linalg.norm(np.ptp(V, axis=0))
    loc = ostrel.Locator(V, F)
    scene = fcpw_scene(V, F)
    for pct, (P, Pm) in sets.items():
        t_ours, near = cpu_best(lambda: loc.nearest(P, threads=1), args.repeat)
        t_rand, d_rand = fcpw_nearest(scene, P, args.repeat)
        t_mort, _ = fcpw_nearest(scene, Pm, args.repeat)
        gap = np.abs(d_rand - near.distance).max() / diag
        ns = [t / len(P) * 1e9 for t in (t_ours, t_rand, t_mort)]
        print(row([name, len(F), pct, f"{ns[0]:,.0f}", f"{ns[1]:,.0f}", f"{ns[2]:,.0f}",
                   f"{ns[1] / ns[0]:.2f}", f"{ns[2] / ns[0]:.2f}", f"{gap:.1e}"]))


def side_one_thread(name, V, F, P, args):
    """Signed distance and winding number on one thread beside Open3D and libigl. libigl's
    calls build their trees in every call: ostrel's figure with its build is beside."""
    import igl
    import open3d as o3d
    diag = np.linalg.norm(np.ptp(V, axis=0))
    t_build, loc = cpu_best(lambda: ostrel.Locator(V, F), 1)
    F64 = F.astype(np.int64)
    scene = o3d.t.geometry.RaycastingScene()
    scene.add_triangles(o3d.core.Tensor(V.astype(np.float32)),
                        o3d.core.Tensor(F.astype(np.uint32)))
    Pf = o3d.core.Tensor(P.astype(np.float32))
    scene.compute_closest_points(Pf[:1])  # its BVH, before the clock
    t_ours, sd = cpu_best(lambda: loc.signed_distance(P, threads=1), args.repeat)
    t_o3d, so = cpu_best(lambda: scene.compute_signed_distance(Pf, nthreads=1).numpy(),
                         args.repeat)
    pseudo = igl.SignedDistanceType.SIGNED_DISTANCE_TYPE_PSEUDONORMAL
    t_igl, si = cpu_best(lambda: igl.signed_distance(P, V, F64, sign_type=pseudo)[0],
                         args.repeat)
    t_w, w = cpu_best(lambda: loc.winding_number(P, threads=1), args.repeat)
    t_first, _ = cpu_best(lambda: ostrel.Locator(V, F).winding_number(P[:1], fast=True), 1)
    t_f, wf = cpu_best(lambda: loc.winding_number(P, fast=True, threads=1), args.repeat)
    t_fw, fw = cpu_best(lambda: igl.fast_winding_number(V, F64, P), args.repeat)
    ns = lambda t: f"{t / len(P) * 1e9:,.0f}"  # noqa: E731
    for label, t, d in (("Open3D compute_signed_distance (float32)", t_o3d, so),
                        ("libigl signed_distance, pseudo-normal", t_igl, si)):
        wrong = int(np.count_nonzero(np.sign(d) != np.sign(sd)))
        print(row([name, len(F), "signed distance", label, ns(t_ours), ns(t_ours + t_build),
                   ns(t), f"{t / t_ours:.2f} / {t / (t_ours + t_build):.2f}",
                   f"gap {np.abs(d - sd).max() / diag:.1e}, {wrong} signs differ"]))
    inside = int(np.count_nonzero((fw >= 0.5) != (w >= 0.5)))
    print(row([name, len(F), "winding number, ours exact", "libigl fast_winding_number",
               ns(t_w), ns(t_w + t_build), ns(t_fw),
               f"{t_fw / t_w:.2f} / {t_fw / (t_w + t_build):.2f}",
               f"gap {np.abs(fw - w).max():.1e}, {inside} insides differ"]))
    # The fast one's first call builds its expansions: with build means the locator's and
    # that first call's.
    inside = int(np.count_nonzero((wf >= 0.5) != (w >= 0.5)))
    print(row([name, len(F), "winding number, ours fast", "libigl fast_winding_number",
               ns(t_f), ns(t_f + t_build + t_first), ns(t_fw),
               f"{t_fw / t_f:.2f} / {t_fw / (t_f + t_build + t_first):.2f}",
               f"ours fast: gap {np.abs(wf - w).max():.1e}, {inside} insides differ"]))


def fast_winding_one_thread(name, V, F, P, args):
    """The fast winding number on one thread (accuracy 2) beside libigl's fast_winding_number
    (expansion order 2, beta 2), both against ostrel's exact winding number. libigl builds its
    tree inside every call: its build is timed on one point and taken off; ostrel's expansions
    are built by the first fast call, timed apart."""
    import igl
    loc = ostrel.Locator(V, F)
    F64 = F.astype(np.int64)
    exact = loc.winding_number(P, threads=1)
    t_build, _ = cpu_best(lambda: loc.winding_number(P[:1], fast=True), 1)
    t_ours, w = cpu_best(lambda: loc.winding_number(P, fast=True, threads=1), args.repeat)
    t_one, _ = cpu_best(lambda: igl.fast_winding_number(V, F64, P[:1]), args.repeat)
    t_igl, wi = cpu_best(lambda: igl.fast_winding_number(V, F64, P), args.repeat)
    t_query = max(t_igl - t_one, 0.0)
    ns = lambda t: f"{t / len(P) * 1e9:,.0f}"  # noqa: E731
    print(row([name, len(F), ns(t_ours), f"{t_build:.3f}", ns(t_query), f"{t_one:.3f}",
               f"{t_query / t_ours:.2f}", f"{np.abs(w - exact).max():.1e}",
               f"{np.abs(wi - exact).max():.1e}"]))


def one_thread_tables(args):
    """The tables of the one-thread comparison on the meshes and points of location_bench."""
    cpu = min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    folder = Path(args.npy)
    names = sorted(p.name[:-len("-V.npy")] for p in folder.glob("*-V.npy"))
    print(f"machine: pinned to CPU {cpu}; load average {os.getloadavg()[0]:.1f}; "
          f"ostrel {ostrel.__version__}; CPU time of the process, least of {args.repeat}")
    print("\n### Nearest, one thread: ns a point (FCPW float32)\n")
    print(row(["mesh", "triangles", "offset", "ostrel nearest (batch, random)", "FCPW random",
               "FCPW Morton", "FCPW random / ostrel", "FCPW Morton / ostrel",
               "largest FCPW distance gap / diagonal"]))
    print(row(["---"] * 3 + ["---:"] * 6))
    meshes = {}
    for name in names:
        load = lambda suffix: np.load(folder / f"{name}-{suffix}.npy")  # noqa: E731
        V, F = load("V"), load("F")
        meshes[name] = V, F, load("off1")
        sets = {f"{k}%": (load(f"off{k}"), load(f"off{k}-morton")) for k in (1, 5)}
        nearest_one_thread(name, V, F, sets, args)
    print("\n### Signed distance and winding number, one thread, 1% points, closed meshes\n")
    print(row(["mesh", "triangles", "measure", "peer", "ostrel ns/pt", "ostrel with build",
               "peer ns/pt", "peer / ostrel (without / with build)",
               "accuracy against ostrel's"]))
    print(row(["---"] * 4 + ["---:"] * 4 + ["---"]))
    for name, (V, F, P) in meshes.items():
        if ostrel.Locator(V, F).closed:
            side_one_thread(name, V, F, P, args)
    print("\n### Fast winding number, one thread, 1% points, every mesh (ns a point without "
          "the builds)\n")
    print(row(["mesh", "triangles", "ostrel fast ns/pt", "ostrel expansions build s",
               "libigl fast_winding_number ns/pt", "libigl build s", "libigl / ostrel (≥2×)",
               "ostrel gap to exact", "libigl gap to exact"]))
    print(row(["---"] * 2 + ["---:"] * 7))
    for name, (V, F, P) in meshes.items():
        fast_winding_one_thread(name, V, F, P, args)
    print(f"\nload average at the end {os.getloadavg()[0]:.1f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--level", type=int, default=8, help="icosphere level (8: 1.3M triangles)")
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--slow", type=int, default=20_000, help="points of the slow peers")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--npy", help="one thread on the meshes and points of location_bench --npy")
    args = ap.parse_args()
    if args.npy:
        one_thread_tables(args)
        return
    print(f"machine: {os.cpu_count()} hardware threads; ostrel {ostrel.__version__}")
    V, F = icosphere(args.level)
    table(f"icosphere level {args.level}", V, F, args)
    cad = ostrel.Mesh.read(ROOT / "tests" / "data" / "real" / "fandisk.off")
    table("fandisk (CAD)", cad.positions, cad.triangles, args)


if __name__ == "__main__":
    main()
