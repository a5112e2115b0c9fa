/*
 * Writes one invented recording in three layouts, a recorder-style text workbook, a workbook of
 * real numbers and a CSV file, each in its own folder under the given root. generateWeek() walks
 * the layouts and files, picks the name and hands each file to the writer for its layout. The
 * writers share no state: each derives a row's time, values and timeouts from the seconds since
 * kStart. The layouts therefore describe the same samples, and a reader's speed can be compared
 * between them.
 */
#include "bench/review/gen.h"

#include "dam/defdevinf.h"
#include "recording/excelxlsxbase.h"
#include "recording/recordrows.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>

namespace {

// Local time, so the UTC columns vary with the machine's time zone.
const QDateTime kStart(QDate(2026, 12, 7), QTime(8, 0), Qt::LocalTime);
constexpr int kDi = 4;

float valueAt(int ch, qint64 sec)
{
    // A sine swinging 2.5 around a centre of 3 to 17, with a period of 20 to 120 seconds. Channel
    // 9 has centre 5 and period 110 s. The pairing of centre and period repeats only after 88
    // channels, so 32 channels all differ.
    return float(3 + 2 * (ch % 8) + 2.5 * std::sin(sec * 6.283 / (20 + 10 * (ch % 11))));
}

// Every 5000th row is a timeout, as an outage leaves them.
bool isTimeout(qint64 row)
{
    // Counted from 0 over the whole recording, not per file: rows 4999, 9999 and so on. With 10000
    // rows a file, each file has two and ends on one.
    return row % 5000 == 4999;
}

bool textFile(const QString &path, int file, int rows, int channels)
{
    // One device is reused for all rows, with its values set just before each sample is made.
    // aiCount and the length of aiList have to agree, and the channels are freed by hand below.
    DefDevInf dev;
    dev.name = QStringLiteral("HV-DAM32");
    dev.aiCount = qint16(channels);
    for (int i = 0; i < channels; ++i)
        dev.aiList << new AiChannel;
    ExcelXlsxBase book;
    bool ok = book.createFile(path) && book.selectSheet(0);
    ExcelRows out;
    out << recordrows::title(channels);
    for (int r = 0; r < rows; ++r) {
        // Widened before multiplying, so a long recording cannot overflow int. Row 5 of file 2, at
        // 10000 rows a file, is second 20005, which continues where file 1 stopped.
        const qint64 sec = qint64(file) * rows + r;
        const QDateTime at = kStart.addSecs(sec);
        if (isTimeout(sec)) {
            out << recordrows::timeout(at);
            continue;
        }
        for (int c = 0; c < channels; ++c)
            dev.aiList[c]->value = valueAt(c, sec);
        out << recordrows::sample(dev, at);
    }
    // The title and all samples go in with one call, so the whole file is held in memory first.
    // Once ok is false the insert is skipped.
    ok = ok && book.insertRows(1, 1, out);
    book.save();
    // The outcome of the save is taken from the book's error text, before the book is closed.
    ok = ok && book.lastWriteError().isEmpty();
    book.close();
    qDeleteAll(dev.aiList);
    dev.aiList.clear();
    return ok;
}

bool numbersFile(const QString &path, int file, int rows, int channels)
{
    // Constant memory requires the rows in ascending order, which the heading row and the loop
    // below keep to.
    lxw_workbook_options opt = {};
    opt.constant_memory = LXW_TRUE;
    lxw_workbook *wb = workbook_new_opt(QFile::encodeName(path).constData(), &opt);
    if (!wb)
        return false;
    lxw_worksheet *ws = workbook_add_worksheet(wb, "数据");
    lxw_format *dt = workbook_add_format(wb);
    format_set_num_format(dt, "yyyy-mm-dd hh:mm:ss.000");
    int col = 0;
    for (const char *t : {"时间", "UTC", "状态"})
        worksheet_write_string(ws, 0, lxw_col_t(col++), t, nullptr);
    for (int c = 0; c < channels; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(col++),
                               QStringLiteral("通道%1").arg(c).toUtf8().constData(), nullptr);
    for (int d = 0; d < kDi; ++d)
        worksheet_write_string(ws, 0, lxw_col_t(col++),
                               QStringLiteral("DI%1").arg(d).toUtf8().constData(), nullptr);
    for (int r = 0; r < rows; ++r) {
        const qint64 sec = qint64(file) * rows + r;
        const QDateTime at = kStart.addSecs(sec);
        const lxw_row_t row = lxw_row_t(r + 1);
        const QDate d = at.date();
        const QTime t = at.time();
        lxw_datetime when = {d.year(), d.month(),  d.day(),
                             t.hour(), t.minute(), t.second() + t.msec() / 1000.0};
        worksheet_write_datetime(ws, row, 0, &when, dt);
        worksheet_write_string(
            ws, row, 1,
            at.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")).toUtf8().constData(),
            nullptr);
        // A timeout row ends after its status, leaving the channel and DI cells empty.
        if (isTimeout(sec)) {
            worksheet_write_string(ws, row, 2, "超时", nullptr);
            continue;
        }
        worksheet_write_string(ws, row, 2, "正常", nullptr);
        for (int c = 0; c < channels; ++c)
            worksheet_write_number(ws, row, lxw_col_t(3 + c), double(valueAt(c, sec)), nullptr);
        // Input k is bit k of the second count: second 5 gives 1, 0, 1, 0.
        for (int k = 0; k < kDi; ++k)
            worksheet_write_number(ws, row, lxw_col_t(3 + channels + k), (sec >> k) & 1, nullptr);
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}

bool csvFile(const QString &path, int file, int rows, int channels)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Starts with a byte order mark, by which spreadsheet programs recognise UTF-8.
    QString head = QStringLiteral("\xFEFF时间,UTC,状态");
    for (int c = 0; c < channels; ++c)
        head += QStringLiteral(",通道%1").arg(c);
    for (int d = 0; d < kDi; ++d)
        head += QStringLiteral(",DI%1").arg(d);
    f.write(head.toUtf8() + "\r\n");
    for (int r = 0; r < rows; ++r) {
        const qint64 sec = qint64(file) * rows + r;
        const QDateTime at = kStart.addSecs(sec);
        QString line = at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char(',')
                       + at.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
        if (isTimeout(sec)) {
            // One comma per channel and input keeps the column count: with 32 channels a timeout
            // line has 39 fields, as a normal one does.
            line += QStringLiteral(",超时") + QString(channels + kDi, QLatin1Char(','));
        } else {
            line += QStringLiteral(",正常");
            // The shortest digits that read back as exactly the same double.
            for (int c = 0; c < channels; ++c)
                line +=
                    QLatin1Char(',')
                    + QString::number(double(valueAt(c, sec)), 'g', QLocale::FloatingPointShortest);
            for (int k = 0; k < kDi; ++k)
                line += QLatin1Char(',') + QString::number((sec >> k) & 1);
        }
        f.write(line.toUtf8() + "\r\n");
    }
    return f.flush();
}

} // namespace

