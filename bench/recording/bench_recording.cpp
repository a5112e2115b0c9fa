// Full record file: 10000 rows of 35 text cells handed to the back-end in batches, as the
// recorder does (title first, then a save after every batch), against libxlsxwriter's own
// constant-memory mode writing the same cells straight to a file.
//
// Usage: bench_recording [folder] [rows per batch (600: 60 s of samples at 100 ms)]
// Peak memory is the resident-set high-water mark, reset before each measured step through
// /proc/self/clear_refs, minus the resident set before it.
#include "bench/support/procmemory.h"
#include "bench/support/stats.h"
#include "recording/excelxlsxbase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

constexpr int kRows = 10000;
constexpr int kChannels = 32; // 3 + 32 = 35 cells a row

// Peak resident memory (MiB) that a step adds on top of what was resident before it.
struct PeakMeter
{
    // The resident set the step starts from, in KiB; mib() subtracts it so that only the growth is
    // reported.
    long before = 0;
    bool ok = false;
    void start()
    {
        // The mark is reset before the baseline is read, so both describe the same moment. When
        // the reset fails, VmHWM still holds an earlier peak, and ok makes mib() answer -1 instead
        // of a difference that means nothing.
        ok = resetPeak();
        before = statusKb("VmRSS:");
    }
    double mib() const { return ok ? (statusKb("VmHWM:") - before) / 1024.0 : -1; }
};

// Three fixed headings and then one per channel, 通道0 to 通道31: the same 35 columns, in the same
// order, as sampleCells() fills.
QStringList titleCells()
{
    QStringList t{QStringLiteral("设备"), QStringLiteral("日期"), QStringLiteral("时间")};
    for (int i = 0; i < kChannels; ++i)
        t << QStringLiteral("通道%1").arg(i);
    return t;
}

// Row r (0-based) of the samples: what the recorder would make of a reading.
QStringList sampleCells(int r)
{
    // Rows are 100 ms apart and the clock starts at 14:00. Row 9999 is 999900 ms, which gives "
    // 14:16:39 900"; the leading blank is part of the cell's text.
    const int ms = r * 100;
    QStringList row{QStringLiteral("HV-DAM8"), QStringLiteral(" 24-03-15"),
                    QStringLiteral(" %1:%2:%3 %4")
                        .arg(14 + ms / 3600000, 2, 10, QLatin1Char('0'))
                        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                        .arg(ms % 1000, 3, 10, QLatin1Char('0'))};
    // The values depend on row and channel alone, so each run writes identical text. The remainder
    // runs from 0 to 19999, which puts the values between -1000 and 1857; row 0, channel 1 is 101
    // / 7 - 1000, written "-985.571".
    for (int c = 0; c < kChannels; ++c)
        row << QString::number(double(float((r * 37 + c * 101) % 20000) / 7.0f - 1000), 'f', 3);
    return row;
}

// Takes cells already encoded as UTF-8, so the time covers the library's work and not the making
// of the text. The clock runs from before the workbook is opened until after it is closed, because
// closing is what assembles the finished file.
double floorRun(const QString &path, const std::vector<std::vector<QByteArray>> &cells,
                double *peakMib)
{
    PeakMeter peak;
    peak.start();
    QElapsedTimer t;
    t.start();
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook *wb = workbook_new_opt(name.constData(), &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "wopa");
    worksheet_set_column(ws, 0, 1, 12, nullptr);
    worksheet_set_column(ws, 2, 2, 15, nullptr);
    // Constant-memory mode keeps just the current row and flushes it when a later one begins, so
    // the cells must go in row by row from the top.
    for (size_t r = 0; r < cells.size(); ++r)
        for (size_t c = 0; c < cells[r].size(); ++c)
            worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), cells[r][c].constData(),
                                   nullptr);
    // Closing also frees the workbook, so wb and ws are dead from here on. A failure is reported
    // on stderr, but the run still returns its time.
    if (workbook_close(wb) != LXW_NO_ERROR)
        std::fprintf(stderr, "floor: workbook_close failed\n");
    // The time is fixed first, so that reading /proc for the peak is not part of it.
    const double ms = t.nsecsElapsed() / 1e6;
    *peakMib = peak.mib();
    return ms;
}

