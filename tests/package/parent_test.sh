#!/usr/bin/env bash
# Configures the parent project in parent/, which adds Tellus with add_subdirectory and checks
# what it gets, three ways: with no build type (Tellus must warn that the library is then built
# without optimisation), with a build type and with a multi-config generator (no warning).
# Usage: parent_test.sh <cmake> <scratch dir> <c++ compiler> <cmake generator> <tellus source>
set -euo pipefail
cmake=$1
dir=$2
cxx=$3
generator=$4
tellus=$5
parent=$(cd "$(dirname "$0")/parent" && pwd)
fail() { echo "FAILED: $*"; exit 1; }

# configure <name> <cmake args...>: a fresh configure into $dir/<name>, its output in $dir/<name>.log.
configure() {
  local name=$1
  shift
  rm -rf "${dir:?}/$name"
  mkdir -p "$dir"
  "$cmake" -S "$parent" -B "$dir/$name" -DCMAKE_CXX_COMPILER="$cxx" -DTELLUS_SOURCE_DIR="$tellus" "$@" \
           >"$dir/$name.log" 2>&1 || { cat "$dir/$name.log"; fail "$name: configure failed"; }
}
warned() { grep -q 'without optimisation' "$dir/$1.log"; }

configure no-build-type -G "$generator"
warned no-build-type || { cat "$dir/no-build-type.log"; fail "no warning about the unoptimised build"; }

configure release -G "$generator" -DCMAKE_BUILD_TYPE=Release
! warned release || { cat "$dir/release.log"; fail "warned although the parent set CMAKE_BUILD_TYPE"; }

configure multi-config -G "Ninja Multi-Config"
! warned multi-config || { cat "$dir/multi-config.log"; fail "warned under a multi-config generator"; }
echo ok
