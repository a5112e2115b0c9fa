#ifndef XLSXSHEETREADER_H
#define XLSXSHEETREADER_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class ZipArchive;

// Streams the cells of one worksheet of an .xlsx workbook row by row: the zip entry is inflated
// and parsed as it is read, so a sheet of any size costs one row of memory. Shared strings (which
// other programs write; Halvoro's workbooks carry their texts inline) are loaded once per file.
// A quick scanner reads the sheets spreadsheet writers make; QXmlStreamReader takes over where
// the scanner gives up (see XlsxSheetScanner), and both build the rows alike.
// Not thread-safe; one reader per file and thread.
class XlsxSheetReader
{
public:
    struct Cell
    {
        enum Kind { Empty, Number, Text };
        Kind kind = Empty;
        double number = 0;
        QString text;
    };
    // Indexed by column, from 0; cells past the row's last one are Empty.
    using Row = QVector<Cell>;
    // Called for each row that holds a cell, with its 0-based row number; false stops the read.
    using RowFn = std::function<bool(int row, const Row &cells)>;

    explicit XlsxSheetReader(const QString &path);
    ~XlsxSheetReader();
    XlsxSheetReader(const XlsxSheetReader &) = delete;
    XlsxSheetReader &operator=(const XlsxSheetReader &) = delete;

    // Opens the workbook and reads its list of sheets; false with errorText() when it is no
    // readable workbook.
    bool open();
    QStringList sheetNames() const { return names; }
    // Streams the named sheet (empty: the first). False with errorText() on a damaged or cut
    // short sheet; the rows before the damage have been delivered by then.
    bool readSheet(const QString &name, const RowFn &rowFn);
    QString errorText() const { return error; }
    // Whether the last readSheet() got through with the quick scanner alone.
    bool readQuickly() const { return quick; }

private:
    bool readEntry(const QString &entry, QByteArray &out);
    bool loadSharedStrings();
    bool readSheetXml(const QString &entry, const RowFn &rowFn, int skipRows);

    QString path;
    std::unique_ptr<ZipArchive> zip;
    QStringList names;
    QStringList targets; // the zip entry of each sheet, in the order of names
    QStringList shared;
    bool sharedLoaded = false;
    bool quick = false;
    QString error;
};

#endif // XLSXSHEETREADER_H
