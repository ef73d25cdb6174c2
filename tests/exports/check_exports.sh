#!/usr/bin/env bash
# Fails unless the shared library's dynamic symbols are exactly the functions the public header
# declares, each listed in the version script and defined in its version node (nm -D shows
# name@@NODE), plus the node's own name, which the linker adds as an absolute symbol.
# Usage: check_exports.sh <library> <version script> <public header>
set -euo pipefail
lib=$1
map=$2
header=$3
node=$(grep -oE '^[A-Za-z_][A-Za-z0-9_.]* *\{' "$map" | tr -d ' {' || true)
if [ -z "$node" ]; then
  echo "no named version node in $map"
  exit 1
fi
listed=$(grep -E '^\s+[A-Za-z_][A-Za-z0-9_]*;' "$map" | tr -d ' ;\t' | sort)
declared=$(grep -oE '^TELLUS_API [^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(' "$header" |
           sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort)
status=0
if [ "$listed" != "$declared" ]; then
  echo "the version script and the header list different functions:"
  diff <(echo "$listed") <(echo "$declared") || true
  status=1
fi
symbols=$(nm -D --defined-only "$lib" | awk '{print $2, $3}')
exported=$(echo "$symbols" | awk -v node="$node" '!($1 == "A" && $2 == node) {print $2}' | sort)
expected=$(echo "$declared" | sed "s/\$/@@$node/")
if [ "$exported" != "$expected" ]; then
  echo "dynamic symbols differ from the header's functions in node $node (< library, > expected):"
  diff <(echo "$exported") <(echo "$expected") || true
  status=1
fi
if ! echo "$symbols" | grep -qx "A $node"; then
  echo "version node $node is not defined in $lib"
  status=1
fi
[ $status -eq 0 ] && echo "exports ($(echo "$declared" | wc -l), node $node): $(echo "$declared" | tr '\n' ' ')"
exit $status
