"""The files ostrel-map writes beside its rows: the target mesh with the mapped field as VTU,
VTP (raw binary and ASCII) and PLY, read back by meshio (and VTK where it is installed) with
the values written; the mapping's operator as .npz, read by SciPy, and SciPy's own files read by
the tool's --weights, giving the search's output."""

import subprocess
import xml.etree.ElementTree as ET

import meshio
import numpy as np
import pytest
from conftest import DATA
from test_map import ENV, command

MAP = DATA / "map"
SOURCE, TARGET, FIELD = MAP / "pyramid.off", MAP / "grid.obj", MAP / "pyramid.field"


def run_tool(tmp_path, *args, code=5):
    """The tool on the small example (its far node gives exit code 5); the rows it wrote."""
    rows = tmp_path / "rows.txt"
    run = subprocess.run(command() + ["--field", str(FIELD), "--out", str(rows), *map(str, args),
                                      str(SOURCE), str(TARGET)],
                         capture_output=True, text=True, cwd=tmp_path, env=ENV)
    assert run.returncode == code, run.stderr
    return np.loadtxt(rows) if code in (0, 5) else run.stderr


def read_vtk_xml(path):
    """The arrays of a VTK XML file by name (points as "Points"), ASCII or raw appended with
    UInt64 byte counts: a reader of its own, for the .vtp that meshio does not read."""
    raw = path.read_bytes()
    start = raw.find(b"<AppendedData")
    head = raw if start < 0 else raw[:start] + b"</VTKFile>"
    appended = b"" if start < 0 else raw[raw.index(b"_", start) + 1:]
    root = ET.fromstring(head)
    types = {"Float64": "<f8", "Int64": "<i8", "UInt8": "u1"}
    arrays = {}
    for parent in root.iter():
        for a in parent.findall("DataArray"):
            name = a.get("Name") or parent.tag
            if a.get("format") == "ascii":
                values = np.array(a.text.split(), dtype=float).astype(types[a.get("type")])
            else:
                at = int(a.get("offset"))
                size = int(np.frombuffer(appended[at:at + 8], "<u8")[0])
                values = np.frombuffer(appended[at + 8:at + 8 + size], types[a.get("type")])
            n = int(a.get("NumberOfComponents", "1"))
            arrays[name] = values.reshape(-1, n) if n > 1 else values
    return root.get("type"), arrays


@pytest.mark.parametrize("name,ascii", [("grid.vtu", False), ("grid.vtu", True),
                                        ("grid.vtp", False), ("grid.vtp", True)])
def test_vtk_files_hold_the_mesh_the_values_and_their_validity(tmp_path, name, ascii):
    out = tmp_path / name
    rows = run_tool(tmp_path, "--max-distance", 1, "--vtk", out, *(["--vtk-ascii"] if ascii else []))
    target = meshio.read(TARGET)
    kind, arrays = read_vtk_xml(out)
    assert kind == ("UnstructuredGrid" if name.endswith("vtu") else "PolyData")
    np.testing.assert_array_equal(arrays["Points"], target.points)
    np.testing.assert_array_equal(arrays["connectivity"].reshape(-1, 3), target.cells[0].data)
    np.testing.assert_array_equal(arrays["value"], rows)
    np.testing.assert_array_equal(arrays["valid"], [1] * 10 + [0])
    if name.endswith(".vtu"):
        m = meshio.read(out)
        assert [c.type for c in m.cells] == ["triangle"]
        np.testing.assert_array_equal(m.cells[0].data, target.cells[0].data)
        np.testing.assert_array_equal(m.points, target.points)
        np.testing.assert_array_equal(m.point_data["value"], rows)
        np.testing.assert_array_equal(m.point_data["valid"], arrays["valid"])


@pytest.mark.parametrize("ascii", [False, True])
def test_vtk_reads_the_files(tmp_path, ascii):
    vtk = pytest.importorskip("vtk")
    from vtk.util.numpy_support import vtk_to_numpy
    for name, reader in (("grid.vtu", vtk.vtkXMLUnstructuredGridReader),
                         ("grid.vtp", vtk.vtkXMLPolyDataReader)):
        rows = run_tool(tmp_path, "--max-distance", 1, "--vtk", tmp_path / name,
                        *(["--vtk-ascii"] if ascii else []))
        r = reader()
        r.SetFileName(str(tmp_path / name))
        r.Update()
        data = r.GetOutput()
        assert (data.GetNumberOfPoints(), data.GetNumberOfCells()) == (11, 8)
        point_data = data.GetPointData()
        np.testing.assert_array_equal(vtk_to_numpy(point_data.GetArray("value")), rows)
        np.testing.assert_array_equal(vtk_to_numpy(point_data.GetArray("valid")), [1] * 10 + [0])


def test_the_ply_holds_the_values_beside_the_colours(tmp_path):
    rows = run_tool(tmp_path, "--max-distance", 1, "--ply", tmp_path / "grid.ply")
    m = meshio.read(tmp_path / "grid.ply")
    assert len(m.points) == 11 and m.cells[0].data.shape == (8, 3)
    for c in range(2):
        np.testing.assert_array_equal(m.point_data[f"value_{c}"], rows[:, c])
    assert {"red", "green", "blue"} <= set(m.point_data)


def test_weights_go_both_ways_between_the_tool_and_scipy(tmp_path):
    sparse = pytest.importorskip("scipy.sparse")
    searched = run_tool(tmp_path, "--max-distance", 1, "--write-weights", tmp_path / "w.npz")
    W = sparse.load_npz(tmp_path / "w.npz")
    assert W.format == "csr" and W.shape == (11, 5)
    assert list(np.diff(W.indptr)) == [3] * 10 + [0]
    np.testing.assert_array_equal(np.load(tmp_path / "w.npz")["far"], [10])
    field = np.loadtxt(FIELD)
    np.testing.assert_array_equal((W @ field)[:10], searched[:10])
    # SciPy's own files: uncompressed read as the tool's (int32 indices), others refused.
    sparse.save_npz(tmp_path / "scipy.npz", W, compressed=False)
    np.testing.assert_array_equal(run_tool(tmp_path, "--weights", tmp_path / "scipy.npz"), searched)
    sparse.save_npz(tmp_path / "deflated.npz", W)
    sparse.save_npz(tmp_path / "csc.npz", W.tocsc(), compressed=False)
    for name, why in (("deflated.npz", "is compressed"), ("csc.npz", "not in CSR format")):
        err = run_tool(tmp_path, "--weights", tmp_path / name, code=3)
        assert why in err and "ostrel-map: cannot read the weights" in err
    err = run_tool(tmp_path, "--weights", tmp_path / "w.npz", "--max-distance", 1, code=1)
    assert err.startswith("ostrel-map: --max-distance does not apply to --weights")
