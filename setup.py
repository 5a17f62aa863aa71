"""Builds the extension module ostrel._core from the library's sources (every .cpp under
src/ostrel, read from the tree so that no list is kept twice) and the binding in python/src:
the offline install over Debian's packages (pip install --no-build-isolation --no-index .)."""

from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

ROOT = Path(__file__).resolve().parent
LIBRARY = sorted(p.relative_to(ROOT).as_posix() for p in (ROOT / "src" / "ostrel").rglob("*.cpp"))

BINDING = sorted(p.relative_to(ROOT).as_posix() for p in (ROOT / "python" / "src").glob("*.cpp"))

ParallelCompile("OSTREL_BUILD_JOBS", default=2).install()

setup(
    package_dir={"": "python"},
    packages=["ostrel"],
    package_data={"ostrel": ["py.typed", "*.pyi"]},
    ext_modules=[
        Pybind11Extension(
            "ostrel._core",
            [*BINDING, *LIBRARY],
            include_dirs=["src", "python/src"],
            cxx_std=17,
            extra_compile_args=["-O3", "-g0"],
        )
    ],
    zip_safe=False,
)
