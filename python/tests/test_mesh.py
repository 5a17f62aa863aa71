"""Mesh from arrays: what comes back, the accepted layouts, the refused inputs, neighbours."""

import numpy as np
import pytest
from conftest import grid_arrays, octahedron_arrays

import ostrel
from ostrel import Orientation


def test_from_arrays_gives_the_arrays_back():
    V, F = grid_arrays()
    flags = np.arange(len(F)) % 3
    mesh = ostrel.Mesh.from_arrays(V, F, flags, name="grid")
    np.testing.assert_array_equal(mesh.positions, V)
    np.testing.assert_array_equal(mesh.triangles, F)
    np.testing.assert_array_equal(mesh.flags, flags)
    assert mesh.triangles.dtype == np.intp and mesh.positions.dtype == np.float64
    # 9 x 7 nodes: 8 * 7 horizontal, 9 * 6 vertical and 8 * 6 diagonal edges.
    assert (mesh.n_nodes, mesh.n_edges, mesh.n_triangles) == (63, 158, 96)
    assert mesh.name == "grid"
    assert repr(mesh) == "<ostrel.Mesh 'grid': 63 nodes, 158 edges, 96 triangles>"
    assert mesh.summary() == (
        "*****************Summary of Triangle Mesh ************************\n"
        "Number of Node:\t63\nNumber of Edge:\t158\nNumber of Tri:\t96\n"
    )
    assert mesh.memory > 0
    assert not np.shares_memory(mesh.positions, mesh.positions)  # a new array each time


def test_empty_mesh():
    for mesh in (ostrel.Mesh(), ostrel.Mesh.from_arrays(np.zeros((0, 3)), np.zeros((0, 3), int))):
        assert (mesh.n_nodes, mesh.n_edges, mesh.n_triangles) == (0, 0, 0)
        assert mesh.positions.shape == (0, 3) and mesh.triangles.shape == (0, 3)
        assert mesh.orientation.shape == (0,)
        assert ostrel.Locator(mesh).locate([[0.0, 0.0, 0.0]]).tolist() == [-1]


@pytest.mark.parametrize(
    "convert",
    [
        lambda V, F: (V, F.astype(np.int32)),
        lambda V, F: (V, F.astype(np.uint16)),
        lambda V, F: (np.asfortranarray(V), np.asfortranarray(F)),
        lambda V, F: (V.astype(np.float32), np.repeat(F, 2, axis=0)[::2]),
        lambda V, F: (V.tolist(), F.tolist()),
        lambda V, F: (np.hstack([V, V])[:, 3:], np.hstack([F, F])[:, 3:]),
    ],
    ids=["int32", "uint16", "fortran", "float32-strided", "lists", "column-slices"],
)
def test_layouts_give_the_same_mesh(convert):
    V, F = grid_arrays()
    V2, F2 = convert(V, F)
    mesh = ostrel.Mesh.from_arrays(V2, F2)
    np.testing.assert_array_equal(mesh.positions, np.asarray(V2, float))
    np.testing.assert_array_equal(mesh.triangles, F)


def test_orientation_marks_a_flipped_triangle_and_a_fan_of_three():
    V, F = grid_arrays()
    F[5] = F[5, ::-1]
    orient = ostrel.Mesh.from_arrays(V, F).orientation
    expected = np.full(len(F), Orientation.RH, np.int8)
    expected[5] = Orientation.LH
    np.testing.assert_array_equal(orient, expected)
    # Three triangles on one node pair cannot be oriented.
    V = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1]], float)
    fan = ostrel.Mesh.from_arrays(V, [[0, 1, 2], [1, 0, 3], [0, 1, 4]])
    assert fan.orientation.tolist() == [Orientation.NA] * 3


