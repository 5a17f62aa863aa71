#!/usr/bin/env bash
# Runs every test executable under valgrind memcheck and fails on any memory error and on any
# definite or indirect leak. Builds the tests first, RelWithDebInfo without sanitizers, in a
# build directory of its own (first argument, default build/valgrind). The heaviest brute-force
# comparisons run on a tenth of their points (OSTREL_TEST_SCALE, docs/development.md); the
# normal and sanitizer runs of .ci/run take them in full.
#
# Death tests fork. They run in the threadsafe style, in which the child re-executes the test
# program; valgrind does not follow that exec (--trace-children=no), so the child that is meant
# to stop on its assertion runs natively and its deliberate abort is neither a valgrind error
# nor a leak, while the parent, which checks the child's report, stays under memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/valgrind}"
jobs="${VALGRIND_JOBS:-2}"
# Origins of uninitialised values (twice the run time): VALGRIND_ORIGINS=1 when a run found one.
export origins=no
[ -n "${VALGRIND_ORIGINS:-}" ] && origins=yes
export OSTREL_TEST_SCALE="${OSTREL_TEST_SCALE:-0.1}"

if ! command -v valgrind >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends valgrind
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=ON \
  -DOSTREL_BUILD_EXAMPLES=ON -DOSTREL_BUILD_BENCH=OFF -DOSTREL_BUILD_FUZZ=OFF -DOSTREL_SANITIZE= \
  -DOSTREL_BUILD_PYTHON=OFF
cmake --build "$build" -j2

logs="$build/valgrind-logs"
rm -rf "$logs"
mkdir -p "$logs"
logs="$(cd "$logs" && pwd)"
# The unit tests and the README's tour programs, which CTest runs as tests too (the demo and
# the stress program are not tests).
mapfile -t found < <({ find "$build/tests" -maxdepth 1 -type f -executable -name '*_test'
                       find "$build/examples" -maxdepth 1 -type f -executable -name 'tour_*'; } | sort)
# The programs that take longest under memcheck start first, so that the last one to start is
# a short one and the two slots end together; the others follow in name order.
longest=(locator_bvh_test trimesh_side_test trimesh_transfer_operator_test locator_rays_test
         trimesh_locator_test trimesh_transfer_test hostile_geometry_test io_choose_test)
tests=()
for name in "${longest[@]}"; do
  for exe in "${found[@]}"; do [ "$(basename "$exe")" = "$name" ] && tests+=("$exe"); done
done
for exe in "${found[@]}"; do
  case " ${longest[*]} " in *" $(basename "$exe") "*) ;; *) tests+=("$exe") ;; esac
done
if [ ${#tests[@]} -eq 0 ]; then
  echo "no test executables in $build/tests" >&2
  exit 1
fi

run_one() {
  local exe="$1" logs="$2" name
  name="$(basename "$exe")"
  local start=$SECONDS
  local args=()
  case "$name" in *_test) args=(--gtest_death_test_style=threadsafe --gtest_brief=1) ;; esac
  # From the program's own folder, as CTest runs it (the tour programs write files there).
  if (cd "$(dirname "$exe")" && valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
      --trace-children=no --child-silent-after-fork=yes --track-origins="$origins" \
      "./$name" "${args[@]}") >"$logs/$name.log" 2>&1; then
    echo "valgrind ok   $name ($((SECONDS - start)) s)"
  else
    echo "valgrind FAIL $name ($((SECONDS - start)) s), log $logs/$name.log"
    tail -n 60 "$logs/$name.log"
    return 1
  fi
}
export -f run_one

echo "=== ${#tests[@]} test executables under valgrind memcheck, $jobs at a time," \
  "OSTREL_TEST_SCALE=$OSTREL_TEST_SCALE"
if printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs"; then
  echo "valgrind: no errors, no leaks"
else
  echo "valgrind: errors or leaks found (logs in $logs)" >&2
  exit 1
fi
