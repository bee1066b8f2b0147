#!/usr/bin/env bash
# Page 1 of a 50-page PDF at zoom 1.7: ours beside mutool draw at 122.4 dpi, both as whole
# processes (open, render, exit), median of several runs.
set -euo pipefail
bin=${KELVARIN_BENCH_BIN:?}
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pages=()
for i in $(seq 1 50); do
  {
    echo "%%MediaBox 0 0 595 842"
    echo "%%Font F1 Helvetica"
    for y in $(seq 60 24 780); do echo "BT /F1 14 Tf 50 $y Td (Halaman $i baris $y teks contoh untuk benchmark) Tj ET"; done
    echo "0 0.4 0.8 rg 300 300 200 150 re f"
  } > "$work/p$i.txt"
  pages+=("$work/p$i.txt")
done
mutool create -o "$work/doc.pdf" "${pages[@]}"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ms() { local a b; a=$(date +%s%N); "$@" >/dev/null 2>&1; b=$(date +%s%N); echo $(( (b - a) / 1000000 )); }
runs=9
"$bin/preview_bench" pdf "$work/doc.pdf" >/dev/null
ours=$(for _ in $(seq $runs); do time_ms "$bin/preview_bench" pdf "$work/doc.pdf"; done | median)
peer=$(for _ in $(seq $runs); do time_ms mutool draw -r 122.4 -o /dev/null "$work/doc.pdf" 1; done | median)
echo "PDF page 1 of 50 at zoom 1.7: ours ${ours} ms, mutool ${peer} ms, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", a / b}') (goal <= 1.2)"
