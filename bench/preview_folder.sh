#!/usr/bin/env bash
# Selecting a folder of 100,000 items in the preview panel: from show_path until
# "Jumlah item: 100000" is shown, beside find counting the same entries; and the longest
# GUI-thread stall meanwhile.
set -euo pipefail
bin=${KELVARIN_BENCH_BIN:?}
count=100000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/big"
(cd "$work/big" && seq -f 'berkas%06g.txt' 1 "$count" | xargs touch)
runs=5
read -r ours stall cpu shown < <(QT_QPA_PLATFORM=offscreen "$bin/preview_bench" folder "$work/big" $runs)
best=""
for _ in $(seq $runs); do
  start=$(date +%s%N)
  found=$(find "$work/big" -mindepth 1 -maxdepth 1 -printf x | wc -c)
  end=$(date +%s%N)
  ms=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e6 }')
  if [ -z "$best" ] || awk -v a="$ms" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$ms; fi
done
echo "select a folder of $count items: ours ${ours} ms (count $shown), find ${best} ms (count $found), ratio $(awk -v a="$ours" -v b="$best" 'BEGIN {printf "%.2f", a / b}')"
echo "longest GUI-thread stall while counting: ${stall} ms (goal < 50); longest GUI-thread event by its own CPU time: ${cpu} ms"
