// A week of recording opened in the review window: time to the first whole-period picture,
// the longest the window's event loop stood still while the recording loaded, and peak memory.
// "open ms" is the window's own opening, until its first paint: the load has begun by then, but
// a window not yet on screen cannot stand still. The first window of the process also pays for
// fonts and the display connection, so name a folder twice to see an opening as it is once the
// program's main window is up.
//
// Usage: bench_review_window FOLDER [FOLDER...]   (folders made by bench_review)
// Run offscreen (QT_QPA_PLATFORM=offscreen) or under an X server (xvfb-run -a).
// BENCH_REVIEW_DEBUG=1 also lists every stall over 40 ms, the events that held the loop, and
// the curves' memory.
#include "bench/support/procmemory.h"
#include "ui/chart/sqchartview.h"
#include "ui/review/recordloader.h"
#include "ui/review/reviewwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

// Notes the first paint of the widget it watches.
class PaintSpy : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// With BENCH_REVIEW_DEBUG, names every event whose delivery held the loop 15 ms or more, with
// the CLOCK_MONOTONIC second it began at, to be found again in `perf record -k CLOCK_MONOTONIC`.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool debug = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!debug)
            return QApplication::notify(receiver, event);
        const int type = event->type();
        // The receiver may be gone once the event is delivered.
        const char *name = receiver->metaObject()->className();
        // A timer is known by whom it works for: the progress dialog's own, the chart's tick.
        const QObject *owner = receiver->parent();
        const char *ownerName = owner ? owner->metaObject()->className() : "-";
        timespec began;
        clock_gettime(CLOCK_MONOTONIC, &began);
        QElapsedTimer t;
        t.start();
        ++depth;
        const bool done = QApplication::notify(receiver, event);
        --depth;
        const qint64 ms = t.elapsed();
        // Events sent from within another are part of its time.
        if (ms >= 15 && depth == 0)
            std::printf("  event %d to %s (of %s) took %lld ms from %ld.%06ld\n", type, name,
                        ownerName, qlonglong(ms), long(began.tv_sec), long(began.tv_nsec / 1000));
        return done;
    }

private:
    int depth = 0;
};

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    std::printf("%-28s %8s %10s %10s %10s %10s %10s %6s\n", "folder", "open ms", "picture s",
                "rows", "stall ms", "stall at s", "peak MiB", "files");
    const bool debug = qEnvironmentVariableIsSet("BENCH_REVIEW_DEBUG");
    app.debug = debug;
    for (const QString &folder : app.arguments().mid(1)) {
        resetPeak();
        QElapsedTimer t;
        t.start();
        ReviewWindow *w = ReviewWindow::openPath(folder);
        if (!w)
            return 1;
        w->resize(1200, 700);
        PaintSpy shown;
        w->installEventFilter(&shown);
        qint64 opened = -1;
        // The event loop's pulse: a 5 ms timer whose longest gap is the worst stall.
        qint64 last = 0;
        qint64 worst = 0;
        qint64 worstAt = 0;
        QEventLoop loop;
        PaintSpy paints;
        QTimer pulse;
        pulse.setInterval(5);
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            const qint64 now = t.elapsed();
            if (opened < 0) {
                if (shown.painted)
                    opened = last = now;
                return;
            }
            if (debug && now - last > 40)
                std::printf("stall %lld ms at %lld ms\n", now - last, now);
            if (now - last > worst) {
                worst = now - last;
                worstAt = now;
            }
            last = now;
            // The pulse after the chart's first paint with the curves in: the picture is there.
            if (paints.painted)
                loop.quit();
        });
        pulse.start();
        bool cancelled = true;
        QObject::connect(w, &ReviewWindow::loaded_sig, &loop, [&](bool c) {
            cancelled = c;
            if (cancelled)
                loop.quit();
            else
                w->findChild<SQChartView *>()->viewport()->installEventFilter(&paints);
        });
        loop.exec();
        const double secs = t.nsecsElapsed() / 1e9;
        pulse.stop();
        const QImage picture = w->grab().toImage();
        if (cancelled || picture.isNull())
            return 1;
        if (debug) {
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
        std::printf("%-28s %8lld %10.2f %10lld %10lld %10.2f %10.1f %6d\n",
                    qPrintable(folder.right(28)), qlonglong(opened), secs,
                    qlonglong(w->data()->rows), qlonglong(worst), worstAt / 1000.0,
                    statusKb("VmHWM:") / 1024.0, w->data()->files);
        std::fflush(stdout);
        delete w;
        // What the process keeps of a closed window counts toward the next one's peak.
        if (debug)
            std::printf("resident after closing %.1f MiB\n", statusKb("VmRSS:") / 1024.0);
    }
    return 0;
}
