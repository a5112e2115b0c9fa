/*
 * Collects record samples in memory and writes them out as a whole workbook on each write. hold()
 * flattens a sample into a Row plus its values in the shared cells vector, and writeXlsx() walks
 * both in the same order to fill the data sheet before the info sheet. create() has to succeed
 * first, because it sets filePath, without which write() refuses; release() drops the rows and the
 * path together.
 */
#include "recording/numbersxlsxwriter.h"

#include "recording/safefilereplace.h"

#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

const char kDataSheet[] = "数据";
const char kInfoSheet[] = "信息";

const char *nonFiniteText(double v)
{
    if (std::isnan(v))
        return "nan";
    return v > 0 ? "inf" : "-inf";
}

} // namespace

NumbersXlsxWriter::~NumbersXlsxWriter() = default;

QString NumbersXlsxWriter::create(const QString &path, const RecordInfo &info)
{
    const QFileInfo file(path);
    // exists() follows links and is false for a dangling one, so isSymLink() is what refuses that
    // case.
    if (path.isEmpty() || file.exists() || file.isSymLink())
        return QStringLiteral("the file exists");
    release();
    filePath = path;
    // On disk at once, title and info, as the text layout's first save does.
    const QString reason = write(info);
    if (!reason.isEmpty())
        filePath.clear();
    return reason;
}

void NumbersXlsxWriter::hold(const RecordSample &row)
{
    Row r;
    r.serial = recordformat::serialDate(row.localMs());
    const QByteArray utc = recordformat::utcText(row.utcMs);
    std::memset(r.utc, 0, sizeof r.utc);
    // At most 24 bytes are copied, so the last of the 25 zeroed bytes stays as the terminator.
    std::memcpy(r.utc, utc.constData(), std::min<std::size_t>(utc.size(), sizeof r.utc - 1));
    r.timeout = row.timeout;
    r.aiCount = row.timeout ? 0 : quint16(std::min(row.ai.size(), 0xffff));
    r.diCount = row.timeout ? 0 : quint16(std::min(row.di.size(), 0xffff));
    // An index rather than a pointer, since cells reallocates as it grows. With first 10, four
    // analog and two digital values fill 10 to 15, and the next row starts at 16.
    r.first = cells.size();
    for (int i = 0; i < r.aiCount; ++i)
        cells.push_back(recordformat::floatCell(row.ai.at(i)));
    for (int i = 0; i < r.diCount; ++i)
        cells.push_back(row.di.at(i) ? 1.0 : 0.0);
    aiColumns = std::max<int>(aiColumns, row.ai.size());
    diColumns = std::max<int>(diColumns, row.di.size());
    rows.push_back(r);
}

QString NumbersXlsxWriter::write(const RecordInfo &info)
{
    if (filePath.isEmpty())
        return QStringLiteral("the file is closed");
    return safefile::replace(
        filePath, [this, &info](const QByteArray &tmpPath) { return writeXlsx(tmpPath, info); });
}

void NumbersXlsxWriter::release()
{
    // Assigning new vectors frees the memory, which clear() would keep as capacity.
    rows = std::vector<Row>();
    cells = std::vector<double>();
    aiColumns = diColumns = 0;
    filePath.clear();
}

