"""The extension module refuses to load beside a NumPy whose arrays its pybind11 cannot read
(before 2.12 it misreads NumPy 2's arrays and every answer comes out wrong, silently)."""

import subprocess
import sys

import pytest

import ostrel

LOAD = """
import importlib.util, sys, types
fake = types.ModuleType("numpy")
fake.__version__ = sys.argv[2]
sys.modules["numpy"] = fake
found = importlib.util.spec_from_file_location("ostrel._core", sys.argv[1])
found.loader.exec_module(importlib.util.module_from_spec(found))
"""


@pytest.mark.parametrize("numpy_version", ["1.24.2", "1.26.4", "2.0.0", "2.4.6", "10.1"])
def test_the_extension_loads_only_beside_a_numpy_it_reads(numpy_version):
    readable = ostrel._core._pybind11_version >= (2, 12) or numpy_version.startswith("1.")
    run = subprocess.run([sys.executable, "-c", LOAD, ostrel._core.__file__, numpy_version],
                         capture_output=True, text=True)
    if readable:
        assert run.returncode == 0, run.stderr
    else:
        assert run.returncode != 0
        assert ("which cannot read the arrays of NumPy " + numpy_version + " (it needs NumPy 1)"
                in run.stderr.splitlines()[-1])
