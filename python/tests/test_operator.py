"""The transfer operator from Python: a SciPy CSR matrix whose product is the transfer bit for
bit, its files (.npz, ESMF netCDF) and the tool reading them, the constrained transfers, node
areas, meshes with data through meshio and the library's VTK writer, and Dask's row blocks."""

import math

import meshio
import numpy as np
import pytest
from conftest import grid_arrays, octahedron_arrays

import ostrel

sparse = pytest.importorskip("scipy.sparse")


def lat_long_sphere(n_lat, n_lon):
    """A closed latitude-longitude unit sphere: poles one node each, (n_lat - 2) parallels of
    n_lon nodes, outward triangles."""
    lat = np.pi / 2 - np.pi * np.arange(1, n_lat - 1) / (n_lat - 1)
    lon = 2 * np.pi * np.arange(n_lon) / n_lon
    la, lo = np.meshgrid(lat, lon, indexing="ij")
    ring = np.column_stack([(np.cos(la) * np.cos(lo)).ravel(), (np.cos(la) * np.sin(lo)).ravel(),
                            np.sin(la).ravel()])
    V = np.vstack([[0, 0, 1], ring, [0, 0, -1]])
    at = lambda r, j: 1 + r * n_lon + j % n_lon  # noqa: E731
    F = [[0, at(0, j), at(0, j + 1)] for j in range(n_lon)]
    for r in range(n_lat - 3):
        for j in range(n_lon):
            a, b, c, d = at(r, j), at(r, j + 1), at(r + 1, j), at(r + 1, j + 1)
            F += [[a, c, d], [a, d, b]]
    F += [[at(n_lat - 3, j), len(V) - 1, at(n_lat - 3, j + 1)] for j in range(n_lon)]
    return V, np.array(F)


def wave(V):
    return np.sin(3 * V[:, 0]) * np.cos(2 * V[:, 1]) + V[:, 2]


@pytest.fixture(scope="module")
def grid():
    V, F = grid_arrays(30, 20)
    mesh = ostrel.Mesh.from_arrays(V, F)
    P = np.random.default_rng(5).random((3000, 3)) * [1, 1, 0.06] - [0, 0, 0.03]
    return mesh, ostrel.Locator(mesh), P


@pytest.mark.parametrize("per", ["node", "triangle"])
def test_the_matrix_applied_is_the_transfer_bit_for_bit(grid, per):
    mesh, loc, P = grid
    W, far = loc.operator(P, per=per, max_distance=0.02)
    rows = mesh.n_nodes if per == "node" else mesh.n_triangles
    field = np.column_stack([wave(mesh.positions)[:rows] if per == "node" else
                             np.arange(rows) * 0.37, np.cos(np.arange(rows))])
    assert isinstance(W, sparse.csr_array) and W.shape == (len(P), rows)
    want = loc.interpolate(field, P, 0.02, per=per, report=True)
    np.testing.assert_array_equal(far, want.far)
    assert 0 < len(far) < len(P)
    np.testing.assert_array_equal(ostrel.apply(W, field, far), want.values)
    np.testing.assert_array_equal(ostrel.apply(W, field[:, 0], far, fill=-1)[far], -1)
    sizes = np.diff(W.indptr)
    width = 3 if per == "node" else 1
    np.testing.assert_array_equal(np.flatnonzero(sizes == 0), far)
    assert set(sizes[sizes > 0]) == {width}
    assert np.max(np.abs(W.sum(axis=1)[sizes > 0] - 1)) <= 1e-15
    for threads in (2, 0):
        again, far2 = loc.operator(P, per=per, max_distance=0.02, threads=threads)
        for a in ("indptr", "indices", "data"):
            np.testing.assert_array_equal(getattr(again, a), getattr(W, a))
        np.testing.assert_array_equal(far2, far)
    # To a mesh's nodes: the rows of its positions.
    on_mesh = loc.operator(mesh, per=per)
    np.testing.assert_array_equal(ostrel.apply(on_mesh.matrix, field), loc.transfer(field, mesh, per=per))


def test_bad_arguments_name_the_call(grid):
    mesh, loc, P = grid
    with pytest.raises(ValueError, match="Locator.operator: per must be"):
        loc.operator(P, per="edge")
    with pytest.raises(ValueError, match="Locator.operator: max_distance"):
        loc.operator(P, max_distance=-1)
    with pytest.raises(ValueError, match="ostrel.apply: field must have one row per column of W"):
        ostrel.apply(loc.operator(P).matrix, np.zeros(3))
    with pytest.raises(TypeError, match="ostrel.apply: W must be a SciPy sparse matrix"):
        ostrel.apply(np.eye(3), np.zeros(3))
    with pytest.raises(ValueError, match="Locator.transfer: constraint must be"):
        loc.transfer(np.zeros(mesh.n_nodes), mesh, constraint="exact")
    with pytest.raises(ValueError, match="must end in .npz or .nc"):
        ostrel.save_operator("w.txt", loc.operator(P).matrix)


