#!/usr/bin/env bash
# Selecting large documents: the preview panel from show_path until the document is shown
# (a 20 MB DOCX, a 20 MB XLSX, 5 MB and 8 MiB texts, page 1 of a PDF in a fresh process),
# and the explorer window from the list selection until preview and editor are done; the
# longest GUI-thread event and stall beside the total, and a peer reading the same file.
set -euo pipefail
bin=${KELVARIN_BENCH_BIN:?}
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import random, sys, zipfile
w = sys.argv[1]
rnd = random.Random(7)
words = ["kata%d" % i for i in range(5000)] + ["dokumen", "laporan", "tahun", "caf\u00e9"]
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
def rels(items):
    return ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
            "".join(f'<Relationship Id="{i}" Type="{REL}/{t}" Target="{g}"/>' for i, t, g in items) +
            "</Relationships>")
ct = '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'
# 20 MB DOCX: paragraphs of words, the document part stored as is.
with zipfile.ZipFile(w + "/big.docx", "w", zipfile.ZIP_STORED) as z:
    z.writestr("[Content_Types].xml", ct)
    z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml")]))
    parts, size = [f'<w:document xmlns:w="{W}"><w:body>'], 0
    while size < 20_000_000:
        p = "<w:p><w:r><w:t>" + " ".join(rnd.choice(words) for _ in range(12)) + "</w:t></w:r></w:p>"
        parts.append(p); size += len(p)
    parts.append("</w:body></w:document>")
    z.writestr("word/document.xml", "".join(parts))
# 20 MB XLSX: 150 shown rows whose strings sit at the end of a large shared-strings table.
with zipfile.ZipFile(w + "/big.xlsx", "w", zipfile.ZIP_STORED) as z:
    z.writestr("[Content_Types].xml", ct)
    z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
    z.writestr("xl/workbook.xml", f'<workbook xmlns:r="{REL}"><sheets><sheet name="Data" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml"), ("rId2", "sharedStrings", "sharedStrings.xml")]))
    n = 700_000
    rows = "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>{n - r}</v></c><c r="B{r}"><v>{r * 3}</v></c></row>' for r in range(1, 201))
    z.writestr("xl/worksheets/sheet1.xml", f"<worksheet><sheetData>{rows}</sheetData></worksheet>")
    z.writestr("xl/sharedStrings.xml", f'<sst count="{n}" uniqueCount="{n}">' + "".join(f"<si><t>nama baris {i} {rnd.choice(words)}</t></si>" for i in range(n)) + "</sst>")
def text(path, limit):
    out, size, i = [], 0, 0
    while True:
        line = f"baris {i} " + " ".join(rnd.choice(words) for _ in range(rnd.randint(1, 14))) + "\n"
        if size + len(line.encode()) > limit: break
        out.append(line); size += len(line.encode()); i += 1
    open(path, "w", encoding="utf-8").write("".join(out))
text(w + "/teks5.txt", 5_000_000)
text(w + "/teks8.txt", 8 * 1024 * 1024)
PY
pages=()
for i in $(seq 1 50); do
  { echo "%%MediaBox 0 0 595 842"; echo "%%Font F1 Helvetica"
    for y in $(seq 60 24 780); do echo "BT /F1 14 Tf 50 $y Td (Halaman $i baris $y teks contoh untuk benchmark) Tj ET"; done
    echo "0 0.4 0.8 rg 300 300 200 150 re f"; } > "$work/p$i.txt"
  pages+=("$work/p$i.txt")
done
mutool create -o "$work/doc.pdf" "${pages[@]}"
ls -l "$work"/big.docx "$work"/big.xlsx | awk '{printf "fixture %s: %.1f MB\n", $9, $5 / 1e6}' | sed "s|$work/||"

peer() {  # best ms of a Python reader over 3 runs
  /usr/bin/python3 - "$1" "$2" <<'PY'
import re, sys, time, zipfile
from xml.etree.ElementTree import iterparse
kind, path = sys.argv[1], sys.argv[2]
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
def docx():
    with zipfile.ZipFile(path) as z, z.open("word/document.xml") as f:
        out = []
        for ev, el in iterparse(f):
            if el.tag == W + "p":
                t = "".join(x.text or "" for x in el.iter(W + "t"))
                if t.strip(): out.append(t)
                el.clear()
        return "\n".join(out)
def xlsx():
    with zipfile.ZipFile(path) as z:
        rows = []
        with z.open("xl/worksheets/sheet1.xml") as f:
            for ev, el in iterparse(f):
                if el.tag == "row":
                    rows.append([c.findtext("v") for c in el])
                    if len(rows) >= 150: break
        want = max(int(r[0]) for r in rows)
        strings = []
        with z.open("xl/sharedStrings.xml") as f:
            for ev, el in iterparse(f):
                if el.tag == "si":
                    strings.append(el.findtext("t")); el.clear()
                    if len(strings) > want: break
        return "\n".join(strings[int(r[0])] + "\t" + r[1] for r in rows)
def text():
    return open(path, "rb").read().decode("utf-8").replace("\r\n", "\n")
best = None
for _ in range(3):
    a = time.perf_counter(); {"docx": docx, "xlsx": xlsx, "text": text}[kind](); ms = (time.perf_counter() - a) * 1000
    best = ms if best is None else min(best, ms)
print("%.0f" % best)
PY
}

runs=3
show() {  # label, mode, file, peer figure, peer name
  read -r ours cpu stall < <("$bin/preview_stall_bench" "$2" "$3" $runs 2>/dev/null)
  echo "$1: ours ${ours} ms, $5 ${4} ms; longest GUI-thread event ${cpu} ms, longest stall ${stall} ms (goal < 50)"
}
show "preview 20 MB DOCX" frame "$work/big.docx" "$(peer docx "$work/big.docx")" "Python zipfile+iterparse text"
show "explorer select 20 MB DOCX" explorer "$work/big.docx" "$(peer docx "$work/big.docx")" "Python zipfile+iterparse text"
show "preview 20 MB XLSX (150 rows)" frame "$work/big.xlsx" "$(peer xlsx "$work/big.xlsx")" "Python zipfile+iterparse 150 rows"
show "preview 5 MB text" frame "$work/teks5.txt" "$(peer text "$work/teks5.txt")" "Python read+decode"
show "explorer select 5 MB text (preview + editor)" explorer "$work/teks5.txt" "$(peer text "$work/teks5.txt")" "Python read+decode"
show "preview 8 MiB text" frame "$work/teks8.txt" "$(peer text "$work/teks8.txt")" "Python read+decode"
# The first PDF page in a fresh process, as the user meets it: median of 5 processes.
pdf=$(for _ in 1 2 3 4 5; do "$bin/preview_stall_bench" frame "$work/doc.pdf" 1 2>/dev/null; done | sort -n -k2 | sed -n 3p)
a=$(date +%s%N); mutool draw -r 122.4 -o /dev/null "$work/doc.pdf" 1 >/dev/null 2>&1; b=$(date +%s%N)
read -r ours cpu stall <<<"$pdf"
echo "preview PDF page 1 (fresh process): ours ${ours} ms, mutool draw process $(( (b - a) / 1000000 )) ms; longest GUI-thread event ${cpu} ms, longest stall ${stall} ms (goal < 50)"
