// The analysis layout against its floors, a full record file of 10001 rows x 35 cells (the title,
// then 10000 samples of 32 channels after time, UTC and status), handed over in batches as the
// recorder does, a save after each:
// - numbers workbook: its final save (the whole workbook again, 10001 rows plus the info sheet)
//   against libxlsxwriter writing the same cells in a bare loop (goal <= 1.5 x);
// - CSV: every save of the file against every save of the text workbook of the same rows
//   (goal >= 10 x faster); the final saves alone are printed too.
//
// Usage: bench_formats [folder] [rows per batch (600: 60 s of samples at 100 ms)]
#include "bench/support/stats.h"
#include "recording/csvrecordwriter.h"
#include "recording/excelxlsxbase.h"
#include "recording/numbersxlsxwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 10000;
constexpr int kChannels = 32;
constexpr qint64 kStartUtcMs = 1710482400000; // 2024-03-15 06:00 UTC
constexpr int kOffset = 8 * 3600;

RecordSample sampleRow(int r)
{
    RecordSample s;
    s.utcMs = kStartUtcMs + qint64(r) * 100;
    s.utcOffsetSecs = kOffset;
    s.monotonicMs = double(r) * 100;
    s.ai.reserve(kChannels);
    for (int c = 0; c < kChannels; ++c)
        s.ai << float((r * 37 + c * 101) % 20000) / 7.0f - 1000;
    return s;
}

// The same reading as the text layout's cells.
ExcelRow textRow(const RecordSample &s)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(s.utcMs, Qt::OffsetFromUTC, kOffset);
    ExcelRow row{QStringLiteral("HV-DAM8"), QLatin1Char(' ') + at.toString("yy-MM-dd"),
                 QLatin1Char(' ') + at.toString("hh:mm:ss zzz")};
    for (float v : s.ai)
        row << QString::number(double(v), 'f', 3);
    return row;
}

RecordSource source()
{
    RecordSource src;
    src.module = QStringLiteral("HV-DAM8");
    src.aiCount = kChannels;
    src.intervalSeconds = 0.1;
    return src;
}

// libxlsxwriter alone: the numbers layout's cells, ready, in one loop straight to a file.
double floorRun(const QString &path, const std::vector<RecordSample> &rows)
{
    std::vector<double> serial, values;
    std::vector<QByteArray> utc;
    for (const RecordSample &s : rows) {
        serial.push_back(recordformat::serialDate(s.localMs()));
        utc.push_back(recordformat::utcText(s.utcMs));
        for (float v : s.ai)
            values.push_back(recordformat::floatCell(v));
    }
    const QStringList title = recordformat::title(kChannels, 0);
    const QByteArray normal = recordformat::statusText(false).toUtf8();

    QElapsedTimer t;
    t.start();
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook *wb = workbook_new_opt(name.constData(), &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "数据");
    lxw_format *when = workbook_add_format(wb);
    format_set_num_format(when, NumbersXlsxWriter::dateTimeFormat());
    for (int c = 0; c < title.size(); ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), title.at(c).toUtf8().constData(), nullptr);
    const double *v = values.data();
    for (size_t r = 0; r < rows.size(); ++r) {
        worksheet_write_number(ws, lxw_row_t(r + 1), 0, serial[r], when);
        worksheet_write_string(ws, lxw_row_t(r + 1), 1, utc[r].constData(), nullptr);
        worksheet_write_string(ws, lxw_row_t(r + 1), 2, normal.constData(), nullptr);
        for (int c = 0; c < kChannels; ++c)
            worksheet_write_number(ws, lxw_row_t(r + 1), lxw_col_t(3 + c), *v++, nullptr);
    }
    if (workbook_close(wb) != LXW_NO_ERROR)
        std::fprintf(stderr, "floor: workbook_close failed\n");
    return t.nsecsElapsed() / 1e6;
}