@pytest.mark.parametrize("name", ["w.npz", "w.nc"])
def test_operator_files_round_trip(grid, tmp_path, name):
    _, loc, P = grid
    W, far = loc.operator(P, max_distance=0.02)
    ostrel.save_operator(tmp_path / name, W, far)
    back, back_far = ostrel.load_operator(tmp_path / name)
    for a in ("indptr", "indices", "data"):
        np.testing.assert_array_equal(getattr(back, a), getattr(W, a))
    assert back.shape == W.shape
    np.testing.assert_array_equal(back_far, far)
    if name.endswith(".nc"):  # the ESMF layout, read without the package
        from scipy.io import netcdf_file
        with netcdf_file(tmp_path / name, mmap=False) as nc:
            assert (nc.dimensions["n_a"], nc.dimensions["n_b"]) == (W.shape[1], W.shape[0])
            assert nc.variables["row"][:].min() == 1 and nc.variables["col"][:].min() >= 1
            np.testing.assert_array_equal(nc.variables["frac_b"][:][far], 0)
    else:  # the far rows given are the ones stored, here fewer than the empty rows
        assert len(far) > 1
        ostrel.save_operator(tmp_path / name, W, far[:1])
        assert ostrel.load_operator(tmp_path / name).far.tolist() == far[:1].tolist()


def test_the_tool_maps_with_an_operator_saved_by_the_package(tmp_path):
    from test_field_files import MAP, SOURCE, TARGET, run_tool
    searched = run_tool(tmp_path, "--max-distance", 1)
    source, target = ostrel.Mesh.read(SOURCE), ostrel.Mesh.read(TARGET)
    W, far = ostrel.Locator(source).operator(target, max_distance=1)
    ostrel.save_operator(tmp_path / "py.npz", W, far)
    np.testing.assert_array_equal(run_tool(tmp_path, "--weights", tmp_path / "py.npz"), searched)
    # And the package reads the tool's file, its far list included.
    stored = ostrel.load_operator(MAP / "grid_weights.npz")
    np.testing.assert_array_equal(stored.far, far)
    np.testing.assert_array_equal(stored.matrix.data, W.data)


@pytest.mark.parametrize("level", [24, 48])
def test_constraints_keep_what_they_say_on_the_sphere(level):
    V, F = lat_long_sphere(level, level)
    source = ostrel.Mesh.from_arrays(V, F)
    target = ostrel.Mesh.from_arrays(*lat_long_sphere(150, 150))
    loc = ostrel.Locator(source)
    f = wave(V) + 2
    consistent = loc.transfer(f, target)
    assert np.max(np.abs(consistent - wave(target.positions) - 2)) < 0.1
    np.testing.assert_array_equal(loc.transfer(f, target, constraint="consistent"), consistent)
    scaled = loc.transfer(f, target, constraint="scaled-consistent")
    want = math.fsum(source.node_areas() * f)
    assert abs(math.fsum(target.node_areas() * scaled) / want - 1) <= 1e-12
    assert abs(math.fsum(target.node_areas() * consistent) / want - 1) > 1e-6
    np.testing.assert_allclose(scaled / consistent, scaled[0] / consistent[0], rtol=1e-15)
    # Loads on the target's nodes (a uniform pressure as nodal forces) gathered on the source.
    loads = target.node_areas()
    forces = loc.transfer(loads, target, constraint="conservative", report=True)
    assert forces.values.shape == (source.n_nodes,) and len(forces.far) == 0
    assert abs(math.fsum(forces.values) / math.fsum(loads) - 1) <= 1e-14
    # A locator of arrays scales with the areas of its own arrays.
    from_arrays = ostrel.Locator(V, F)
    np.testing.assert_array_equal(from_arrays.transfer(f, target, constraint="scaled-consistent"),
                                  scaled)


def test_conservative_leaves_out_far_loads_and_lists_them():
    V, F = octahedron_arrays()
    loc = ostrel.Locator(ostrel.Mesh.from_arrays(V, F))
    target = ostrel.Mesh.from_arrays(np.vstack([V * 1.01, V * 3]), np.vstack([F, F + 6]))
    g = np.arange(1.0, 13.0)
    out = loc.transfer(g, target, 0.1, constraint="conservative", report=True)
    np.testing.assert_array_equal(out.far, np.arange(6, 12))
    assert math.isclose(out.values.sum(), g[:6].sum(), rel_tol=1e-15)
    with pytest.raises(ValueError, match="one row per target node"):
        loc.transfer(np.zeros(6), target, constraint="conservative")


