#include "recording/excelxlsxbase.h"

#include "recording/safefilereplace.h"
#include "recording/xlsxcheck.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QVector>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <malloc.h>

#include <unistd.h>

namespace {

constexpr int kMaxRow = LXW_ROW_MAX; // rows and columns of a sheet, counted from 1
constexpr int kMaxColumn = LXW_COL_MAX;
constexpr int kMaxCellChars = 32767; // longer text is refused by the format

// The text of a cell as the workbook stores it. NUL cannot be stored in a string cell, and the
// cells are kept NUL-terminated.
QByteArray cellBytes(const QVariant &value)
{
    QString text = value.toString();
    if (text.contains(QChar(0)))
        text.remove(QChar(0));
    if (text.size() > kMaxCellChars)
        text.truncate(kMaxCellChars);
    return text.toUtf8();
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

void logSaveFailure(const QString &path, const QString &reason)
{
    qWarning().nospace() << "ExcelXlsxBase: cannot save workbook " << path << ": "
                         << qPrintable(reason);
}

} // namespace

// The cells of the one sheet. Each row keeps its cells as UTF-8 text, NUL-terminated and back to
// back in one buffer: about the size of the text itself, and a save can hand the cells to
// libxlsxwriter without a copy. After each write the rows move to an unlinked temporary file,
// so a file of thousands of rows keeps about one batch in memory; should that file fail, rows
// simply stay in memory.
struct ExcelXlsxBase::Document
{
    struct Row
    {
        int firstColumn = 1;
        QByteArray cells;    // in memory when spillAt < 0
        qint64 spillAt = -1; // else where they are in the spill file, spillLength bytes
        int spillLength = 0;
    };
    std::map<int, Row> rows; // by row number, so a save streams them in order
    int activeSheet = 0;
    QTemporaryFile spillFile{QDir::temp().filePath(QStringLiteral("halvoro-cells-XXXXXX"))};
    bool spillBroken = false;
    qint64 spillEnd = 0;

    // Reads spilled cells back in large sequential blocks, as a save visits rows in order.
    class SpillReader
    {
    public:
        explicit SpillReader(const Document &d) : doc(d) {}
        // The row's cells, or nullptr when the spill file cannot be read.
        const char *cells(const Row &row)
        {
            if (row.spillAt < 0)
                return row.cells.constData();
            if (blockAt < 0 || row.spillAt < blockAt
                || row.spillAt + row.spillLength > blockAt + block.size()) {
                const int size = std::max(row.spillLength, kBlockBytes);
                block.resize(size);
                qint64 got = 0;
                while (got < size) {
                    const ssize_t n = ::pread(doc.spillFile.handle(), block.data() + got,
                                              std::size_t(size - got), row.spillAt + got);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    got += n;
                }
                if (got < row.spillLength) {
                    blockAt = -1;
                    return nullptr;
                }
                block.resize(int(got));
                blockAt = row.spillAt;
            }
            return block.constData() + (row.spillAt - blockAt);
        }
        static int length(const Row &row)
        {
            return row.spillAt < 0 ? row.cells.size() : row.spillLength;
        }

    private:
        static constexpr int kBlockBytes = 1 << 18;
        const Document &doc;
        QByteArray block;
        qint64 blockAt = -1;
    };

    // Calls fn(column, text, length) for each of the cells, left to right; text is
    // NUL-terminated.
    template <typename Fn>
    static void forEachCell(const char *p, int size, int firstColumn, Fn fn)
    {
        const char *end = p + size;
        for (int column = firstColumn; p < end; ++column) {
            const size_t n = std::strlen(p);
            fn(column, p, n);
            p += n + 1;
        }
    }

    QVector<QByteArray> split(const Row &row) const
    {
        QVector<QByteArray> out;
        SpillReader reader(*this);
        const char *p = reader.cells(row);
        if (!p) {
            qWarning() << "ExcelXlsxBase: cannot read recorded cells back:"
                       << spillFile.errorString();
            return out;
        }
        forEachCell(
            p, SpillReader::length(row), row.firstColumn,
            [&out](int, const char *text, size_t n) { out.append(QByteArray(text, int(n))); });
        return out;
    }

