// A long recording at full load: a module with 255 analog and 255 digital inputs, read every
// 20 ms as a poll would, recorded every 100 ms with the recorder's own settings. Prints the
// highest resident set of each minute, and at the end the largest hole between two recorded rows
// (in sampling intervals) and the growth of the resident set after minute 5.
//
// Holes are measured twice: from the rows' wall-clock stamps as they reach the workbook, and on
// the monotonic clock from the files' own information (their "spacing" largest). Only the second
// is the recorder's doing; a virtual machine's clock may be stepped under a long run, and the
// files count those steps too.
//
// Usage: bench_recordload [minutes (30)] [folder (a temporary one)]
#include "bench/support/procmemory.h"
#include "dam/defdevinf.h"
#include "recording/excelxlsxbase.h"
#include "recording/storedamrealdata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

constexpr int kAi = 255;
constexpr int kDi = 255;
constexpr int kReadEveryMs = 20;
constexpr double kIntervalMs = 100;

// Watches the rows as they reach the workbook: the gaps between the times of consecutive sample
// rows, in constant memory so the watching itself does not grow. A retry writes rows that were
// seen already; those are not counted again.
class WatchingBook : public ExcelXlsxBase
{
public:
    bool insertRows(int firstRow, int firstColumn, const ExcelRows &rows) override
    {
        for (int i = 0; i < rows.size(); ++i) {
            if (firstRow + i < 2 || rows.at(i).size() < 3)
                continue;
            const QString date = rows.at(i).at(1).toString().trimmed();
            const QString time = rows.at(i).at(2).toString().trimmed();
            const QDateTime at = QDateTime::fromString(date + QLatin1Char(' ') + time,
                                                       QStringLiteral("yy-MM-dd hh:mm:ss zzz"));
            if (!at.isValid())
                continue; // a timeout row
            // Two-digit years read as the 1900s; only the differences count.
            const qint64 ms = at.toMSecsSinceEpoch();
            if (seen && ms <= lastMs)
                continue;
            if (seen)
                largestGapMs = std::max(largestGapMs.load(), ms - lastMs);
            seen = true;
            lastMs = ms;
            ++rowsSeen;
        }
        return ExcelXlsxBase::insertRows(firstRow, firstColumn, rows);
    }

    std::atomic<qint64> largestGapMs{0};
    std::atomic<qint64> rowsSeen{0};

private:
    bool seen = false;
    qint64 lastMs = 0;
};

struct FolderInfo
{
    double largestSpacingS = 0;
    qint64 wallSteps = 0;
    double largestStepS = 0;
    int files = 0;
};

