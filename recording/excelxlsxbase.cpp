#include "recording/excelxlsxbase.h"

#include "recording/safefilereplace.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <map>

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
// libxlsxwriter without a copy.
struct ExcelXlsxBase::Document
{
    struct Row
    {
        int firstColumn = 1;
        QByteArray cells;
    };
    std::map<int, Row> rows; // by row number, so a save streams them in order
    int activeSheet = 0;

    // Calls fn(column, text, length) for each cell of the row, left to right; text is
    // NUL-terminated.
    template <typename Fn>
    static void forEachCell(const Row &row, Fn fn)
    {
        const char *p = row.cells.constData();
        const char *end = p + row.cells.size();
        for (int column = row.firstColumn; p < end; ++column) {
            const size_t n = std::strlen(p);
            fn(column, p, n);
            p += n + 1;
        }
    }

    static QVector<QByteArray> split(const Row &row)
    {
        QVector<QByteArray> out;
        forEachCell(
            row, [&out](int, const char *text, size_t n) { out.append(QByteArray(text, int(n))); });
        return out;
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
}

void ExcelXlsxBase::saveAs(const QString &name)
{
    if (!doc)
        return;
    modified = false;
    writeWorkbook(name);
}

void ExcelXlsxBase::close()
{
    if (!doc)
        return;
    modified = false;
    writeWorkbook(fileName);
    doc.reset();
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
    return reason.isEmpty();
}

QString ExcelXlsxBase::writeXlsx(const QByteArray &tmpPath) const
{
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE; // rows are streamed in order; strings are written inline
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
    worksheet_set_column(ws, 0, 1, 12, nullptr);
    worksheet_set_column(ws, 2, 2, 15, nullptr);

    for (const auto &entry : doc->rows) {
        const lxw_row_t rowIndex = lxw_row_t(entry.first - 1);
        Document::forEachCell(entry.second, [&](int column, const char *text, size_t n) {
            if (n)
                worksheet_write_string(ws, rowIndex, lxw_col_t(column - 1), text, nullptr);
        });
    }

    errno = 0;
    const lxw_error err = workbook_close(wb);
    if (err == LXW_NO_ERROR)
        return QString();
    const int sysErr = errno;
    QString reason = QString::fromUtf8(lxw_strerror(err));
    if (sysErr)
        reason += QLatin1String(": ") + errnoText(sysErr);
    return reason;
}
