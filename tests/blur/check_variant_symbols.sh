#!/usr/bin/env bash
# Fails when a kernel variant's object file defines a shared (weak or unique) symbol outside
# the variant's own namespace: the linker keeps one copy of such a symbol for all variants,
# which may then run instructions of another variant's instruction set.
# Usage: check_variant_symbols.sh <namespace, as a::b::c> <object file>...
set -euo pipefail
namespace=$1
shift
[ $# -gt 0 ] || { echo "no object files given"; exit 1; }

# The mangled prefix of names inside the namespace: a::b -> 1a1b.
prefix=""
IFS=':' read -ra parts <<< "${namespace//::/:}"
for p in "${parts[@]}"; do prefix+="${#p}${p}"; done
# Functions and data (_ZN), their local statics (_ZZN), guards (_ZGVZN), vtables, typeinfo.
inside="^_Z(Z|GVZ|TV|TI|TS)?N${prefix}"

status=0
found=0
for obj in "$@"; do
    while read -r type name; do
        case "$type" in
            W | V | u) ;;
            *) continue ;;
        esac
        if [[ "$name" =~ $inside ]]; then
            found=$((found + 1))
        else
            echo "$(basename "$obj"): shared symbol outside $namespace: $(echo "$name" | c++filt)"
            status=1
        fi
    done < <(nm --defined-only "$obj" | awk 'NF == 3 {print $2, $3}')
done
if [ "$status" -eq 0 ] && [ "$found" -eq 0 ]; then
    echo "no shared symbols of $namespace found: wrong objects?"
    exit 1
fi
exit "$status"