    void spill()
    {
        if (spillBroken)
            return;
        QByteArray out;
        for (const auto &entry : rows) {
            if (entry.second.spillAt < 0)
                out.append(entry.second.cells);
        }
        if (out.isEmpty())
            return;
        if (!spillFile.isOpen()) {
            if (!spillFile.open()) {
                spillBroken = true;
                return;
            }
            // Nothing is left behind should the process die; the open file lives on.
            ::unlink(QFile::encodeName(spillFile.fileName()).constData());
        }
        if (!spillFile.seek(spillEnd) || spillFile.write(out) != out.size() || !spillFile.flush()) {
            qWarning() << "ExcelXlsxBase: recorded cells stay in memory:"
                       << spillFile.errorString();
            spillBroken = true;
            return;
        }
        for (auto &entry : rows) {
            Row &row = entry.second;
            if (row.spillAt >= 0)
                continue;
            row.spillAt = spillEnd;
            row.spillLength = row.cells.size();
            spillEnd += row.cells.size();
            row.cells = QByteArray();
        }
    }

    std::size_t bytesInMemory() const
    {
        std::size_t bytes = 0;
        for (const auto &entry : rows)
            bytes += std::size_t(entry.second.cells.capacity());
        return bytes;
    }

    void put(int rowNo, int firstColumn, const ExcelRow &cells)
    {
        // Drop what lies left of column 1 or right of the last column.
        int skip = firstColumn < 1 ? 1 - firstColumn : 0;
        const int first = firstColumn + skip;
        const int count =
            std::min<qint64>(qint64(cells.size()) - skip, qint64(kMaxColumn) - first + 1);
        if (count <= 0)
            return;

        auto it = rows.find(rowNo);
        if (it == rows.end()) {
            Row row;
            row.firstColumn = first;
            for (int i = 0; i < count; ++i) {
                row.cells.append(cellBytes(cells.at(skip + i)));
                row.cells.append('\0');
            }
            rows.emplace(rowNo, std::move(row));
            return;
        }

        // Writing over a row that already has cells: merge, the new cells win.
        Row &row = it->second;
        QVector<QByteArray> old = split(row);
        const int start = std::min(row.firstColumn, first);
        const int stop = std::max(row.firstColumn + old.size(), first + count); // one past the end
        QVector<QByteArray> merged(stop - start);
        for (int i = 0; i < old.size(); ++i)
            merged[row.firstColumn - start + i] = old.at(i);
        for (int i = 0; i < count; ++i)
            merged[first - start + i] = cellBytes(cells.at(skip + i));
        row.firstColumn = start;
        row.spillAt = -1;
        row.cells.clear();
        for (const QByteArray &cell : qAsConst(merged)) {
            row.cells.append(cell);
            row.cells.append('\0');
        }
    }
};

ExcelXlsxBase::ExcelXlsxBase(QObject *parent) : VirExcel(parent) {}

ExcelXlsxBase::~ExcelXlsxBase() = default;

bool ExcelXlsxBase::createFile(const QString &name)
{
    const QFileInfo info(name);
    if (name.isEmpty() || info.exists() || info.isSymLink())
        return false;
    doc.reset(new Document);
    fileName = name;
    modified = true;
    save();
    return true;
}

bool ExcelXlsxBase::selectSheet(int index)
{
    if (!doc)
        return false;
    // There is one sheet; an index past it leaves the selection as it is.
    if (index == 0)
        doc->activeSheet = index;
    return true;
}

bool ExcelXlsxBase::insertRows(int firstRow, int firstColumn, const ExcelRows &rows)
{
    if (!doc)
        return false;
    for (int i = 0; i < rows.size(); ++i) {
        const qint64 rowNo = qint64(firstRow) + i;
        if (rowNo < 1)
            continue;
        if (rowNo > kMaxRow)
            break;
        doc->put(int(rowNo), firstColumn, rows.at(i));
    }
    modified = true;
    return true;
}

void ExcelXlsxBase::save()
{
    if (!doc || !modified)
        return;
    // A failed write leaves the cells marked, so the next save tries again.
    modified = !writeWorkbook(fileName);
    doc->spill();
}

void ExcelXlsxBase::saveAs(const QString &name)
{
    if (!doc)
        return;
    modified = false;
    writeWorkbook(name);
    doc->spill();
}

void ExcelXlsxBase::close()
{
    if (!doc)
        return;
    modified = false;
    // The cells go with the document: moving them to the temporary file first would be wasted.
    writeWorkbook(fileName);
    doc.reset();
}

std::size_t ExcelXlsxBase::cellBytesInMemory() const
{
    return doc ? doc->bytesInMemory() : 0;
}

bool ExcelXlsxBase::writeWorkbook(const QString &path)
{
    if (!doc)
        return false;
    const QString reason =
        safefile::replace(path, [this](const QByteArray &tmpPath) { return writeXlsx(tmpPath); });
    setLastWriteError(reason);
    if (!reason.isEmpty())
        logSaveFailure(path, reason);
    // A save's buffers (megabytes for a full file) are freed, but the allocator keeps the pages,
    // scattered among long-lived blocks, and the process grew with every file. Hand them back.
    ::malloc_trim(0);
    return reason.isEmpty();
}

QString ExcelXlsxBase::writeXlsx(const QByteArray &tmpPath) const
{
    // libxlsxwriter builds the sheet and every part in temporary files of its own, by default in
    // /tmp, and a write to them that fails goes unreported. Beside the target they share its
    // disk: a disk that takes the workbook takes them, and one that does not fails the check
    // below rather than the record.
    const QByteArray tmpDir =
        QFile::encodeName(QFileInfo(QFile::decodeName(tmpPath)).absolutePath());
    lxw_workbook_options options = {};
    // Rows are streamed in order and strings written inline. Not for a sheet without rows:
    // libxlsxwriter then never closes the sheet's temporary file, which would hold an open,
    // deleted file in the record folder for good (and keep its disk busy).
    options.constant_memory = doc->rows.empty() ? LXW_FALSE : LXW_TRUE;
    options.tmpdir = const_cast<char *>(tmpDir.constData());
    lxw_workbook *wb = workbook_new_opt(tmpPath.constData(), &options);
    if (!wb)
        return QStringLiteral("cannot start a workbook");
    QByteArray sheetName = tr("wopa").toUtf8();
    lxw_worksheet *ws = workbook_add_worksheet(wb, sheetName.constData());
    if (!ws) // a translated name the format refuses
        ws = workbook_add_worksheet(wb, "wopa");
    if (!ws) {
        lxw_workbook_free(wb);
        return QStringLiteral("cannot add the worksheet (temporary storage)");
    }
    lxw_error err = worksheet_set_column(ws, 0, 1, 12, nullptr);
    if (err == LXW_NO_ERROR)
        err = worksheet_set_column(ws, 2, 2, 15, nullptr);

    Document::SpillReader reader(*doc);
    int lastRow = 0; // the last row given a cell, counted from 1
    for (auto it = doc->rows.cbegin(); it != doc->rows.cend() && err == LXW_NO_ERROR; ++it) {
        const lxw_row_t rowIndex = lxw_row_t(it->first - 1);
        const char *cells = reader.cells(it->second);
        if (!cells) {
            lxw_workbook_free(wb);
            return QStringLiteral("cannot read the recorded cells back: ")
                   + doc->spillFile.errorString();
        }
        Document::forEachCell(cells, Document::SpillReader::length(it->second),
                              it->second.firstColumn, [&](int column, const char *text, size_t n) {
                                  if (!n || err != LXW_NO_ERROR)
                                      return;
                                  err = worksheet_write_string(ws, rowIndex, lxw_col_t(column - 1),
                                                               text, nullptr);
                                  lastRow = it->first;
                              });
    }
    if (err != LXW_NO_ERROR) {
        lxw_workbook_free(wb);
        return QStringLiteral("cannot write a cell: ") + QString::fromUtf8(lxw_strerror(err));
    }

    errno = 0;
    err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        const int sysErr = errno;
        QString reason = QString::fromUtf8(lxw_strerror(err));
        if (sysErr)
            reason += QLatin1String(": ") + errnoText(sysErr);
        return reason;
    }
    // A success is only believed once the file shows it.
    return xlsxcheck::verify(QFile::decodeName(tmpPath), lastRow);
}
