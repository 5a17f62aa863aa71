"""Which side of the surface from Python: rays, winding numbers, the inside test and signed
distances, against the library's C++ answers' analytic counterparts and a NumPy brute force of
the solid angles; the refused arguments."""

import math

import numpy as np
import pytest
from conftest import grid_arrays, octahedron_arrays

import ostrel


def brute_winding(V, F, P):
    """The solid angles of every triangle seen from each point, summed over 4 pi."""
    a = V[F[:, 0]][None] - P[:, None]
    b = V[F[:, 1]][None] - P[:, None]
    c = V[F[:, 2]][None] - P[:, None]
    la, lb, lc = (np.linalg.norm(x, axis=2) for x in (a, b, c))
    num = np.einsum("ijk,ijk->ij", a, np.cross(b, c))
    den = (la * lb * lc + np.einsum("ijk,ijk->ij", a, b) * lc
           + np.einsum("ijk,ijk->ij", b, c) * la + np.einsum("ijk,ijk->ij", c, a) * lb)
    return (2 * np.arctan2(num, den)).sum(axis=1) / (4 * math.pi)


def test_octahedron_inside_outside_and_signed_distance():
    V, F = octahedron_arrays()
    loc = ostrel.Locator(V, F)
    assert loc.closed
    rng = np.random.default_rng(1)
    P = rng.uniform(-1.3, 1.3, (3000, 3))
    inside = np.abs(P).sum(axis=1) < 1
    w = loc.winding_number(P, threads=2)
    np.testing.assert_array_equal(w, inside.astype(float))
    np.testing.assert_allclose(w, brute_winding(V, F, P), atol=1e-9)
    np.testing.assert_array_equal(loc.contains(P), inside)
    d = loc.signed_distance(P)
    np.testing.assert_array_equal(d < 0, inside)
    np.testing.assert_array_equal(np.abs(d), loc.nearest(P).distance)
    np.testing.assert_array_equal(loc.signed_distance(P, "winding"), d)
    np.testing.assert_array_equal(loc.ray_crossings(P, rng.normal(size=P.shape)) % 2, inside)


def test_rays_first_hit_any_and_crossings():
    V, F = octahedron_arrays()
    loc = ostrel.Locator(V, F)
    O = np.array([[0, 0, 5], [0, 0, 5], [0.1, 0.2, 0], [3, 3, 3], [np.nan, 0, 0]])
    D = np.array([[0, 0, -1], [0, 0, -2], [1, 0, 0], [1, 0, 0], [1, 0, 0]])
    hit = loc.ray_hit(O, D)
    np.testing.assert_allclose(hit.t[:3], [4, 2, 0.7], rtol=1e-12)
    assert (hit.index[:3] >= 0).all() and (hit.index[3:] == -1).all()
    assert np.isinf(hit.t[3:]).all()
    np.testing.assert_allclose(hit.weights[:3].sum(axis=1), 1)
    # Through the corner (0, 0, 1) and out through (0, 0, -1): two crossings, never more.
    np.testing.assert_array_equal(loc.ray_crossings(O, D), [2, 2, 1, 0, 0])
    np.testing.assert_array_equal(loc.ray_any(O, D, 0, 3.9), [False, True, True, False, False])
    # A stretch of one value, tmin == tmax, holds the hit there.
    assert loc.ray_any(O[:1], D[:1], 4.0, 4.0).tolist() == [True]


def test_open_surface_winding_and_refused_pseudo_normals():
    V, F = grid_arrays()
    loc = ostrel.Locator(V, F)
    assert not loc.closed
    rng = np.random.default_rng(2)
    P = rng.uniform(-0.5, 1.5, (500, 3))
    np.testing.assert_allclose(loc.winding_number(P), brute_winding(V, F, P), atol=1e-9)
    with pytest.raises(ValueError, match="closed, consistently oriented"):
        loc.signed_distance(P)
    d = loc.signed_distance(P, sign="winding")
    np.testing.assert_array_equal(np.abs(d), loc.nearest(P).distance)


def test_refused_arguments():
    loc = ostrel.Locator(*octahedron_arrays())
    P = np.zeros((2, 3))
    for D in (np.zeros((3, 3)), np.zeros((1, 3))):
        with pytest.raises(ValueError, match="same shape"):
            loc.ray_hit(P, D)
    with pytest.raises(ValueError, match="tmin must not exceed tmax"):
        loc.ray_hit(P, P, 2.0, 1.0)
    with pytest.raises(ValueError, match="tmax must not be NaN"):
        loc.ray_any(P, P, 0.0, math.nan)
    with pytest.raises(ValueError, match="sign must be 'pseudo-normal' or 'winding'"):
        loc.signed_distance(P, sign="normal")
    with pytest.raises(ValueError, match="points"):
        loc.winding_number(np.zeros((2, 2)))


def test_fast_winding_number_and_the_calls_that_take_it():
    V, F = grid_arrays()
    loc = ostrel.Locator(V, F)
    rng = np.random.default_rng(3)
    P = rng.uniform(-0.5, 1.5, (2000, 3))
    P[7] = [np.nan, 0, 0]
    exact = loc.winding_number(P)
    fast = loc.winding_number(P, fast=True, threads=3)
    np.testing.assert_array_equal(fast, loc.winding_number(P, fast=True))
    assert np.isnan(fast[7]) and np.isnan(exact[7])
    far = (loc.nearest(P).distance > 1e-3) & ~np.isnan(exact)
    np.testing.assert_allclose(fast[far], exact[far], atol=1e-2)
    np.testing.assert_allclose(loc.winding_number(P, fast=True, accuracy=math.inf)[far],
                               brute_winding(V, F, P[far]), atol=1e-9)
    np.testing.assert_array_equal(loc.contains(P, fast=True, accuracy=3), loc.winding_number(
        P, fast=True, accuracy=3) >= 0.5)
    d = loc.signed_distance(P, "winding", fast=True)
    np.testing.assert_array_equal(d[far] < 0, fast[far] >= 0.5)
    np.testing.assert_array_equal(np.abs(d[far]), loc.nearest(P[far]).distance)
    for accuracy, error in ((0.5, ValueError), (math.nan, ValueError), ("2", TypeError)):
        with pytest.raises(error, match="accuracy must (be|not be NaN:) a number >= 1"):
            loc.winding_number(P, fast=True, accuracy=accuracy)
    with pytest.raises(TypeError, match="fast must be True or False"):
        loc.contains(P, fast=1)
