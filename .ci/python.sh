#!/usr/bin/env bash
# The README's install of the Python package: a venv over Debian's interpreter (which carries
# NumPy, pybind11, pytest and meshio) and pip without build isolation, offline. Then the tests
# and the tour run against the installed package, from outside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
env -u CXXFLAGS -u CFLAGS "$work/venv/bin/pip" install --no-build-isolation --no-index -q "$src"
rm -rf "$src/python/ostrel.egg-info"
cd "$work"
OSTREL_TEST_DATA="$src/tests/data" "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$src/python/tests"
"$work/venv/bin/python" "$src/examples/python/tour.py" --points 100000
# The package's types, as an editor or a type checker sees the installed package: mypy from the
# package index into the same venv.
"$work/venv/bin/pip" install -q mypy
"$work/venv/bin/mypy" --strict --no-incremental --cache-dir="$work/mypy" "$src/examples/python"
