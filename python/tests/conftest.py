"""Shared fixtures of the Python tests: small meshes made in NumPy, the test data folder, and a
NumPy brute force of point-triangle distances to check the library's answers against."""

from __future__ import annotations

import os
from pathlib import Path

import numpy as np
import pytest

import ostrel

DATA = Path(os.environ.get("OSTREL_TEST_DATA", Path(__file__).resolve().parents[2] / "tests" / "data"))

# The inside tolerance of the library: a point within this fraction of a triangle's longest
# edge belongs to it.
TOL_INSIDE = 1e-5


def grid_arrays(nx: int = 9, ny: int = 7):
    """A bumpy height field over [0, 1] x [0, 1]: (nx * ny, 3) positions and the triangles of
    its cells, each cell split along alternating diagonals, all oriented alike."""
    x, y = np.meshgrid(np.linspace(0, 1, nx), np.linspace(0, 1, ny), indexing="xy")
    z = 0.1 * np.sin(3 * x) * np.cos(2 * y)
    V = np.column_stack([x.ravel(), y.ravel(), z.ravel()])
    F = []
    for j in range(ny - 1):
        for i in range(nx - 1):
            a, b, c, d = j * nx + i, j * nx + i + 1, (j + 1) * nx + i + 1, (j + 1) * nx + i
            F += [[a, b, c], [a, c, d]] if (i + j) % 2 == 0 else [[a, b, d], [b, c, d]]
    return V, np.array(F, dtype=np.int64)


def octahedron_arrays():
    """The closed octahedron of the unit vertices, outward oriented."""
    V = np.array([[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1]], float)
    F = np.array([[0, 2, 4], [2, 1, 4], [1, 3, 4], [3, 0, 4],
                  [2, 0, 5], [1, 2, 5], [3, 1, 5], [0, 3, 5]])
    return V, F


@pytest.fixture
def grid():
    V, F = grid_arrays()
    return ostrel.Mesh.from_arrays(V, F, name="grid")


@pytest.fixture
def octahedron():
    return ostrel.Mesh.from_arrays(*octahedron_arrays(), name="octahedron")


def _dot(u, v):
    return np.einsum("...i,...i->...", u, v)


def closest_points(p, a, b, c):
    """Closest point of each triangle (a, b, c) to p (broadcast arrays of 3-vectors), by the
    Voronoi regions of the corners and the edges. Triangles must have an area."""
    ab, ac = b - a, c - a
    d1, d2 = _dot(ab, p - a), _dot(ac, p - a)
    d3, d4 = _dot(ab, p - b), _dot(ac, p - b)
    d5, d6 = _dot(ab, p - c), _dot(ac, p - c)
    va, vb, vc = d3 * d6 - d5 * d4, d5 * d2 - d1 * d6, d1 * d4 - d3 * d2
    with np.errstate(divide="ignore", invalid="ignore"):
        s = va + vb + vc
        q = a + ab * (vb / s)[..., None] + ac * (vc / s)[..., None]
        t_bc = ((d4 - d3) / ((d4 - d3) + (d5 - d6)))[..., None]
        t_ac = (d2 / (d2 - d6))[..., None]
        t_ab = (d1 / (d1 - d3))[..., None]
    # Later regions override earlier ones: the corner regions are tested last, so they win.
    regions = [
        ((va <= 0) & (d4 - d3 >= 0) & (d5 - d6 >= 0), b + (c - b) * t_bc),
        ((vb <= 0) & (d2 >= 0) & (d6 <= 0), a + ac * t_ac),
        ((d6 >= 0) & (d5 <= d6), c),
        ((vc <= 0) & (d1 >= 0) & (d3 <= 0), a + ab * t_ab),
        ((d3 >= 0) & (d4 <= d3), b),
        ((d1 <= 0) & (d2 <= 0), a),
    ]
    for mask, value in regions:
        q = np.where(mask[..., None], np.broadcast_to(value, q.shape), q)
    return q


def brute_distances(mesh, points):
    """(n, m) distances from each point to each triangle of the mesh, in NumPy."""
    corners = mesh.positions[mesh.triangles]  # (m, 3, 3)
    p = np.asarray(points, float)[:, None, :]
    q = closest_points(p, corners[None, :, 0], corners[None, :, 1], corners[None, :, 2])
    return np.linalg.norm(p - q, axis=-1)


def longest_edges(mesh):
    c = mesh.positions[mesh.triangles]
    return np.max(np.linalg.norm(c - np.roll(c, 1, axis=1), axis=-1), axis=1)


def surface_points(mesh, n, rng):
    """n points on random triangles of the mesh, at random barycentric weights."""
    t = rng.integers(0, mesh.n_triangles, n)
    w = rng.dirichlet([1, 1, 1], n)
    return np.einsum("ij,ijk->ik", w, mesh.positions[mesh.triangles[t]])


def same_bits(got, want):
    """Asserts that two results (an array, or a tuple of arrays) hold the same dtypes and bytes."""
    if isinstance(want, np.ndarray):
        got, want = (got,), (want,)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g.dtype == w.dtype and g.tobytes() == w.tobytes()
