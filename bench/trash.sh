#!/usr/bin/env bash
# Deleting 10,000 and 100,000 files to the Recycle Bin: the explorer's Ctrl+A and Delete
# (scripted "Ya") until the emptied folder is listed, beside `gio trash` on the same number
# of files, each into a Trash of its own (a temporary XDG_DATA_HOME); with the longest
# GUI-thread stall. Then QFile::moveToTrash per file (our fallback) on 10,000 files.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-bench-trash-XXXXXX")
trap 'rm -rf "$work"' EXIT
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

for count in 10000 100000; do
  runs=3
  [ "$count" -gt 10000 ] && runs=1
  # The peer: gio trash over the same number of files, best of the runs.
  best_gio=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/gio" "$work/gio-data"
    mkdir -p "$work/gio" "$work/gio-data"
    (cd "$work/gio" && seq -f '%06g.txt' 0 $((count - 1)) | xargs touch)
    start=$(date +%s%N)
    (cd "$work/gio" && find . -maxdepth 1 -type f -print0 | XDG_DATA_HOME="$work/gio-data" xargs -0 gio trash)
    end=$(date +%s%N)
    left=$(find "$work/gio" -type f | wc -l)
    [ "$left" -eq 0 ] || { echo "gio trash left $left files" >&2; exit 1; }
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best_gio" ] || [ "$ms" -lt "$best_gio" ]; then best_gio=$ms; fi
  done
  out=$(QT_QPA_PLATFORM=offscreen "$bin/trash_bench" "$work/ours" "$count" "$runs")
  rm -rf "$work/ours"
  get() { printf '%s\n' "$out" | sed -n "s/^$1=//p"; }
  echo "delete $count files to the Recycle Bin: kelvarin $(get trash_ms) ms (until the emptied folder is listed), gio trash $best_gio ms, ratio $(ratio "$(get trash_ms)" "$best_gio") (goal <= 1.0); longest GUI-thread stall $(get max_gui_stall_ms) ms (goal < 50), longest event by CPU time $(get worst_event_cpu_ms) ms ($(get worst_event)); while the worker moves them: stall $(get job_gui_stall_ms) ms, longest event $(get job_worst_event_cpu_ms) ms; delete_selected itself $(get delete_selected_ms) ms"
done

qt=$(QT_QPA_PLATFORM=offscreen "$bin/trash_bench" --qt "$work/qt" 10000 | sed -n 's/^qt_trash_ms=//p')
echo "QFile::moveToTrash per file on 10000 files (the fallback mover alone): $qt ms"
