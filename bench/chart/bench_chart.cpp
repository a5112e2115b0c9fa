// Measures, in one run and on the GUI thread, what a full chart costs:
//   - the chart as built, 8 and 32 channels at 500000 points each;
//   - the floor: a plain chart of the same size whose series get, in one replace each, the
//     points a series needs to draw the same view (per pixel column the first, lowest,
//     highest and last point), as a hand-over or a scroll would have to give them;
//   - with --plain, the plain way: series fed literally (append of the buffer, trim from the
//     front), 8 x 500000 points; slow, since every repaint strokes all of them.
// The data is a noisy walk that fills the Y range 0 .. 20, as a busy signal does after hours.
// Each figure is one hand-over or one axis scroll followed by a forced repaint; so are the
// user's looks around the chart: one wheel notch of zoom, one step of a drag that pans, and a
// hand-over with the automatic Y range fitting the visible data.
// Run offscreen: QT_QPA_PLATFORM=offscreen bench_chart [--quick] [--plain]

#include "bench/support/stats.h"
#include "dam/defdevinf.h"
#include "ui/chart/chartcurvelayer.h"
#include "ui/chart/chartdecimate.h"
#include "ui/chart/chartnavigator.h"
#include "ui/chart/sqchartview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QTimer>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace QtCharts;

namespace {

constexpr int kFull = 500000;
constexpr int kPerSecond = 4; // one point per 250 ms tick
constexpr int kSpanSec = kFull / kPerSecond;
const QSize kViewSize(1280, 720);

// Heap bytes in use (small blocks plus mmapped ones); unlike the resident size it does not
// hide what an earlier measurement freed and this one reuses.
qint64 heapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    return qint64(mi.uordblks) + qint64(mi.hblkhd);
}

