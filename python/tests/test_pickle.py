"""Meshes and locators pickle and deep-copy by their arrays, so that they go to process pools;
a refusal raised in a worker comes back as the same exception."""

import concurrent.futures
import copy
import multiprocessing
import pickle

import numpy as np
import pytest
from conftest import grid_arrays, surface_points

import ostrel


class Tagged(ostrel.Mesh):
    """A subclass keeps its type through a pickle."""


def same_mesh(a, b):
    assert type(a) is type(b) and a.name == b.name
    assert (a.n_nodes, a.n_edges, a.n_triangles) == (b.n_nodes, b.n_edges, b.n_triangles)
    for x, y in ((a.positions, b.positions), (a.triangles, b.triangles), (a.flags, b.flags),
                 (a.adjacency(), b.adjacency()), (a.orientation, b.orientation)):
        assert x.dtype == y.dtype and x.tobytes() == y.tobytes()


@pytest.fixture
def mesh():
    V, F = grid_arrays()
    return Tagged.from_arrays(V * np.pi, F, flags=np.arange(len(F)) % 5, name="tagged")


def test_pickle_and_deepcopy_give_an_equal_mesh_and_locator(mesh):
    P = surface_points(mesh, 200, np.random.default_rng(2))
    locator = ostrel.Locator(mesh)
    for again in (pickle.loads(pickle.dumps(locator)), copy.deepcopy(locator)):
        assert type(again) is ostrel.Locator and again.mesh is not mesh
        same_mesh(again.mesh, mesh)
        for got, want in zip(again.nearest(P), locator.nearest(P)):
            assert got.tobytes() == want.tobytes()
    # A locator of arrays keeps its own copy of them: a change of the caller's after it is built
    # reaches neither it nor its pickle.
    V, F = mesh.positions, mesh.triangles
    of_arrays = ostrel.Locator(V, F)
    V += 1
    again = pickle.loads(pickle.dumps(of_arrays))
    assert again.mesh is None and again.n_triangles == mesh.n_triangles
    for got, want in zip(again.nearest(P), locator.nearest(P)):
        assert got.tobytes() == want.tobytes()
    same_mesh(copy.deepcopy(mesh), mesh)
    same_mesh(pickle.loads(pickle.dumps(ostrel.Mesh())), ostrel.Mesh())


def nearest_in_worker(locator, points):
    return locator.nearest(points, threads=1)


def read_in_worker(path):
    return ostrel.Mesh.read(path)


def test_a_process_pool_takes_locators_and_sends_back_meshes_and_errors(mesh, tmp_path):
    P = surface_points(mesh, 500, np.random.default_rng(7)) + 0.01
    locator = ostrel.Locator(mesh)
    mesh.write(tmp_path / "mesh.off")
    spawn = multiprocessing.get_context("spawn")  # nothing inherited: all goes through pickle
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=spawn) as pool:
        near = list(pool.map(nearest_in_worker, [locator] * 2, [P[:250], P[250:]]))
        read = pool.submit(read_in_worker, tmp_path / "mesh.off").result()
        with pytest.raises(FileNotFoundError) as info:
            pool.submit(read_in_worker, tmp_path / "missing.off").result()
    want = locator.nearest(P)
    for k, field in enumerate(want):
        assert np.concatenate([n[k] for n in near]).tobytes() == field.tobytes()
    assert isinstance(read, ostrel.Mesh) and read.positions.tobytes() == mesh.positions.tobytes()
    e = info.value
    assert isinstance(e, ostrel.MeshFileError) and e.code == ostrel.ERR_OPEN
    assert (e.filename, str(e)) == (str(tmp_path / "missing.off"),
                                    f"{tmp_path / 'missing.off'}: cannot open: no such file")
