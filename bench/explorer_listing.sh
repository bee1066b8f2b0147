#!/usr/bin/env bash
# The explorer lists a folder of 100,000 files: our time from navigate to the status
# "100000 item di …" beside find reading the same entries' size and time, in the same run;
# then Ctrl+A over all rows. Each with the longest GUI-thread stall.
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

# find's CPU time (user + system) for the same work, beside the scan's CPU time below.
find_cpu=$( { TIMEFORMAT='%3U %3S'; time find "$work/big" -maxdepth 1 -printf '%s %T@\n' >/dev/null; } 2>&1 |
  awk '{ printf "%d", ($1 + $2) * 1000 }')

out=$(QT_QPA_PLATFORM=offscreen "$bin/explorer_bench" "$work/big" "$count" 3)
get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
ours=$(get listing_ms)
stall=$(get max_gui_stall_ms)

# Ctrl+A's peer: find reading the same entries' sizes and awk adding them up.
best_sum=""
for _ in 1 2 3; do
  start=$(date +%s%N)
  find "$work/big" -mindepth 1 -maxdepth 1 -printf '%s\n' | awk '{ t += $1 } END { print t }' >/dev/null
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [ -z "$best_sum" ] || [ "$ms" -lt "$best_sum" ]; then best_sum=$ms; fi
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "listing $count files: kelvarin ${ours} ms, find ${best_find} ms, ratio $(ratio "$ours" "$best_find") (goal <= 1.3)"
echo "longest GUI-thread stall while listing: ${stall} ms (goal < 50); longest GUI-thread event by its own CPU time: $(get worst_event_cpu_ms) ms ($(get worst_event))"
echo "Ctrl+A over $count rows until the details panel counts them: kelvarin $(get select_all_ms) ms, find + awk summing the sizes ${best_sum} ms, ratio $(ratio "$(get select_all_ms)" "$best_sum"); longest GUI-thread stall $(get select_all_stall_ms) ms (goal < 50), its longest event by CPU time $(get select_all_cpu_ms) ms; each step of a Shift-drag at most $(get drag_step_worst_ms) ms"
echo "re-sort by name after a heading click: $(get sort_name_click_ms) ms (goal < 300); first sort by type: $(get sort_type_first_ms) ms"
echo "CPU time of the listing's scan with sorting (both threads) $(get scan_sorted_cpu_ms) ms, of find ${find_cpu} ms, ratio $(ratio "$(get scan_sorted_cpu_ms)" "$find_cpu")"
echo "breakdown: scan thread $(get scan_ms) ms, with sorting $(get scan_sorted_ms) ms; GUI thread in one piece: insert $(get insert_ms) ms, first sort by name $(get first_name_sort_ms) ms, view layout $(get view_layout_ms) ms"
