#ifndef XLSXROWASSEMBLER_H
#define XLSXROWASSEMBLER_H

#include "review/xlsxsheetreader.h"

#include <QByteArray>

// Builds a sheet's rows from its elements as a parser meets them. Both of the sheet reader's
// parsers (the quick scanner and QXmlStreamReader) drive the same assembler, so a sheet reads
// the same whichever of them got through it; texts arrive as UTF-8.
// Not thread-safe; one per sheet read.
class XlsxRowAssembler
{
public:
    enum class Type { Number, Shared, Text };

    // The first skipRows rows that hold a cell are built but not handed to rowFn: another
    // parser handed them on already.
    XlsxRowAssembler(const QStringList &shared, const XlsxSheetReader::RowFn &rowFn,
                     int skipRows = 0);

    // <row>: its r attribute, when that is a number.
    void startRow(bool numbered, int r);
    // <c>: the column its r attribute names (-1: none, the next one), and its type.
    void startCell(int column, Type type);
    // <v> or <t>: their text is the cell's value.
    void startValue();
    void text(const char *data, int size);
    void endValue();
    void endCell();
    // </row>: false when rowFn asked to stop.
    bool endRow();

    bool inCell() const { return col >= 0; }
    bool inValue() const { return capturing; }
    int rowNumber() const { return rowNo; }
    // Rows that hold a cell, whether handed on or skipped.
    int rowsDone() const { return done; }

    // "AB12" -> 27 (0-based); -1 when it starts with no capital letter.
    static int columnOf(const char *ref, int size);
    static Type typeOf(const char *t, int size);

private:
    const QStringList &shared;
    const XlsxSheetReader::RowFn &rowFn;
    const int skip;
    XlsxSheetReader::Row cells;
    QByteArray value;
    int width = 0; // cells of the current row; those past it are Empty
    int rowNo = -1;
    int col = -1;
    int nextCol = 0;
    int done = 0;
    Type type = Type::Number;
    bool capturing = false;
};

#endif // XLSXROWASSEMBLER_H
