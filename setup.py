"""The offline build of the Python package over Debian's packages (pip install
--no-build-isolation --no-index .; python/build_backend chooses it where scikit-build-core is
missing): the extension module ostrel._core from the library's sources (every .cpp under
src/ostrel, read from the tree so that no list is kept twice) and the binding in python/src,
then the command-line tool ostrel-map into ostrel/bin, linked from the same objects."""

from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent
LIBRARY = sorted(p.relative_to(ROOT).as_posix() for p in (ROOT / "src" / "ostrel").rglob("*.cpp"))
BINDING = sorted(p.relative_to(ROOT).as_posix() for p in (ROOT / "python" / "src").glob("*.cpp"))
TOOL = "examples/ostrel-map.cpp"
FLAGS = ["-O3", "-g0"]

ParallelCompile("OSTREL_BUILD_JOBS", default=2).install()


class BuildWithTool(build_ext):
    """build_ext, then ostrel-map: its source compiled and linked with the library's objects
    that the extension was built from."""

    def run(self) -> None:
        super().run()
        temp = Path(self.build_temp)
        tool = self.compiler.compile([TOOL], output_dir=str(temp), include_dirs=["src"],
                                     extra_postargs=["-std=c++17", *FLAGS])
        library = self.compiler.object_filenames(LIBRARY, output_dir=str(temp))
        self.compiler.link_executable(tool + library, "ostrel-map",
                                      output_dir=str(Path(self.build_lib) / "ostrel" / "bin"),
                                      libraries=["pthread"], target_lang="c++")


setup(
    package_dir={"": "python"},
    packages=["ostrel"],
    package_data={"ostrel": ["py.typed", "*.pyi"]},
    ext_modules=[
        Pybind11Extension("ostrel._core", [*BINDING, *LIBRARY],
                          include_dirs=["src", "python/src"], cxx_std=17,
                          extra_compile_args=FLAGS)
    ],
    cmdclass={"build_ext": BuildWithTool},
    zip_safe=False,
)
