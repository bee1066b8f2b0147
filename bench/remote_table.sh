#!/usr/bin/env bash
# The remote window's table actions over 100,000 items: the local pane listing a folder of
# 100,000 files beside find listing it with the same facts (name, size, time, type), a
# filter keystroke and Ctrl+A in each pane (a real server listing: remote_pane.sh).
# Each with the longest GUI-thread event (goal < 50 ms). Fastest of 3 runs.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-table.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export LOCALAPPDATA="$scratch/data" HOME="$scratch/home" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$scratch/big"
count=100000
(cd "$scratch/big" && seq -f 'file_%06g.txt' 1 "$count" | xargs touch)

best=""
for _ in 1 2 3; do
  t0=$(date +%s%N)
  find "$scratch/big" -mindepth 1 -maxdepth 1 -printf '%f %s %T@ %y\n' >/dev/null
  t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
out=$("$bin/bench_remote_table" "$scratch/big" "$count" 3)
get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
awk -v a="$(get local_list_ms)" -v p="$best" 'BEGIN {
  printf "local pane, %d files: kelvarin %d ms, find -printf %d ms, time ratio %.2f\n", 100000, a, p, (p > 0 ? a / p : 0) }'
for action in local_list local_filter local_all remote_filter remote_all; do
  echo "  $action: $(get ${action}_ms) ms; longest GUI-thread event $(get ${action}_worst_event_cpu_ms) ms ($(get ${action}_worst_event)); longest stall $(get ${action}_max_gui_stall_ms) ms (goal < 50)"
done
