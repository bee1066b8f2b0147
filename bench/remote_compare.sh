#!/usr/bin/env bash
# "Bandingkan" over two panes of 100,000 rows each (the server pane's rows landed as a
# listing lands), beside comm comparing the same two sorted name lists. With the longest
# GUI-thread event and stall (goal < 50 ms). Fastest of 3 runs.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export LOCALAPPDATA="$scratch/data" HOME="$scratch/home" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$scratch/big"
count=100000
(cd "$scratch/big" && seq -f 'file_%06g.txt' 1 "$count" | xargs touch)
seq 1 "$count" | awk '$1 % 7 != 0 { printf "file_%06d.txt\n", $1 }' >"$scratch/server.txt"

best=""
for _ in 1 2 3; do
  t0=$(date +%s%N)
  comm -3 <(ls -f "$scratch/big" | LC_ALL=C sort) <(LC_ALL=C sort "$scratch/server.txt") >/dev/null
  t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
out=$("$bin/bench_remote_compare" "$scratch/big" "$count" 3)
get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
awk -v a="$(get compare_ms)" -v p="$best" -v n="$count" 'BEGIN {
  printf "compare of two panes, %d rows each: kelvarin %d ms, comm of sorted names %d ms, time ratio %.2f\n", n, a, p, (p > 0 ? a / p : 0) }'
echo "  longest GUI-thread event $(get compare_worst_event_cpu_ms) ms ($(get compare_worst_event)); longest stall $(get compare_max_gui_stall_ms) ms (goal < 50)"
echo "  $(get status)"
