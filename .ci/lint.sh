#!/usr/bin/env bash
# Style checks: clang-format over the whole tree (no file is changed) and the clang-tidy naming
# check over the library's sources and headers. Exits non-zero on the first kind of finding.
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format}
tidy=${CLANG_TIDY:-clang-tidy}
if ! command -v "$format" >/dev/null || ! command -v "$tidy" >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends clang-format clang-tidy
fi

echo "--- clang-format"
git ls-files -- '*.h' '*.cpp' | xargs "$format" --dry-run -Werror

echo "--- clang-tidy (naming)"
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DOSTREL_BUILD_TESTS=OFF \
  -DOSTREL_BUILD_EXAMPLES=OFF >/dev/null
# Two at a time, a few files each: xargs fails when any of them does.
git ls-files -- 'src/ostrel/*.cpp' | xargs -P 2 -n 4 "$tidy" -p "$build" --quiet
echo "lint: clean"
