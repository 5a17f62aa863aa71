"""Mesh files: the same file read by the library and by meshio, files written by one and read
by the other, bit-for-bit round trips, and the library's messages for files it refuses."""

import errno
import os
import warnings

import meshio
import numpy as np
import pytest
from conftest import DATA, grid_arrays

import ostrel

# The files of the test data that meshio reads too (it refuses the others' comments, polygons
# or PLY layouts; the library's own tests cover those).
SHARED = ["real/cow.off", "real/fandisk.off", "real/elephant-with-holes.off", "real/knot1.off",
          "real/star.off", "real/octahedron.off", "real/fold.off", "real/triangle.off",
          "formats/tetra_binary.stl", "formats/tetra_solid_header.stl"]


def meshio_read(path, file_format=None):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        m = meshio.read(path, file_format=file_format)
    assert [c.type for c in m.cells] == ["triangle"]
    return m.points, m.cells[0].data


def corner_sets(P, F):
    """The triangles as rows of corner coordinates, each rotated to start at its least corner
    (orientation kept) and the rows sorted: equal for the same surface whatever the numbering."""
    rotated = []
    for tri in [tuple(map(tuple, t)) for t in P[np.asarray(F)].tolist()]:
        k = tri.index(min(tri))
        rotated.append(tri[k:] + tri[:k])
    return sorted(rotated)


@pytest.mark.parametrize("name", SHARED)
def test_same_file_read_by_both(name):
    mesh = ostrel.Mesh.read(DATA / name)
    P, F = meshio_read(DATA / name)
    assert mesh.name == str(DATA / name)
    if name.endswith(".stl"):
        # STL has no shared vertices; each reader welds them in its own order.
        assert corner_sets(mesh.positions, mesh.triangles) == corner_sets(P, F)
    else:
        np.testing.assert_array_equal(mesh.positions, P)
        np.testing.assert_array_equal(mesh.triangles, F)


@pytest.fixture
def bumpy():
    V, F = grid_arrays()
    V = V * np.pi  # positions that need all 17 digits
    return ostrel.Mesh.from_arrays(V, F, flags=np.arange(len(F)) % 4)


@pytest.mark.parametrize("ext", [".off", ".obj", ".ply", ".tri"])
def test_written_files_read_back_bit_for_bit(bumpy, tmp_path, ext):
    path = tmp_path / ("mesh" + ext)
    bumpy.write(path)
    again = ostrel.Mesh.read(path)
    np.testing.assert_array_equal(again.positions, bumpy.positions)
    np.testing.assert_array_equal(again.triangles, bumpy.triangles)
    # Only PLY carries the flags.
    np.testing.assert_array_equal(again.flags, bumpy.flags if ext == ".ply" else 0)
    if ext != ".tri":
        # meshio does not read a binary PLY face with a property beside its corners.
        plain = ostrel.Mesh.from_arrays(bumpy.positions, bumpy.triangles)
        plain.write(path)
        P, F = meshio_read(path)
        np.testing.assert_array_equal(P, bumpy.positions)
        np.testing.assert_array_equal(F, bumpy.triangles)


@pytest.mark.parametrize("ext,rounding", [(".stl", np.float32), (".stla", np.float64)])
def test_written_stl_gives_the_same_triangles(bumpy, tmp_path, ext, rounding):
    # STL keeps corners, not nodes: both readers weld them again. Binary STL is float32.
    path = tmp_path / ("mesh" + ext)
    bumpy.write(path)
    expected = corner_sets(bumpy.positions.astype(rounding).astype(float), bumpy.triangles)
    again = ostrel.Mesh.read(path)
    assert corner_sets(again.positions, again.triangles) == expected
    assert (again.n_nodes, again.n_triangles) == (bumpy.n_nodes, bumpy.n_triangles)
    P, F = meshio_read(path, file_format="stl")
    assert corner_sets(P.astype(float), F) == expected


@pytest.mark.parametrize("ext,options", [
    (".off", {}), (".obj", {}), (".ply", {"binary": True}), (".ply", {"binary": False}),
    (".stl", {"binary": True}), (".stl", {"binary": False}),
])
def test_files_meshio_writes_are_read(bumpy, tmp_path, ext, options):
    path = tmp_path / ("mesh" + ext)
    P = bumpy.positions.astype(np.float32) if ext == ".stl" else bumpy.positions
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        meshio.write_points_cells(path, P, [("triangle", bumpy.triangles)], **options)
    mesh = ostrel.Mesh.read(path)
    if ext == ".stl":
        expected = corner_sets(P.astype(float), bumpy.triangles)
        assert corner_sets(mesh.positions, mesh.triangles) == expected
    else:
        np.testing.assert_array_equal(mesh.positions, P)
        np.testing.assert_array_equal(mesh.triangles, bumpy.triangles)


BAD_FILES = [
    # (file name, content or None for a folder, exception, code, message after "<path>")
    ("syntax.off", "OFF\n3 1 0\n0 0 0\n1 x 0\n0 1 0\n3 0 1 2\n", ostrel.MeshError, -2,
     ":4: coordinate 'x' is not a number"),
    ("count.off", "OFF\n-3 1 0\n", ostrel.MeshError, -3,
     ":2: negative count (-3 vertices, 1 faces)"),
    ("index.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 5\n", ostrel.MeshError, -4,
     ":6: vertex index '5' is outside 0..2"),
    ("what.xyz", "hello\n", ostrel.MeshError, -8,
     ": cannot tell the format (known: .tri, .off, .obj, .stl, .ply)"),
    ("folder.off", None, ostrel.MeshFileError, -1, ": cannot open: not a regular file"),
    ("missing.ply", "", ostrel.MeshFileError, -1, ": cannot open: no such file"),
]


