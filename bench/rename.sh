#!/usr/bin/env bash
# Multi-rename of 10,000 files: the explorer's dialog ("Terapkan") until the renamed items
# are listed and selected, beside a shell loop of mv giving each file a new name, in the
# same run; with the longest GUI-thread stall.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
count=10000
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-rename-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/mv"
(cd "$work/mv" && seq -f 'berkas%06g.txt' 0 $((count - 1)) | xargs touch)
start=$(date +%s%N)
(cd "$work/mv" && n=0 && for f in berkas*.txt; do n=$((n + 1)); mv -n -- "$f" "lauf_$n.txt"; done)
end=$(date +%s%N)
mv_ms=$(( (end - start) / 1000000 ))
[ "$(find "$work/mv" -name 'lauf_*' | wc -l)" -eq "$count" ] || { echo "mv loop failed" >&2; exit 1; }

out=$(QT_QPA_PLATFORM=offscreen "$bin/rename_bench" "$work/ours" "$count" 3)
get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
ours=$(get rename_ms)
echo "multi-rename $count files until listed and selected: kelvarin $ours ms, mv loop $mv_ms ms, ratio $(awk -v a="$ours" -v b="$mv_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (goal <= 1.0); longest GUI-thread stall $(get max_gui_stall_ms) ms (goal < 50), longest event by CPU time $(get worst_event_cpu_ms) ms ($(get worst_event))"
