#!/usr/bin/env python3
"""Writes test workbooks with openpyxl, a writer independent of Halvoro's.

makebook.py numbers OUT.xlsx ROWS.json   the analysis layout: sheet "数据" (+ "信息")
makebook.py other OUT.xlsx               a workbook of another program
ROWS.json: {"ai": N, "di": M, "module": "...", "rows": [[local, utc, status, v...], ...]}
local is "yyyy-mm-dd hh:mm:ss.zzz" and becomes a date-time cell.
"""
import json
import sys
from datetime import datetime

import openpyxl


def numbers(out, spec):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "数据"
    ws.append(["时间", "UTC", "状态"] + ["通道%d" % i for i in range(spec["ai"])]
              + ["DI%d" % i for i in range(spec["di"])])
    for row in spec["rows"]:
        local = datetime.strptime(row[0], "%Y-%m-%d %H:%M:%S.%f")
        ws.append([local] + row[1:])
        ws.cell(row=ws.max_row, column=1).number_format = "yyyy-mm-dd hh:mm:ss.000"
    if spec.get("module"):
        info = wb.create_sheet("信息")
        info.append(["module.name", spec["module"]])
    wb.save(out)


def other(out):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Name", "Amount"])
    ws.append(["pears", 3])
    wb.save(out)


if __name__ == "__main__":
    if sys.argv[1] == "numbers":
        with open(sys.argv[3], encoding="utf-8") as f:
            numbers(sys.argv[2], json.load(f))
    else:
        other(sys.argv[2])