// A writer of the analysis layout over the whole file; *finalMs is the last batch's save.
double writerRun(RecordWriter &w, const QString &path, const std::vector<RecordSample> &rows,
                 int batchRows, double *finalMs)
{
    QElapsedTimer t;
    t.start();
    w.open(path, source(), {QFileInfo(path).fileName(), QStringLiteral("bench"), 1, QString()});
    double all = t.nsecsElapsed() / 1e6;
    for (int done = 0; done < kRows;) {
        const int n = std::min(batchRows, kRows - done);
        t.restart();
        for (int i = 0; i < n; ++i)
            w.append(rows[size_t(done + i)]);
        if (!w.flush())
            std::fprintf(stderr, "flush failed: %s\n", qPrintable(w.lastError()));
        const double ms = t.nsecsElapsed() / 1e6;
        all += ms;
        done += n;
        if (done >= kRows)
            *finalMs = ms;
    }
    t.restart();
    w.close();
    return all + t.nsecsElapsed() / 1e6;
}

// The text workbook as the recorder builds it; *finalMs is the last batch's save.
double textRun(const QString &path, const std::vector<ExcelRows> &batches, const ExcelRow &title,
               double *finalMs)
{
    QElapsedTimer t;
    t.start();
    ExcelXlsxBase book;
    book.createFile(path);
    book.insertRows(1, 1, ExcelRows{title});
    book.save();
    double all = t.nsecsElapsed() / 1e6;
    int written = 0;
    for (const ExcelRows &batch : batches) {
        t.restart();
        book.insertRows(written + 2, 1, batch);
        book.save();
        const double ms = t.nsecsElapsed() / 1e6;
        all += ms;
        written += batch.size();
        *finalMs = ms;
    }
    t.restart();
    book.close();
    return all + t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const int batchRows = argc > 2 ? std::max(1, atoi(argv[2])) : 600;

    std::vector<RecordSample> rows;
    for (int r = 0; r < kRows; ++r)
        rows.push_back(sampleRow(r));
    std::vector<ExcelRows> textBatches;
    for (int done = 0; done < kRows; done += batchRows) {
        ExcelRows batch;
        for (int r = done; r < std::min(kRows, done + batchRows); ++r)
            batch << textRow(rows[size_t(r)]);
        textBatches.push_back(batch);
    }
    ExcelRow title{QStringLiteral("设备"), QStringLiteral("日期"), QStringLiteral("时间")};
    for (int c = 0; c < kChannels; ++c)
        title << QStringLiteral("通道%1").arg(c);

    const int runs = 5;
    std::vector<double> floorMs, numbersFinal, numbersAll, csvFinal, csvAll, textFinal, textAll;
    auto fresh = [&](const QString &name) {
        const QString p = QDir(folder).filePath(name);
        for (const QString &f : {p, p + ".sha256", p + ".info.json"})
            QFile::remove(f);
        return p;
    };
    for (int i = 0; i < runs; ++i) {
        floorMs.push_back(floorRun(fresh("floor.xlsx"), rows));
        double fin = 0;
        NumbersXlsxWriter numbers;
        numbersAll.push_back(writerRun(numbers, fresh("numbers.xlsx"), rows, batchRows, &fin));
        numbersFinal.push_back(fin);
        CsvRecordWriter csv;
        csvAll.push_back(writerRun(csv, fresh("record.csv"), rows, batchRows, &fin));
        csvFinal.push_back(fin);
        textAll.push_back(textRun(fresh("text.xlsx"), textBatches, title, &fin));
        textFinal.push_back(fin);
    }
    fresh("floor.xlsx");
    fresh("numbers.xlsx");
    fresh("record.csv");
    fresh("text.xlsx");

    std::printf("cells: %d rows x %d, batches of %d rows, median of %d runs\n", kRows + 1,
                3 + kChannels, batchRows, runs);
    std::printf("floor (libxlsxwriter, same cells, bare loop):  %8.1f ms\n", median(floorMs));
    std::printf("numbers workbook final save:                   %8.1f ms   all saves %8.1f ms\n",
                median(numbersFinal), median(numbersAll));
    std::printf("text workbook final save:                      %8.1f ms   all saves %8.1f ms\n",
                median(textFinal), median(textAll));
    std::printf("CSV final save:                                %8.1f ms   all saves %8.1f ms\n",
                median(csvFinal), median(csvAll));
    std::printf("numbers final save / floor: %.2f (goal <= 1.5)\n",
                median(numbersFinal) / median(floorMs));
    std::printf("text / CSV, all saves of the file: %.1f x (goal >= 10); final saves: %.1f x\n",
                median(textAll) / median(csvAll), median(textFinal) / median(csvFinal));
    return 0;
}
