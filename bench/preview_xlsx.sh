#!/usr/bin/env bash
# Previewing a 1,000,000-row workbook beside a 200-row one (shared strings in both).
set -euo pipefail
bin=${KELVARIN_BENCH_BIN:?}
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys, zipfile
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
def rels(items):
    return ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
            "".join(f'<Relationship Id="{i}" Type="{REL}/{t}" Target="{g}"/>' for i, t, g in items) +
            "</Relationships>")
def book(path, rows):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml")]))
        z.writestr("xl/workbook.xml", f'<workbook xmlns:r="{REL}"><sheets><sheet name="Data" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml"), ("rId2", "sharedStrings", "sharedStrings.xml")]))
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(b'<worksheet><sheetData>')
            for r in range(1, rows + 1):
                f.write(f'<row r="{r}"><c r="A{r}" t="s"><v>{r - 1}</v></c><c r="B{r}"><v>{r * 3}</v></c><c r="C{r}"><v>{r / 7:.4f}</v></c></row>'.encode())
            f.write(b'</sheetData></worksheet>')
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write(f'<sst count="{rows}" uniqueCount="{rows}">'.encode())
            for r in range(rows):
                f.write(f'<si><t>nama {r}</t></si>'.encode())
            f.write(b'</sst>')
book(sys.argv[1] + "/big.xlsx", 1_000_000)
book(sys.argv[1] + "/small.xlsx", 200)
PY
runs=9
big=$("$bin/preview_bench" xlsx "$work/big.xlsx" $runs | cut -d' ' -f1)
small=$("$bin/preview_bench" xlsx "$work/small.xlsx" $runs | cut -d' ' -f1)
echo "XLSX preview: 1,000,000 rows ${big} ms, 200 rows ${small} ms, ratio $(awk -v a="$big" -v b="$small" 'BEGIN {printf "%.2f", a / b}') (goal <= 1.5)"
