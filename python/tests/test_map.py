"""ostrel-map from the package: the console script pip installs (or `python -m ostrel._map`
where the package is not installed) is the command-line tool, with its output, messages and
exit codes, byte for byte."""

import os
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import DATA

import ostrel


def command():
    script = Path(sys.executable).parent / "ostrel-map"
    return [str(script)] if script.exists() else [sys.executable, "-m", "ostrel._map"]


# The package this test imports, for a `python -m ostrel._map` run from another folder.
ENV = {**os.environ, "PYTHONPATH": str(Path(ostrel.__file__).resolve().parents[1])}


MAP = DATA / "map"


@pytest.mark.parametrize("args,code,out,err", [
    (["--field", MAP / "pyramid.field", "--threads", "1", "--max-distance", "1", "--out", "{out}",
      MAP / "pyramid.off", MAP / "grid.obj"], 5, "grid_field.expected",
     "ostrel-map: 1 of 11 target nodes without a value (farther than 1 from the source), "
     "written as nan: 10\n"),
    (["--function", "xyz", "--out", "{out}", MAP / "pyramid.off", MAP / "grid.obj"], 0,
     "grid_xyz.expected", ""),
    (["--threads", "-1", "--function", "x", "a.off", "b.off"], 1, None,
     "ostrel-map: bad argument '--threads -1'\nusage: ostrel-map"),
])
def test_the_tool_runs_with_its_output_messages_and_exit_code(tmp_path, args, code, out, err):
    written = tmp_path / "out.txt"
    argv = [str(written) if a == "{out}" else str(a) for a in args]
    run = subprocess.run(command() + argv, capture_output=True, text=True, cwd=tmp_path,
                         env=ENV)
    assert run.returncode == code
    assert run.stderr.startswith(err) and (err or not run.stderr)
    if out is not None:
        assert written.read_bytes() == (MAP / out).read_bytes()
