#!/usr/bin/env bash
# The explorer lists a folder of 100,000 files: our time from navigate to the status
# "100000 item di …" beside find reading the same entries' size and time, in the same run.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set KELVARIN_BENCH_BIN to the bin folder of the bench build}"
count=100000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/big"
(cd "$work/big" && seq -f 'berkas%06g.txt' 1 "$count" | xargs touch)

best_find=""
for _ in 1 2 3; do
  start=$(date +%s%N)
  find "$work/big" -maxdepth 1 -printf '%s %T@\n' >/dev/null
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [ -z "$best_find" ] || [ "$ms" -lt "$best_find" ]; then best_find=$ms; fi
done

out=$(QT_QPA_PLATFORM=offscreen "$bin/explorer_bench" "$work/big" "$count" 3)
get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
ours=$(get listing_ms)
stall=$(get max_gui_stall_ms)

echo "listing $count files: kelvarin ${ours} ms, find ${best_find} ms, ratio $(awk -v a="$ours" -v b="$best_find" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (goal <= 2)"
echo "longest GUI-thread stall while listing: ${stall} ms (goal < 100)"
echo "re-sort by name after a heading click: $(get sort_name_click_ms) ms (goal < 300); first sort by type: $(get sort_type_first_ms) ms"
echo "breakdown: scan thread $(get scan_ms) ms; GUI thread: insert $(get insert_ms) ms, first sort by name $(get first_name_sort_ms) ms, view layout $(get view_layout_ms) ms"
