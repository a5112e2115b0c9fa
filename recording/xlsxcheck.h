#ifndef XLSXCHECK_H
#define XLSXCHECK_H

#include <QString>

// Checks a workbook that was just written, before it may replace a good one: libxlsxwriter
// builds its parts in temporary files whose write errors it does not report, so a full or
// failing disk can leave a well-formed zip of empty or cut-off parts that it calls a success.
//
// Threading: no shared state; callable from any thread.
namespace xlsxcheck {

// Empty when the file is a zip holding every part of a one-sheet workbook, each part reads back
// whole with a matching checksum and ends its XML, and the sheet holds row lastRow (counted from
// 1; 0 for a sheet without rows). Else what is wrong.
QString verify(const QString &path, int lastRow);

} // namespace xlsxcheck

#endif // XLSXCHECK_H
