#!/usr/bin/env bash
# Pasting (copy) a folder of 10,000 small files beside cp -r of the same folder, into the
# same file system. Median of 5 runs each, alternating, a fresh destination every time.
# Then the same paste through the explorer window (progress in the status bar) with the
# longest GUI-thread event during it; and 20,000 files pasted into their own folder, where
# each copy sorts beside its original, so the pasted items selected are scattered rows.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-paste-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/bench_paste" --make-tree "$work/src"
src="$work/src/small"
mkdir -p "$work/ours" "$work/cp"

now_ns() { date +%s%N; }
ours=() theirs=()
for run in 0 1 2 3 4 5; do
  rm -rf "$work/ours/small" "$work/cp/small"
  sync
  t0=$(now_ns); "$bin/bench_paste" "$src" "$work/ours" >/dev/null; t1=$(now_ns)
  t2=$(now_ns); cp -r "$src" "$work/cp/"; t3=$(now_ns)
  if [ "$run" -gt 0 ]; then  # run 0 warms the caches
    ours+=($(( (t1 - t0) / 1000000 )))
    theirs+=($(( (t3 - t2) / 1000000 )))
  fi
done
count=$(find "$work/ours/small" -type f | wc -l)
[ "$count" -eq 10000 ] || { echo "paste copied $count files, expected 10000" >&2; exit 1; }
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
a=$(median "${ours[@]}")
b=$(median "${theirs[@]}")
echo "paste copy of 10,000 small files: kelvarin ${a} ms, cp -r ${b} ms, ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (goal <= 1.0)"

rm -rf "$work/ours/small"
sync
out=$(QT_QPA_PLATFORM=offscreen "$bin/bench_paste_gui" "$work/ours" "$src")
get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
count=$(find "$work/ours/small" -type f | wc -l)
[ "$count" -eq 10000 ] || { echo "window paste copied $count files, expected 10000" >&2; exit 1; }
echo "paste through the window with progress: $(get gui_paste_ms) ms, longest GUI-thread stall $(get max_gui_stall_ms) ms, longest GUI event $(get worst_event_cpu_ms) ms CPU ($(get worst_event)), $(get progress_updates) progress updates (goal: stall < 50 ms)"

mkdir -p "$work/own"
(cd "$work/own" && seq -f 'f%05g.txt' 20000 | xargs touch)
out=$(cd "$work/own" && QT_QPA_PLATFORM=offscreen "$bin/bench_paste_gui" "$work/own" "$work"/own/f*.txt)
count=$(find "$work/own" -type f | wc -l)
[ "$count" -eq 40000 ] || { echo "window paste into the same folder left $count files, expected 40000" >&2; exit 1; }
echo "paste of 20,000 files into their own folder through the window, copies selected as scattered rows: $(get gui_paste_ms) ms, longest GUI-thread stall $(get max_gui_stall_ms) ms, longest GUI event $(get worst_event_cpu_ms) ms CPU ($(get worst_event)) (goal: stall < 50 ms)"
