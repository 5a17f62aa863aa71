#!/usr/bin/env bash
# Installs the library into a temporary staging folder and builds the consumer project in
# tests/consumer/ against it three ways: find_package(Ostrel CONFIG REQUIRED), pkg-config on
# the command line, and add_subdirectory of the checkout. Each consumer is run (in the
# temporary folder, where it writes a file).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

if ! command -v pkg-config >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends pkg-config
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage

echo "--- install: shared library, prefix /usr staged under a temporary folder"
cmake -S "$src" -B "$work/lib" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$work/lib" -j2 --target ostrel ostrel-locate ostrel-map
DESTDIR=$stage cmake --install "$work/lib" >/dev/null
prefix=$stage/usr
libdir=$(cd "$prefix" && dirname "$(find . -name 'libostrel.so' -print -quit)")
libdir=${libdir#./}
for f in include/ostrel/trimesh_mesh.h include/ostrel/trimesh_error.h include/ostrel/vector.h \
         "$libdir/libostrel.so" \
         "$libdir/cmake/Ostrel/OstrelConfig.cmake" "$libdir/cmake/Ostrel/OstrelConfigVersion.cmake" \
         "$libdir/cmake/Ostrel/OstrelTargets.cmake" "$libdir/pkgconfig/ostrel.pc" \
         bin/ostrel-locate bin/ostrel-map share/doc/Ostrel/LICENSE; do
  [ -e "$prefix/$f" ] || { echo "missing in the install: $f"; exit 1; }
done
private=$(find "$prefix/include/ostrel" \( -path '*/detail/*' -o -path '*/io/*' -o -path '*/locator/*' \
  -o -path '*/build/*' \) -print)
if [ -n "$private" ]; then
  echo "private headers installed:"; echo "$private"; exit 1
fi
# Every public header (src/ostrel/*.h) is installed.
for h in src/ostrel/*.h; do
  [ -e "$prefix/include/ostrel/$(basename "$h")" ] || { echo "not installed: $h"; exit 1; }
done
# Every installed header compiles on its own, so none of them needs a private one.
for h in "$prefix"/include/ostrel/*.h; do
  echo "#include \"ostrel/$(basename "$h")\"" | ${CXX:-c++} -std=c++17 -fsyntax-only -x c++ \
    -I"$prefix/include" - || { echo "installed header $h does not compile alone"; exit 1; }
done
multiarch=$(gcc -print-multiarch 2>/dev/null || true)
if [ -n "$multiarch" ] && [ "$libdir" != "lib/$multiarch" ]; then
  echo "library installed under $libdir, expected lib/$multiarch"; exit 1
fi
soname=$(readelf -d "$prefix/$libdir/libostrel.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "libostrel.so.0" ] || { echo "SONAME is '$soname', expected libostrel.so.0"; exit 1; }
echo "installed under $libdir with SONAME $soname"
LD_LIBRARY_PATH=$prefix/$libdir "$prefix/bin/ostrel-locate" --points 200 --check 20 --level 2 >/dev/null \
  || { echo "the installed ostrel-locate does not run"; exit 1; }

echo "--- the shared library exports only names of the public headers"
# Every name of the namespace Ostrel among the library's dynamic symbols (in any part of a
# symbol, template arguments too) must be declared in an installed header, and none may be of
# the private namespaces.
public=$(sed 's://.*$::' "$prefix"/include/ostrel/*.h | grep -o '[A-Za-z_][A-Za-z_0-9]*' | sort -u)
exported=$(nm -D --defined-only -C "$prefix/$libdir/libostrel.so" \
  | grep -o 'Ostrel::\((anonymous namespace)\|[A-Za-z_][A-Za-z_0-9]*\)' | sed 's/^Ostrel:://' | sort -u)
[ -n "$exported" ] || { echo "no symbol of the namespace Ostrel exported"; exit 1; }
leaked=$(for name in $exported; do
  case $name in io | detail | locator | "(anonymous") echo "$name" ;; *) grep -qx "$name" <<<"$public" || echo "$name" ;; esac
done)
if [ -n "$leaked" ]; then
  echo "exported but not public:"; echo "$leaked"
  nm -D --defined-only -C "$prefix/$libdir/libostrel.so" | grep -E "Ostrel::($(echo $leaked | tr ' ' '|'))" | head -20
  exit 1
fi
echo "$(wc -w <<<"$exported") public names exported, nothing private"

echo "--- consumer through find_package(Ostrel CONFIG REQUIRED)"
cmake -S tests/consumer -B "$work/pkg" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/pkg"
(cd "$work" && "$work/pkg/consumer")

echo "--- consumer through pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion ostrel)" = "$(sed -n 's/^project(Ostrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] \
  || { echo "ostrel.pc carries the wrong version"; exit 1; }
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 tests/consumer/main.cpp $(pkg-config --cflags --libs ostrel) -o "$work/consumer-pc"
(cd "$work" && LD_LIBRARY_PATH=$prefix/$libdir "$work/consumer-pc")

echo "--- consumer through add_subdirectory (the library's tests and examples stay off)"
cmake -S tests/consumer -B "$work/sub" -G Ninja -DOSTREL_SOURCE_DIR="$src" >/dev/null
cmake --build "$work/sub" -j2
(cd "$work" && "$work/sub/consumer")
echo "consumer builds: find_package, pkg-config and add_subdirectory all ran"
