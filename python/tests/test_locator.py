"""Locator: locate, weights, nearest and the carried fields against a NumPy brute force over
the triangles; the accepted and refused point arrays; the GIL released during long calls."""

import math
import threading
import time

import numpy as np
import pytest
from conftest import (TOL_INSIDE, brute_distances, grid_arrays, longest_edges, same_bits,
                      surface_points)

import ostrel


def query_points(mesh, rng):
    """Points on the surface, at its nodes and edge midpoints (shared by several triangles),
    and off it in every direction."""
    P = mesh.positions
    F = mesh.triangles
    lo, hi = P.min(axis=0) - 0.5, P.max(axis=0) + 0.5
    return np.vstack([
        surface_points(mesh, 200, rng),
        P,
        (P[F[:, 0]] + P[F[:, 1]]) / 2,
        rng.uniform(lo, hi, (200, 3)),
    ])


@pytest.fixture(params=["grid", "octahedron"])
def mesh(request):
    return request.getfixturevalue(request.param)


def test_locate_matches_brute_force(mesh):
    rng = np.random.default_rng(1)
    P = query_points(mesh, rng)
    inside = brute_distances(mesh, P) <= TOL_INSIDE * longest_edges(mesh)[None, :]
    index = ostrel.Locator(mesh).locate(P)
    assert index.dtype == np.intp and index.shape == (len(P),)
    found = index >= 0
    np.testing.assert_array_equal(found, inside.any(axis=1))
    assert inside[np.flatnonzero(found), index[found]].all()


def test_locate_weights_give_the_closest_point(mesh):
    rng = np.random.default_rng(2)
    P = query_points(mesh, rng)
    locator = ostrel.Locator(mesh)
    index, w = locator.locate(P, weights=True)
    np.testing.assert_array_equal(index >= 0, locator.locate(P) >= 0)
    found = index >= 0
    corners = mesh.positions[mesh.triangles[index[found]]]
    assert (w[found] >= 0).all() and np.allclose(w[found].sum(axis=1), 1, atol=1e-14)
    np.testing.assert_allclose(np.einsum("ij,ijk->ik", w[found], corners), P[found], atol=1e-5)
    assert (w[~found] == 0).all()


def test_wider_tolerance_takes_points_off_the_surface(grid):
    locator = ostrel.Locator(grid)
    P = np.array([[0.5, 0.5, 1.0], [0.5, 0.5, 0.0]])
    d = brute_distances(grid, P).min(axis=1)
    edge = longest_edges(grid).max()
    assert locator.locate(P).tolist()[0] == -1
    assert (locator.locate(P, tolerance=2 * d.max() / edge * 1.01) >= 0).all()
    with pytest.raises(ValueError, match="tolerance must be a number >= 0"):
        locator.locate(P, tolerance=-1)


