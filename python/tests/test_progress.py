"""progress=True on the Locator's batch calls: the same answers as without (the points going
through in slices), far and broken points numbered over the whole batch, the bar on standard
error and nothing there without it."""

import re

import numpy as np
import pytest
from conftest import surface_points

import ostrel
import ostrel._progress


@pytest.fixture
def small_slices(monkeypatch):
    # Slices of 7 points, so that a few hundred points go through in many slices.
    monkeypatch.setattr(ostrel._progress, "MIN_SLICE", 7)


def points(mesh, n=500):
    rng = np.random.default_rng(11)
    P = surface_points(mesh, n, rng) + rng.normal(0, 0.05, (n, 3))
    P[::37] = [np.nan, 0, 0]
    return P


def same(got, want):
    for g, w in zip(got, want):
        assert g.dtype == w.dtype and g.tobytes() == w.tobytes()


@pytest.mark.usefixtures("small_slices")
@pytest.mark.parametrize("per", ["node", "triangle"])
def test_answers_equal_the_call_without_progress(grid, per, capsys):
    locator = ostrel.Locator(grid)
    P = points(grid)
    same(locator.nearest(P, 0.03, progress=True), locator.nearest(P, 0.03))
    rows = grid.n_nodes if per == "node" else grid.n_triangles
    field = np.arange(2 * rows).reshape(rows, 2)  # integers: converted once
    target = ostrel.Mesh.from_arrays(P[np.isfinite(P).all(axis=1)], [[0, 1, 2]])
    for call in (lambda **kw: locator.interpolate(field, P, 0.03, per=per, report=True, **kw),
                 lambda **kw: locator.transfer(field, target, 0.03, per=per, report=True, **kw)):
        got, want = call(progress=True), call()
        assert len(want.far) > 10 and len(got.far) == len(want.far)
        same(got, want)
    capsys.readouterr()


def test_bar_on_standard_error_only_when_asked(grid, capsys, small_slices):
    locator = ostrel.Locator(grid)
    P = points(grid, 20)
    locator.nearest(P)
    locator.interpolate(grid.positions[:, 0], P)
    assert capsys.readouterr().err == ""
    locator.nearest(P, progress=True)
    err = capsys.readouterr().err
    frames = err.split("\r")[1:]
    assert [re.sub(r", [0-9.]+ s\)", ")", f) for f in frames] == [
        "ostrel nearest:  35% (7 of 20 points)",
        "ostrel nearest:  70% (14 of 20 points)",
        "ostrel nearest: 100% (20 of 20 points)\n",
    ]


@pytest.mark.parametrize("bad,message", [
    (np.zeros((4, 2)), r"points must be an \(n, 3\) array, got shape \(4, 2\)"),
    ([0.5, 0.5, 0.0], r"points must be an \(n, 3\) array, got shape \(3,\)"),
])
def test_refused_points_keep_their_message(grid, bad, message, capsys):
    with pytest.raises(ValueError, match=message):
        ostrel.Locator(grid).nearest(bad, progress=True)
    assert capsys.readouterr().err == ""


def test_empty_batch(grid, capsys):
    near = ostrel.Locator(grid).nearest(np.zeros((0, 3)), progress=True)
    assert near.index.shape == (0,) and near.point.shape == (0, 3)
    assert re.fullmatch(r"\rostrel nearest: 100% \(0 of 0 points, [0-9.]+ s\)\n",
                        capsys.readouterr().err)


def test_slices_cover_the_points_once():
    # A million points: slices of MIN_SLICE points and a short last one.
    cuts = ostrel._progress.slices(1_000_000)
    assert [s.stop - s.start for s in cuts] == [65536] * 15 + [16960]
    assert cuts[0].start == 0 and all(a.stop == b.start for a, b in zip(cuts, cuts[1:]))
    # A hundred million: about a hundred slices.
    assert len(ostrel._progress.slices(100_000_000)) == 100
