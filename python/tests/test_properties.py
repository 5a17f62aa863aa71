"""Properties of the array calls over generated inputs (Hypothesis): Mesh.from_arrays and
Locator(V, F) over arrays of any shape, dtype, layout and value, which they take as given or
refuse with TypeError / ValueError (ostrel.MeshError for what the library refuses); and
Locator.nearest / locate, transfer and operator on small bumpy grids against the NumPy brute
force."""

from __future__ import annotations

import numpy as np
import pytest

import ostrel
from conftest import brute_distances, longest_edges

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

# Fast and reproducible: bounded examples, no deadline (the machine may be loaded), no database.
fast = settings(max_examples=60, deadline=None, database=None, derandomize=True)

# Valid kinds more often than the others.
POSITION_DTYPES = [np.float64, np.float64, np.float32, np.int32, np.int64, np.uint8, np.bool_,
                   np.complex128]
INDEX_DTYPES = [np.int64, np.int32, np.int32, np.uint16, np.int8, np.float64, np.bool_]


def laid_out(a, layout):
    """`a` in C order, in Fortran order, or as every other row of a twice as long array."""
    if layout == "F":
        return np.asfortranarray(a)
    if layout == "strided":
        big = np.zeros((2 * len(a),) + a.shape[1:], a.dtype)
        big[::2] = a
        return big[::2]
    return np.ascontiguousarray(a)


layouts = st.sampled_from(["C", "F", "strided"])


def values_of(dtype, shape, special):
    """Values for an array of `dtype` and `shape`: small numbers, NaN and infinities among
    the reals when `special`."""
    kind = np.dtype(dtype).kind
    if kind == "b":
        return hnp.arrays(dtype, shape, elements=st.booleans())
    if kind == "c":
        return hnp.arrays(dtype, shape, elements=st.complex_numbers(
            max_magnitude=4, allow_nan=False, allow_infinity=False))
    values = st.integers(-3, 3) if kind == "i" else st.integers(0, 3)
    if kind == "f":
        values = values.map(float)
        if special:
            values = st.one_of(values, st.sampled_from([np.nan, np.inf, -np.inf]))
    return hnp.arrays(dtype, shape, elements=values)


@st.composite
def corners(draw, n):
    """(m, 3) corners: distinct nodes of 0 .. n - 1, with a corner out of range or a repeated
    one now and then."""
    m = draw(st.integers(0, 5))
    rows = [draw(st.permutations(range(n)))[:3] if n >= 3 else [0, 1, 2] for _ in range(m)]
    F = np.array(rows, dtype=np.int64).reshape(m, 3)
    if m and draw(st.integers(0, 3)) == 0:
        F[draw(st.integers(0, m - 1)), draw(st.integers(0, 2))] = draw(
            st.sampled_from([-1, n, F[0, 0] if F[0, 0] != F[0, 1] else -1]))
    return F


@st.composite
def mesh_arrays(draw):
    """Positions and triangles of any shape, dtype and layout (the right ones most of the time);
    values mostly valid, with NaN, infinities, corners out of range and repeated corners now
    and then."""
    n = draw(st.integers(0, 6))
    vshape = draw(st.sampled_from([(n, 3)] * 5 + [(n, 2), (n, 4), (n,), (n, 3, 1)]))
    vtype = draw(st.sampled_from(POSITION_DTYPES))
    V = laid_out(draw(values_of(vtype, vshape, draw(st.integers(0, 3)) == 0)), draw(layouts))
    F = draw(corners(n))
    fshape = draw(st.sampled_from(["(m, 3)"] * 5 + ["(m, 2)", "(m,)", "(m, 3, 1)"]))
    F = {"(m, 3)": F, "(m, 2)": F[:, :2], "(m,)": F[:, 0], "(m, 3, 1)": F[:, :, None]}[fshape]
    ftype = draw(st.sampled_from(INDEX_DTYPES))
    if np.dtype(ftype).kind == "u":
        F = np.where(F < 0, 0, F)  # an unsigned index cannot hold -1: corner 0 in its place
    F = laid_out(F.astype(ftype), draw(layouts))
    return V, F


