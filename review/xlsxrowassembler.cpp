/*
 * Turns a sheet parser's row, cell and value events into finished rows for a callback. Between
 * startRow() and endRow(), each cell runs from startCell() to endCell(), which converts the bytes
 * gathered by text() according to the cell's type. The cell vector is reused from row to row, with
 * width marking how far the current row reaches. Outside a cell col is -1, which makes
 * startValue() and endCell() do nothing.
 */
#include "review/xlsxrowassembler.h"

#include <charconv>
#include <cstring>

namespace {

// A number cell's text ("12.5", "1E-3"). Anything else (spaces, a sign from_chars refuses,
// non-ASCII) is not a number but the cell's text.
bool toNumber(const char *p, int n, double &out)
{
    constexpr int kLongest = 63;
    if (n == 0 || n > kLongest)
        return false;
    // The whole text must be consumed: "12abc" parses as 12 but stops early, so it stays text.
    const std::from_chars_result r = std::from_chars(p, p + n, out);
    return r.ec == std::errc() && r.ptr == p + n;
}

// Most texts of a record are ASCII: widened in place, they reuse the cell's buffer.
void assignUtf8(QString &out, const char *p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (uchar(p[i]) >= 0x80) {
            out = QString::fromUtf8(p, n);
            return;
        }
    }
    out.resize(n);
    QChar *d = out.data();
    for (int i = 0; i < n; ++i)
        d[i] = QLatin1Char(p[i]);
}

} // namespace

// Both arguments are held by reference and must outlive the assembler.
XlsxRowAssembler::XlsxRowAssembler(const QStringList &s, const XlsxSheetReader::RowFn &fn,
                                   int skipRows)
    : shared(s), rowFn(fn), skip(skipRows)
{
}

int XlsxRowAssembler::columnOf(const char *ref, int size)
{
    // Sheets end at column XFD; longer runs of letters are no column.
    constexpr int kMaxLetters = 3;
    // Letters count from 1, so "AB" is 1 * 26 + 2 = 28, and the return subtracts 1 to give 27.
    int c = 0;
    int letters = 0;
    for (; letters < size && ref[letters] >= 'A' && ref[letters] <= 'Z'; ++letters)
        c = c * 26 + (ref[letters] - 'A' + 1);
    return letters > 0 && letters <= kMaxLetters ? c - 1 : -1;
}

XlsxRowAssembler::Type XlsxRowAssembler::typeOf(const char *t, int size)
{
    if (size == 0 || (size == 1 && t[0] == 'n'))
        return Type::Number;
    if (size == 1 && t[0] == 's')
        return Type::Shared;
    // Other types, such as "str", "inlineStr" or "b", keep their raw characters as text.
    return Type::Text;
}

void XlsxRowAssembler::startRow(bool numbered, int r)
{
    // r counts from 1: r=5 gives 4, and an unnumbered row after it gives 5.
    rowNo = numbered ? r - 1 : rowNo + 1;
    nextCol = 0;
    for (int i = 0; i < width; ++i)
        cells[i].kind = XlsxSheetReader::Cell::Empty;
    width = 0;
}

void XlsxRowAssembler::startCell(int column, Type t)
{
    col = column < 0 ? nextCol : column;
    nextCol = col + 1;
    type = t;
    value.resize(0);
}

void XlsxRowAssembler::startValue()
{
    if (col >= 0)
        capturing = true;
}

void XlsxRowAssembler::text(const char *data, int size)
{
    // Appends, because a value may arrive in pieces or in several <t> runs; startCell() clears it.
    if (capturing)
        value.append(data, size);
}

void XlsxRowAssembler::endValue()
{
    capturing = false;
}

void XlsxRowAssembler::endCell()
{
    if (col < 0)
        return;
    if (cells.size() <= col)
        cells.resize(col + 1);
    XlsxSheetReader::Cell &cell = cells[col];
    const char *v = value.constData();
    const int n = value.size();
    if (type == Type::Number) {
        if (toNumber(v, n, cell.number)) {
            cell.kind = XlsxSheetReader::Cell::Number;
            cell.text.resize(0);
        } else {
            cell.kind = n == 0 ? XlsxSheetReader::Cell::Empty : XlsxSheetReader::Cell::Text;
            assignUtf8(cell.text, v, n);
        }
    } else if (type == Type::Shared) {
        bool ok = false;
        const int si = QByteArray::fromRawData(v, n).toInt(&ok);
        cell.kind = XlsxSheetReader::Cell::Text;
        // An index that is malformed or outside the shared table gives an empty text cell.
        cell.text = ok && si >= 0 && si < shared.size() ? shared.at(si) : QString();
    } else {
        cell.kind = XlsxSheetReader::Cell::Text;
        assignUtf8(cell.text, v, n);
    }
    // The maximum keeps the width right when a cell names an earlier column than one before it.
    width = std::max(width, col + 1);
    col = -1;
}

bool XlsxRowAssembler::endRow()
{
    // A row without cells is neither counted nor handed on, and reading continues.
    if (width == 0)
        return true;
    ++done;
    return done <= skip || rowFn(rowNo, cells);
}
