#!/usr/bin/env bash
# Fails when the shared library defines a dynamic symbol that is not one of its exports.
set -euo pipefail
lib=$1
map=$2
allowed=$(grep -E '^\s+[A-Za-z_][A-Za-z0-9_]*;' "$map" | tr -d ' ;\t' | sort)
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
extra=$(comm -23 <(echo "$defined") <(echo "$allowed"))
if [ -n "$extra" ]; then
  echo "symbols exported beyond the library's functions:"
  echo "$extra"
  exit 1
fi
echo "exports: $(echo "$defined" | tr '\n' ' ')"
