"""ostrel.dask: answers over Dask arrays of points equal to one Locator call over all of them,
bit for bit, on a cluster of two worker processes and in the calling process; one locator
build per process and mesh; a mesh given as a file; the points and arguments refused."""

import os

import numpy as np
import pytest
from conftest import TOL_INSIDE, closest_points, grid_arrays, longest_edges, surface_points

import ostrel

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import ostrel.dask as odask  # noqa: E402  (Dask is there: the module must import)

# Ten million points take a few minutes here: run with OSTREL_SLOW_TESTS=1.
SLOW = pytest.mark.skipif(not os.environ.get("OSTREL_SLOW_TESTS"),
                          reason="ten million points: set OSTREL_SLOW_TESTS=1")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as c:
        yield c


@pytest.fixture(autouse=True)
def fresh_caches(request):
    odask.clear_cache()
    if "client" in request.fixturenames:
        request.getfixturevalue("client").run(odask.clear_cache)


@pytest.fixture(scope="module")
def bumps():
    V, F = grid_arrays(30, 30)
    return ostrel.Mesh.from_arrays(V, F, name="bumps")


def points_near(mesh, n, seed):
    """n points: on the surface, a little off it, a few far away and a few not finite."""
    rng = np.random.default_rng(seed)
    P = surface_points(mesh, n, rng)
    P[n // 2:] += rng.normal(0, 0.01, (n - n // 2, 3))
    P[-20:] = rng.uniform(-3, 3, (20, 3))
    P[-3:] = [[np.nan, 0, 0], [0, np.inf, 0], [0, 0, -np.inf]]
    return P


def spread(client, P, chunk):
    """P as a Dask array whose chunks lie on the workers in turn."""
    parts = [P[s:s + chunk] for s in range(0, len(P), chunk)]
    futures = client.scatter(parts)
    return da.concatenate([da.from_delayed(f, p.shape, p.dtype) for f, p in zip(futures, parts)])


def assert_same_bits(got, want):
    assert got.dtype == want.dtype and got.shape == want.shape
    assert got.tobytes() == want.tobytes()


def assert_locate_agrees(mesh, P, got, chunks, locator):
    """locate answers each chunk as one Locator call over it does, bit for bit. Against one
    call over all points they differ at most where the point lies in both triangles (on or
    next to a shared edge, where either may be answered and which one depends on the batch)."""
    per_chunk = np.concatenate([locator.locate(P[s:s + c])
                                for s, c in zip(np.cumsum((0,) + chunks[:-1]), chunks)])
    assert_same_bits(got, per_chunk)
    whole = locator.locate(P)
    moved = np.flatnonzero(got != whole)
    assert (whole[moved] >= 0).all() and (got[moved] >= 0).all()
    for tri in (whole[moved], got[moved]):
        c = mesh.positions[mesh.triangles[tri]]
        d = np.linalg.norm(P[moved] - closest_points(P[moved], c[:, 0], c[:, 1], c[:, 2]), axis=1)
        assert (d <= 2 * TOL_INSIDE * longest_edges(mesh)[tri]).all()


def test_threaded_scheduler_builds_once_per_process(bumps):
    P = points_near(bumps, 20_000, seed=6)
    X = da.from_array(P, chunks=(1_000, 3))
    # An equal mesh made again shares the locator: the cache is keyed by the mesh's content.
    twin = ostrel.Mesh.from_arrays(bumps.positions, bumps.triangles)
    with dask.config.set(scheduler="threads", num_workers=4):
        got = dask.compute(*odask.nearest(bumps, X), odask.locate(twin, X, weights=True))
    for g, w in zip(got[:4], ostrel.Locator(bumps).nearest(P)):
        assert_same_bits(g, w)
    index, weights = got[4]
    want_index, want_weights = ostrel.Locator(bumps).locate(P, weights=True)
    assert_same_bits(index, want_index)
    assert_same_bits(weights, want_weights)
    assert odask.cache_info()["builds"] == {odask._source(bumps).key: 1}


def test_cache_drops_the_least_recently_used(bumps, monkeypatch):
    monkeypatch.setattr(odask, "CACHE_SIZE", 1)
    other = ostrel.Mesh.from_arrays(*grid_arrays(12, 5))
    X = da.zeros((10, 3), chunks=(5, 3))
    for mesh in (bumps, other, bumps):
        odask.locate(mesh, X).compute(scheduler="sync")
    key, other_key = odask._source(bumps).key, odask._source(other).key
    assert odask.cache_info() == {"builds": {key: 2, other_key: 1}, "cached": [key]}

    # Two places: a mesh used again is kept over one used longer ago.
    odask.clear_cache()
    monkeypatch.setattr(odask, "CACHE_SIZE", 2)
    third = ostrel.Mesh.from_arrays(*grid_arrays(6, 6))
    for mesh in (bumps, other, bumps, third):
        odask.locate(mesh, X).compute(scheduler="sync")
    third_key = odask._source(third).key
    assert odask.cache_info() == {"builds": {key: 1, other_key: 1, third_key: 1},
                                  "cached": [key, third_key]}


@pytest.mark.parametrize("make", [
    lambda P: da.from_array(P, chunks=(70, 1)),                # columns split
    lambda P: P,                                              # a NumPy array
    lambda P: da.from_array(P[:0], chunks=(10, 3)),           # no points
    lambda P: da.from_array(P.astype(np.float32), chunks=40),  # converted on the workers
], ids=["columns-split", "numpy", "empty", "float32"])
def test_point_arrays_give_the_answers_of_one_call(bumps, make):
    P = points_near(bumps, 300, seed=7)
    X = make(P)
    want = np.asarray(X)
    locator = ostrel.Locator(bumps)
    near = dask.compute(*odask.nearest(bumps, X), scheduler="sync")
    for g, w in zip(near, locator.nearest(want)):
        assert_same_bits(g, w)
    assert_same_bits(odask.interpolate(bumps, bumps.positions[:, 2], X, per="node")
                     .compute(scheduler="sync"),
                     locator.interpolate(bumps.positions[:, 2], want))
    assert_same_bits(odask.interpolate(bumps, bumps.positions, X, per="node")
                     .compute(scheduler="sync"),
                     locator.interpolate(bumps.positions, want))
    # A wider tolerance takes the points off the surface, as the Locator's does.
    tri, w = dask.compute(*odask.locate(bumps, X, weights=True, tolerance=0.2), scheduler="sync")
    for g, e in zip((tri, w), locator.locate(want, weights=True, tolerance=0.2)):
        assert_same_bits(g, e)


@pytest.mark.parametrize("call,exc,message", [
    (lambda m, X: odask.locate(m, X[:, :2]), ValueError,
     r"points must be an \(n, 3\) array, got shape \(100, 2\)"),
    (lambda m, X: odask.nearest(np.zeros((3, 3)), X), TypeError,
     "mesh must be an ostrel.Mesh or a file path, not ndarray"),
    (lambda m, X: odask.interpolate(m, np.zeros(m.n_nodes), X, per="edge"), ValueError,
     "per must be 'node' or 'triangle', not 'edge'"),
    (lambda m, X: odask.interpolate(m, np.zeros(5), X).compute(scheduler="sync"), ValueError,
     r"field must have one row per node \(900\), got shape \(5,\)"),
    (lambda m, X: odask.locate("/nonexistent/mesh.off", X).compute(scheduler="sync"),
     ostrel.MeshFileError, "nonexistent"),
])
def test_refused_arguments(bumps, call, exc, message):
    X = da.zeros((100, 3), chunks=(50, 3))
    with pytest.raises(exc, match=message):
        call(bumps, X)


# ---- On a cluster of two worker processes (the in-process tests above run before it starts)


@pytest.mark.parametrize("n", [1_000_000, pytest.param(10_000_000, marks=SLOW)])
def test_cluster_answers_equal_one_call(client, bumps, n):
    P = points_near(bumps, n, seed=n)
    X = spread(client, P, n // 8)
    field = np.column_stack([bumps.positions[:, 0], bumps.positions[:, 1] ** 2])
    locator = ostrel.Locator(bumps)

    tri = odask.locate(bumps, X)
    near = odask.nearest(bumps, X, max_distance=0.5)
    values = odask.interpolate(bumps, field, X, max_distance=0.5)
    got = dask.compute(tri, *near, values)

    assert_locate_agrees(bumps, P, got[0], X.chunks[0], locator)
    for g, w in zip(got[1:5], locator.nearest(P, max_distance=0.5)):
        assert_same_bits(g, w)
    assert_same_bits(got[5], locator.interpolate(field, P, max_distance=0.5))

    # Each worker built the locator once for its four or so chunks, and a second run on the
    # same workers builds nothing.
    key = odask._source(bumps).key
    dask.compute(odask.locate(bumps, X))
    builds = [info["builds"] for info in client.run(odask.cache_info).values()]
    assert builds == [{key: 1}, {key: 1}]


def test_mesh_from_a_file_read_by_the_workers(client, bumps, tmp_path):
    path = tmp_path / "bumps.off"
    bumps.write(path)
    P = points_near(bumps, 50_000, seed=5)
    X = spread(client, P, 10_000)
    expected = ostrel.Locator(ostrel.Mesh.read(path)).nearest(P)
    for g, w in zip(dask.compute(*odask.nearest(str(path), X)), expected):
        assert_same_bits(g, w)
    assert all(len(info["builds"]) == 1 for info in client.run(odask.cache_info).values())

    # The file replaced by another mesh: the workers read it again.
    other = ostrel.Mesh.from_arrays(*grid_arrays(12, 5))
    other.write(path)
    assert_same_bits(odask.locate(path, X).compute(), ostrel.Locator(other).locate(P))
    assert all(sum(info["builds"].values()) == 2 for info in client.run(odask.cache_info).values())


@pytest.mark.parametrize("how", ["in-place, a later time", "replaced, the same time"])
def test_a_file_rewritten_to_the_same_size_is_read_again(bumps, tmp_path, how):
    path = tmp_path / "bumps.off"
    bumps.write(path)
    P = points_near(bumps, 2_000, seed=8)
    X = da.from_array(P, chunks=(500, 3))
    before = odask.locate(path, X).compute(scheduler="sync")
    # The node lines in reverse order: the same bytes, another mesh.
    lines = path.read_bytes().splitlines(keepends=True)
    first = next(i for i, line in enumerate(lines) if line.count(b" ") == 2 and i > 1)
    lines[first:first + bumps.n_nodes] = lines[first:first + bumps.n_nodes][::-1]
    st = os.stat(path)
    if how.startswith("in-place"):
        with open(path, "r+b") as f:
            f.write(b"".join(lines))
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))
    else:
        fresh = tmp_path / "fresh.off"
        fresh.write_bytes(b"".join(lines))
        os.utime(fresh, ns=(st.st_atime_ns, st.st_mtime_ns))
        os.replace(fresh, path)
    assert os.stat(path).st_size == st.st_size
    after = odask.locate(path, X).compute(scheduler="sync")
    assert_same_bits(after, ostrel.Locator(ostrel.Mesh.read(path)).locate(P))
    assert (after != before).any()
    assert sum(odask.cache_info()["builds"].values()) == 2