bool generateWeek(const QString &root, int files, int rows, int channels)
{
    for (const QString &layout :
         {QStringLiteral("text"), QStringLiteral("numbers"), QStringLiteral("csv")}) {
        QDir dir(root + QLatin1Char('/') + layout);
        // An existing folder is taken as finished, whatever it holds. To get other numbers of
        // files, rows or channels, remove it first.
        if (dir.exists())
            continue;
        if (!QDir().mkpath(dir.path()))
            return false;
        std::fprintf(stderr, "generating %s ...\n", qPrintable(dir.path()));
        for (int f = 0; f < files; ++f) {
            // A file is named after its first row's time: at 10000 rows, file 1 starts 2:46:40
            // after file 0.
            const QDateTime at = kStart.addSecs(qint64(f) * rows);
            QString name = recordrows::fileName(dir.path(), at, 0);
            bool ok;
            if (layout == QLatin1String("text")) {
                ok = textFile(name, f, rows, channels);
            } else if (layout == QLatin1String("numbers")) {
                ok = numbersFile(name, f, rows, channels);
            } else {
                name.replace(QLatin1String(".xlsx"), QLatin1String(".csv"));
                ok = csvFile(name, f, rows, channels);
            }
            // The first file that fails ends the whole generation, and files already written stay.
            if (!ok)
                return false;
        }
    }
    return true;
}
