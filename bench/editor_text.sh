#!/usr/bin/env bash
# The remote window's Editor tab with an 8 MiB local text file: open_local_editor until the
# whole text is in the box, and save_editor until it is written; the longest GUI-thread
# event and stall beside the total, and Python reading/writing the same bytes as peer.
set -euo pipefail
bin=${KELVARIN_BENCH_BIN:?}
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/teks8.txt" <<'PY'
import random, sys
rnd = random.Random(3)
out, size, i = [], 0, 0
while True:
    line = f"baris {i} " + " ".join("kata%d" % rnd.randint(0, 5000) for _ in range(rnd.randint(1, 14))) + " café\n"
    if size + len(line.encode()) > 8 * 1024 * 1024: break
    out.append(line); size += len(line.encode()); i += 1
open(sys.argv[1], "w", encoding="utf-8").write("".join(out))
PY
read -r peer_read peer_write < <(/usr/bin/python3 - "$work/teks8.txt" <<'PY'
import os, sys, time
p = sys.argv[1]
r = w = None
for _ in range(3):
    a = time.perf_counter(); t = open(p, "rb").read().decode("utf-8"); ms = (time.perf_counter() - a) * 1000
    r = ms if r is None else min(r, ms)
    a = time.perf_counter()
    with open(p + ".tmp", "wb") as f:
        f.write(t.encode("utf-8")); f.flush(); os.fsync(f.fileno())
    os.replace(p + ".tmp", p)
    ms = (time.perf_counter() - a) * 1000
    w = ms if w is None else min(w, ms)
print("%.0f %.0f" % (r, w))
PY
)
runs=3
read -r ours cpu stall < <("$bin/preview_stall_bench" remote_open "$work/teks8.txt" $runs 2>/dev/null)
echo "remote Editor tab, open 8 MiB local text: ours ${ours} ms, Python read+decode ${peer_read} ms; longest GUI-thread event ${cpu} ms, longest stall ${stall} ms (goal < 50)"
read -r ours cpu stall < <("$bin/preview_stall_bench" remote_save "$work/teks8.txt" $runs 2>/dev/null)
echo "remote Editor tab, save 8 MiB local text: ours ${ours} ms, Python write+fsync+rename ${peer_write} ms; longest GUI-thread event ${cpu} ms, longest stall ${stall} ms (goal < 50)"
