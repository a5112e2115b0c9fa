"""Reads .xlsx workbooks with openpyxl and prints what the recording tests check, as JSON.

For each path given: the sheet names, the column width entries of the first sheet, every row of
it (cells as [value, openpyxl data type], empty cells as null), and the cells whose text starts or
ends with whitespace without the XML telling readers to keep it. A workbook that does not open
gets {"error": "..."} instead.
"""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"


def unpreserved_cells(path, sheet_index):
    out = []
    with zipfile.ZipFile(path) as z:
        name = "xl/worksheets/sheet%d.xml" % (sheet_index + 1)
        root = ET.fromstring(z.read(name))
    for c in root.iter(NS + "c"):
        for t in c.iter(NS + "t"):
            text = t.text or ""
            if text != text.strip() and t.get(XML_SPACE) != "preserve":
                out.append(c.get("r"))
    return out


def dump(path):
    try:
        wb = openpyxl.load_workbook(path)
    except Exception as e:  # noqa: BLE001 - any failure to open is the finding
        return {"error": "%s: %s" % (type(e).__name__, e)}
    ws = wb.worksheets[0]
    widths = []
    for dim in ws.column_dimensions.values():
        if dim.customWidth or dim.width:
            widths.append({"min": dim.min, "max": dim.max, "width": dim.width,
                           "custom": bool(dim.customWidth)})
    rows = []
    for row in ws.iter_rows(min_row=1, max_row=ws.max_row if ws.max_row else 0):
        cells = [None if c.value is None else [c.value, c.data_type] for c in row]
        while cells and cells[-1] is None:
            cells.pop()
        rows.append(cells)
    if rows == [[]]:  # openpyxl reports one empty row for an empty sheet
        rows = []
    return {"sheets": wb.sheetnames, "widths": widths, "rows": rows,
            "unpreserved": unpreserved_cells(path, 0)}


def main():
    print(json.dumps({p: dump(p) for p in sys.argv[1:]}, ensure_ascii=False))


if __name__ == "__main__":
    main()