def test_nearest_matches_brute_force(mesh):
    rng = np.random.default_rng(3)
    P = query_points(mesh, rng)
    d = brute_distances(mesh, P)
    near = ostrel.Locator(mesh).nearest(P)
    assert isinstance(near, ostrel.Nearest)
    index, point, w, dist = near
    assert (index >= 0).all()
    np.testing.assert_allclose(dist, d.min(axis=1), rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(d[np.arange(len(P)), index], d.min(axis=1), rtol=1e-12, atol=1e-15)
    corners = mesh.positions[mesh.triangles[index]]
    np.testing.assert_allclose(np.einsum("ij,ijk->ik", w, corners), point, atol=1e-14)
    np.testing.assert_allclose(np.linalg.norm(P - point, axis=1), dist, rtol=1e-12, atol=1e-14)


def test_nearest_within_a_largest_distance(octahedron):
    P = np.array([[0, 0, 0], [2, 2, 2], [1 / 3, 1 / 3, 1 / 3]], float)
    near = ostrel.Locator(octahedron).nearest(P, max_distance=0.6)
    # The centre lies 1/sqrt(3) = 0.577 from every face: the lowest index answers.
    assert near.index.tolist() == [0, -1, 0]
    np.testing.assert_allclose(near.distance, [1 / math.sqrt(3), math.inf, 0], atol=1e-15)
    assert near.point[1].tolist() == [0, 0, 0] and near.weights[1].tolist() == [0, 0, 0]
    np.testing.assert_allclose(near.weights[2], [1 / 3, 1 / 3, 1 / 3], atol=1e-15)
    # A largest distance of 0 keeps a point on the surface.
    on = ostrel.Locator(octahedron).nearest(octahedron.positions[:1], max_distance=0)
    assert on.index.tolist() == [0] and on.distance.tolist() == [0]


def test_points_that_are_not_finite_land_nowhere(grid):
    P = np.array([[np.nan, 0.5, 0], [0.5, np.inf, 0], [0.5, 0.5, -np.inf]])
    locator = ostrel.Locator(grid)
    assert locator.locate(P).tolist() == [-1, -1, -1]
    assert locator.locate(P, weights=True)[0].tolist() == [-1, -1, -1]
    near = locator.nearest(P)
    assert near.index.tolist() == [-1, -1, -1] and np.isinf(near.distance).all()


@pytest.mark.parametrize("convert", [
    np.asfortranarray, lambda P: P.astype(np.float32), lambda P: P.tolist(),
    lambda P: np.repeat(P, 2, axis=0)[::2], lambda P: P[:0],
], ids=["fortran", "float32", "list", "strided", "empty"])
def test_point_layouts_give_the_same_answers(grid, convert):
    P = surface_points(grid, 50, np.random.default_rng(4))
    Q = convert(P)
    expected = ostrel.Locator(grid).nearest(np.asarray(Q, dtype=float))
    locator = ostrel.Locator(grid)
    np.testing.assert_array_equal(locator.locate(Q), locator.locate(np.asarray(Q, dtype=float)))
    for got, want in zip(locator.nearest(Q), expected):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("points,exc,message", [
    ([0.5, 0.5, 0.0], ValueError, r"points must be an \(n, 3\) array, got shape \(3,\)"),
    (np.zeros((4, 2)), ValueError, r"points must be an \(n, 3\) array, got shape \(4, 2\)"),
    ([["a", "b", "c"]], TypeError, r"points must be an \(n, 3\) array of numbers"),
])
def test_bad_point_arrays(grid, points, exc, message):
    locator = ostrel.Locator(grid)
    for call in (locator.locate, locator.nearest, lambda p: locator.interpolate(
            np.zeros(grid.n_nodes), p)):
        with pytest.raises(exc, match=message):
            call(points)
    with pytest.raises(ValueError, match="max_distance must not be NaN"):
        locator.nearest(np.zeros((1, 3)), max_distance=math.nan)


def test_interpolate_carries_a_linear_field_exactly(grid):
    # A field linear in space is reproduced exactly by barycentric weights at the closest
    # point, on and off the surface; a second column and a largest distance.
    a, b = np.array([0.3, -1.2, 2.0]), 0.7
    field = np.column_stack([grid.positions @ a + b, np.ones(grid.n_nodes)])
    rng = np.random.default_rng(5)
    P = np.vstack([surface_points(grid, 100, rng), [[0.5, 0.5, 5.0]]])
    locator = ostrel.Locator(grid)
    near = locator.nearest(P)
    values = locator.interpolate(field, P)
    np.testing.assert_allclose(values[:, 0], near.point @ a + b, rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(values[:, 1], 1, rtol=1e-14)
    capped = locator.interpolate(field[:, 0], P, max_distance=1.0, report=True)
    assert isinstance(capped, ostrel.Transfer) and capped.far.tolist() == [len(P) - 1]
    assert capped.values.shape == (len(P),) and capped.broken.size == 0
    assert np.isnan(capped.values[-1]) and not np.isnan(capped.values[:-1]).any()


def test_triangle_field_takes_the_nearest_triangle(grid):
    rng = np.random.default_rng(8)
    P = np.vstack([surface_points(grid, 100, rng), grid.positions, [[np.nan, 0, 0]]])
    locator = ostrel.Locator(grid)
    ids = np.arange(grid.n_triangles, dtype=float)
    index = locator.nearest(P).index
    values = locator.interpolate(np.column_stack([ids, -ids]), P, per="triangle")
    np.testing.assert_array_equal(values[:-1, 0], index[:-1])
    np.testing.assert_array_equal(values[:-1, 1], -index[:-1])
    assert np.isnan(values[-1]).all()


@pytest.mark.parametrize("field,per,message", [
    (np.zeros(62), "node", r"field must have one row per node \(63\), got shape \(62,\)"),
    (np.zeros(64), "node", r"field must have one row per node \(63\), got shape \(64,\)"),
    (np.zeros((63, 0)), "node", r"field must have one row per node \(63\), got shape \(63, 0\)"),
    (np.zeros(63), "triangle", r"field must have one row per triangle \(96\), got shape \(63,\)"),
    (np.zeros(63), "cell", r"per must be 'node' or 'triangle', not 'cell'"),
])
def test_bad_fields(grid, field, per, message):
    locator = ostrel.Locator(grid)
    for call in (lambda: locator.interpolate(field, grid.positions, per=per),
                 lambda: locator.transfer(field, grid, per=per)):
        with pytest.raises(ValueError, match=message):
            call()


def test_transfer_to_a_finer_mesh(grid):
    a = np.array([1.0, 2.0, -3.0])
    V, F = grid_arrays(17, 13)
    target = ostrel.Mesh.from_arrays(V, F)
    values = ostrel.Locator(grid).transfer(grid.positions @ a, target)
    near = ostrel.Locator(grid).nearest(target.positions)
    np.testing.assert_allclose(values, near.point @ a, rtol=1e-13, atol=1e-13)
    # The nodes the two meshes share carry the field unchanged.
    shared = np.isin(np.arange(len(V)), [j * 17 + i for j in range(0, 13, 2) for i in range(0, 17, 2)])
    np.testing.assert_allclose(values[shared], grid.positions @ a, rtol=1e-13, atol=1e-13)


def test_locator_keeps_its_mesh_alive():
    V, F = grid_arrays()
    locator = ostrel.Locator(ostrel.Mesh.from_arrays(V, F))
    assert locator.mesh.n_triangles == 96 and locator.memory > 0
    assert (locator.locate(V) >= 0).all()
    with pytest.raises(TypeError, match="Locator needs an ostrel.Mesh, not ndarray"):
        ostrel.Locator(V)


def _ticks_during(call):
    """How many times another Python thread ran while `call` ran, and how long it ran."""
    started, done = threading.Event(), threading.Event()
    span, failure = [], []

    def worker():
        started.set()
        try:
            t0 = time.perf_counter()
            call()
            span.append((t0, time.perf_counter()))
        except BaseException as error:  # handed to the test's thread below
            failure.append(error)
        finally:
            done.set()

    ticks = []
    thread = threading.Thread(target=worker)
    thread.start()
    started.wait()
    while not done.is_set():
        ticks.append(time.perf_counter())
        time.sleep(0.001)
    thread.join()
    if failure:
        raise failure[0]
    t0, t1 = span[0]
    return sum(t0 < t < t1 for t in ticks), t1 - t0


@pytest.mark.parametrize("what", ["locate", "nearest", "interpolate"])
def test_long_calls_release_the_gil(what):
    V, F = grid_arrays(301, 301)
    mesh = ostrel.Mesh.from_arrays(V, F)
    locator = ostrel.Locator(mesh)
    calls = {"locate": locator.locate, "nearest": locator.nearest,
             "interpolate": lambda P: locator.interpolate(V[:, 0], P)}
    rng = np.random.default_rng(6)
    # Grow the batch until one call lasts long enough to be watched.
    n = 2_000
    while True:
        P = rng.uniform([0, 0, -0.1], [1, 1, 0.1], (n, 3))
        ticks, seconds = _ticks_during(lambda: calls[what](P))
        if seconds > 0.25 or n >= 8_000_000:
            break
        n *= 4
    assert seconds > 0.1
    assert ticks >= 10


def test_threads_sharing_one_locator_get_the_serial_answers():
    V, F = grid_arrays(101, 101)
    locator = ostrel.Locator(ostrel.Mesh.from_arrays(V, F))
    rng = np.random.default_rng(9)
    chunks = [rng.uniform([0, 0, -0.1], [1, 1, 0.1], (50_000, 3)) for _ in range(4)]
    serial = [(locator.locate(P), locator.nearest(P[:2000]).distance) for P in chunks]
    results = [None] * len(chunks)

    def work(k):
        results[k] = (locator.locate(chunks[k]), locator.nearest(chunks[k][:2000]).distance)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(chunks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (a, d), (b, e) in zip(serial, results):
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(d, e)


ONE = np.zeros((1, 3))


@pytest.mark.parametrize("call,exc,message", [
    (lambda l: l.nearest(ONE, threads=-1), ValueError,
     "Locator.nearest: threads must be between 0 and 1024, got -1"),
    (lambda l: l.locate(ONE, threads=1025), ValueError,
     "Locator.locate: threads must be between 0 and 1024, got 1025"),
    (lambda l: l.nearest(ONE, threads=2.5), TypeError,
     "Locator.nearest: threads must be an integer between 0 and 1024, got 2.5"),
    (lambda l: l.nearest(ONE, threads=None), TypeError,
     "Locator.nearest: threads must be an integer between 0 and 1024, got None"),
    (lambda l: l.nearest(ONE, threads=True), TypeError,
     "Locator.nearest: threads must be an integer between 0 and 1024, got True"),
    (lambda l: l.nearest(ONE, max_distance=-1), ValueError,
     "Locator.nearest: max_distance must be a number >= 0 (inf: no limit), got -1"),
    (lambda l: l.nearest(ONE, max_distance=np.nan), ValueError,
     "Locator.nearest: max_distance must not be NaN: a number >= 0 (inf: no limit)"),
    (lambda l: l.nearest(ONE, max_distance=None), TypeError,
     "Locator.nearest: max_distance must be a number >= 0 (inf: no limit), got None"),
    (lambda l: l.interpolate(np.zeros(63), ONE, 1j), TypeError,
     "Locator.interpolate: max_distance must be a number >= 0 (inf: no limit), got 1j"),
    (lambda l: l.locate(ONE, tolerance=-0.5), ValueError,
     "Locator.locate: tolerance must be a number >= 0, got -0.5"),
    (lambda l: l.locate(ONE + 0j), TypeError,
     "Locator.locate: points must be an (n, 3) array of numbers, got complex128 values"),
    (lambda l: l.nearest(None), TypeError,
     "Locator.nearest: points must be an (n, 3) array, got None"),
    (lambda l: l.nearest(np.zeros((2, 4))), ValueError,
     "Locator.nearest: points must be an (n, 3) array, got shape (2, 4)"),
    (lambda l: l.nearest(ONE, progress="yes"), TypeError,
     "Locator.nearest: progress must be True, False or a callable(done, total), got 'yes'"),
    (lambda l: l.transfer(np.zeros(63), np.zeros((63, 3))), TypeError,
     "Locator.transfer: target must be an ostrel.Mesh, got an array of shape (63, 3) and "
     "dtype float64"),
    (lambda l: l.interpolate(np.zeros(63) + 1j, ONE), TypeError,
     "Locator.interpolate: field must be an array of numbers, one row per node, got "
     "complex128 values"),
    (lambda l: ostrel.Mesh.read(3), TypeError,
     "Mesh.read: path must be a str, bytes or os.PathLike, got 3"),
])
def test_wrong_arguments_are_refused_naming_the_call_and_what_it_got(grid, call, exc, message):
    with pytest.raises(exc) as info:
        call(ostrel.Locator(grid))
    assert str(info.value) == message


def test_more_threads_than_the_machine_has_give_the_same_answers(grid):
    locator = ostrel.Locator(grid)
    P = surface_points(grid, 5000, np.random.default_rng(3))
    for got, want in zip(locator.nearest(P, threads=1000), locator.nearest(P)):
        np.testing.assert_array_equal(got, want)


def test_a_locator_built_on_threads_answers_as_one_built_on_one(grid):
    V, F = grid_arrays(15, 11)
    P = surface_points(grid, 5000, np.random.default_rng(4))
    for make in (lambda **kw: ostrel.Locator(grid, **kw), lambda **kw: ostrel.Locator(V, F, **kw)):
        one = make()
        unlocated = one.memory
        for threads in (2, 0):
            built = make(threads=threads)
            assert built.memory == unlocated
            np.testing.assert_array_equal(built.locate(P), one.locate(P))
            assert built.memory == one.memory
            for got, want in zip(built.nearest(P), one.nearest(P)):
                np.testing.assert_array_equal(got, want)
    with pytest.raises(ValueError, match="Locator: threads must be between 0 and 1024"):
        ostrel.Locator(grid, threads=5000)


@pytest.mark.parametrize("convert", [lambda F: F, lambda F: F.astype(np.int32), np.asfortranarray,
                                     lambda F: F.tolist()], ids=["int64", "int32", "fortran", "list"])
def test_a_locator_from_arrays_answers_as_the_mesh_locator(convert):
    V, F = grid_arrays(15, 11)
    mesh = ostrel.Mesh.from_arrays(V, F)
    on_mesh, on_arrays = ostrel.Locator(mesh), ostrel.Locator(V, convert(F))
    assert on_arrays.mesh is None
    assert (on_arrays.n_nodes, on_arrays.n_triangles) == (mesh.n_nodes, mesh.n_triangles)
    rng = np.random.default_rng(12)
    P = np.vstack([surface_points(mesh, 300, rng) + rng.normal(0, 0.02, (300, 3)), V])
    ids = np.arange(mesh.n_triangles, dtype=float)
    for call in (lambda l: l.locate(P), lambda l: l.locate(P, True, 0.1),
                 lambda l: l.nearest(P, 0.05, threads=2),
                 lambda l: l.interpolate(V, P, 0.05, report=True),
                 lambda l: l.interpolate(ids, P, per="triangle"),
                 lambda l: l.transfer(V[:, 2], mesh)):
        same_bits(call(on_arrays), call(on_mesh))


def test_a_locator_from_arrays_refuses_what_the_library_refuses():
    V, F = grid_arrays()
    with pytest.raises(ostrel.MeshError) as info:
        ostrel.Locator(V, np.vstack([F, [[0, 1, 63]]]))
    assert (str(info.value), info.value.code) == (
        "Locator: triangle 96 corner 2: node index 63 outside 0 .. 62", ostrel.ERR_INDEX)
    with pytest.raises(TypeError, match=r"^Locator: triangles must be an \(m, 3\) array of "
                                        r"integers, got float64 values$"):
        ostrel.Locator(positions=V, triangles=F.astype(float))


def test_building_reading_and_writing_release_the_gil(tmp_path):
    # A flat grid of 800 x 800 nodes (1.3 million triangles), made without a Python loop.
    n = 800
    x, y = np.meshgrid(np.arange(n, dtype=float), np.arange(n, dtype=float))
    V = np.column_stack([x.ravel(), y.ravel(), np.zeros(n * n)])
    a = (np.arange(n - 1)[None, :] + n * np.arange(n - 1)[:, None]).ravel()
    F = np.concatenate([np.column_stack([a, a + 1, a + n + 1]),
                        np.column_stack([a, a + n + 1, a + n])])
    mesh = ostrel.Mesh.from_arrays(V, F)
    path = tmp_path / "grid.ply"
    for call in (lambda: ostrel.Mesh.from_arrays(V, F), lambda: mesh.write(path),
                 lambda: ostrel.Mesh.read(path)):
        ticks, seconds = _ticks_during(call)
        assert seconds > 0.1 and ticks >= 10, (ticks, seconds)
