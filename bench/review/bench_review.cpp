// Reading a week of recording back: 61 files of 10000 rows × 32 channels at 1 s, in the text
// workbook, the numbers workbook and the CSV layout, against openpyxl in read-only mode (the
// anchor a user would otherwise script with).
//
// Usage: bench_review [folder (default: a temporary one; kept when given)] [files] [rows]
//        BENCH_REVIEW_OPENPYXL=0 skips the anchor, =N reads only the first N files with it.
#include "bench/review/gen.h"
#include "bench/support/procmemory.h"
#include "review/recordfilereader.h"
#include "review/recordseries.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace {

class CountingSink : public RecordSink
{
public:
    qint64 samples = 0;
    qint64 timeouts = 0;
    double sum = 0; // keeps the values from being optimised away
    int ai = 0;

    void columns(int a, int) override { ai = a; }
    void sample(qint64, const float *v, const float *) override
    {
        ++samples;
        for (int i = 0; i < ai; ++i)
            sum += double(v[i]);
    }
    void timeout(qint64) override { ++timeouts; }
};

const char *kOpenpyxl = R"(
import sys, time, csv, glob, os
import openpyxl
files = sorted(glob.glob(os.path.join(sys.argv[1], "saveData*")))[:int(sys.argv[2])]
t = time.monotonic(); cells = 0
for f in files:
    if f.endswith(".csv"):
        with open(f, newline="", encoding="utf-8-sig") as h:
            for row in csv.reader(h):
                cells += len(row)
    else:
        wb = openpyxl.load_workbook(f, read_only=True)
        for row in wb.worksheets[0].iter_rows(values_only=True):
            cells += len(row)
        wb.close()
print("%.3f %d %d" % (time.monotonic() - t, cells, len(files)))
)";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir tmp;
    const QString root = args.value(1, tmp.path());
    const int files = args.value(2, QStringLiteral("61")).toInt();
    const int rows = args.value(3, QStringLiteral("10000")).toInt();
    if (!generateWeek(root, files, rows, 32)) {
        std::fprintf(stderr, "cannot generate the files in %s\n", qPrintable(root));
        return 1;
    }
    const int anchorFiles = qEnvironmentVariableIsSet("BENCH_REVIEW_OPENPYXL")
                                ? qEnvironmentVariableIntValue("BENCH_REVIEW_OPENPYXL")
                                : files;
    std::printf("%-8s %10s %10s %12s %14s %10s\n", "layout", "rows", "read s", "rows/s",
                "openpyxl s", "ratio");
    for (const QString &layout :
         {QStringLiteral("text"), QStringLiteral("numbers"), QStringLiteral("csv")}) {
        const QString dir = root + QLatin1Char('/') + layout;
        const QList<RecordSeries> series = RecordSeriesFinder::find(dir);
        CountingSink sink;
        QElapsedTimer t;
        t.start();
        for (const RecordSeries &s : series)
            for (const QString &f : s.files) {
                const RecordFileReader::Result r = RecordFileReader::read(f, sink);
                if (!r.ok)
                    std::fprintf(stderr, "%s: %s\n", qPrintable(f), qPrintable(r.error));
            }
        const double secs = t.nsecsElapsed() / 1e9;
        const qint64 total = sink.samples + sink.timeouts;
        double anchor = -1;
        if (anchorFiles > 0) {
            QProcess py;
            py.start(qEnvironmentVariable("PYTHON3", QStringLiteral("/usr/bin/python3")),
                     {QStringLiteral("-c"), QString::fromUtf8(kOpenpyxl), dir,
                      QString::number(anchorFiles)});
            py.waitForFinished(-1);
            const QList<QByteArray> out = py.readAllStandardOutput().trimmed().split(' ');
            // Scaled to all files when only some were read by the anchor.
            anchor = out.value(0).toDouble() * files / std::max(1, out.value(2).toInt());
        }
        std::printf("%-8s %10lld %10.2f %12.0f %14.1f %10.1f\n", qPrintable(layout),
                    qlonglong(total), secs, total / secs, anchor, anchor > 0 ? anchor / secs : 0.0);
        std::fflush(stdout);
    }
    std::printf("peak RSS %.1f MiB\n", statusKb("VmHWM:") / 1024.0);
    return 0;
}