// Every file's sidecar in the folder, read after the recorder has closed them.
FolderInfo readSidecars(const QString &folder)
{
    FolderInfo out;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.info.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile f(QDir(folder).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject info = QJsonDocument::fromJson(f.readAll()).object();
        ++out.files;
        out.largestSpacingS =
            std::max(out.largestSpacingS, info.value(QStringLiteral("spacing"))
                                              .toObject()
                                              .value(QStringLiteral("largestSeconds"))
                                              .toDouble());
        const QJsonObject steps = info.value(QStringLiteral("wallClockSteps")).toObject();
        out.wallSteps += steps.value(QStringLiteral("count")).toInt();
        const double step = steps.value(QStringLiteral("largestSeconds")).toDouble();
        if (std::abs(step) > std::abs(out.largestStepS))
            out.largestStepS = step;
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    QTemporaryDir tmp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();

    auto dev = std::make_unique<DefDevInf>();
    dev->name = QStringLiteral("HV-DAM8");
    dev->aiCount = kAi;
    dev->diCount = kDi;
    for (int i = 0; i < kAi; ++i)
        dev->aiList.append(new AiChannel);
    for (int i = 0; i < kDi; ++i)
        dev->diList.append(new DiChannel);

    auto *book = new WatchingBook;
    auto rec = std::make_unique<StoreDamRealData>(StoreDamRealData::Tuning(), book);
    qint64 saves = 0;
    QObject::connect(rec.get(), &StoreDamRealData::saveSucceeded_sig, [&saves] { ++saves; });
    qint64 failures = 0;
    QObject::connect(rec.get(), &StoreDamRealData::saveFailed_sig, [&failures] { ++failures; });

    int reading = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ++reading;
        for (int i = 0; i < kAi; ++i)
            dev->aiList.at(i)->value = float(reading % 10000) + float(i) / 1000;
        rec->addRealData(dev.get());
    });
    poll.start(kReadEveryMs);
    rec->setSaveSpaceTimsMs(float(kIntervalMs));
    rec->openSave(folder);

    QElapsedTimer clock;
    clock.start();
    long rssAt5 = -1; // the highest resident set during minute 5
    long lastMinuteRss = -1;
    long rssStart = statusKb("VmRSS:");
    std::printf("recording %d AI + %d DI every %.0f ms for %d minutes into %s\n", kAi, kDi,
                kIntervalMs, minutes, qPrintable(folder));
    std::printf("minute 0: RSS %ld KiB\n", rssStart);
    std::fflush(stdout);
    // The resident set swings with the rows waiting for the next batch (a minute of them at
    // 255 channels is about 12 MiB): sampled every second, each minute's highest is compared.
    long highest = 0;
    QTimer sampleRss;
    QObject::connect(&sampleRss, &QTimer::timeout,
                     [&] { highest = std::max(highest, statusKb("VmRSS:")); });
    sampleRss.start(1000);
    int minute = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        minute = int(clock.elapsed() / 60000);
        const long rss = std::max(highest, statusKb("VmRSS:"));
        highest = 0;
        if (minute == 5)
            rssAt5 = rss;
        lastMinuteRss = rss;
        const struct mallinfo2 heap = mallinfo2();
        std::printf(
            "minute %d: highest RSS %ld KiB (heap in use %zu KiB, free in heap %zu KiB), rows "
            "%lld, largest hole %.2f intervals\n",
            minute, rss, heap.uordblks / 1024, heap.fordblks / 1024,
            static_cast<long long>(book->rowsSeen.load()),
            double(book->largestGapMs.load()) / kIntervalMs);
        std::fflush(stdout);
        if (minute >= minutes)
            app.quit();
    });
    // A coarse timer may fire a few seconds early, which would name the minute before.
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(60000);
    app.exec();

    poll.stop();
    const long rssEnd = lastMinuteRss;
    rec.reset(); // writes what is still pending
    const double expected = double(clock.elapsed()) / kIntervalMs;
    std::printf("rows recorded %lld of about %.0f; saves %lld, failed-save episodes %lld\n",
                static_cast<long long>(book->rowsSeen.load()), expected,
                static_cast<long long>(saves), static_cast<long long>(failures));
    std::printf("largest hole between rows by their wall-clock stamps: %.2f intervals (%lld ms)\n",
                double(book->largestGapMs.load()) / kIntervalMs,
                static_cast<long long>(book->largestGapMs.load()));
    const FolderInfo info = readSidecars(folder);
    std::printf("largest hole between rows on the monotonic clock (%d files): %.2f intervals "
                "(%.0f ms); wall-clock steps %lld, largest %.3f s\n",
                info.files, info.largestSpacingS * 1000 / kIntervalMs, info.largestSpacingS * 1000,
                static_cast<long long>(info.wallSteps), info.largestStepS);
    if (rssAt5 > 0)
        std::printf(
            "highest RSS in minute 5: %ld KiB, in the last minute: %ld KiB, growth %.2f %%\n",
            rssAt5, rssEnd, 100.0 * double(rssEnd - rssAt5) / double(rssAt5));
    else
        std::printf("RSS start %ld KiB, end %ld KiB (run shorter than 5 minutes)\n", rssStart,
                    rssEnd);
    return 0;
}