V3 = np.eye(3)
BAD = [
    # (positions, triangles, flags, exception, code, message)
    (np.zeros((3, 2)), [[0, 1, 2]], None, ValueError, None,
     "Mesh.from_arrays: positions must be an (n, 3) array, got shape (3, 2)"),
    (np.zeros(9), [[0, 1, 2]], None, ValueError, None,
     "Mesh.from_arrays: positions must be an (n, 3) array, got shape (9,)"),
    ([["a", "b", "c"]], [[0, 1, 2]], None, TypeError, None,
     "Mesh.from_arrays: positions must be an (n, 3) array of numbers, got <U1 values"),
    (V3 + 1j, [[0, 1, 2]], None, TypeError, None,
     "Mesh.from_arrays: positions must be an (n, 3) array of numbers, got complex128 values"),
    (None, [[0, 1, 2]], None, TypeError, None,
     "Mesh.from_arrays: positions must be an (n, 3) array, got None"),
    (V3, [0, 1, 2], None, ValueError, None,
     "Mesh.from_arrays: triangles must be an (m, 3) array, got shape (3,)"),
    (V3, [[0, 1, 2, 0]], None, ValueError, None,
     "Mesh.from_arrays: triangles must be an (m, 3) array, got shape (1, 4)"),
    (V3, [[0.0, 1.0, 2.0]], None, TypeError, None,
     "Mesh.from_arrays: triangles must be an (m, 3) array of integers, got float64 values"),
    (V3, [[0, 1, 2]], [1, 2], ValueError, None,
     "Mesh.from_arrays: flags must hold one value per triangle: 2 for 1"),
    (V3, [[0, 1, 2]], [[1]], ValueError, None,
     "Mesh.from_arrays: flags must be an (m,) array, got shape (1, 1)"),
    ([[0, 0, 0], [np.nan, 0, 0], [0, 1, 0]], [[0, 1, 2]], None, ostrel.MeshError, -5,
     "Mesh.from_arrays: node 1: coordinate 0 is not finite (nan)"),
    ([[0, 0, 0], [1, 0, 0], [0, 0, -np.inf]], [[0, 1, 2]], None, ostrel.MeshError, -5,
     "Mesh.from_arrays: node 2: coordinate 2 is not finite (-inf)"),
    (V3, [[0, 1, 3]], None, ostrel.MeshError, -4,
     "Mesh.from_arrays: triangle 0: corner 2 is node 3, outside 0..2"),
    (V3, [[0, 1, 2], [-1, 1, 2]], None, ostrel.MeshError, -4,
     "Mesh.from_arrays: triangle 1: corner 0 is node -1, outside 0..2"),
    (V3, [[0, 1, 1]], None, ostrel.MeshError, -4,
     "Mesh.from_arrays: triangle 0: corners 1 and 2 are both node 1"),
    (V3, [[0, 1, 2], [0, 1, 2**32]], None, ostrel.MeshError, -4,
     "Mesh.from_arrays: triangle 1: value 4294967296 does not fit in a 32-bit index"),
    (V3, np.array([[0, 1, 2**31 + 5]], np.uint32), None, ostrel.MeshError, -4,
     "Mesh.from_arrays: triangle 0: value 2147483653 does not fit in a 32-bit index"),
]


@pytest.mark.parametrize("V,F,flags,exc,code,message", BAD)
def test_bad_arrays_raise_with_the_message(V, F, flags, exc, code, message):
    with pytest.raises(exc) as info:
        ostrel.Mesh.from_arrays(V, F, flags)
    assert str(info.value) == message
    if code is not None:
        assert info.value.code == code and isinstance(info.value, ValueError)


def _edge_owners(F):
    owners = {}
    for t, tri in enumerate(F.tolist()):
        for e in range(3):
            owners.setdefault(frozenset((tri[e], tri[(e + 1) % 3])), []).append(t)
    return owners


@pytest.mark.parametrize("arrays", [grid_arrays, octahedron_arrays])
def test_neighbours_and_across_match_a_brute_force(arrays):
    V, F = arrays()
    mesh = ostrel.Mesh.from_arrays(V, F)
    owners = _edge_owners(F)
    adjacency = mesh.adjacency()
    for t, tri in enumerate(F.tolist()):
        shares = np.isin(F, tri).any(axis=1)
        shares[t] = False
        np.testing.assert_array_equal(mesh.neighbours(t), np.flatnonzero(shares))
        for e in range(3):
            other = [s for s in owners[frozenset((tri[e], tri[(e + 1) % 3]))] if s != t]
            expected = other[0] if other else -1
            assert mesh.across(t, e) == expected == adjacency[t, e]


