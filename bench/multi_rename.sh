#!/usr/bin/env bash
# Multi-file rename: time per change of the template while the dialog previews 10,000
# items. There is no peer program for this; the goal is a fixed 50 ms per change.
set -euo pipefail
bin="${KELVARIN_BENCH_BIN:?set by tools/bench}"
read -r median worst items < <(QT_QPA_PLATFORM=offscreen "$bin/bench_multi_rename" 10000)
echo "multi-rename preview ($items items): kelvarin median ${median} ms, worst ${worst} ms per change; goal 50 ms, ratio $(awk -v a="$median" 'BEGIN { printf "%.2f", a / 50 }') (goal <= 1.0)"