QString NumbersXlsxWriter::writeXlsx(const QByteArray &tmpPath, const RecordInfo &info) const
{
    lxw_workbook_options options = {};
    // In this mode a row is flushed once a later one begins, so each sheet must be filled from top
    // to bottom.
    options.constant_memory = LXW_TRUE;
    // The library's scratch files go beside the record, on a folder that is known to work.
    const QByteArray scratch = QFile::encodeName(QFileInfo(filePath).absolutePath());
    options.tmpdir = const_cast<char *>(scratch.constData());
    lxw_workbook *wb = workbook_new_opt(tmpPath.constData(), &options);
    if (!wb)
        return QStringLiteral("cannot start a workbook");
    lxw_worksheet *data = workbook_add_worksheet(wb, kDataSheet);
    lxw_worksheet *infoSheet = workbook_add_worksheet(wb, kInfoSheet);
    if (!data || !infoSheet) {
        lxw_workbook_free(wb);
        return QStringLiteral("cannot add the worksheets (temporary storage)");
    }
    lxw_format *when = workbook_add_format(wb);
    format_set_num_format(when, NumbersXlsxWriter::dateTimeFormat());

    const QJsonObject module = info.toJson().value(QStringLiteral("module")).toObject();
    // The larger of the module's count in the info and the widest sample held, so the title covers
    // the module's inputs even before the first sample.
    const int ai = std::max(aiColumns, module.value(QStringLiteral("ai")).toInt());
    const int di = std::max(diColumns, module.value(QStringLiteral("di")).toInt());
    worksheet_set_column(data, 0, 0, 24, nullptr);
    worksheet_set_column(data, 1, 1, 25, nullptr);
    const QStringList title = recordformat::title(ai, di);
    for (int c = 0; c < title.size(); ++c)
        worksheet_write_string(data, 0, lxw_col_t(c), title.at(c).toUtf8().constData(), nullptr);

    static const QByteArray normal = recordformat::statusText(false).toUtf8();
    static const QByteArray timeout = recordformat::statusText(true).toUtf8();
    // Digital columns start at the same place in each row: with ai 4 that is index 7, column H,
    // even for a row holding fewer analog values.
    const lxw_col_t diStart = lxw_col_t(3 + ai);
    lxw_row_t r = 1;
    for (const Row &row : rows) {
        worksheet_write_number(data, r, 0, row.serial, when);
        worksheet_write_string(data, r, 1, row.utc, nullptr);
        worksheet_write_string(data, r, 2, (row.timeout ? timeout : normal).constData(), nullptr);
        const double *v = cells.data() + row.first;
        for (lxw_col_t c = 0; c < row.aiCount; ++c, ++v) {
            if (std::isfinite(*v))
                worksheet_write_number(data, r, lxw_col_t(3 + c), *v, nullptr);
            else
                worksheet_write_string(data, r, lxw_col_t(3 + c), nonFiniteText(*v), nullptr);
        }
        // v already stands on the first digital value, as hold() stores them right after the
        // analog ones.
        for (lxw_col_t c = 0; c < row.diCount; ++c, ++v)
            worksheet_write_number(data, r, lxw_col_t(diStart + c), *v, nullptr);
        ++r;
    }

    worksheet_set_column(infoSheet, 0, 0, 28, nullptr);
    worksheet_set_column(infoSheet, 1, 1, 40, nullptr);
    lxw_row_t i = 0;
    for (const auto &field : info.toRows()) {
        worksheet_write_string(infoSheet, i, 0, field.first.toUtf8().constData(), nullptr);
        const QVariant &v = field.second;
        switch (v.type()) {
        // A field without a value keeps its key and an empty second cell.
        case QVariant::Invalid: break;
        case QVariant::Bool: worksheet_write_boolean(infoSheet, i, 1, v.toBool(), nullptr); break;
        case QVariant::Int:
        case QVariant::LongLong:
        case QVariant::Double:
            worksheet_write_number(infoSheet, i, 1, v.toDouble(), nullptr);
            break;
        default: {
            const QByteArray text = v.toString().toUtf8();
            if (!text.isEmpty())
                worksheet_write_string(infoSheet, i, 1, text.constData(), nullptr);
        }
        }
        ++i;
    }

    // Cleared so that a value left by an earlier call is not reported as the cause.
    errno = 0;
    // Frees wb on failure as well, so no lxw_workbook_free() may follow.
    const lxw_error err = workbook_close(wb);
    if (err == LXW_NO_ERROR)
        return QString();
    const int sysErr = errno;
    QString reason = QString::fromUtf8(lxw_strerror(err));
    if (sysErr)
        reason += QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(sysErr));
    return reason;
}
