#!/usr/bin/env bash
# scripts/demo --help (or -h, in any position) prints the usage and exits 0 without configuring
# or building anything. The script is copied into an empty tree and run there with a cmake on
# the PATH that only records being called: the tree must stay as it was and cmake uncalled.
# Usage: demo_script_help_test.sh <scripts/demo>
set -euo pipefail
script=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tellus-demo-help.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

mkdir -p "$scratch/tree/scripts" "$scratch/bin"
cp "$script" "$scratch/tree/scripts/demo"
printf '#!/bin/sh\necho "$@" >>"%s/cmake-calls"\nexit 1\n' "$scratch" >"$scratch/bin/cmake"
chmod +x "$scratch/bin/cmake"

for args in "--help" "-h" "256 out --help"; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  out=$(cd "$scratch" && PATH="$scratch/bin:$PATH" tree/scripts/demo $args 2>&1) ||
    fail "scripts/demo $args exited with $?: $out"
  grep -q '^usage: scripts/demo \[side\] \[folder\]' <<<"$out" || fail "scripts/demo $args printed no usage: $out"
done
[ ! -e "$scratch/cmake-calls" ] || fail "scripts/demo --help called cmake: $(cat "$scratch/cmake-calls")"
left=$(cd "$scratch/tree" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./scripts ./scripts/demo " ] || fail "scripts/demo --help left files behind: $left"
echo ok
