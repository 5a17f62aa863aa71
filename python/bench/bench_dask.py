"""What the Dask path costs per point and per worker against one Locator call in this process.

    PYTHONPATH=build/default/python /usr/bin/python3 python/bench/bench_dask.py --points 10000000

Starts a distributed.LocalCluster of --workers processes of one thread each, scatters the
points to them in --chunks chunks (so that the points are on the workers before the clock
starts, as when they are read there from storage), runs every call once to give each worker its
locator, then times each call again: its results kept on the workers (persist) and brought back
to this process (compute). The single-process figure is one Locator call over all the points
here. Per point: wall seconds / points for the single call; wall seconds x workers / points and
worker CPU seconds / points for the Dask path (CPU time is the fairer figure on a machine whose
cores other users share). Every Dask answer is checked against the single call.
"""

from __future__ import annotations

import argparse
import time

import dask
import dask.array as da
import distributed
import numpy as np

import ostrel
import ostrel.dask as odask


def wavy(nx: int, ny: int) -> ostrel.Mesh:
    """The height field z = 0.1 sin 2 pi x cos 2 pi y over the unit square, nx by ny cells, each
    split in two triangles."""
    x, y = np.meshgrid(np.linspace(0, 1, nx + 1), np.linspace(0, 1, ny + 1), indexing="xy")
    V = np.column_stack([x.ravel(), y.ravel(), (0.1 * np.sin(2 * np.pi * x) *
                                                np.cos(2 * np.pi * y)).ravel()])
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="xy")
    a = (j * (nx + 1) + i).ravel()
    b, c, d = a + 1, a + nx + 2, a + nx + 1
    F = np.concatenate([np.column_stack([a, b, c]), np.column_stack([a, c, d])])
    return ostrel.Mesh.from_arrays(V, F, name=f"wavy-{nx}x{ny}")


def points_on(mesh: ostrel.Mesh, n: int, offset: float, rng) -> np.ndarray:
    """n points on random triangles at random weights, moved by a normal offset of `offset`."""
    corners = mesh.positions[mesh.triangles]
    t = rng.integers(0, mesh.n_triangles, n)
    w = rng.dirichlet([1, 1, 1], n)
    P = np.einsum("ij,ijk->ik", w, corners[t])
    if offset:
        P += rng.normal(0, offset, (n, 3))
    return P


def worker_cpu(client) -> float:
    return sum(client.run(time.process_time).values())


def timed(run):
    wall, cpu = time.perf_counter(), time.process_time()
    result = run()
    return result, time.perf_counter() - wall, time.process_time() - cpu


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--points", type=int, default=10_000_000)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--chunks", type=int, default=16)
    ap.add_argument("--cells", type=int, default=300, help="mesh of cells x cells squares")
    ap.add_argument("--calls", default="locate,nearest,interpolate")
    args = ap.parse_args()

    mesh = wavy(args.cells, args.cells)
    rng = np.random.default_rng(1)
    n = args.points
    P = points_on(mesh, n, 0.0, rng)
    Q = points_on(mesh, n, 0.01, rng)
    field = np.column_stack([mesh.positions[:, 0], mesh.positions[:, 1] ** 2])
    locator = ostrel.Locator(mesh)
    calls = {
        "locate": (P, lambda X: odask.locate(mesh, X), lambda A: (locator.locate(A),)),
        "nearest": (Q, lambda X: tuple(odask.nearest(mesh, X)), lambda A: tuple(locator.nearest(A))),
        "interpolate": (Q, lambda X: odask.interpolate(mesh, field, X),
                        lambda A: (locator.interpolate(field, A),)),
    }
    print(f"mesh {mesh.name}: {mesh.n_triangles} triangles; {n} points; {args.workers} workers "
          f"of 1 thread; {args.chunks} chunks")
    rows = []
    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        for name in args.calls.split(","):
            A, on_dask, single = calls[name]
            chunk = -(-n // args.chunks)
            parts = [A[s:s + chunk] for s in range(0, n, chunk)]
            futures = client.scatter(parts)
            distributed.wait(futures)
            X = da.concatenate([da.from_delayed(f, p.shape, p.dtype)
                                for f, p in zip(futures, parts)])
            want, t_single, cpu_single = timed(lambda: single(A))
            client.run(odask.clear_cache)
            _, t_first, _ = timed(lambda: distributed.wait(client.persist(on_dask(X))))
            cpu0 = worker_cpu(client)
            _, t_persist, _ = timed(lambda: distributed.wait(client.persist(on_dask(X))))
            cpu_persist = worker_cpu(client) - cpu0
            got, t_compute, _ = timed(lambda: dask.compute(on_dask(X)))
            got = got[0] if isinstance(got[0], tuple) else (got[0],)
            # Rows that differ (locate may answer either triangle at a point on a shared edge,
            # and which one depends on the batch; nearest and interpolate are unique).
            same = sum(int((g.view(np.uint8).reshape(len(g), -1) !=
                            w.view(np.uint8).reshape(len(w), -1)).any(axis=1).sum())
                       for g, w in zip(got, want))
            builds = [sum(i["builds"].values()) for i in client.run(odask.cache_info).values()]
            rows.append((name, t_single, cpu_single, t_first, t_persist, cpu_persist, t_compute,
                         same, builds))
            del futures, X
    w = args.workers
    print("| call | single call, µs/point | Dask first run (builds) | Dask, results kept on "
          "workers: µs/point x workers (CPU) | ratio (CPU) | Dask, results gathered: "
          "µs/point x workers | rows differing |")
    print("|---|---:|---:|---:|---:|---:|---|")
    for name, ts, cs, tf, tp, cp, tc, same, builds in rows:
        print(f"| {name} | {1e6 * ts / n:.3f} (CPU {1e6 * cs / n:.3f}) | {tf:.2f} s "
              f"({'+'.join(map(str, builds))}) | {1e6 * tp * w / n:.3f} ({1e6 * cp / n:.3f}) | "
              f"{tp * w / ts:.2f} ({cp / cs:.2f}) | {1e6 * tc * w / n:.3f} | "
              f"{same} |")


if __name__ == "__main__":
    main()
