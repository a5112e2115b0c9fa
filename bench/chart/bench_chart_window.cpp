// The live chart in the real main window with a full history: 8 and 32 channels of 500000
// points (four a second, so 125000 s of run), data filling the Y range 0..20 (a smooth sine
// and a noisy walk), the recent-period and whole-period X range, at the window's initial size
// and at 1920 x 1080. Per case:
//   - tick: one hand-over tick (a poll, 800 ms later a tick that hands the buffers over and
//     moves the axis) plus the repaint it causes, median;
//   - CPU and stall: the event loop running with polls every 100 ms and the chart's own tick
//     timer on a clock that runs at real speed from the end of the history, a few seconds for
//     the GUI thread's CPU time over the wall time, then as long again for the longest gap of
//     a 5 ms timer beyond its period;
//   - floor: one replace of the points a series would need for the same view (per pixel column
//     its first, lowest, highest and last point) on a plain chart of the same size, plus its
//     repaint, median.
// The 1920 x 1080 cases resize the window; should the form keep the chart at a fixed size,
// the chart is stretched over the window as a layout would, to see what a large plot costs.
// The sizes reached are printed with each case.
// Run offscreen: QT_QPA_PLATFORM=offscreen bench_chart_window [--reps N] [--loop-sec S]
//                [--channels 8,32] [--modes 0,1] [--data smooth,noisy] [--sizes initial,max]
//                [--no-floor]

#include "bench/support/stats.h"
#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"
#include "ui/chart/chartdecimate.h"
#include "ui/chart/chartpointstore.h"
#include "ui/chart/sqchartview.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace QtCharts;

namespace {

constexpr int kPoints = 500000;
constexpr int kPerSecond = 4;
constexpr qint64 kSpanSec = kPoints / kPerSecond;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void repaintNow(QGraphicsView *view)
{
    QCoreApplication::sendPostedEvents();
    view->viewport()->repaint();
}

// Channel ch of the data kind, as floats the way polls deliver them.
QVector<QPointF> makeData(bool noisy, int ch, int count)
{
    QVector<QPointF> pts;
    pts.reserve(count);
    QRandomGenerator rng(quint32(ch + 1));
    double y = 10;
    for (int i = 0; i < count; ++i) {
        if (noisy) {
            y += (rng.generateDouble() - 0.5) * 4;
            if (y < 0)
                y = -y;
            if (y > 20)
                y = 40 - y;
        } else {
            y = 10 + 9.5 * std::sin(2 * M_PI * (i / double(kPerSecond)) / 600 + ch);
        }
        pts.append(QPointF(i / kPerSecond, double(float(y))));
    }
    return pts;
}

struct Case
{
    int channels;
    bool noisy;
    int mode;
    bool maximised;
};

struct Figures
{
    double tickMs = 0;
    double stallMs = 0;
    double cpuPercent = 0;
    double floorMs = 0;
};

double measureFloor(const Case &c, const QSize &viewSize, const QRectF &plotArea, double xMin,
                    double xMax, int reps)
{
    QChartView view;
    view.setRenderHint(QPainter::Antialiasing);
    auto *chart = new QChart();
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setAnimationOptions(QChart::NoAnimation);
    auto *ax = new QValueAxis();
    auto *ay = new QValueAxis();
    for (QValueAxis *a : {ax, ay}) {
        a->setTickCount(11);
        a->setMinorTickCount(4);
    }
    chart->addAxis(ax, Qt::AlignBottom);
    chart->addAxis(ay, Qt::AlignLeft);
    ax->setRange(xMin, xMax);
    ay->setRange(0, 20);
    QList<QLineSeries *> series;
    std::vector<QVector<QPointF>> points;
    const int columns = std::max(1, int(std::lround(plotArea.width())));
    for (int ch = 0; ch < c.channels; ++ch) {
        auto *s = new QLineSeries();
        s->setName(QStringLiteral("CH%1").arg(ch));
        chart->addSeries(s);
        s->attachAxis(ax);
        s->attachAxis(ay);
        series.append(s);
        ChartPointStore store(kPoints);
        for (const QPointF &p : makeData(c.noisy, ch, kPoints))
            store.append(qint32(p.x()), p.y());
        points.push_back(ChartDecimate::visiblePoints(store, xMin, xMax, columns));
    }
    view.setChart(chart);
    view.resize(viewSize);
    view.show();
    settle();
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        QElapsedTimer e;
        e.start();
        for (int ch = 0; ch < c.channels; ++ch)
            series.at(ch)->replace(points[std::size_t(ch)]);
        repaintNow(&view);
        t.push_back(e.nsecsElapsed() / 1e6);
    }
    return median(t);
}