def test_interpolate_along_normals_gives_the_answers_of_one_call(bumps):
    P = points_near(bumps, 400, seed=9)
    N = np.random.default_rng(10).normal(size=(400, 3))
    N[:3] = [[0, 0, 0], [np.nan, 0, 1], [0, 0, 1]]  # no direction: the nearest location
    field = bumps.positions
    want = ostrel.Locator(bumps).interpolate(field, P, 0.05, along="normal", normals=N)
    X = da.from_array(P, chunks=(70, 3))
    for normals in (N, da.from_array(N, chunks=(150, 1))):  # NumPy, or chunked otherwise
        got = odask.interpolate(bumps, field, X, 0.05, along="normal", normals=normals)
        assert_same_bits(got.compute(scheduler="sync"), want)
    for kwargs, message in [
        (dict(along="sideways"), "along must be 'nearest' or 'normal', not 'sideways'"),
        (dict(along="normal"), "along='normal' needs normals="),
        (dict(normals=N), "normals= applies with along='normal' only"),
        (dict(along="normal", normals=N[:5]), r"one row per point \(400\), got shape \(5, 3\)"),
        (dict(along="normal", normals=N[:, :2]), r"normals must be an \(n, 3\) array"),
    ]:
        with pytest.raises(ValueError, match=message):
            odask.interpolate(bumps, field, X, **kwargs)
