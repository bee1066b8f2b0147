#!/usr/bin/env bash
# A recursive search through the explorer window over a generated tree of 200,000 files
# in 20,000 folders, to "Pencarian selesai", beside find -iname on the same tree; and the
# longest GUI-thread stall meanwhile.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set KELVARIN_BENCH_BIN to the bin folder of the bench build}"
tree="${TMPDIR:-/tmp}/kelvarin-bench-search-tree"
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  "$bin/bench_search" --make-tree "$tree" >/dev/null
  touch "$tree/.complete"
fi

best_find() {
  local best="" pattern="$1"
  find "$tree" -iname "$pattern" >/dev/null
  for _ in 1 2 3; do
    local start end ms
    start=$(date +%s%N)
    find "$tree" -iname "$pattern" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

run_case() {
  local label="$1" query="$2" pattern="$3" out ours stall theirs found
  out=$(QT_QPA_PLATFORM=offscreen "$bin/explorer_search_bench" "$tree" "$query" 3)
  ours=$(printf '%s\n' "$out" | sed -n 's/^search_ms=//p')
  stall=$(printf '%s\n' "$out" | sed -n 's/^max_gui_stall_ms=//p')
  hits=$(printf '%s\n' "$out" | sed -n 's/^hits=//p')
  theirs=$(best_find "$pattern")
  found=$(find "$tree" -iname "$pattern" | wc -l)
  echo "window search $label: kelvarin ${ours} ms ($hits hits), find -iname '$pattern' ${theirs} ms ($found hits), ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (goal <= 1.5)"
  echo "longest GUI-thread stall during the search $label: ${stall} ms (goal < 100)"
}

run_case "'*.txt'" '*.txt' '*.txt'
run_case "'report' (substring)" 'report' '*report*'
