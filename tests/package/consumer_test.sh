#!/usr/bin/env bash
# Installs the library from a build tree into a scratch prefix, moves the installed tree
# elsewhere (so nothing can lean on the build tree or the install location), then builds the
# host in consumer/ there twice, once through find_package(tellus) and once through
# pkg-config, runs both and checks that they run with the moved library.
# Usage: consumer_test.sh <cmake> <build dir> <libdir> <c++ compiler> <cmake generator> <version>
set -euo pipefail
cmake=$1
build=$2
libdir=$3
cxx=$4
generator=$5
version=$6
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tellus-consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$scratch/staged" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }
mv "$scratch/staged" "$scratch/prefix"
prefix=$scratch/prefix
lib=$prefix/$libdir

for f in "$lib/libtellus.so.$version" "$lib/tellus-mesh-reader" "$prefix/include/tellus/tellus.h" "$lib/cmake/tellus/tellusConfig.cmake" \
         "$lib/cmake/tellus/tellusConfigVersion.cmake" "$lib/pkgconfig/tellus.pc"; do
  [ -f "$f" ] || fail "not installed: ${f#$prefix/}"
done
[ "$(readlink "$lib/libtellus.so.${version%%.*}")" = "libtellus.so.$version" ] || fail "libtellus.so.${version%%.*} link"
[ "$(readlink "$lib/libtellus.so")" = "libtellus.so.${version%%.*}" ] || fail "libtellus.so link"
readelf -d "$lib/libtellus.so.$version" | grep -q 'Library soname: \[libtellus.so.1\]' || fail "SONAME is not libtellus.so.1"
if readelf -d "$lib/libtellus.so.$version" | grep -qE 'RPATH|RUNPATH'; then fail "installed library has a run path"; fi
# The host is told about tellus only: the library's own dependencies must not reach it.
if grep -qiE 'tbb|assimp|openmp|gomp|tinyobj' "$lib"/cmake/tellus/*.cmake "$lib/pkgconfig/tellus.pc"; then
  fail "the package names a dependency of the library"
fi

# Runs a host built against the moved prefix, without help from the environment, and checks
# it passed its own checks with the moved library.
run_host() {
  local host=$1 out
  readelf -d "$host" | grep -q 'Shared library: \[libtellus.so.1\]' || fail "$host does not need libtellus.so.1"
  out=$(env -u LD_LIBRARY_PATH "$host") || { echo "$out"; fail "$host"; }
  echo "$out" | grep -qx "version $version" || { echo "$out"; fail "$host: header version"; }
  echo "$out" | grep -qx ok || { echo "$out"; fail "$host"; }
  local loaded
  loaded=$(echo "$out" | sed -n 's/^library //p')
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$lib/libtellus.so.$version")" ] ||
    { echo "$out"; fail "$host ran with ${loaded:-no library} instead of the installed one"; }
}

# find_package route, the host's sources copied out of the tree.
cp -r "$here/consumer" "$scratch/host-src"
"$cmake" -S "$scratch/host-src" -B "$scratch/host-cmake" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
         -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
         >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "find_package(tellus) configure"; }
grep -qx "tellus_DIR:PATH=$lib/cmake/tellus" "$scratch/host-cmake/CMakeCache.txt" || fail "find_package found another tellus"
"$cmake" --build "$scratch/host-cmake" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "find_package build"; }
run_host "$scratch/host-cmake/host"
echo "find_package(tellus): ok"

# pkg-config route.
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion tellus)" = "$version" ] || fail "pkg-config version"
pcdir=$(pkg-config --variable=libdir tellus)
"$cxx" -std=c++17 $(pkg-config --cflags tellus) "$scratch/host-src/host.cpp" $(pkg-config --libs tellus) \
       -Wl,-rpath,"$pcdir" -o "$scratch/host-pc" || fail "pkg-config build"
run_host "$scratch/host-pc"
echo "pkg-config tellus: ok"