def expected_error(V, F):
    """The exception the array calls raise for (V, F), None when they take them."""
    if V.dtype.kind not in "iuf":
        return TypeError
    if V.ndim != 2 or V.shape[1] != 3:
        return ValueError
    if F.dtype.kind not in "iu":
        return TypeError
    if F.ndim != 2 or F.shape[1] != 3:
        return ValueError
    if len(F) and (F.min() < 0 or F.max() >= len(V)):
        return IndexError  # a corner outside the node array: MeshError (code ERR_INDEX)
    repeated = (F[:, 0] == F[:, 1]) | (F[:, 1] == F[:, 2]) | (F[:, 2] == F[:, 0])
    if repeated.any() or not np.isfinite(V.astype(np.float64)).all():
        return ostrel.MeshError  # what a mesh refuses and the locator measures as it is
    return None


def raises(error, mesh):
    """pytest.raises for what expected_error says, for a mesh (which may tell a coordinate that
    is not finite first) or a locator."""
    if error is IndexError:
        return pytest.raises(ostrel.MeshError, match=None if mesh else "outside")
    return pytest.raises(error)


@fast
@given(mesh_arrays())
def test_from_arrays_takes_the_arrays_as_given_or_refuses_them(arrays):
    V, F = arrays
    error = expected_error(V, F)
    if error is not None:
        with raises(error, mesh=True):
            ostrel.Mesh.from_arrays(V, F)
        return
    mesh = ostrel.Mesh.from_arrays(V, F)
    np.testing.assert_array_equal(mesh.positions, V.astype(np.float64))
    np.testing.assert_array_equal(mesh.triangles, F)
    assert (mesh.n_nodes, mesh.n_triangles) == (len(V), len(F))


@fast
@given(mesh_arrays())
def test_locator_from_arrays_refuses_the_wrong_kinds_shapes_and_corners(arrays):
    V, F = arrays
    error = expected_error(V, F)
    if error not in (None, ostrel.MeshError):
        with raises(error, mesh=False):
            ostrel.Locator(V, F)
        return
    # Repeated corners and corners that are not finite are measured as they are.
    loc = ostrel.Locator(V, F)
    assert (loc.n_nodes, loc.n_triangles) == (len(V), len(F))
    near = loc.nearest(np.zeros((1, 3)))
    assert near.index[0] < len(F)


@st.composite
def bumpy_grid(draw):
    """A grid of nx by ny nodes over [0, nx - 1] x [0, ny - 1] with heights on a coarse set (ties
    of distance are common), each cell split along one of its diagonals: every triangle has an
    area."""
    nx, ny = draw(st.integers(2, 4)), draw(st.integers(2, 4))
    z = draw(hnp.arrays(np.float64, nx * ny, elements=st.sampled_from([-1.0, -0.5, 0.0, 0.5, 1.0])))
    x, y = np.meshgrid(np.arange(nx, dtype=float), np.arange(ny, dtype=float), indexing="xy")
    V = np.column_stack([x.ravel(), y.ravel(), z])
    F = []
    for j in range(ny - 1):
        for i in range(nx - 1):
            a, b, c, d = j * nx + i, j * nx + i + 1, (j + 1) * nx + i + 1, (j + 1) * nx + i
            F += [[a, b, c], [a, c, d]] if draw(st.booleans()) else [[a, b, d], [b, c, d]]
    return ostrel.Mesh.from_arrays(V, np.array(F))


def query_points(k):
    """k points on a half-unit lattice around the grids (on corners, sides and faces, and off the
    surface), as float64 or int32, in any layout, NaN now and then."""
    coordinate = st.integers(-2, 8).map(lambda v: v / 2)
    reals = st.one_of(coordinate, st.just(np.nan))
    arrays = st.one_of(hnp.arrays(np.float64, (k, 3), elements=reals),
                       hnp.arrays(np.int32, (k, 3), elements=st.integers(-1, 4)))
    return st.tuples(arrays, layouts).map(lambda a: laid_out(*a))


