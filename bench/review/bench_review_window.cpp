// A week of recording opened in the review window: time to the first whole-period picture,
// the longest the window's event loop stood still meanwhile, and peak memory.
//
// Usage: bench_review_window FOLDER [FOLDER...]   (folders made by bench_review)
// Run offscreen (QT_QPA_PLATFORM=offscreen) or under an X server.
#include "bench/support/procmemory.h"
#include "ui/chart/sqchartview.h"
#include "ui/review/recordloader.h"
#include "ui/review/reviewwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::printf("%-28s %10s %10s %12s %10s %8s\n", "folder", "picture s", "rows", "stall ms",
                "peak MiB", "files");
    for (const QString &folder : app.arguments().mid(1)) {
        resetPeak();
        QElapsedTimer t;
        t.start();
        // The event loop's pulse: a 5 ms timer whose longest gap is the worst stall.
        qint64 last = 0;
        qint64 worst = 0;
        QTimer pulse;
        pulse.setInterval(5);
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            const qint64 now = t.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        pulse.start();
        ReviewWindow *w = ReviewWindow::openPath(folder);
        if (!w)
            return 1;
        w->resize(1200, 700);
        QEventLoop loop;
        bool cancelled = true;
        QObject::connect(w, &ReviewWindow::loaded_sig, &loop, [&](bool c) {
            cancelled = c;
            loop.quit();
        });
        loop.exec();
        const QImage picture = w->grab().toImage();
        const double secs = t.nsecsElapsed() / 1e9;
        pulse.stop();
        if (cancelled || picture.isNull())
            return 1;
        if (qEnvironmentVariableIsSet("BENCH_REVIEW_DEBUG")) {
            const SQChartView *chart = w->findChild<SQChartView *>();
            std::size_t bytes = 0;
            for (int c = 0; c < chart->dataFeed().channelCount(); ++c) {
                bytes += chart->history(c).memoryBytes();
                if (c < 2 || c > 33)
                    std::printf("curve %d raw %d bytes %zu\n", c, chart->history(c).raw().size(),
                                chart->history(c).memoryBytes());
            }
            std::printf("histories %.1f MiB\n", bytes / 1048576.0);
        }
        std::printf("%-28s %10.2f %10lld %12lld %10.1f %8d\n", qPrintable(folder.right(28)), secs,
                    qlonglong(w->data()->rows), qlonglong(worst), statusKb("VmHWM:") / 1024.0,
                    w->data()->files);
        std::fflush(stdout);
        delete w;
    }
    return 0;
}