@pytest.mark.parametrize("call", [
    lambda m: m.neighbours(96), lambda m: m.neighbours(-1),
    lambda m: m.across(96, 0), lambda m: m.across(0, 3),
])
def test_triangle_and_edge_index_out_of_range(grid, call):
    with pytest.raises(IndexError):
        call(grid)


def test_geometry_of_the_octahedron_and_of_a_loose_node():
    V, F = octahedron_arrays()
    # A node of no triangle, and a triangle without area (two corners at one place).
    V = np.vstack([V, [[0, 0, 3], [1, 0, 0]]])
    F = np.vstack([F, [[0, 7, 2]]])
    mesh = ostrel.Mesh.from_arrays(V, F)
    np.testing.assert_array_equal(mesh.bounds, [[-1, -1, -1], [1, 1, 3]])
    areas = mesh.triangle_areas
    np.testing.assert_allclose(areas[:8], np.sqrt(3) / 2, rtol=1e-15)
    assert areas[8] == 0
    # Each face's outward normal is the sign pattern of its corners over sqrt(3).
    centres = V[F[:8]].mean(axis=1)
    normals = mesh.triangle_normals
    np.testing.assert_allclose(normals[:8], np.sign(centres) / np.sqrt(3), rtol=1e-15)
    assert normals[8].tolist() == [0, 0, 0]
    # The node normals of a symmetric closed surface point along the nodes; the loose node's is 0.
    nodes = mesh.node_normals
    np.testing.assert_allclose(nodes[:6], V[:6], atol=1e-15)
    assert nodes[6].tolist() == [0, 0, 0]
    assert (mesh.triangle_areas.shape, nodes.shape) == ((9,), (8, 3))


def test_geometry_of_an_empty_mesh():
    mesh = ostrel.Mesh()
    np.testing.assert_array_equal(mesh.bounds, [[np.inf] * 3, [-np.inf] * 3])
    assert mesh.triangle_areas.shape == (0,) and mesh.triangle_normals.shape == (0, 3)
    assert mesh.node_normals.shape == (0, 3)


def test_report_names_each_flaw_and_its_first_instances(octahedron):
    clean = octahedron.report()
    assert clean.clean and (clean.nodes, clean.triangles, clean.edges, clean.parts) == (6, 8, 12, 1)
    assert clean.boundary_edges == clean.boundary_loops == clean.non_manifold_edges == 0
    assert clean.first_fins.dtype == np.int64 and clean.first_fins.shape == (0,)
    assert clean.first_non_manifold_edges.shape == (0, 2)

    # The octahedron with a flap on the side 0-2 (a new node 6), triangle 6 repeated (its sides
    # now carry three triangles each) and a node of no triangle (7).
    V, F = octahedron_arrays()
    V = np.vstack([V, [[1, 1, 1], [5, 5, 5]]])
    F = np.vstack([F, [[0, 2, 6], [3, 1, 5]]])
    r = ostrel.Mesh.from_arrays(V, F).report()
    assert not r.clean
    assert (r.nodes, r.triangles, r.isolated_nodes, r.fins, r.duplicate_triangles) == (8, 10, 1, 1, 1)
    assert (r.boundary_edges, r.boundary_loops) == (2, 1)  # the flap's two free sides
    assert r.non_manifold_edges == 4
    assert r.first_non_manifold_edges.tolist() == [[0, 2], [1, 3], [1, 5], [3, 5]]
    assert r.first_fins.tolist() == [8] and r.first_duplicates.tolist() == [9]
    assert r.first_degenerate.tolist() == [] and r.degenerate_triangles == 0
    assert str(r) == r.text
    assert "\nnon-manifold edges (three or more triangles): 4 (first: 0-2, 1-3, 1-5, 3-5)\n" in str(r)
    assert "text" not in repr(r) and repr(r).startswith("MeshReport(nodes=8, triangles=10")
