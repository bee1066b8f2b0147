#!/usr/bin/env bash
# Recursive search through a generated tree of 200,000 files in 20,000 folders, beside
# find(1) on the same tree: a wildcard query and a substring query. Median of 5 warm runs.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
tree="${TMPDIR:-/tmp}/kelvarin-bench-search-tree"
if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  "$bin/bench_search" --make-tree "$tree" >/dev/null
  touch "$tree/.complete"
fi

now_ns() { date +%s%N; }
# median wall time in ms of a command run 5 times (after one warm-up run)
median_ms() {
  "$@" >/dev/null
  local times=()
  for _ in 1 2 3 4 5; do
    local t0; t0=$(now_ns)
    "$@" >/dev/null
    local t1; t1=$(now_ns)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

run_case() {
  local label="$1" query="$2" find_pattern="$3"
  local ours theirs hits found
  hits=$("$bin/bench_search" "$tree" "$query" | cut -d' ' -f2)
  found=$(find "$tree" -iname "$find_pattern" | wc -l)
  ours=$(median_ms "$bin/bench_search" "$tree" "$query")
  theirs=$(median_ms find "$tree" -iname "$find_pattern")
  echo "search $label: kelvarin ${ours} ms ($hits hits), find -iname '$find_pattern' ${theirs} ms ($found hits), ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') (goal <= 1.5)"
}

run_case "'*.txt'" '*.txt' '*.txt'
run_case "'report' (substring)" 'report' '*report*'
