// Measures, in one run and on the GUI thread, what a full chart costs:
//   - the chart as built (history in its own store, decimated series), 8 and 32 channels
//     at 500000 points each;
//   - the floor: the same chart set-up whose series simply hold 3000 points each;
//   - the plain way: series fed literally (append of the buffer, trim from the front),
//     8 x 500000 points.
// Each figure is one hand-over or one axis scroll followed by a forced repaint.
// Run offscreen: QT_QPA_PLATFORM=offscreen bench_chart [--quick]

#include "dam/defdevinf.h"
#include "ui/chart/sqchartview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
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
constexpr int kFloorPoints = 3000;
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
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
    double y = 0;
    for (int i = 0; i < count; ++i) {
        y += rng.generateDouble() - 0.5;
        const double x = x0 + i * xStep;
        pts.append(QPointF(wholeX ? std::floor(x) : x, y));
    }
    return pts;
}

struct Figures
{
    double handOverMs = 0;
    double scrollMs = 0;
    double bytesPerPoint = 0;
    double storeBytesPerPoint = 0;
    int seriesPoints = 0;
};

// --- the chart as built -------------------------------------------------------------------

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
    view.startDis(dev.get(), -300, 300);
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
        storeBytes += view.history(ch).memoryBytes();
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
            c->value = float(rng.generateDouble() * 10);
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
    f.seriesPoints = view.seriesList().at(0)->count();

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
    int cap;

    // Built as the chart view builds its chart; each series gets `points` over [x0, x1].
    PlainChart(int channels, int points, double x0, double x1, double axMin, double axMax)
        : cap(points)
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
        ay->setRange(-300, 300);
        for (int ch = 0; ch < channels; ++ch) {
            auto *s = new QLineSeries();
            s->setName(QStringLiteral("CH%1").arg(ch));
            s->replace(walk(points, x0, (x1 - x0) / points, points == kFull, quint32(ch + 1)));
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

    // One hand-over as written: each series gets its buffer (about three ticks' points) in
    // one append and is trimmed back to its cap from the front.
    void handOver(double x)
    {
        for (QLineSeries *s : qAsConst(series)) {
            const QList<QPointF> buffer{QPointF(x, 1), QPointF(x, 2), QPointF(x, 3)};
            s->append(buffer);
            if (s->count() > cap)
                s->removePoints(0, s->count() - cap);
        }
        repaintNow(view);
    }
    void scroll()
    {
        ax->setRange(ax->min() - 1, ax->max() - 1);
        repaintNow(view);
    }
};

Figures measurePlain(int channels, int points, int rangeMode, int reps)
{
    const double t = kSpanSec + SQChartView::kAxisLeadSec;
    const double axMin = rangeMode == 0 ? t - 600 : 0;
    // The floor's few points lie where the axis shows them; the plain series hold all history.
    const double x0 = points == kFull ? 0 : axMin;
    const double x1 = points == kFull ? kSpanSec : kSpanSec;
    const qint64 before = heapInUse();
    PlainChart c(channels, points, x0, x1, axMin, t);
    Figures f;
    f.bytesPerPoint = double(heapInUse() - before) / (double(channels) * points);
    std::vector<double> ho;
    std::vector<double> sc;
    for (int i = 0; i < reps; ++i)
        ho.push_back(timeMs([&] { c.handOver(kSpanSec); }));
    for (int i = 0; i < reps; ++i)
        sc.push_back(timeMs([&] { c.scroll(); }));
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
    const int reps = quick ? 3 : 15;
    const int plainReps = 1;

    std::printf("chart benchmark: %dx%d view, %d points per channel at %d per second, "
                "median of %d\n",
                kViewSize.width(), kViewSize.height(), kFull, kPerSecond, reps);

    const char *modeName[] = {"recent 600 s", "whole period"};
    struct Row
    {
        int channels;
        int mode;
        Figures chart, floor;
    };
    std::vector<Row> rows;
    for (int mode : {0, 1}) {
        for (int channels : {8, 32}) {
            Row r{channels, mode, measureChart(channels, mode, reps),
                  measurePlain(channels, kFloorPoints, mode, reps)};
            std::printf("[%s, %2d ch] chart: hand-over %.2f ms, scroll %.2f ms, series %d pts, "
                        "%.1f B/pt (heap), %.1f B/pt (store) | floor: hand-over %.2f ms, "
                        "scroll %.2f ms\n",
                        modeName[mode], channels, r.chart.handOverMs, r.chart.scrollMs,
                        r.chart.seriesPoints, r.chart.bytesPerPoint, r.chart.storeBytesPerPoint,
                        r.floor.handOverMs, r.floor.scrollMs);
            std::fflush(stdout);
            rows.push_back(r);
        }
    }

    {
        ChartPointStore store;
        for (const QPointF &p : walk(kFull, 0, 1.0 / kPerSecond, true, 1))
            store.append(qint32(p.x()), p.y());
        const double t = kSpanSec + SQChartView::kAxisLeadSec;
        std::vector<double> whole;
        std::vector<double> recent;
        for (int i = 0; i < reps; ++i) {
            whole.push_back(timeMs([&] { ChartDecimate::visiblePoints(store, 0, t, 1100); }));
            recent.push_back(
                timeMs([&] { ChartDecimate::visiblePoints(store, t - 600, t, 1100); }));
        }
        std::printf("decimating one %d-point channel to 1100 columns: whole period %.3f ms, "
                    "recent 600 s %.3f ms\n",
                    kFull, median(whole), median(recent));
    }

    std::vector<Figures> plain;
    for (int mode : {0, 1}) {
        const Figures p = measurePlain(8, kFull, mode, plainReps);
        std::printf("[%s,  8 ch] plain: hand-over %.0f ms, scroll %.0f ms, %.1f B/pt (heap)\n",
                    modeName[mode], p.handOverMs, p.scrollMs, p.bytesPerPoint);
        std::fflush(stdout);
        plain.push_back(p);
    }

    std::printf("\nratios (goals: chart/floor <= 1.5, plain/chart >= 100, <= 24 B/pt)\n");
    bool ok = true;
    for (const Row &r : rows) {
        const Figures &p = plain[std::size_t(r.mode)];
        const double vsFloor = r.chart.handOverMs / r.floor.handOverMs;
        const double vsPlain = p.handOverMs / r.chart.handOverMs;
        const double scrollVsFloor = r.chart.scrollMs / r.floor.scrollMs;
        const double scrollVsPlain = p.scrollMs / r.chart.scrollMs;
        std::printf("[%s, %2d ch] hand-over: chart/floor %.2f, plain(8 ch)/chart %.0f | "
                    "scroll: chart/floor %.2f, plain(8 ch)/chart %.0f | %.1f B/pt\n",
                    modeName[r.mode], r.channels, vsFloor, vsPlain, scrollVsFloor, scrollVsPlain,
                    r.chart.bytesPerPoint);
        ok = ok && vsFloor <= 1.5 && vsPlain >= 100 && r.chart.bytesPerPoint <= 24;
    }
    std::printf("plain series: %.1f B/pt\n", plain[0].bytesPerPoint);
    std::printf("%s\n", ok ? "all goals met" : "GOALS NOT MET");
    return 0;
}
