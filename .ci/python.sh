#!/usr/bin/env bash
# The Python package installed from the checkout as users install it, then its tests, its tour
# and its types, each run from outside the checkout against the installed package:
# 1. offline, over Debian's packages: a venv over Debian's interpreter (NumPy, pybind11,
#    pytest, meshio) and pip without build isolation or the index, which builds with setup.py;
# 2. from the package index, in a fresh venv: `pip install .` with the standard build isolation
#    (scikit-build-core, CMake, the library's target), then an sdist and a wheel built from it.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Runs the package's tests and tour with the interpreter $1.
check() {
  OSTREL_TEST_DATA="$src/tests/data" "$1" -m pytest -q -p no:cacheprovider "$src/python/tests"
  "$1" "$src/examples/python/tour.py" --points 100000
}

echo "--- offline: Debian's interpreter and packages, pip --no-build-isolation --no-index"
/usr/bin/python3 -m venv --system-site-packages "$work/debian"
env -u CXXFLAGS -u CFLAGS "$work/debian/bin/pip" install --no-build-isolation --no-index -q "$src"
rm -rf "$src/python/ostrel.egg-info" "$src/build/lib."* "$src/build/temp."* "$src/build/bdist."*
check "$work/debian/bin/python"

echo "--- from the package index: a fresh venv, pip install ."
/usr/bin/python3 -m venv "$work/fresh"
pip=("$work/fresh/bin/pip" --disable-pip-version-check -q)
env -u CXXFLAGS -u CFLAGS "${pip[@]}" install "$src"
"${pip[@]}" install pytest meshio scipy mypy
check "$work/fresh/bin/python"
# The package's types, as an editor or a type checker sees the installed package.
"$work/fresh/bin/mypy" --strict --no-incremental --cache-dir="$work/mypy" "$src/examples/python"

echo "--- an sdist, and a wheel built from it, installed in place of the first"
"${pip[@]}" install build
env -u CXXFLAGS -u CFLAGS "$work/fresh/bin/python" -m build -q --outdir "$work/dist" "$src" \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
ls "$work/dist"
"${pip[@]}" install --force-reinstall --no-deps "$work"/dist/ostrel-*.whl
"$work/fresh/bin/python" "$src/examples/python/tour.py" --points 100000
