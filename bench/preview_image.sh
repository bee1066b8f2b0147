#!/usr/bin/env bash
# Selecting a 6000x4000 JPEG in the preview panel (900x700): from show_path until the
# fitted picture is shown, beside Pillow decoding with draft() and fitting with Lanczos into
# the same box, on the same file; and the longest GUI-thread stall meanwhile.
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
read -r ours stall cpu box shown < <(QT_QPA_PLATFORM=offscreen "$bin/preview_bench" image "$work/photo.jpg" $runs)
read -r peer peer_size < <(/usr/bin/python3 - "$work/photo.jpg" $runs "$box" <<'PY'
import sys, time
from PIL import Image
f, runs = sys.argv[1], int(sys.argv[2])
box = tuple(int(v) for v in sys.argv[3].split('x'))
t = []
for _ in range(runs):
    a = time.perf_counter()
    im = Image.open(f)
    im.draft('RGB', box)
    im.load()
    im.thumbnail(box, Image.LANCZOS)
    im = im.convert('RGBA')
    t.append((time.perf_counter() - a) * 1000)
t.sort(); print("%.2f %dx%d" % (t[len(t) // 2], im.size[0], im.size[1]))
PY
)
echo "select 6000x4000 JPEG, shown fitted into $box: ours ${ours} ms ($shown), Pillow with draft ${peer} ms ($peer_size), ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", a / b}') (goal < 1)"
echo "longest GUI-thread stall while selecting the picture: ${stall} ms (goal < 50); longest GUI-thread event by its own CPU time: ${cpu} ms"