@fast
@given(bumpy_grid(), st.integers(1, 8).flatmap(query_points))
def test_nearest_and_locate_answer_as_the_brute_force(mesh, P):
    loc = ostrel.Locator(mesh.positions, mesh.triangles)
    near = loc.nearest(P)
    located = loc.locate(P)
    finite = np.isfinite(P.astype(float)).all(axis=1)
    assert (near.index[~finite] == -1).all() and (located[~finite] == -1).all()
    assert np.isinf(near.distance[~finite]).all()
    d = brute_distances(mesh, P[finite])
    least = d.min(axis=1)
    index = near.index[finite]
    # The least distance, and a triangle at it (ties: the brute force rounds differently).
    np.testing.assert_allclose(near.distance[finite], least, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(d[np.arange(len(index)), index], least, rtol=1e-12, atol=1e-12)
    corners = mesh.positions[mesh.triangles[index]]
    np.testing.assert_allclose(np.einsum("ij,ijk->ik", near.weights[finite], corners),
                               near.point[finite], atol=1e-12)
    # locate: a triangle within the inside tolerance, or none where every one is clearly off.
    reach = 1e-5 * longest_edges(mesh)
    hit = located[finite]
    inside = hit >= 0
    assert (d[inside, hit[inside]] <= reach[hit[inside]] * (1 + 1e-9)).all()
    assert not (d[~inside] < 0.5 * reach).any()


@fast
@given(bumpy_grid(), st.integers(1, 6).flatmap(query_points),
       st.sampled_from([np.inf, 0.25, 1.0]), st.tuples(st.floats(-2, 2), st.floats(-2, 2)))
def test_transfer_and_operator_carry_a_linear_field_to_the_nearest_points(mesh, P, reach, ab):
    P = P.astype(float)
    loc = ostrel.Locator(mesh)
    field = ab[0] * mesh.positions[:, 0] + ab[1] * mesh.positions[:, 2] + 1
    near = loc.nearest(P, reach)
    found = near.index >= 0
    # At each point, the field's value at its nearest location; NaN where there is none.
    want = np.where(found, ab[0] * near.point[:, 0] + ab[1] * near.point[:, 2] + 1, np.nan)
    target = ostrel.Mesh.from_arrays(np.nan_to_num(P, nan=100.0), np.zeros((0, 3), int))
    carried = loc.transfer(field, target, reach, report=True)
    on_target = loc.nearest(target.positions, reach).index >= 0
    np.testing.assert_allclose(carried.values[on_target],
                               loc.interpolate(field, target.positions, reach)[on_target])
    np.testing.assert_array_equal(carried.far, np.flatnonzero(~on_target))
    np.testing.assert_allclose(loc.interpolate(field, P, reach), want, atol=1e-12, rtol=1e-12)
    W, far = loc.operator(P, max_distance=reach)
    assert W.shape == (len(P), mesh.n_nodes)
    np.testing.assert_array_equal(far, np.flatnonzero(~found))
    rows = np.diff(W.indptr)
    assert set(rows[found]) <= {3} and not rows[~found].any()
    np.testing.assert_allclose(np.asarray(W.sum(axis=1)).ravel()[found], 1, atol=1e-15)
    np.testing.assert_allclose((W @ field)[found], want[found], atol=1e-12, rtol=1e-12)


@fast
@given(bumpy_grid(), st.data())
def test_wrong_fields_targets_and_points_are_refused(mesh, data):
    loc = ostrel.Locator(mesh)
    rows = data.draw(st.sampled_from([mesh.n_nodes - 1, mesh.n_nodes + 1, 0]))
    with pytest.raises(ValueError, match="field must have one row per node"):
        loc.transfer(np.zeros(rows), mesh)
    with pytest.raises(TypeError, match="field must be"):
        kind = data.draw(st.sampled_from([bool, complex]))
        loc.transfer(np.zeros(mesh.n_nodes, dtype=kind), mesh)
    with pytest.raises(TypeError, match="target must be an ostrel.Mesh"):
        loc.transfer(np.zeros(mesh.n_nodes), mesh.positions)
    shape = data.draw(st.sampled_from([(2,), (2, 2), (2, 4), (1, 3, 1)]))
    for call in (loc.nearest, loc.locate, loc.operator):
        with pytest.raises(ValueError, match=r"points must be an \(n, 3\) array"):
            call(np.zeros(shape))