Figures measure(const Case &c, int reps, int loopSec, bool floor)
{
    Figures f;
    // Each window gets a station of its own.
    Station station;
    MainWindow window(&station);
    window.show();
    settle();
    auto *view = window.findChild<SQChartView *>(QStringLiteral("chartDisLine"));
    if (!view)
        return f;
    if (c.maximised) {
        // A form with fixed geometry leaves the chart as it is; stretch it as a layout would.
        // With a layout the next layout pass sets the size the window really gives it.
        window.resize(1920, 1080);
        view->resize(1920 - view->x() - 10, 1080 - view->y() - 60);
    }
    settle();

    std::unique_ptr<DefDevInf> dev(new DefDevInf());
    dev->aiCount = qint16(c.channels);
    for (int i = 0; i < c.channels; ++i)
        dev->aiList.append(new AiChannel());

    QElapsedTimer real;
    real.start();
    qint64 mono = 0;
    QDateTime wall = QDateTime::currentDateTime();
    bool realTime = false;
    qint64 realBase = 0;
    qint64 monoBase = 0;
    view->setClock([&] { return realTime ? monoBase + real.elapsed() - realBase : mono; },
                   [&] { return realTime ? wall.addMSecs(real.elapsed() - realBase) : wall; });
    ValSetChart v = view->valSetChart();
    v.xAxialDisValRangeMode = c.mode;
    view->refreshValSetByDialog(v);
    view->startDis(dev.get(), 0, 20);
    settle();
    for (int ch = 0; ch < c.channels; ++ch)
        view->preloadHistory(ch, makeData(c.noisy, ch, kPoints));
    mono += kSpanSec * 1000;
    wall = wall.addMSecs(kSpanSec * 1000);
    view->taskSer();
    repaintNow(view);

    QRandomGenerator rng(7);
    auto poll = [&] {
        for (AiChannel *a : qAsConst(dev->aiList))
            a->value = float(rng.generateDouble() * 20);
        view->addAiVal(dev.get());
    };

    // Hand-over ticks: each one second later, so the axis moves too, as it does in a run.
    std::vector<double> ticks;
    for (int r = 0; r < reps; ++r) {
        poll();
        mono += 1000;
        wall = wall.addMSecs(1000);
        QElapsedTimer e;
        e.start();
        view->taskSer();
        repaintNow(view);
        ticks.push_back(e.nsecsElapsed() / 1e6);
    }
    f.tickMs = median(ticks);

    // The event loop as it runs: polls, the chart's tick timer, repaints.
    monoBase = mono;
    realBase = real.elapsed();
    realTime = true;
    QTimer pollTimer;
    QObject::connect(&pollTimer, &QTimer::timeout, poll);
    pollTimer.start(100);
    // First the CPU time with nothing else waking the thread, then the stalls seen by a 5 ms
    // probe, whose own wake-ups would otherwise count as the chart's CPU.
    const double cpu0 = threadCpuMs();
    QElapsedTimer loopWall;
    loopWall.start();
    QTimer::singleShot(loopSec * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    f.cpuPercent = 100.0 * (threadCpuMs() - cpu0) / double(loopWall.elapsed());

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QElapsedTimer gap;
    double worst = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worst = std::max(worst, gap.nsecsElapsed() / 1e6 - 5);
        gap.restart();
    });
    probe.start(5);
    gap.start();
    QTimer::singleShot(loopSec * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    f.stallMs = worst;
    probe.stop();
    pollTimer.stop();

    const QRectF plot = view->chart()->plotArea();
    if (floor)
        f.floorMs =
            measureFloor(c, view->size(), plot, view->axisX()->min(), view->axisX()->max(), reps);
    std::printf("    (chart view %dx%d, plot %.0fx%.0f)\n", view->width(), view->height(),
                plot.width(), plot.height());
    view->clearDis();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const QString &name, const QString &fallback) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    const int reps = option("--reps", "9").toInt();
    const int loopSec = option("--loop-sec", "4").toInt();
    QList<int> channelCounts;
    for (const QString &s : option("--channels", "8,32").split(','))
        channelCounts.append(s.toInt());

    QList<int> modes;
    for (const QString &s : option("--modes", "0,1").split(','))
        modes.append(s.toInt());
    const QStringList kinds = option("--data", "smooth,noisy").split(',');
    const QStringList sizes = option("--sizes", "initial,max").split(',');

    std::printf("chart in the main window: %d points per channel, Y 0..20; tick = hand-over "
                "tick + repaint (median of %d); stall and CPU over %d s of event loop\n",
                kPoints, reps, loopSec);
    std::printf("%-4s %-7s %-7s %-9s | %9s %9s %7s | %9s\n", "ch", "data", "mode", "size",
                "tick ms", "stall ms", "CPU %", "floor ms");
    for (int channels : qAsConst(channelCounts)) {
        for (int mode : qAsConst(modes)) {
            for (bool noisy : {false, true}) {
                if (!kinds.contains(noisy ? "noisy" : "smooth"))
                    continue;
                for (bool maximised : {false, true}) {
                    if (!sizes.contains(maximised ? "max" : "initial"))
                        continue;
                    const Case c{channels, noisy, mode, maximised};
                    const Figures f = measure(c, reps, loopSec, !args.contains("--no-floor"));
                    std::printf("%-4d %-7s %-7s %-9s | %9.1f %9.1f %7.1f | %9.1f\n", channels,
                                noisy ? "noisy" : "smooth", mode == 0 ? "recent" : "whole",
                                maximised ? "1920x1080" : "initial", f.tickMs, f.stallMs,
                                f.cpuPercent, f.floorMs);
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