// The recorder's build-up of one file. Returns the final save's time.
double recorderRun(const QString &path, int batchRows, double *allSavesMs, int *saves,
                   double *finalPeakMib, double *fullFilePeakMib, double *storeMib)
{
    PeakMeter whole;
    whole.start();
    // Taken before the book exists, so what the book itself allocates counts toward storeMib.
    const size_t heapBefore = mallinfo2().uordblks;
    ExcelXlsxBase book;
    QElapsedTimer t;
    *allSavesMs = 0;
    *saves = 0;

    // Creating the file and saving it with its title are timed together and counted as two saves.
    // With 600 rows a batch, 17 batches follow, so a file ends at 19.
    t.start();
    book.createFile(path);
    ExcelRow title;
    for (const QString &c : titleCells())
        title << c;
    book.insertRows(1, 1, ExcelRows{title});
    book.saveAs(path);
    *allSavesMs += t.nsecsElapsed() / 1e6;
    *saves += 2;

    double finalMs = 0;
    int written = 0;
    // Each pass adds n rows, so batchRows must be at least 1 or the loop would not advance; main()
    // sees to that. At 600 the last batch is the 400 rows left after 9600.
    while (written < kRows) {
        ExcelRows batch;
        const int n = std::min(batchRows, kRows - written);
        for (int i = 0; i < n; ++i) {
            ExcelRow row;
            for (const QString &c : sampleCells(written + i))
                row << c;
            batch << row;
        }
        const bool last = written + n >= kRows;
        PeakMeter savePeak;
        // Read once the last batch is built but not yet inserted, so the heap growth includes that
        // batch. All of this, the peak reset too, comes before the timer restarts and stays out of
        // the save's time.
        if (last) {
            *storeMib = double(mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
            savePeak.start();
        }
        t.restart();
        // Sheet rows count from 1 and the title has row 1, so sample 0 goes to row 2 and the
        // second batch of 600 starts at row 602.
        book.insertRows(written + 2, 1, batch);
        book.save();
        const double ms = t.nsecsElapsed() / 1e6;
        *allSavesMs += ms;
        ++*saves;
        written += n;
        if (last) {
            finalMs = ms;
            *finalPeakMib = savePeak.mib();
        }
    }
    book.close(); // the switch-off's write of the finished file
    *fullFilePeakMib = whole.mib();
    return finalMs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    // Text that is not a number reads as 0 and is raised to 1, like any zero or negative count.
    const int batchRows = argc > 2 ? std::max(1, atoi(argv[2])) : 600;

    // The title and all 10000 rows are built once, ahead of the measuring. They stay resident
    // through both series of runs, and so belong to each meter's baseline and not to its peak.
    std::vector<std::vector<QByteArray>> cells;
    {
        std::vector<QByteArray> title;
        for (const QString &c : titleCells())
            title.push_back(c.toUtf8());
        cells.push_back(title);
        for (int r = 0; r < kRows; ++r) {
            std::vector<QByteArray> row;
            for (const QString &c : sampleCells(r))
                row.push_back(c.toUtf8());
            cells.push_back(row);
        }
    }

    const int runs = 3;
    std::vector<double> floorMs, finalMs, allMs;
    double floorPeak = 0, finalPeak = 0, fullPeak = 0, storeMib = 0;
    int saves = 0;
    // Times are kept for a median, while memory keeps the highest of the runs. The file is removed
    // before and after each run, so none starts on top of an old one.
    for (int i = 0; i < runs; ++i) {
        const QString f = QDir(folder).filePath(QStringLiteral("floor%1.xlsx").arg(i));
        QFile::remove(f);
        double peak = 0;
        floorMs.push_back(floorRun(f, cells, &peak));
        floorPeak = std::max(floorPeak, peak);
        QFile::remove(f);
    }
    for (int i = 0; i < runs; ++i) {
        const QString f = QDir(folder).filePath(QStringLiteral("recorder%1.xlsx").arg(i));
        QFile::remove(f);
        double all = 0, fp = 0, wp = 0, sm = 0;
        // saves is set anew in every run, so the number printed is the last run's; it depends only
        // on the batch size.
        finalMs.push_back(recorderRun(f, batchRows, &all, &saves, &fp, &wp, &sm));
        allMs.push_back(all);
        finalPeak = std::max(finalPeak, fp);
        fullPeak = std::max(fullPeak, wp);
        storeMib = std::max(storeMib, sm);
        QFile::remove(f);
    }
    const double floorMed = median(floorMs), finalMed = median(finalMs);
    std::printf("cells: %d rows x %d, batches of %d rows, %d saves a file, median of %d runs\n",
                kRows + 1, 3 + kChannels, batchRows, saves, runs);
    std::printf(
        "floor (libxlsxwriter constant_memory, straight to file): %8.1f ms  peak +%.1f MiB\n",
        floorMed, floorPeak);
    std::printf("recorder final save:                                  %8.1f ms  peak +%.1f MiB\n",
                finalMed, finalPeak);
    std::printf("recorder all saves of the file:                       %8.1f ms\n", median(allMs));
    std::printf(
        "recorder cells held for the full file: %.1f MiB heap; peak for the whole file +%.1f MiB\n",
        storeMib, fullPeak);
    // The goals are only printed next to the results; the exit code stays 0 when they are missed.
    std::printf("final save / floor: %.2f (goal <= 1.5); full-file peak %.1f MiB (goal <= 64)\n",
                finalMed / floorMed, fullPeak);
    return 0;
}