def test_scaled_consistent_skips_far_rows_and_keeps_a_zero_field():
    V, F = octahedron_arrays()
    loc = ostrel.Locator(ostrel.Mesh.from_arrays(V, F))
    target = ostrel.Mesh.from_arrays(np.vstack([V * 1.01, V * 3]), np.vstack([F, F + 6]))
    out = loc.transfer(np.ones(6), target, 0.1, constraint="scaled-consistent", report=True)
    np.testing.assert_array_equal(out.far, np.arange(6, 12))
    assert np.isnan(out.values[6:]).all() and np.isfinite(out.values[:6]).all()
    want = math.fsum(loc.mesh.node_areas())
    assert math.isclose(math.fsum(target.node_areas()[:6] * out.values[:6]), want, rel_tol=1e-14)
    # Nothing to keep: a field of zeros on both sides stays zero.
    zero = loc.transfer(np.zeros(6), target, 0.1, constraint="scaled-consistent")
    assert zero[:6].tolist() == [0.0] * 6


def test_node_areas_are_a_third_of_each_triangle():
    V, F = grid_arrays(5, 4)
    mesh = ostrel.Mesh.from_arrays(V, F)
    want = np.bincount(F.ravel(), np.repeat(mesh.triangle_areas / 3, 3), minlength=len(V))
    np.testing.assert_allclose(mesh.node_areas(), want, rtol=1e-15)
    assert ostrel.Mesh().node_areas().shape == (0,)


def test_meshes_with_data_through_meshio_and_vtk_files(tmp_path):
    from test_field_files import read_vtk_xml
    V, F = octahedron_arrays()
    mesh = ostrel.Mesh.from_arrays(V, F)
    point = {"p": np.arange(6.0), "v": V * 2}
    cell = {"c": np.arange(8.0) / 8, "ok": np.array([1, 0] * 4, np.uint8)}
    m = mesh.to_meshio(point, cell)
    back, p2, c2 = ostrel.Mesh.from_meshio(m)
    np.testing.assert_array_equal(back.positions, V)
    np.testing.assert_array_equal(back.triangles, F)
    for want, got in ((point, p2), (cell, c2)):
        assert set(got) == set(want)
        for k in want:
            np.testing.assert_array_equal(got[k], want[k])
    for name, ascii in (("o.vtu", False), ("o.vtu", True), ("o.vtp", False), ("o.vtk", False)):
        mesh.write(tmp_path / name, point_data=point, cell_data=cell, ascii=ascii)
        if name.endswith(".vtp"):
            _, arrays = read_vtk_xml(tmp_path / name)
            got_p, got_c = arrays, arrays
        else:
            r = meshio.read(tmp_path / name)
            got_p, got_c = r.point_data, {k: v[0] for k, v in r.cell_data.items()}
            np.testing.assert_array_equal(r.points, V)
        for k in point:
            np.testing.assert_array_equal(got_p[k], point[k])
        for k in cell:
            np.testing.assert_array_equal(got_c[k], cell[k])
    assert read_vtk_xml(tmp_path / "o.vtu")[1]["ok"].dtype == np.uint8
    try:  # VTK's own reader, where it is installed: the cell data too
        import vtk
        from vtk.util.numpy_support import vtk_to_numpy
    except ImportError:
        vtk = None
    if vtk is not None:
        r = vtk.vtkXMLPolyDataReader()
        r.SetFileName(str(tmp_path / "o.vtp"))
        r.Update()
        for k in cell:
            np.testing.assert_array_equal(vtk_to_numpy(r.GetOutput().GetCellData().GetArray(k)),
                                          cell[k])
    with pytest.raises(ValueError, match="Mesh.write: p must have one row per node"):
        mesh.write(tmp_path / "bad.vtu", point_data={"p": np.zeros(5)})
    quads = meshio.Mesh(V, [("quad", np.array([[0, 2, 1, 3]]))])
    with pytest.raises(ValueError, match="only triangle cells are read, the mesh has quad"):
        ostrel.Mesh.from_meshio(quads)


def test_dask_blocks_stack_to_the_single_matrix(grid):
    da = pytest.importorskip("dask.array")
    import dask

    import ostrel.dask as od
    mesh, loc, P = grid
    for per in ("node", "triangle"):
        want, far = loc.operator(P, per=per, max_distance=0.02)
        points = da.from_array(P, chunks=(700, 3))
        (got,) = dask.compute(od.operator(mesh, points, per=per, max_distance=0.02),
                              scheduler="threads")
        for a in ("indptr", "indices", "data"):
            np.testing.assert_array_equal(getattr(got.matrix, a), getattr(want, a))
        assert got.matrix.shape == want.shape
        np.testing.assert_array_equal(got.far, far)
        blocks = dask.compute(*od.operator_blocks(mesh, points, per=per, max_distance=0.02))
        assert [b.matrix.shape[0] for b in blocks] == [700] * 4 + [200]
