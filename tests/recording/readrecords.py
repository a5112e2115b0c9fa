"""Reads record files of the analysis layout back with independent readers and prints JSON.

readrecords.py csv PATH...   Python's csv module: for each file whether it starts with the UTF-8
                             byte-order mark, whether every line ends with CRLF (and the file with
                             a whole line), and the rows as lists of texts.
readrecords.py xlsx PATH...  openpyxl: for each file the sheet names and, per sheet, the rows as
                             lists of cells [value, data type, number format] (null when empty);
                             date-times as "yyyy-mm-dd hh:mm:ss.fff".
Floats are printed as Python reads them (a double); the caller compares them as floats.
A file that does not open gets {"error": "..."} instead.
"""
import csv
import datetime
import io
import json
import math
import sys

import openpyxl


def number(v):
    if isinstance(v, float) and not math.isfinite(v):
        return repr(v)
    return v


def read_csv(path):
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        return {"error": str(e)}
    bom = raw.startswith(b"\xef\xbb\xbf")
    lines = raw.split(b"\r\n")
    crlf_only = all(b"\n" not in l and b"\r" not in l for l in lines)
    text = raw.decode("utf-8-sig")
    rows = list(csv.reader(io.StringIO(text, newline="")))
    return {"bom": bom, "crlfOnly": crlf_only, "endsWhole": raw.endswith(b"\r\n"),
            "rows": rows}


def cell(c):
    if c.value is None:
        return None
    v = c.value
    if isinstance(v, datetime.datetime):
        v = v.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (v.microsecond // 1000)
    return [number(v), c.data_type, c.number_format]


def read_xlsx(path):
    try:
        wb = openpyxl.load_workbook(path)
    except Exception as e:  # noqa: BLE001 - any failure to open is the finding
        return {"error": "%s: %s" % (type(e).__name__, e)}
    sheets = {}
    for ws in wb.worksheets:
        rows = []
        for row in ws.iter_rows():
            cells = [cell(c) for c in row]
            while cells and cells[-1] is None:
                cells.pop()
            rows.append(cells)
        if rows == [[]]:
            rows = []
        sheets[ws.title] = rows
    return {"sheets": wb.sheetnames, "rows": sheets}


def main():
    kind = sys.argv[1]
    read = read_csv if kind == "csv" else read_xlsx
    print(json.dumps({p: read(p) for p in sys.argv[2:]}, ensure_ascii=False))


if __name__ == "__main__":
    main()
