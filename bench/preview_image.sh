#!/usr/bin/env bash
# Fitting a 6000x4000 JPEG into a 900x700 viewport: ours beside Pillow on the same file.
set -euo pipefail
bin=${KELVARIN_BENCH_BIN:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/photo.jpg" <<'PY'
import sys
from PIL import Image, ImageDraw
im = Image.linear_gradient("L").resize((6000, 4000)).convert("RGB")
d = ImageDraw.Draw(im)
for i in range(0, 6000, 37):
    d.line([(i, 0), (6000 - i, 4000)], fill=(i % 255, 90, 255 - i % 255), width=3)
im.save(sys.argv[1], quality=90)
PY
runs=7
ours=$("$bin/preview_bench" image "$work/photo.jpg" $runs | cut -d' ' -f1)
peer=$(/usr/bin/python3 - "$work/photo.jpg" $runs <<'PY'
import sys, time
from PIL import Image
f, runs = sys.argv[1], int(sys.argv[2])
t = []
for _ in range(runs):
    a = time.perf_counter()
    im = Image.open(f).convert('RGBA'); im.thumbnail((876, 676), Image.LANCZOS)
    t.append((time.perf_counter() - a) * 1000)
t.sort(); print("%.2f" % t[len(t) // 2])
PY
)
echo "fit 6000x4000 JPEG into 900x700: ours ${ours} ms, Pillow ${peer} ms, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", a / b}') (goal < 1)"
