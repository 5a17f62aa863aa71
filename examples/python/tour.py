#!/usr/bin/env python3
"""A tour of ostrel from NumPy: build a mesh from arrays, locate a million points, find the
nearest location of points off the surface, carry a field, read and write a file.

    python examples/python/tour.py [--points N] [--near M] [--level L]
"""

import argparse
import tempfile
import time
from pathlib import Path
from typing import Tuple

import numpy as np
import numpy.typing as npt

import ostrel


def icosphere(level: int) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.int64]]:
    """The unit icosahedron subdivided `level` times, nodes pushed to the sphere:
    (n, 3) positions and (20 * 4**level, 3) outward oriented triangles."""
    t = (1 + 5**0.5) / 2
    V = np.array([[-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0], [0, -1, t], [0, 1, t],
                  [0, -1, -t], [0, 1, -t], [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1]], float)
    F = np.array([[0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11], [1, 5, 9],
                  [5, 11, 4], [11, 10, 2], [10, 7, 6], [7, 1, 8], [3, 9, 4], [3, 4, 2],
                  [3, 2, 6], [3, 6, 8], [3, 8, 9], [4, 9, 5], [2, 4, 11], [6, 2, 10],
                  [8, 6, 7], [9, 8, 1]])
    for _ in range(level):
        # One new node per edge: its midpoint. Corners a, b, c, midpoints ab, bc, ca.
        edges = np.sort(np.stack([F, np.roll(F, -1, axis=1)], axis=-1).reshape(-1, 2), axis=1)
        unique, mid = np.unique(edges, axis=0, return_inverse=True)
        mid = mid.reshape(-1, 3) + len(V)
        V = np.vstack([V, V[unique].mean(axis=1)])
        a, b, c = F.T
        ab, bc, ca = mid.T
        F = np.concatenate([np.column_stack(x) for x in
                            ((a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca))])
    return V / np.linalg.norm(V, axis=1, keepdims=True), F


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=1_000_000, help="points to locate")
    parser.add_argument("--near", type=int, default=2_000, help="points off the surface")
    parser.add_argument("--level", type=int, default=6, help="subdivision level (6: 81,920)")
    args = parser.parse_args()
    rng = np.random.default_rng(1)

    # A mesh from arrays: positions (n, 3) float64 and triangles (m, 3) integers.
    V, F = icosphere(args.level)
    mesh = ostrel.Mesh.from_arrays(V, F, name="icosphere")
    print(mesh)
    print("bounds", mesh.bounds.tolist(), "area", mesh.triangle_areas.sum().round(4),
          "(the sphere's: 12.5664)")
    print("orientation:", np.bincount(mesh.orientation, minlength=3), "(RH, LH, NA)")
    print("triangle 0: corners", mesh.triangles[0], "neighbours", mesh.neighbours(0),
          "across its edges", [mesh.across(0, e) for e in range(3)])

    # Points on the surface: a random triangle each, random barycentric weights.
    t = rng.integers(0, mesh.n_triangles, args.points)
    w = rng.dirichlet([1, 1, 1], args.points)
    P = np.einsum("ij,ijk->ik", w, V[F[t]])

    start = time.perf_counter()
    locator = ostrel.Locator(mesh)
    built = time.perf_counter() - start
    start = time.perf_counter()
    index = locator.locate(P)
    took = time.perf_counter() - start
    print(f"locator built in {built * 1e3:.1f} ms ({locator.memory / 2**20:.1f} MiB); "
          f"{args.points:,} points located in {took * 1e3:.1f} ms "
          f"({took / max(args.points, 1) * 1e9:.0f} ns a point), "
          f"{np.count_nonzero(index < 0)} not found")

    # A locator straight from the arrays, without a Mesh: the same answers, by index.
    direct = ostrel.Locator(V, F)
    print("locator from arrays, same triangles:", np.array_equal(direct.locate(P), index))

    # Barycentric weights of the located points give them back from the corners.
    index, weights = locator.locate(P[:5], weights=True)
    again = np.einsum("ij,ijk->ik", weights, V[F[index]])
    print("weights of 5 points:", weights.round(3).tolist(), "largest error",
          np.abs(again - P[:5]).max())

    # Points off the surface: on the true sphere of radius 1.02, nearest within 0.05.
    Q = rng.normal(size=(args.near, 3))
    Q *= 1.02 / np.linalg.norm(Q, axis=1, keepdims=True)
    near = locator.nearest(Q, max_distance=0.05)
    print(f"nearest of {args.near:,} points: distances {near.distance.min():.4f} .. "
          f"{near.distance.max():.4f}, {np.count_nonzero(near.index < 0)} beyond 0.05")

    # A nodal field (the height z) carried to the points off the surface.
    height = locator.interpolate(V[:, 2], Q)
    print("height carried to the points: largest gap to the closest point's z",
          np.abs(height - near.point[:, 2]).max())

    # Files: write in any format the library writes, read back bit for bit.
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "icosphere.ply"
        mesh.write(path)
        back = ostrel.Mesh.read(path)
        print(f"{path.name}: {path.stat().st_size:,} bytes, read back equal:",
              np.array_equal(back.positions, mesh.positions)
              and np.array_equal(back.triangles, mesh.triangles))
        try:
            ostrel.Mesh.read(Path(folder) / "missing.off")
        except FileNotFoundError as error:  # an ostrel.MeshFileError too
            print("a missing file:", type(error).__name__, error.errno, Path(str(error)).name)


if __name__ == "__main__":
    main()