double timeMs(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

void exposeNow(QWidget &w)
{
    w.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void repaintNow(QGraphicsView &view)
{
    QCoreApplication::sendPostedEvents();
    view.viewport()->repaint();
}

QVector<QPointF> walk(int count, double x0, double xStep, bool wholeX, quint32 seed)
{
    QRandomGenerator rng(seed);
    QVector<QPointF> pts;
    pts.reserve(count);
    double y = 10;
    for (int i = 0; i < count; ++i) {
        y += (rng.generateDouble() - 0.5) * 4;
        if (y < 0)
            y = -y;
        if (y > 20)
            y = 40 - y;
        const double x = x0 + i * xStep;
        pts.append(QPointF(wholeX ? std::floor(x) : x, y));
    }
    return pts;
}

struct Figures
{
    double handOverMs = 0;
    double scrollMs = 0;
    double zoomMs = 0;
    double panMs = 0;
    double fitHandOverMs = 0;
    double bytesPerPoint = 0;
    double storeBytesPerPoint = 0;
    int seriesPoints = 0;
};

// --- the chart as built -------------------------------------------------------------------

void sendToViewport(QGraphicsView &view, QEvent *event)
{
    QCoreApplication::sendEvent(view.viewport(), event);
}

void sendMouse(QGraphicsView &view, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    QMouseEvent ev(type, QPointF(pos), QPointF(view.viewport()->mapToGlobal(pos)),
                   type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                   Qt::NoModifier);
    sendToViewport(view, &ev);
}

// Zoom and pan as the user makes them, through the view's own mouse handling: wheel notches
// in and out by turns around the plot's middle, and one drag whose steps go left and right by
// turns, so the window stays where the hand-over was measured.
void measureLookAround(SQChartView &view, int reps, Figures *f)
{
    const QRectF plot = view.chart()->plotArea();
    const QPoint mid = view.mapFromScene(view.chart()->mapToScene(plot.center()));
    std::vector<double> zoom;
    for (int i = 0; i < reps; ++i) {
        const int delta = i % 2 == 0 ? 120 : -120;
        zoom.push_back(timeMs([&] {
            QWheelEvent ev(QPointF(mid), QPointF(view.viewport()->mapToGlobal(mid)), QPoint(),
                           QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                           false);
            sendToViewport(view, &ev);
            repaintNow(view);
        }));
    }
    f->zoomMs = median(zoom);
    // A zoom that did not take would time nothing but a repaint.
    if (view.isFollowing())
        std::printf("warning: the wheel did not zoom\n");

    std::vector<double> pan;
    int moved = 0;
    sendMouse(view, QEvent::MouseButtonPress, mid, Qt::LeftButton);
    for (int i = 0; i < reps; ++i) {
        const QPoint to = mid + QPoint(i % 2 == 0 ? 40 : -40, 0);
        const double before = view.axisX()->min();
        pan.push_back(timeMs([&] {
            sendMouse(view, QEvent::MouseMove, to, Qt::LeftButton);
            repaintNow(view);
        }));
        moved += view.axisX()->min() != before ? 1 : 0;
    }
    if (moved != reps)
        std::printf("warning: %d of %d drag steps did not pan\n", reps - moved, reps);
    sendMouse(view, QEvent::MouseButtonRelease, mid, Qt::NoButton);
    f->panMs = median(pan);
    view.followLatest();
    repaintNow(view);
}

Figures measureChart(int channels, int rangeMode, int reps)
{
    std::unique_ptr<DefDevInf> dev(new DefDevInf());
    dev->aiCount = qint16(channels);
    for (int i = 0; i < channels; ++i)
        dev->aiList.append(new AiChannel());

    qint64 mono = 0;
    QDateTime wall = QDateTime::currentDateTimeUtc();
    SQChartView view;
    view.tickTimer()->stop();
    view.setClock([&] { return mono; }, [&] { return wall; });
    view.resize(kViewSize);
    ValSetChart v = view.valSetChart();
    v.xAxialDisValRangeMode = rangeMode;
    view.refreshValSetByDialog(v);
    view.startDis(dev.get(), 0, 20);
    exposeNow(view);

    Figures f;
    const qint64 before = heapInUse();
    for (int ch = 0; ch < channels; ++ch)
        view.preloadHistory(ch, walk(kFull, 0, 1.0 / kPerSecond, true, quint32(ch + 1)));
    // Time has run on to the end of the history; the first tick brings the axis there.
    mono += qint64(kSpanSec) * 1000;
    wall = wall.addMSecs(qint64(kSpanSec) * 1000);
    view.taskSer();
    repaintNow(view);
    const qint64 after = heapInUse();
    f.bytesPerPoint = double(after - before) / (double(channels) * kFull);
    std::size_t storeBytes = 0;
    for (int ch = 0; ch < channels; ++ch)
        storeBytes += view.dataFeed().history(ch).memoryBytes();
    f.storeBytesPerPoint = double(storeBytes) / (double(channels) * kFull);

    // Ticks every 100 ms with a poll each; the hand-over ticks that do not also move the axis
    // (no new whole second) are timed. flush mirrors the view's 800 ms hand-over clock.
    QRandomGenerator rng(99);
    qint64 flush = mono;
    qint64 prev = mono;
    std::vector<double> handOver;
    while (int(handOver.size()) < reps) {
        mono += 100;
        wall = wall.addMSecs(100);
        for (AiChannel *c : qAsConst(dev->aiList))
            c->value = float(rng.generateDouble() * 20);
        view.addAiVal(dev.get());
        const bool isHandOver = mono - flush >= SQChartView::kHandOverMs;
        const bool sameSecond = mono / 1000 == prev / 1000;
        if (isHandOver) {
            flush = mono;
            if (sameSecond) {
                handOver.push_back(timeMs([&] {
                    view.taskSer();
                    repaintNow(view);
                }));
                prev = mono;
                continue;
            }
        }
        view.taskSer();
        repaintNow(view);
        prev = mono;
    }
    f.handOverMs = median(handOver);
    f.seriesPoints = view.curveLayer()->columns(0).size();

    measureLookAround(view, reps, &f);
    // The same hand-overs with the Y axis fitted to the visible data each time.
    view.setYAxialAuto(true);
    // One tick a second on brings the axis back and the hand-over clock in step with flush.
    mono += 1000;
    wall = wall.addMSecs(1000);
    view.taskSer();
    flush = mono;
    prev = mono;
    std::vector<double> fitted;
    while (int(fitted.size()) < reps) {
        mono += 100;
        wall = wall.addMSecs(100);
        for (AiChannel *c : qAsConst(dev->aiList))
            c->value = float(rng.generateDouble() * 20);
        view.addAiVal(dev.get());
        const bool timed = mono - flush >= SQChartView::kHandOverMs && mono / 1000 == prev / 1000;
        if (mono - flush >= SQChartView::kHandOverMs)
            flush = mono;
        const double ms = timeMs([&] {
            view.taskSer();
            repaintNow(view);
        });
        if (timed)
            fitted.push_back(ms);
        prev = mono;
    }
    f.fitHandOverMs = median(fitted);
    view.setYAxialAuto(false);

    // A scroll as the chart makes it: a tick one whole second later with no new poll, so the
    // axis moves (recent period) or grows (whole period) and nothing is handed over.
    std::vector<double> scroll;
    for (int i = 0; i < reps; ++i) {
        mono += 1000;
        wall = wall.addMSecs(1000);
        scroll.push_back(timeMs([&] {
            view.taskSer();
            repaintNow(view);
        }));
    }
    f.scrollMs = median(scroll);
    return f;
}

// --- the floor and the plain way: series that hold their points themselves -------------

struct PlainChart
{
    QChartView view;
    QChart *chart = new QChart();
    QValueAxis *ax = new QValueAxis();
    QValueAxis *ay = new QValueAxis();
    QList<QLineSeries *> series;

    // Built as the chart view builds its chart, with no points yet.
    PlainChart(int channels, double axMin, double axMax)
    {
        view.setDragMode(QGraphicsView::NoDrag);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setRenderHint(QPainter::Antialiasing);
        chart->legend()->setAlignment(Qt::AlignRight);
        chart->setAnimationOptions(QChart::NoAnimation);
        chart->setAcceptHoverEvents(true);
        for (QValueAxis *a : {ax, ay}) {
            a->setGridLineVisible(true);
            a->setTickCount(11);
            a->setMinorTickCount(4);
        }
        ax->setLabelFormat("%d");
        ay->setLabelFormat("%0.2f");
        chart->addAxis(ax, Qt::AlignBottom);
        chart->addAxis(ay, Qt::AlignLeft);
        ax->setRange(axMin, axMax);
        ay->setRange(0, 20);
        for (int ch = 0; ch < channels; ++ch) {
            auto *s = new QLineSeries();
            s->setName(QStringLiteral("CH%1").arg(ch));
            chart->addSeries(s);
            s->attachAxis(ax);
            s->attachAxis(ay);
            series.append(s);
        }
        view.setChart(chart);
        view.resize(kViewSize);
        exposeNow(view);
        repaintNow(view);
    }
    int columns() const { return std::max(1, int(std::lround(chart->plotArea().width()))); }
};

// The floor: per hand-over (or scroll) one replace per series of what the view needs.
Figures measureFloor(int channels, int rangeMode, int reps)
{
    const double t = kSpanSec + ChartNavigator::kAxisLeadSec;
    const double axMin = rangeMode == 0 ? t - 600 : 0;
    PlainChart c(channels, axMin, t);
    std::vector<QVector<QPointF>> shown;
    for (int ch = 0; ch < channels; ++ch) {
        ChartPointStore store(kFull);
        store.append(walk(kFull, 0, 1.0 / kPerSecond, true, quint32(ch + 1)));
        shown.push_back(ChartDecimate::visiblePoints(store, axMin, t, c.columns()));
    }
    auto replaceAll = [&] {
        for (int ch = 0; ch < channels; ++ch)
            c.series.at(ch)->replace(shown[std::size_t(ch)]);
        repaintNow(c.view);
    };
    Figures f;
    std::vector<double> ho;
    std::vector<double> sc;
    for (int i = 0; i < reps; ++i)
        ho.push_back(timeMs(replaceAll));
    for (int i = 0; i < reps; ++i) {
        sc.push_back(timeMs([&] {
            c.ax->setRange(c.ax->min() + (rangeMode == 0 ? 1 : 0), c.ax->max() + 1);
            replaceAll();
        }));
    }
    f.handOverMs = median(ho);
    f.scrollMs = median(sc);
    f.seriesPoints = c.series.at(0)->count();
    return f;
}

// The plain way: every point in the series, each hand-over appended and trimmed as written.
Figures measurePlain(int channels, int rangeMode, int reps)
{
    const double t = kSpanSec + ChartNavigator::kAxisLeadSec;
    const qint64 before = heapInUse();
    PlainChart c(channels, rangeMode == 0 ? t - 600 : 0, t);
    for (int ch = 0; ch < channels; ++ch)
        c.series.at(ch)->replace(walk(kFull, 0, 1.0 / kPerSecond, true, quint32(ch + 1)));
    repaintNow(c.view);
    Figures f;
    f.bytesPerPoint = double(heapInUse() - before) / (double(channels) * kFull);
    std::vector<double> ho;
    std::vector<double> sc;
    for (int i = 0; i < reps; ++i) {
        ho.push_back(timeMs([&] {
            for (QLineSeries *s : qAsConst(c.series)) {
                s->append(QList<QPointF>{QPointF(kSpanSec, 1), QPointF(kSpanSec, 2),
                                         QPointF(kSpanSec, 3)});
                if (s->count() > kFull)
                    s->removePoints(0, s->count() - kFull);
            }
            repaintNow(c.view);
        }));
    }
    for (int i = 0; i < reps; ++i) {
        sc.push_back(timeMs([&] {
            c.ax->setRange(c.ax->min() + (rangeMode == 0 ? 1 : 0), c.ax->max() + 1);
            repaintNow(c.view);
        }));
    }
    f.handOverMs = median(ho);
    f.scrollMs = median(sc);
    f.seriesPoints = c.series.at(0)->count();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains("--quick");
    const bool plain = app.arguments().contains("--plain");
    const int reps = quick ? 3 : 15;

    std::printf("chart benchmark: %dx%d view, %d points per channel at %d per second, data "
                "filling Y 0..20, median of %d\n",
                kViewSize.width(), kViewSize.height(), kFull, kPerSecond, reps);

    const char *modeName[] = {"recent 600 s", "whole period"};
    for (int mode : {0, 1}) {
        for (int channels : {8, 32}) {
            const Figures chart = measureChart(channels, mode, reps);
            const Figures floor = measureFloor(channels, mode, reps);
            std::printf("[%s, %2d ch] chart: hand-over %.2f ms, scroll %.2f ms, %d columns, "
                        "%.1f B/pt (heap), %.1f B/pt (store) | floor (%d pts a series): "
                        "hand-over %.2f ms, scroll %.2f ms | chart/floor %.2f, %.2f\n",
                        modeName[mode], channels, chart.handOverMs, chart.scrollMs,
                        chart.seriesPoints, chart.bytesPerPoint, chart.storeBytesPerPoint,
                        floor.seriesPoints, floor.handOverMs, floor.scrollMs,
                        chart.handOverMs / floor.handOverMs, chart.scrollMs / floor.scrollMs);
            std::printf("[%s, %2d ch] looking around: zoom %.2f ms, pan %.2f ms, hand-over "
                        "with Y fit %.2f ms | /floor hand-over %.2f, %.2f, %.2f | /chart "
                        "hand-over %.2f, %.2f, %.2f\n",
                        modeName[mode], channels, chart.zoomMs, chart.panMs, chart.fitHandOverMs,
                        chart.zoomMs / floor.handOverMs, chart.panMs / floor.handOverMs,
                        chart.fitHandOverMs / floor.handOverMs, chart.zoomMs / chart.handOverMs,
                        chart.panMs / chart.handOverMs, chart.fitHandOverMs / chart.handOverMs);
            std::fflush(stdout);
        }
    }

    {
        ChartHistory history;
        history.append(walk(kFull, 0, 1.0 / kPerSecond, true, 1));
        const double t = kSpanSec + ChartNavigator::kAxisLeadSec;
        std::vector<double> whole;
        std::vector<double> recent;
        for (int i = 0; i < reps; ++i) {
            whole.push_back(timeMs([&] { ChartDecimate::columns(history, 0, t, 1100); }));
            recent.push_back(timeMs([&] { ChartDecimate::columns(history, t - 600, t, 1100); }));
        }
        std::printf("columns of one %d-point channel at 1100 pixels: whole period %.3f ms, "
                    "recent 600 s %.3f ms\n",
                    kFull, median(whole), median(recent));
    }

    if (plain) {
        for (int mode : {0, 1}) {
            const Figures p = measurePlain(8, mode, 1);
            std::printf("[%s,  8 ch] plain: hand-over %.0f ms, scroll %.0f ms, %.1f B/pt "
                        "(heap)\n",
                        modeName[mode], p.handOverMs, p.scrollMs, p.bytesPerPoint);
            std::fflush(stdout);
        }
    }
    return 0;
}
