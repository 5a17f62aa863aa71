"""Transfers along normals from Python: the along= keyword of interpolate, transfer and operator,
the normals taken from a target mesh or given, what fell back, and the arguments refused."""

import numpy as np
import pytest
from conftest import grid_arrays

import ostrel

GAP = 0.015  # about 1% of the sheets' diagonal


def two_sheets(nx, ny):
    """The bumpy grid and its copy GAP above it, as one mesh (the lower sheet's nodes and
    triangles first)."""
    V, F = grid_arrays(nx, ny)
    return ostrel.Mesh.from_arrays(np.vstack([V, V + [0, 0, GAP]]), np.vstack([F, F + len(V)]))


@pytest.fixture(scope="module")
def sheets():
    source, target = two_sheets(9, 7), two_sheets(31, 29)
    sheet = np.repeat([0.0, 1.0], source.n_triangles // 2)
    return ostrel.Locator(source), target, sheet


def test_each_sheet_maps_to_itself_and_the_operator_matches(sheets):
    locator, target, sheet = sheets
    own = np.repeat([0.0, 1.0], target.n_nodes // 2)
    got = locator.transfer(sheet, target, GAP / 2, per="triangle", along="normal", report=True)
    assert np.array_equal(got.values, own) and len(got.far) == 0
    # The same along normals given: the target's own node normals.
    given = locator.transfer(sheet, target, GAP / 2, per="triangle", along="normal",
                             normals=target.angle_weighted_normals)
    assert np.array_equal(given, got.values)

    field = np.sin(7 * np.arange(locator.n_nodes, dtype=float))
    P = target.positions
    N = target.angle_weighted_normals
    values = locator.interpolate(field, P, GAP / 5, along="normal", normals=N, report=True)
    W, far = locator.operator(P, max_distance=GAP / 5, along="normal", normals=N)
    assert np.array_equal(far, values.far)
    assert ostrel.apply(W, field, far).tobytes() == values.values.tobytes()
    assert len(values.fell_back) > 0 and not np.isin(values.fell_back, values.far).any()
    nearest = locator.interpolate(field, P, GAP / 5, report=True)
    assert len(nearest.fell_back) == 0
    fell = values.fell_back
    assert values.values[fell].tobytes() == nearest.values[fell].tobytes()


def test_normals_of_a_plate_and_rays_that_miss():
    plate = ostrel.Mesh.from_arrays([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]],
                                    [[0, 1, 2], [1, 3, 2]])
    assert np.array_equal(plate.angle_weighted_normals, np.tile([0.0, 0.0, 1.0], (4, 1)))
    locator = ostrel.Locator(plate)
    field = np.array([0.0, 1.0, 2.0, 3.0])  # x + 2 y
    P = [[0.25, 0.5, 0.125], [1.25, 0.5, 0.125], [0.25, 0.5, 0.125]]
    N = [[1, 0, 1], [0, 0, 1], [0, 0, 0]]
    got = locator.interpolate(field, P, along="normal", normals=N, report=True)
    # The oblique line meets the plate at x = 0.125; the other two take the nearest location.
    assert got.values[0] == pytest.approx(1.125)
    assert got.values[1:].tolist() == locator.interpolate(field, P[1:]).tolist()
    assert got.fell_back.tolist() == [1, 2]


@pytest.mark.parametrize("kwargs, message", [
    (dict(along="sideways"), "along must be 'nearest' or 'normal'"),
    (dict(along="normal"), "along='normal' needs normals="),
    (dict(normals=[[0, 0, 1]]), "normals= applies with along='normal' only"),
    (dict(along="normal", normals=[[0, 0, 1], [0, 0, 1]]), "one row per point (1)"),
    (dict(along="normal", normals=[[0, 1]]), "normals must be an (n, 3) array"),
])
def test_refused_keywords(sheets, kwargs, message):
    locator, target, sheet = sheets
    field = np.zeros(locator.n_nodes)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        locator.interpolate(field, [[0.5, 0.5, 0]], **kwargs)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        locator.operator([[0.5, 0.5, 0]], **kwargs)
    if "along" in kwargs and "normals" not in kwargs:
        return  # a target mesh lends its normals
    with pytest.raises(ValueError):
        locator.transfer(field, target, **kwargs)
