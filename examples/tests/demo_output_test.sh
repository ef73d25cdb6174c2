#!/usr/bin/env bash
# Runs the example host on a small terrain in an empty folder and checks what it shows: it
# succeeds and writes its files, every progress bar it draws ends full (a bar left at 0 % or
# 95 % says the step stopped there), and the shadow picture has a visible share of shade
# (7.9 % of the cells at this side, 14.6 % at the default 512).
# Usage: demo_output_test.sh <terrain_demo>
set -euo pipefail
demo=$(realpath "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tellus-demo-output.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
faults=()

rc=0
(cd "$scratch" && "$demo" 128 out >"$scratch/stdout" 2>&1) || rc=$?
[ "$rc" -eq 0 ] || faults+=("terrain_demo exited with $rc")
for f in terrain.png lighting_colour.png lighting_shadow.png lighting_ao.png terrain.obj terrain.gltf terrain_points.ply; do
  [ -s "$scratch/out/$f" ] || faults+=("out/$f was not written")
done

# A bar is redrawn in place after carriage returns; the last drawing on a line is what stays.
grep -q $'\r  \\[' "$scratch/stdout" || faults+=("no progress bar drawn")
stuck=$(awk -F'\r' '/\r  \[/ && $NF !~ /\] 100\.0%$/ { printf "line %d: \"%s\"; ", NR, $NF }' "$scratch/stdout")
[ -z "$stuck" ] || faults+=("progress bars left unfinished: $stuck")

share=$(sed -n 's/^  shadow: \([0-9.]*\) % of the cells.*/\1/p' "$scratch/stdout")
if [ -z "$share" ]; then
  faults+=("the lighting step did not report its shadow share")
elif ! awk -v s="$share" 'BEGIN { exit !(s >= 5 && s <= 30) }'; then
  faults+=("shadow covers $share % of the cells, not 5 to 30 %")
fi

if [ ${#faults[@]} -ne 0 ]; then
  sed 's/\r/|/g' "$scratch/stdout"
  printf 'FAILED: %s\n' "${faults[@]}"
  exit 1
fi
echo "ok: shadow covers $share % of the cells"