@pytest.mark.parametrize("name,content,exc,code,message", BAD_FILES)
def test_bad_files_raise_with_the_library_message(tmp_path, name, content, exc, code, message):
    path = tmp_path / name
    if content is None:
        path.mkdir()
    elif name != "missing.ply":
        path.write_text(content)
    with pytest.raises(exc) as info:
        ostrel.Mesh.read(path)
    assert (str(info.value), info.value.code) == (str(path) + message, code)
    assert isinstance(info.value, OSError) == (code == -1)


@pytest.mark.parametrize("name,scale,exc,code,message", [
    ("mesh.xyz", 1, ostrel.MeshError, ostrel.ERR_FORMAT,
     ": cannot tell the format to write (known: .tri, .off, .obj, .ply, .stl, .stla)"),
    ("no/such/folder/mesh.off", 1, ostrel.MeshFileError, ostrel.ERR_OPEN,
     ": cannot write the file"),
    ("mesh.stl", 1e300, ostrel.MeshError, ostrel.ERR_VALUE,
     ": node 1: coordinate 0 does not fit a 32-bit float"),
])
def test_write_refusals(bumpy, tmp_path, name, scale, exc, code, message):
    path = tmp_path / name
    mesh = ostrel.Mesh.from_arrays(bumpy.positions * scale, bumpy.triangles)
    with pytest.raises(exc) as info:
        mesh.write(path)
    assert (str(info.value), info.value.code) == (str(path) + message, code)
    assert not path.exists()


@pytest.mark.parametrize("kind", [str, bytes, lambda p: p], ids=["str", "bytes", "Path"])
def test_paths_of_every_kind(tmp_path, bumpy, kind):
    path = tmp_path / "mesh.off"
    given = kind(path) if kind is not bytes else bytes(path)
    bumpy.write(given)
    assert ostrel.Mesh.read(given).name == str(path)



@pytest.mark.parametrize("write,name,folder,kind,errno", [
    (False, "mesh.off", False, FileNotFoundError, errno.ENOENT),
    (False, "mesh.off", True, IsADirectoryError, errno.EISDIR),
    (True, "mesh.off", True, IsADirectoryError, errno.EISDIR),
    (True, "no/folder/mesh.off", False, FileNotFoundError, errno.ENOENT),
], ids=["read missing", "read folder", "write on folder", "write in missing folder"])
def test_file_errors_are_the_os_errors_of_their_cause(bumpy, tmp_path, write, name, folder,
                                                      kind, errno):
    path = tmp_path / name
    if folder:
        path.mkdir()
    with pytest.raises(ostrel.MeshFileError) as info:
        bumpy.write(path) if write else ostrel.Mesh.read(path)
    e = info.value
    assert isinstance(e, kind) and isinstance(e, ostrel.MeshError) and e.code == ostrel.ERR_OPEN
    assert (e.errno, e.filename, e.strerror) == (errno, str(path), os.strerror(errno))
    assert str(e).startswith(str(path) + ": cannot ")


def test_reads_from_several_threads_each_raise_their_own_message(tmp_path, bumpy):
    import concurrent.futures

    paths = []
    for k in range(16):
        path = tmp_path / f"bad{k}.off"
        path.write_text(f"OFF\n3 1 0\n0 0 0\n1 x{k} 0\n0 1 0\n3 0 1 2\n" if k % 2 else
                        "OFF\n-3 1 0\n")
        paths.append(path)
        good = tmp_path / f"good{k}.off"
        bumpy.write(good)
        paths.append(good)

    def read(path):
        try:
            return ostrel.Mesh.read(path).n_triangles
        except ostrel.MeshError as e:
            return str(e)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        got = list(pool.map(read, paths * 4))
    want = []
    for k in range(16):
        bad = paths[2 * k]
        want += [f"{bad}:4: coordinate 'x{k}' is not a number" if k % 2 else
                 f"{bad}:2: negative count (-3 vertices, 1 faces)", bumpy.n_triangles]
    assert got == want * 4


def test_a_file_without_triangles_is_refused_and_read_as_points(tmp_path):
    path = tmp_path / "scan.obj"
    path.write_text("v 0 0 0\nv 1 0 0\nv 0 1 2\n")
    with pytest.raises(ostrel.MeshError) as refused:
        ostrel.Mesh.read(path)
    assert refused.value.code == ostrel.ERR_EMPTY
    assert str(refused.value).endswith(
        "scan.obj: no triangles: the file holds no mesh (importNodesFromFile reads its points)")
    cloud = ostrel.Mesh.read(path, points=True)
    assert (cloud.n_nodes, cloud.n_triangles) == (3, 0)
    assert cloud.positions[2].tolist() == [0.0, 1.0, 2.0]
    with pytest.raises(TypeError, match="Mesh.read: points must be True or False, got 1"):
        ostrel.Mesh.read(path, points=1)
