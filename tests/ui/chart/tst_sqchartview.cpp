#include "dam/defdevinf.h"
#include "tests/support/referencecolumns.h"
#include "ui/chart/callout.h"
#include "ui/chart/chartcurvelayer.h"
#include "ui/chart/dialogsetchart.h"
#include "ui/chart/sqchartview.h"

#include <QComboBox>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtTest>

#include <cmath>
#include <memory>
#include <numeric>

using QtCharts::QLegendMarker;
using QtCharts::QLineSeries;

namespace {

DefDevInf *makeDev(int channels)
{
    auto *dev = new DefDevInf();
    dev->aiCount = qint16(channels);
    for (int i = 0; i < channels; ++i)
        dev->aiList.append(new AiChannel());
    return dev;
}

ValSetChart settings(int rangeMode, int nearSec)
{
    ValSetChart v;
    v.xAxialDisValRangeMode = rangeMode;
    v.xAxialDisValNearTimeSec = nearSec;
    v.xAxialTitle = "时间(S)";
    v.yAxialTitle = "采集值";
    return v;
}

// A chart on a hand-driven clock: the tick timer is stopped and the test calls taskSer.
struct Rig
{
    qint64 ms = 1000000; // monotonic; any origin
    QDateTime wall = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    std::unique_ptr<DefDevInf> dev;
    SQChartView view;

    explicit Rig(int channels = 3) : dev(makeDev(channels))
    {
        view.tickTimer()->stop();
        view.setClock([this] { return ms; }, [this] { return wall; });
        view.resize(900, 500);
    }
    void start() { view.startDis(dev.get(), -10, 10); }
    void advance(qint64 d)
    {
        ms += d;
        wall = wall.addMSecs(d);
    }
    void poll(const QList<float> &values)
    {
        for (int i = 0; i < values.size() && i < dev->aiList.size(); ++i)
            dev->aiList[i]->value = values[i];
        view.addAiVal(dev.get());
    }
    void tick() { view.taskSer(); }
    QPair<double, double> xRange() const { return {view.axisX()->min(), view.axisX()->max()}; }
    int columns() const { return int(std::lround(view.chart()->plotArea().width())); }
};

QPair<double, double> range(double a, double b)
{
    return {a, b};
}

// What the curve layer draws of a channel, as the points that would draw it: per column its
// first, lowest, highest and last value.
QVector<QPointF> drawnPoints(const Rig &rig, int channel)
{
    QVector<QPointF> pts;
    for (const ChartColumn &c : rig.view.curveLayer()->columns(channel)) {
        pts << QPointF(c.x0, c.first) << QPointF(c.x0, c.lo) << QPointF(c.x0, c.hi)
            << QPointF(c.x1, c.last);
    }
    return pts;
}

// The chart must draw the stored history over the axis window exactly as the full data
// would at pixel resolution: per column the same first, lowest, highest and last point.
bool seriesShowsHistory(const Rig &rig, int channel, QString *why)
{
    const QVector<QPointF> hist = rig.view.historyPoints(channel);
    const QVector<QPointF> shown = drawnPoints(rig, channel);
    const double xMin = rig.view.axisX()->min();
    const double xMax = rig.view.axisX()->max();
    const int columns = rig.columns();
    if (columns <= 0) {
        *why = "no plot area";
        return false;
    }
    const QVector<ReferenceColumn> want = referenceColumns(hist, xMin, xMax, columns);
    const QVector<ReferenceColumn> got = referenceColumns(shown, xMin, xMax, columns);
    for (int c = 0; c < columns; ++c) {
        const ReferenceColumn &w = want[c];
        const ReferenceColumn &g = got[c];
        if (w.any != g.any
            || (w.any
                && (w.lo != g.lo || w.hi != g.hi || w.first != g.first || w.last != g.last))) {
            *why = QString("column %1 of %2 differs (window %3..%4)")
                       .arg(c)
                       .arg(columns)
                       .arg(xMin)
                       .arg(xMax);
            return false;
        }
    }
    // The line continues to the edges from the nearest stored points outside the window.
    int before = -1;
    int after = -1;
    for (int i = 0; i < hist.size(); ++i) {
        if (hist[i].x() < xMin)
            before = i;
        if (hist[i].x() > xMax && after < 0)
            after = i;
    }
    if (before >= 0 && (shown.isEmpty() || shown.first() != hist[before])) {
        *why = "left neighbour missing";
        return false;
    }
    if (after >= 0 && (shown.isEmpty() || shown.last() != hist[after])) {
        *why = "right neighbour missing";
        return false;
    }
    return true;
}

// A view pixel inside the plot area, fx and fy as fractions of its width and height.
QPoint plotPoint(const Rig &rig, double fx, double fy = 0.5)
{
    const QRectF plot = rig.view.chart()->plotArea();
    return QPointF(plot.left() + fx * plot.width(), plot.top() + fy * plot.height()).toPoint();
}

// The time under a view pixel, as the chart itself maps it.
double timeAt(const Rig &rig, const QPoint &pixel)
{
    return rig.view.chart()->mapToValue(QPointF(pixel)).x();
}

// Where a time lies along the X axis: 0 at its left end, 1 at its right end. (The plot area
// itself may shift a little when the axis labels change width.)
double axisShare(const Rig &rig, double t)
{
    const double min = rig.view.axisX()->min();
    return (t - min) / (rig.view.axisX()->max() - min);
}

void sendMouse(SQChartView &view, QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent ev(type, QPointF(pos), QPointF(view.viewport()->mapToGlobal(pos)), button, buttons,
                   Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &ev);
}

void sendWheel(SQChartView &view, const QPoint &pos, int delta)
{
    QWheelEvent ev(QPointF(pos), QPointF(view.viewport()->mapToGlobal(pos)), QPoint(),
                   QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &ev);
}

// A left-button drag in a few steps, as a hand makes it.
void drag(SQChartView &view, const QPoint &from, const QPoint &to)
{
    sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        sendMouse(view, QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton,
                  Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void doubleClick(SQChartView &view, const QPoint &pos)
{
    sendMouse(view, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    sendMouse(view, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

// A started chart, 1000 s into the run and following: recent mode shows 402 .. 1002.
bool startFollowing(Rig &rig)
{
    rig.start();
    if (!QTest::qWaitForWindowExposed(&rig.view))
        return false;
    rig.advance(1000000);
    rig.tick();
    return rig.view.isFollowing();
}

} // namespace

class TstSQChartView : public QObject
{
    Q_OBJECT
private slots:
    void constructionTakesDialogDefaults()
    {
        Rig rig;
        QVERIFY(!rig.view.isStarted());
        QVERIFY(!rig.view.isRunning());
        QVERIFY(rig.view.valSetChart() == rig.view.setDialog()->getValSetChart());
        QVERIFY(rig.view.setDialog()->parentWidget() == &rig.view);
        QCOMPARE(rig.view.tickTimer()->interval(), 250);

        rig.start();
        QCOMPARE(rig.view.axisX()->titleText(), QString("时间(S)"));
        QCOMPARE(rig.view.axisY()->titleText(), QString("采集值"));
        QCOMPARE(rig.xRange(), range(0, 600));
        QCOMPARE(rig.view.axisY()->min(), -10.0);
        QCOMPARE(rig.view.axisY()->max(), 10.0);
        QCOMPARE(rig.view.xReadout()->text(), QString("X: "));
        QCOMPARE(rig.view.yReadout()->text(), QString("Y: "));
        QVERIFY(rig.view.isVisible());
        const auto series = rig.view.seriesList();
        QCOMPARE(series.size(), 3);
        for (int i = 0; i < series.size(); ++i) {
            QCOMPARE(series[i]->name(), QString("CH%1").arg(i));
            QCOMPARE(series[i]->attachedAxes().size(), 2);
            QVERIFY(!series[i]->pointsVisible());
        }
    }

    void recentAxisScrolls_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("start") << qint64(0) << 0.0 << 600.0;
        QTest::newRow("598.999 s") << qint64(598999) << 0.0 << 600.0;
        QTest::newRow("599 s") << qint64(599000) << 1.0 << 601.0;
        QTest::newRow("599.999 s") << qint64(599999) << 1.0 << 601.0;
        QTest::newRow("600 s") << qint64(600000) << 2.0 << 602.0;
        QTest::newRow("1000.5 s") << qint64(1000500) << 402.0 << 1002.0;
    }
    void recentAxisScrolls()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(double, lo);
        QFETCH(double, hi);
        Rig rig;
        rig.start();
        rig.advance(elapsedMs);
        rig.tick();
        QCOMPARE(rig.xRange(), range(lo, hi));
    }

    void wholePeriodAxisGrows_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<double>("hi");
        QTest::newRow("start") << qint64(0) << 2.0;
        QTest::newRow("0.999 s") << qint64(999) << 2.0;
        QTest::newRow("1 s") << qint64(1000) << 3.0;
        QTest::newRow("5.5 s") << qint64(5500) << 7.0;
        QTest::newRow("700 s") << qint64(700000) << 702.0;
    }
    void wholePeriodAxisGrows()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(double, hi);
        Rig rig;
        rig.view.refreshValSetByDialog(settings(1, 600)); // not started: stored for the start
        QCOMPARE(rig.view.valSetChart().xAxialDisValRangeMode, 1);
        rig.start();
        rig.advance(elapsedMs);
        rig.tick();
        QCOMPARE(rig.xRange(), range(0, hi));
    }

    void settingsChangeMovesAxis_data()
    {
        QTest::addColumn<int>("fromMode");
        QTest::addColumn<int>("fromN");
        QTest::addColumn<int>("toMode");
        QTest::addColumn<int>("toN");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("storedN");
        // All at 100 s elapsed.
        QTest::newRow("whole to recent, N 600") << 1 << 600 << 0 << 600 << 0.0 << 600.0 << 600;
        QTest::newRow("whole to recent, N 50") << 1 << 600 << 0 << 50 << 52.0 << 102.0 << 50;
        QTest::newRow("recent, N 600 to 50") << 0 << 600 << 0 << 50 << 52.0 << 102.0 << 50;
        QTest::newRow("recent, N 50 to 600") << 0 << 50 << 0 << 600 << 0.0 << 600.0 << 600;
        QTest::newRow("recent to whole") << 0 << 600 << 1 << 600 << 0.0 << 102.0 << 600;
        QTest::newRow("whole, only N changed") << 1 << 600 << 1 << 50 << 0.0 << 102.0 << 600;
    }
    void settingsChangeMovesAxis()
    {
        QFETCH(int, fromMode);
        QFETCH(int, fromN);
        QFETCH(int, toMode);
        QFETCH(int, toN);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, storedN);
        Rig rig;
        rig.view.refreshValSetByDialog(settings(fromMode, fromN));
        rig.start();
        rig.advance(100000);
        rig.tick();
        rig.view.refreshValSetByDialog(settings(toMode, toN));
        QCOMPARE(rig.xRange(), range(lo, hi));
        QCOMPARE(rig.view.valSetChart().xAxialDisValRangeMode, toMode);
        QCOMPARE(rig.view.valSetChart().xAxialDisValNearTimeSec, storedN);
    }

    void otherSettingsApplyWhenStarted()
    {
        Rig rig;
        rig.start();
        ValSetChart v = settings(0, 600);
        v.xAxialTitle = "秒";
        v.yAxialTitle = "伏";
        v.chartTitle = "通道";
        v.isDisPoint = true;
        v.xAxialDisValMode = 1;
        rig.view.refreshValSetByDialog(v);
        QCOMPARE(rig.view.axisX()->titleText(), QString("秒"));
        QCOMPARE(rig.view.axisY()->titleText(), QString("伏"));
        QCOMPARE(rig.view.chart()->title(), QString("通道"));
        for (QLineSeries *s : rig.view.seriesList())
            QVERIFY(s->pointsVisible());
        QCOMPARE(rig.view.valSetChart().xAxialDisValMode, 0);
    }

    void dialogDrivesChart()
    {
        Rig rig;
        rig.start();
        rig.view.openSetDialog();
        DialogSetChart *dlg = rig.view.setDialog();
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->isModal());
        auto *title = dlg->findChild<QLineEdit *>("ltxtChartTitle");
        QVERIFY(title);
        title->setText("新标题");
        QTest::keyClick(dlg, Qt::Key_Escape);
        QTRY_VERIFY(!dlg->isVisible());
        QCOMPARE(rig.view.chart()->title(), QString());

        rig.view.openSetDialog();
        QCOMPARE(title->text(), QString("新标题"));
        QTest::mouseClick(dlg->findChild<QPushButton *>("btnSure"), Qt::LeftButton);
        QCOMPARE(rig.view.chart()->title(), QString("新标题"));
        QVERIFY(!dlg->isVisible());
    }

    void pollsBecomePoints()
    {
        Rig rig;
        rig.start();
        rig.advance(100);
        rig.poll({1, 2, 3});
        rig.advance(50);
        rig.poll({4, 5, 6}); // two polls before one tick: the later values count
        rig.advance(100);
        rig.tick(); // 250 ms
        for (int ch = 0; ch < 3; ++ch)
            QCOMPARE(rig.view.dataFeed().bufferedCount(ch), 1);
        QCOMPARE(rig.view.historyCount(0), 0); // not handed over before 800 ms
        rig.advance(250);
        rig.tick(); // no new poll: no point
        QCOMPARE(rig.view.dataFeed().bufferedCount(0), 1);

        rig.advance(300);
        rig.tick(); // 800 ms: hand-over
        QCOMPARE(rig.view.dataFeed().bufferedCount(0), 0);
        QCOMPARE(rig.view.historyPoints(0), QVector<QPointF>{QPointF(0, 4)});
        QCOMPARE(rig.view.historyPoints(2), QVector<QPointF>{QPointF(0, 6)});

        rig.advance(450);
        rig.poll({7, 8, 9});
        rig.advance(50);
        rig.tick(); // 1300 ms
        rig.advance(50);
        rig.poll({10, 11, 12});
        rig.advance(50);
        rig.tick(); // 1400 ms: the same whole second
        rig.advance(200);
        rig.tick(); // 1600 ms: hand-over
        const QVector<QPointF> want{QPointF(0, 4), QPointF(1, 7), QPointF(1, 10)};
        QCOMPARE(rig.view.historyPoints(0), want);
        // Drawn as they are: one column at x 0, one holding both points at x 1.
        const QVector<ChartColumn> cols = rig.view.curveLayer()->columns(0);
        QCOMPARE(cols.size(), 2);
        QCOMPARE(QVector<double>({cols[0].x0, cols[0].first, cols[1].x0, cols[1].first, cols[1].x1,
                                  cols[1].last}),
                 QVector<double>({0, 4, 1, 7, 1, 10}));
    }

    void stalePollsAddNothing_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<int>("points");
        QTest::newRow("fresh") << qint64(0) << 1;
        QTest::newRow("2999 ms") << qint64(2999) << 1;
        QTest::newRow("3000 ms") << qint64(3000) << 0;
        QTest::newRow("a minute") << qint64(60000) << 0;
        QTest::newRow("clock set back") << qint64(-1) << 0;
    }
    void stalePollsAddNothing()
    {
        QFETCH(qint64, ageMs);
        QFETCH(int, points);
        Rig rig;
        rig.start();
        rig.poll({1, 2, 3});
        rig.ms += 250;
        rig.wall = rig.wall.addMSecs(ageMs);
        rig.tick();
        QCOMPARE(rig.view.dataFeed().bufferedCount(1), points);
    }

    void keepsWholeRunBeyondRawPoints()
    {
        Rig rig(1);
        rig.start();
        const int extra = 37;
        const int total = SQChartView::kRawPointsKept + extra;
        // Far more points in one second than a run gives, to overflow the raw points at once.
        QVector<QPointF> pile;
        for (int i = 0; i < total; ++i)
            pile.append(QPointF(0, i));
        rig.view.preloadHistory(0, pile);
        QCOMPARE(rig.view.historyCount(0), SQChartView::kRawPointsKept);
        QCOMPARE(rig.view.dataFeed().history(0).raw().yAt(0), double(extra));
        QCOMPARE(rig.view.dataFeed().history(0).raw().yAt(SQChartView::kRawPointsKept - 1),
                 double(total - 1));

        // The whole stack of same-x points is drawn as one column from the run's very first
        // value to its last, the oldest ones coming from the summaries.
        auto onlyColumn = [&] {
            const QVector<ChartColumn> cols = rig.view.curveLayer()->columns(0);
            return cols.size() == 1 ? cols.first() : ChartColumn();
        };
        ChartColumn c = onlyColumn();
        QCOMPARE(c.first, 0.0);
        QCOMPARE(c.lo, 0.0);
        QCOMPARE(c.hi, double(total - 1));
        QCOMPARE(c.last, double(total - 1));

        pile.clear();
        for (int i = 0; i < 10; ++i)
            pile.append(QPointF(0, total + i));
        rig.view.preloadHistory(0, pile);
        QCOMPARE(rig.view.historyCount(0), SQChartView::kRawPointsKept);
        QCOMPARE(rig.view.dataFeed().history(0).raw().yAt(0), double(extra + 10));
        c = onlyColumn();
        QCOMPARE(c.first, 0.0);
        QCOMPARE(c.last, double(total + 9));
    }

    void rawPointsShareTheBudget()
    {
        for (int channels : {1, 32, 255}) {
            Rig rig(channels);
            rig.start();
            const std::size_t perChannel =
                ChartHistory::maxBytes(rig.view.dataFeed().history(0).raw().capacity());
            QVERIFY(perChannel * std::size_t(channels) <= SQChartView::kHistoryBudgetBytes);
            QVERIFY(rig.view.dataFeed().history(0).raw().capacity() <= SQChartView::kRawPointsKept);
            // Always enough for the default recent period at four points a second.
            QVERIFY(rig.view.dataFeed().history(channels - 1).raw().capacity() >= 4 * 600);
        }
    }

    // A long run keeps raw points for the recent period and a margin only, whatever window
    // the settings ask for (never less than the default one), and that view stays exact.
    void rawPointsCoverTheRecentPeriod()
    {
        Rig rig(1);
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        for (int nearSec : {60, 600, 1800, 600}) {
            rig.view.refreshValSetByDialog(settings(0, nearSec));
            QVERIFY(rig.view.dataFeed().history(0).rawSpan() >= std::max(nearSec, 600) + 2);
            QVERIFY(rig.view.dataFeed().history(0).rawSpan() <= std::max(nearSec, 600) * 2);
        }
        // 1500 s at four polls a second.
        for (int i = 0; i < 6000; ++i) {
            rig.poll({float(std::sin(i * 0.01) * 5)});
            rig.advance(250);
            rig.tick();
        }
        const ChartPointStore &raw = rig.view.dataFeed().history(0).raw();
        const qint32 newest = raw.xAt(raw.size() - 1);
        QVERIFY(newest >= 1490);
        QCOMPARE(raw.xAt(0), newest - rig.view.dataFeed().history(0).rawSpan());
        QString why;
        QVERIFY2(seriesShowsHistory(rig, 0, &why), qPrintable(why));
    }

    void seriesShowsHistoryAtPixelResolution()
    {
        Rig rig(2);
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        QRandomGenerator rng(5);
        double walk = 0;
        // 300 s with 20 points a second, more than a run gives, to fill the pixel columns.
        QVector<QPointF> pts[2];
        for (int s = 0; s < 300; ++s) {
            for (int k = 0; k < 20; ++k) {
                walk += rng.generateDouble() - 0.5;
                const float spike = rng.bounded(500) == 0 ? 9.0f : 0.0f;
                pts[0].append(QPointF(s, double(float(walk) + spike)));
                pts[1].append(QPointF(s, double(float(-walk) - spike)));
            }
        }
        rig.advance(300000);
        rig.tick();
        rig.view.preloadHistory(0, pts[0]);
        rig.view.preloadHistory(1, pts[1]);
        QCOMPARE(rig.view.historyCount(0), 6000);
        QString why;
        for (int ch = 0; ch < 2; ++ch) {
            QVERIFY2(seriesShowsHistory(rig, ch, &why), qPrintable(why));
            QVERIFY(rig.view.curveLayer()->columns(ch).size() <= rig.columns() + 2);
        }

        rig.view.refreshValSetByDialog(settings(1, 600)); // whole period: 0..302
        QCOMPARE(rig.xRange(), range(0, 302));
        QVERIFY2(seriesShowsHistory(rig, 0, &why), qPrintable(why));

        rig.view.refreshValSetByDialog(settings(0, 100)); // a window with points either side
        QCOMPARE(rig.xRange(), range(202, 302));
        rig.view.axisX()->setRange(150, 250);
        QVERIFY2(seriesShowsHistory(rig, 1, &why), qPrintable(why));

        const int wideColumns = rig.columns();
        rig.view.resize(500, 400);
        QTRY_VERIFY(rig.columns() < wideColumns);
        QTRY_VERIFY2(seriesShowsHistory(rig, 0, &why), qPrintable(why));
        QVERIFY2(seriesShowsHistory(rig, 1, &why), qPrintable(why));
    }

    // More points than are kept raw: the window reaches back past them, so it is drawn from
    // the summaries, and every column still holds its exact extremes, spikes included.
    void preloadedHistoryIsShownWhole()
    {
        Rig rig(1);
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        QVector<QPointF> pts;
        for (int i = 0; i < 600000; ++i)
            pts.append(
                QPointF(i / 1000, double(float(std::sin(i * 0.01) * 5 + (i % 7919 == 0 ? 4 : 0)))));
        rig.view.preloadHistory(0, pts);
        QCOMPARE(rig.view.historyCount(0), SQChartView::kRawPointsKept);
        QCOMPARE(rig.view.dataFeed().history(0).raw().pointAt(0), pts.at(100000));

        const QVector<ChartColumn> cols = rig.view.curveLayer()->columns(0);
        QVERIFY(!cols.isEmpty());
        QCOMPARE(cols.first().x0, 0.0);
        for (const ChartColumn &c : cols) {
            QVERIFY(!c.fromRaw);
            double lo = 1e300;
            double hi = -1e300;
            for (const QPointF &p : qAsConst(pts)) {
                if (p.x() >= c.x0 && p.x() < c.x1) {
                    lo = std::min(lo, p.y());
                    hi = std::max(hi, p.y());
                }
            }
            QCOMPARE(c.lo, lo);
            QCOMPARE(c.hi, hi);
        }
        QCOMPARE(cols.last().x1, 600.0);
    }

    void pauseFreezes()
    {
        Rig rig;
        rig.start();
        rig.poll({1, 2, 3});
        rig.advance(800);
        rig.tick();
        QCOMPARE(rig.view.historyCount(0), 1);
        rig.view.pauseDis();
        QVERIFY(rig.view.isStarted());
        QVERIFY(!rig.view.isRunning());
        for (int i = 0; i < 5; ++i) {
            rig.advance(200000);
            rig.poll({4, 5, 6});
            rig.tick();
        }
        QCOMPARE(rig.xRange(), range(0, 600));
        QCOMPARE(rig.view.dataFeed().bufferedCount(0), 0);
        QCOMPARE(rig.view.historyCount(0), 1);
        QCOMPARE(rig.view.curveLayer()->columns(0).size(), 1);
        // Starting again needs a clear first.
        std::unique_ptr<DefDevInf> other(makeDev(5));
        rig.view.startDis(other.get(), 0, 1);
        QCOMPARE(rig.view.seriesList().size(), 3);
        QVERIFY(!rig.view.isRunning());
    }

    void clearThenStartIsFresh()
    {
        Rig rig(4);
        rig.start();
        rig.advance(700000);
        rig.poll({1, 2, 3, 4});
        rig.advance(100);
        rig.tick();
        QCOMPARE(rig.xRange(), range(102, 702));
        QCOMPARE(rig.view.historyCount(3), 1);
        QLineSeries *old = rig.view.seriesList().at(0);
        QPointer<QLineSeries> oldGuard(old);

        rig.view.clearDis();
        QVERIFY(!rig.view.isStarted());
        QVERIFY(!rig.view.isRunning());
        QVERIFY(rig.view.seriesList().isEmpty());
        QVERIFY(rig.view.chart()->series().isEmpty());
        QVERIFY(oldGuard.isNull());

        std::unique_ptr<DefDevInf> dev(makeDev(3));
        rig.view.startDis(dev.get(), 0, 5);
        QCOMPARE(rig.xRange(), range(0, 600));
        const auto series = rig.view.seriesList();
        QCOMPARE(series.size(), 3);
        QCOMPARE(rig.view.chart()->series().size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(series[i]->name(), QString("CH%1").arg(i));
            QCOMPARE(rig.view.historyCount(i), 0);
            QVERIFY(rig.view.curveLayer()->columns(i).isEmpty());
        }
        QCOMPARE(rig.view.curveLayer()->curveCount(), 3);
        // The last poll was already plotted before the clear: it gives no new point.
        rig.advance(800);
        rig.tick();
        QCOMPARE(rig.view.historyCount(0), 0);
        rig.view.addAiVal(dev.get());
        rig.advance(800);
        rig.tick();
        QCOMPARE(rig.view.historyPoints(2), QVector<QPointF>{QPointF(1, 0)});
    }

    void legendMarkerToggles()
    {
        Rig rig(2);
        rig.start();
        QLineSeries *s0 = rig.view.seriesList().at(0);
        QLineSeries *s1 = rig.view.seriesList().at(1);
        QLegendMarker *m0 = rig.view.chart()->legend()->markers(s0).value(0);
        QLegendMarker *m1 = rig.view.chart()->legend()->markers(s1).value(0);
        QVERIFY(m0 && m1);
        // In hundredths: a colour keeps its alpha in 16 bits, so 0.5 comes back as 0.500008.
        auto alphas = [](QLegendMarker *m) {
            return QVector<int>{qRound(m->labelBrush().color().alphaF() * 100),
                                qRound(m->brush().color().alphaF() * 100),
                                qRound(m->pen().color().alphaF() * 100)};
        };
        const QVector<int> half{50, 50, 50};
        const QVector<int> full{100, 100, 100};

        // However often the markers are connected, one click toggles once.
        rig.view.connectMarkers();
        rig.view.connectMarkers();
        emit m0->clicked();
        QVERIFY(!s0->isVisible());
        QVERIFY(m0->isVisible());
        QCOMPARE(alphas(m0), half);
        QVERIFY(s1->isVisible());
        QCOMPARE(alphas(m1), full);

        emit m0->clicked();
        QVERIFY(s0->isVisible());
        QCOMPARE(alphas(m0), full);
    }

    // A recording's series come over several turns; however far they got when the histories
    // arrive, and whether the chart was begun before its curves were known or not, the chart
    // ends with every curve named, shown or hidden as asked, in a legend on show whose markers
    // toggle their curves, and nothing running.
    void recordedCurvesComeWhole_data()
    {
        QTest::addColumn<bool>("begun");
        QTest::addColumn<bool>("waitForBuild");
        QTest::newRow("histories at once") << false << false;
        QTest::newRow("histories after the build") << false << true;
        QTest::newRow("begun, histories at once") << true << false;
        QTest::newRow("begun, histories after the build") << true << true;
    }
    void recordedCurvesComeWhole()
    {
        QFETCH(bool, begun);
        QFETCH(bool, waitForBuild);
        constexpr int kCurves = 3 * SQChartView::kRecordedCurvesPerTurn + 1;
        QStringList names;
        QVector<bool> visible;
        for (int i = 0; i < kCurves; ++i) {
            names << QStringLiteral("R%1").arg(i);
            visible << (i % 4 != 3);
        }
        SQChartView view;
        if (begun) {
            view.beginRecording();
            QVERIFY(view.isStarted());
            QCOMPARE(view.chart()->axes().size(), 2);
        }
        view.prepareRecording(names, visible);
        QVERIFY(view.seriesList().size() < kCurves);
        if (waitForBuild)
            QTRY_COMPARE(view.seriesList().size(), kCurves);
        view.showRecording(std::vector<ChartHistory>(std::size_t(kCurves)));

        const QList<QLineSeries *> series = view.seriesList();
        QCOMPARE(series.size(), kCurves);
        QCOMPARE(view.curveLayer()->curveCount(), kCurves);
        for (int i = 0; i < kCurves; ++i) {
            QCOMPARE(series.at(i)->name(), names.at(i));
            QCOMPARE(series.at(i)->isVisible(), visible.at(i));
            QCOMPARE(view.curveLayer()->isCurveVisible(i), visible.at(i));
        }
        QVERIFY(view.chart()->legend()->isVisible());
        QLegendMarker *last = view.chart()->legend()->markers(series.last()).value(0);
        QVERIFY(last);
        emit last->clicked();
        QVERIFY(!series.last()->isVisible());
        QVERIFY(!view.isRunning());
    }

    // The curves' image is kept over storage reused from one plot size to the next: after any
    // sequence of sizes it is the image a layer drawn at the last size alone would give.
    void layerImageFollowsPlotSize_data()
    {
        QTest::addColumn<QVector<QSize>>("sizes");
        // Storage made ready for a plot this large after the last size, under the image.
        QTest::addColumn<QSize>("prepared");
        QTest::newRow("shrinks") << QVector<QSize>{{300, 120}, {170, 90}} << QSize();
        QTest::newRow("grows") << QVector<QSize>{{170, 90}, {300, 120}} << QSize();
        QTest::newRow("narrower and taller") << QVector<QSize>{{300, 80}, {200, 119}} << QSize();
        QTest::newRow("shrinks and grows")
            << QVector<QSize>{{300, 120}, {90, 40}, {251, 101}} << QSize();
        QTest::newRow("storage grown under it") << QVector<QSize>{{300, 120}} << QSize(400, 200);
        QTest::newRow("storage large enough") << QVector<QSize>{{300, 120}} << QSize(100, 50);
    }
    void layerImageFollowsPlotSize()
    {
        QFETCH(QVector<QSize>, sizes);
        QFETCH(QSize, prepared);
        QVector<ChartColumn> columns;
        for (int x = 0; x < 300; ++x) {
            ChartColumn c;
            c.col0 = c.col1 = x;
            c.x0 = c.x1 = x;
            c.first = c.lo = (x * 37) % 90;
            c.last = c.hi = c.lo + 8;
            columns.append(c);
        }
        auto draw = [&](ChartCurveLayer *layer) {
            layer->setCurveCount(1);
            layer->setYRange(0, 100);
            layer->setCurveStyle(0, Qt::red, true);
            layer->setColumns(0, columns);
        };
        ChartCurveLayer resized(nullptr);
        draw(&resized);
        for (const QSize &size : qAsConst(sizes)) {
            resized.setPlotArea(QRectF(QPointF(0, 0), size));
            QCOMPARE(resized.image().size(), size);
        }
        if (prepared.isValid())
            resized.prepareImage(prepared);
        ChartCurveLayer fresh(nullptr);
        draw(&fresh);
        fresh.setPlotArea(QRectF(QPointF(0, 0), sizes.last()));
        QImage blank(sizes.last(), QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        QVERIFY(fresh.image() != blank);
        QCOMPARE(resized.image(), fresh.image());
    }

    // The callout names the channel, its value and the time: "CH3 · 12.345 · 123.4 s".
    void hoverShowsTooltip()
    {
        Rig rig(12);
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        QVERIFY(!rig.view.tooltipCallout());
        QLineSeries *s = rig.view.seriesList().at(3);
        emit s->hovered(QPointF(123.4, 12.345), true);
        Callout *tip = rig.view.tooltipCallout();
        QVERIFY(tip);
        QVERIFY(tip->isVisible());
        QCOMPARE(tip->tipText(), QString("CH3 \u00b7 12.345 \u00b7 123.4 s"));
        QCOMPARE(tip->tipAnchor(), QPointF(123.4, 12.345));
        QCOMPARE(tip->zValue(), 11.0);
        QCOMPARE(tip->pos(),
                 rig.view.chart()->mapToPosition(QPointF(123.4, 12.345)) + QPointF(10, -50));
        QVERIFY(tip->parentItem() == rig.view.chart());

        emit s->hovered(QPointF(123.4, 12.345), false);
        QVERIFY(!tip->isVisible());
        // Another channel reuses the callout; a value that rounds to nothing shows no sign.
        emit rig.view.seriesList().at(11)->hovered(QPointF(7, -1e-7), true);
        QCOMPARE(rig.view.tooltipCallout(), tip);
        QCOMPARE(tip->tipText(), QString("CH11 \u00b7 0.000 \u00b7 7.0 s"));
    }

    // The layer paints each visible curve in its series' colour; a hidden series leaves no
    // pixel; the widget's image (the export) holds the curves; moving the mouse onto a drawn
    // curve hovers its series and moving off it ends the hover.
    void layerPaintsExportsAndHovers()
    {
        Rig rig(2);
        rig.start(); // Y range -10 .. 10
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        for (int s = 0; s < 100; ++s) {
            rig.wall = rig.wall.addMSecs(1);
            rig.poll({5, -5});
            rig.tick();
            rig.advance(1000);
        }
        rig.tick();
        QLineSeries *s0 = rig.view.seriesList().at(0);
        QLineSeries *s1 = rig.view.seriesList().at(1);
        QVERIFY(s0->color() != s1->color());
        ChartCurveLayer *layer = rig.view.curveLayer();
        QImage img = layer->image();
        QCOMPARE(img.width(), rig.columns());
        const int col = 50 * rig.columns() / 600;
        auto rowOf = [&](double y) { return int((10 - y) / 20 * img.height()); };
        QCOMPARE(QColor(img.pixel(col, rowOf(5))), s0->color());
        QCOMPARE(QColor(img.pixel(col, rowOf(-5))), s1->color());
        QCOMPARE(qAlpha(img.pixel(col, rowOf(0))), 0);
        QCOMPARE(qAlpha(img.pixel(rig.columns() - 5, rowOf(5))), 0); // no data after 100 s

        auto viewPos = [&](int row) {
            return rig.view.mapFromScene(layer->mapToScene(QPointF(col + 0.5, row + 0.5)));
        };
        const QImage shot = rig.view.grab().toImage();
        QCOMPARE(QColor(shot.pixel(viewPos(rowOf(-5)))), s1->color());

        QSignalSpy hovered(s1, &QLineSeries::hovered);
        auto moveTo = [&](const QPoint &pos) {
            QMouseEvent move(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(rig.view.viewport(), &move);
        };
        moveTo(viewPos(rowOf(-5) + 1));
        QCOMPARE(hovered.size(), 1);
        QCOMPARE(hovered.at(0).at(1).toBool(), true);
        QVERIFY(rig.view.tooltipCallout() && rig.view.tooltipCallout()->isVisible());
        QVERIFY(std::abs(rig.view.tooltipCallout()->tipAnchor().x() - 50) < 1);
        QVERIFY(std::abs(rig.view.tooltipCallout()->tipAnchor().y() + 5) < 0.5);
        moveTo(viewPos(rowOf(-5) + 2)); // still on it: nothing new
        QCOMPARE(hovered.size(), 1);
        moveTo(viewPos(rowOf(0)));
        QCOMPARE(hovered.size(), 2);
        QCOMPARE(hovered.at(1).at(1).toBool(), false);
        QVERIFY(!rig.view.tooltipCallout()->isVisible());

        QLegendMarker *m0 = rig.view.chart()->legend()->markers(s0).value(0);
        emit m0->clicked();
        img = layer->image();
        QCOMPARE(qAlpha(img.pixel(col, rowOf(5))), 0);
        QCOMPARE(QColor(img.pixel(col, rowOf(-5))), s1->color());
        moveTo(viewPos(rowOf(5))); // a hidden curve cannot be hovered
        QVERIFY(!rig.view.tooltipCallout()->isVisible());
    }

    void mouseAndResizeFollowStartedState()
    {
        Rig rig(1);
        // Before any start there is nothing to follow; the events are simply dropped.
        QMouseEvent early(QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        rig.view.mouseMoveEvent(&early);

        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        QVERIFY(rig.view.hasMouseTracking());
        const QPointF at(400, 200);
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        rig.view.mouseMoveEvent(&move);
        const QPointF value = rig.view.chart()->mapToValue(at);
        QCOMPARE(rig.view.xReadout()->text(), QString("X: %1").arg(value.x()));
        QCOMPARE(rig.view.yReadout()->text(), QString("Y: %1").arg(value.y()));

        rig.view.resize(800, 450);
        QCOMPARE(rig.view.chart()->size(), QSizeF(800, 450));
        QCOMPARE(rig.view.xReadout()->pos(), QPointF(350, 430));
        QCOMPARE(rig.view.yReadout()->pos(), QPointF(450, 430));

        rig.view.clearDis();
        const QString kept = rig.view.xReadout()->text();
        QMouseEvent late(QEvent::MouseMove, QPointF(100, 100), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        rig.view.mouseMoveEvent(&late);
        QCOMPARE(rig.view.xReadout()->text(), kept);
        rig.view.resize(600, 300);
        QCOMPARE(rig.view.chart()->size(), QSizeF(800, 450));
        QCOMPARE(rig.view.xReadout()->pos(), QPointF(350, 430));
    }

    // In the window the view is shown and resized long before a module is accepted, and again
    // between a disconnect and the next connection; a start must fit the chart to the view as
    // it is then and put the read-outs where they can be seen.
    void startFitsChartToViewAndReadoutsInside()
    {
        Rig rig(1);
        rig.view.resize(800, 500);
        rig.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        auto readoutsInside = [&rig](QString *why) {
            const QRectF chartRect(QPointF(0, 0), rig.view.chart()->size());
            for (QGraphicsSimpleTextItem *r : {rig.view.xReadout(), rig.view.yReadout()}) {
                const QRectF box = r->mapRectToItem(rig.view.chart(), r->boundingRect());
                if (!chartRect.contains(box)) {
                    *why = QString("%1 at (%2, %3) outside %4 x %5")
                               .arg(r->text())
                               .arg(box.left())
                               .arg(box.top())
                               .arg(chartRect.width())
                               .arg(chartRect.height());
                    return false;
                }
            }
            return true;
        };
        QString why;
        rig.start();
        QCOMPARE(rig.view.chart()->size(), QSizeF(800, 500));
        QVERIFY2(readoutsInside(&why), qPrintable(why));
        QCOMPARE(rig.view.xReadout()->pos(), QPointF(350, 480));
        QCOMPARE(rig.view.yReadout()->pos(), QPointF(450, 480));

        rig.view.clearDis();
        rig.view.resize(1100, 700); // swallowed while stopped
        QCOMPARE(rig.view.chart()->size(), QSizeF(800, 500));
        rig.start();
        QCOMPARE(rig.view.chart()->size(), QSizeF(1100, 700));
        QVERIFY2(readoutsInside(&why), qPrintable(why));
        QCOMPARE(rig.view.xReadout()->pos(), QPointF(500, 680));
    }

    // A poll handed in just before a disconnect belongs to the old connection: a quick
    // reconnect must not plot it at the start of the new curves.
    void clearDropsUnplottedPoll()
    {
        Rig rig(2);
        rig.start();
        rig.advance(5000);
        rig.poll({7, 8});
        rig.view.clearDis();
        rig.advance(100);
        rig.start();
        rig.advance(250);
        rig.tick();
        rig.advance(800);
        rig.tick();
        QCOMPARE(rig.view.dataFeed().bufferedCount(0), 0);
        QCOMPARE(rig.view.historyCount(0), 0);

        rig.poll({9, 10}); // the new connection's polls still come through
        rig.advance(250);
        rig.tick();
        rig.advance(800);
        rig.tick();
        QCOMPARE(rig.view.historyPoints(1), QVector<QPointF>{QPointF(1, 10)});
    }

    void wheelZoomsAroundCursor_data()
    {
        QTest::addColumn<double>("fx");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("span");
        QTest::newRow("in at the middle") << 0.5 << 120 << 480.0;
        QTest::newRow("in near the left") << 0.1 << 120 << 480.0;
        QTest::newRow("out near the right") << 0.9 << -120 << 750.0;
        QTest::newRow("two notches in") << 0.3 << 240 << 384.0;
    }
    void wheelZoomsAroundCursor()
    {
        QFETCH(double, fx);
        QFETCH(int, delta);
        QFETCH(double, span);
        Rig rig(2);
        QVERIFY(startFollowing(rig));
        QCOMPARE(rig.xRange(), range(402, 1002));
        QVERIFY(!rig.view.liveButton()->isVisible());

        const QPoint at = plotPoint(rig, fx);
        const double before = timeAt(rig, at);
        const double share = axisShare(rig, before);
        sendWheel(rig.view, at, delta);
        const auto zoomed = rig.xRange();
        QCOMPARE(zoomed.second - zoomed.first, span);
        // The time under the cursor keeps its place along the axis.
        QVERIFY2(qAbs(axisShare(rig, before) - share) < 1e-9,
                 qPrintable(QString("%1 from %2 to %3 of the axis")
                                .arg(before)
                                .arg(share)
                                .arg(axisShare(rig, before))));
        QVERIFY(!rig.view.isFollowing());
        QVERIFY(rig.view.liveButton()->isVisible());

        // New data is still taken in and stored while the axis stays put.
        rig.advance(5000);
        rig.poll({1, 2});
        rig.advance(100);
        rig.tick();
        rig.poll({3, 4});
        rig.advance(100);
        rig.tick();
        rig.advance(800);
        rig.tick();
        QCOMPARE(rig.xRange(), zoomed);
        QCOMPARE(rig.view.historyPoints(1), (QVector<QPointF>{QPointF(1005, 2), QPointF(1005, 4)}));
    }

    void dragPans_data()
    {
        QTest::addColumn<double>("fromFx");
        QTest::addColumn<double>("toFx");
        QTest::addColumn<bool>("pans");
        QTest::newRow("right a quarter") << 0.5 << 0.75 << true;
        QTest::newRow("left most of the way") << 0.9 << 0.1 << true;
        // Up and down only, or a wobble: no time is dragged, so nothing stops following.
        QTest::newRow("a wobbling click") << 0.5 << 0.501 << false;
    }
    void dragPans()
    {
        QFETCH(double, fromFx);
        QFETCH(double, toFx);
        QFETCH(bool, pans);
        Rig rig(2);
        QVERIFY(startFollowing(rig));
        const QPoint from = plotPoint(rig, fromFx);
        const QPoint to = plotPoint(rig, toFx, 0.6);
        const double grabbed = timeAt(rig, from);
        const QRectF plot = rig.view.chart()->plotArea();
        drag(rig.view, from, to);
        QCOMPARE(rig.view.isFollowing(), !pans);
        QCOMPARE(rig.view.liveButton()->isVisible(), pans);
        if (!pans) {
            QCOMPARE(rig.xRange(), range(402, 1002));
            return;
        }
        // The time that was grabbed sits where the cursor let go; the span stays.
        // Within two pixels: the plot area changes width with the labels during the drag.
        const double dropShare = (to.x() - plot.left()) / plot.width();
        QVERIFY2(qAbs(axisShare(rig, grabbed) - dropShare) <= 2 / plot.width(),
                 qPrintable(QString("%1 at %2 of the axis, cursor at %3")
                                .arg(grabbed)
                                .arg(axisShare(rig, grabbed))
                                .arg(dropShare)));
        QCOMPARE(rig.view.axisX()->max() - rig.view.axisX()->min(), 600.0);
        const auto panned = rig.xRange();
        rig.advance(3000);
        rig.tick();
        QCOMPARE(rig.xRange(), panned);
    }

    // The legend and the margins around the plot are not the plot: no zoom, pan or resume.
    void eventsOffThePlotLeaveAxisAlone()
    {
        Rig rig(2);
        QVERIFY(startFollowing(rig));
        const QRectF plot = rig.view.chart()->plotArea();
        const QPoint legend(int(plot.right()) + 30, int(plot.center().y()));
        const QPoint below(int(plot.center().x()), int(plot.bottom()) + 10);
        for (const QPoint &p : {legend, below}) {
            sendWheel(rig.view, p, 120);
            drag(rig.view, p, p - QPoint(200, 0));
        }
        QVERIFY(rig.view.isFollowing());
        QCOMPARE(rig.xRange(), range(402, 1002));

        sendWheel(rig.view, plotPoint(rig, 0.5), 120);
        const auto zoomed = rig.xRange();
        doubleClick(rig.view, legend);
        QVERIFY(!rig.view.isFollowing());
        QCOMPARE(rig.xRange(), zoomed);
    }

    // Dragging the tooltip callout moves the callout, not the axis.
    void calloutDragIsNotAPan()
    {
        Rig rig(1);
        QVERIFY(startFollowing(rig));
        emit rig.view.seriesList().at(0)->hovered(QPointF(700, 0), true);
        Callout *tip = rig.view.tooltipCallout();
        QVERIFY(tip && tip->isVisible());
        const QPointF tipPos = tip->pos();
        const QPoint onBox = rig.view.mapFromScene(tip->mapToScene(QPointF(8, 8)));
        drag(rig.view, onBox, onBox + QPoint(-120, 0));
        // The grabbed point stays under the cursor: four steps of 30 px move the box 120 px.
        QCOMPARE(tip->pos(), tipPos + QPointF(-120, 0));
        QVERIFY(rig.view.isFollowing());
        QCOMPARE(rig.xRange(), range(402, 1002));
    }

    void resumeFollowing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("viaButton");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        // Zoomed at 1000 s, resumed at 1010 s.
        QTest::newRow("recent, double click") << 0 << false << false << 412.0 << 1012.0;
        QTest::newRow("recent, live button") << 0 << true << false << 412.0 << 1012.0;
        QTest::newRow("whole, double click") << 1 << false << false << 0.0 << 1012.0;
        QTest::newRow("whole, live button") << 1 << true << false << 0.0 << 1012.0;
        // After a loss the axis no longer moves: back to where it stood.
        QTest::newRow("frozen, double click") << 0 << false << true << 402.0 << 1002.0;
    }
    void resumeFollowing()
    {
        QFETCH(int, mode);
        QFETCH(bool, viaButton);
        QFETCH(bool, paused);
        QFETCH(double, lo);
        QFETCH(double, hi);
        Rig rig(2);
        rig.view.refreshValSetByDialog(settings(mode, 600));
        QVERIFY(startFollowing(rig));
        sendWheel(rig.view, plotPoint(rig, 0.2), 240);
        QVERIFY(!rig.view.isFollowing());
        if (paused)
            rig.view.pauseDis();
        rig.advance(10000);
        rig.tick();

        QPushButton *live = rig.view.liveButton();
        QCOMPARE(live->parentWidget(), static_cast<QWidget *>(&rig.view));
        QCOMPARE(live->text(), QString("实时"));
        QVERIFY(rig.view.rect().contains(live->geometry()));
        if (viaButton)
            QTest::mouseClick(live, Qt::LeftButton);
        else
            doubleClick(rig.view, plotPoint(rig, 0.7));
        QVERIFY(rig.view.isFollowing());
        QVERIFY(!live->isVisible());
        QCOMPARE(rig.xRange(), range(lo, hi));

        rig.advance(1000);
        rig.tick();
        if (paused)
            QCOMPARE(rig.xRange(), range(lo, hi));
        else
            QCOMPARE(rig.xRange(), range(mode == 0 ? lo + 1 : 0, hi + 1));
    }

    // A new X window chosen in the settings dialog ends a zoom.
    void settingsRangeResumesFollowing()
    {
        Rig rig(1);
        QVERIFY(startFollowing(rig));
        sendWheel(rig.view, plotPoint(rig, 0.5), 120);
        ValSetChart v = settings(0, 600);
        v.chartTitle = "只改标题";
        rig.view.refreshValSetByDialog(v);
        QVERIFY(!rig.view.isFollowing());
        rig.view.refreshValSetByDialog(settings(0, 100));
        QVERIFY(rig.view.isFollowing());
        QCOMPARE(rig.xRange(), range(902, 1002));
    }

    void autoYFitsVisibleData()
    {
        Rig rig(2);
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        QVERIFY(!rig.view.isYAxialAuto());
        rig.view.preloadHistory(0, {QPointF(0, 2), QPointF(10, 4), QPointF(20, -1)});
        rig.view.preloadHistory(1, {QPointF(5, 3), QPointF(400, 50)});
        // Rounded to millionths: the margins are products of decimals.
        auto yRange = [&rig] {
            return range(std::round(rig.view.axisY()->min() * 1e6) / 1e6,
                         std::round(rig.view.axisY()->max() * 1e6) / 1e6);
        };
        QCOMPARE(yRange(), range(-10, 10)); // off by default: the range given at the start

        rig.view.setYAxialAuto(true);
        QCOMPARE(yRange(), range(-3.55, 52.55)); // -1 .. 50 and 5 % of 51 either side

        // Only what is shown counts: a hidden curve is left out.
        QLegendMarker *m0 =
            rig.view.chart()->legend()->markers(rig.view.seriesList().at(0)).value(0);
        emit m0->clicked();
        QCOMPARE(yRange(), range(0.65, 52.35));
        emit m0->clicked();
        QCOMPARE(yRange(), range(-3.55, 52.55));

        // A fixed range set meanwhile waits for the automatic range to be switched off.
        rig.view.setYAxialDisValRange(0, 60);
        QCOMPARE(yRange(), range(-3.55, 52.55));

        // Zoomed in at the left end: the 50 at x = 400 is off screen.
        sendWheel(rig.view, plotPoint(rig, 0), 3 * 120);
        QVERIFY(rig.view.axisX()->max() < 400);
        QCOMPARE(yRange(), range(-1.25, 4.25));

        // A hand-over brings a new low.
        rig.advance(30000);
        rig.tick();
        rig.poll({-6, 3});
        rig.advance(100);
        rig.tick();
        QCOMPARE(yRange(), range(-1.25, 4.25)); // not handed over yet
        rig.advance(800);
        rig.tick();
        QCOMPARE(yRange(), range(-6.5, 4.5));

        rig.view.setYAxialAuto(false);
        QCOMPARE(yRange(), range(0, 60));
        rig.advance(1000);
        rig.poll({-90, 90});
        rig.advance(900);
        rig.tick();
        QCOMPARE(yRange(), range(0, 60));
    }

    // Readings at the pace of the polls, on the real timer: a tick that comes with a reading
    // rather than on its own still gives each second at most the four points of a 250 ms tick,
    // and the readings keep becoming points.
    void readingsAtPollPaceGiveFourPointsASecond()
    {
        auto dev = std::unique_ptr<DefDevInf>(makeDev(1));
        SQChartView view;
        view.startDis(dev.get(), 0, 100);
        QTimer polls;
        int n = 0;
        connect(&polls, &QTimer::timeout, &view, [&] {
            dev->aiList[0]->value = float(++n);
            view.addAiVal(dev.get());
        });
        polls.start(30);
        QTRY_VERIFY_WITH_TIMEOUT(view.historyCount(0) > 0 && view.historyPoints(0).last().x() >= 3,
                                 15000);
        polls.stop();
        QMap<int, int> perSecond;
        for (const QPointF &p : view.historyPoints(0))
            ++perSecond[int(p.x())];
        for (auto it = perSecond.cbegin(); it != perSecond.cend(); ++it)
            QVERIFY2(it.value() <= 4,
                     qPrintable(QString("%1 points at x %2").arg(it.value()).arg(it.key())));
        QVERIFY(perSecond.size() >= 2);
    }

    // However fast the ticks come (a timer firing early, ticks riding on readings), a second
    // holds no more points than four ticks of 250 ms give.
    void atMostFourPointsASecond_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::newRow("on time") << 250;
        QTest::newRow("early ticks") << 180;
        QTest::newRow("a tick per poll") << 40;
    }
    void atMostFourPointsASecond()
    {
        QFETCH(int, periodMs);
        Rig rig(2);
        rig.start();
        for (int t = 0; t < 10000; t += periodMs) {
            rig.poll({float(t), 1});
            rig.advance(periodMs);
            rig.tick();
        }
        rig.advance(1000);
        rig.tick();
        QMap<int, int> perSecond;
        for (const QPointF &p : rig.view.historyPoints(0))
            ++perSecond[int(p.x())];
        for (int x = 1; x < 9; ++x)
            QCOMPARE(perSecond.value(x), 4);
    }

    // A Y range whose minimum is not below its maximum at the start still shows the curves,
    // on the range given put right, or around the one value given.
    void unusableStartRangeStillDraws_data()
    {
        QTest::addColumn<double>("yMin");
        QTest::addColumn<double>("yMax");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("equal") << 20.0 << 20.0 << 20.2 << 19.0 << 21.0;
        QTest::newRow("equal at zero") << 0.0 << 0.0 << -0.3 << -0.5 << 0.5;
        QTest::newRow("reversed") << 20.0 << 10.0 << 12.0 << 10.0 << 20.0;
    }
    void unusableStartRangeStillDraws()
    {
        QFETCH(double, yMin);
        QFETCH(double, yMax);
        QFETCH(double, value);
        QFETCH(double, lo);
        QFETCH(double, hi);
        Rig rig(1);
        rig.view.startDis(rig.dev.get(), yMin, yMax);
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        QCOMPARE(rig.view.axisY()->min(), lo);
        QCOMPARE(rig.view.axisY()->max(), hi);
        rig.view.preloadHistory(0, {QPointF(0, value), QPointF(300, value)});
        const QImage img = rig.view.curveLayer()->image();
        const int row = int((hi - value) / (hi - lo) * img.height());
        QCOMPARE(QColor(img.pixel(img.width() / 4, row)), rig.view.seriesList().at(0)->color());
    }

    // The points setting of the settings dialog marks every point of the curves, as the
    // series' own points did.
    void pointsSettingMarksPoints()
    {
        Rig rig(1);
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        rig.view.preloadHistory(0, {QPointF(100, 0), QPointF(200, 5), QPointF(300, 0)});
        auto painted = [&rig] {
            const QImage img = rig.view.curveLayer()->image();
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    n += qAlpha(img.pixel(x, y)) > 0 ? 1 : 0;
            return n;
        };
        const int line = painted();
        QVERIFY(line > 0);

        DialogSetChart *dlg = rig.view.setDialog();
        auto *points = dlg->findChild<QComboBox *>("cbxIsDisPoint");
        QVERIFY(points);
        points->setCurrentIndex(1);
        QTest::mouseClick(dlg->findChild<QPushButton *>("btnSure"), Qt::LeftButton);
        QVERIFY(rig.view.valSetChart().isDisPoint);
        // A dot wider than the line at each of the three points.
        const int marked = painted();
        QVERIFY2(marked > line + 3 * 6, qPrintable(QString("%1 against %2").arg(marked).arg(line)));

        points->setCurrentIndex(0);
        QTest::mouseClick(dlg->findChild<QPushButton *>("btnSure"), Qt::LeftButton);
        QCOMPARE(painted(), line);
    }

    // A run long enough that the whole period is drawn from the summaries, and at a scale where
    // each column joins several of them: every column holds the exact first, lowest, highest
    // and last reading of its stretch, so no spike is lost, whichever interval held it.
    void wholePeriodShowsEveryExtreme()
    {
        Rig rig(1);
        rig.view.refreshValSetByDialog(settings(1, 600));
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        QRandomGenerator rng(17);
        QVector<QPointF> polled;
        double walk = 0;
        for (int i = 0; i < 4 * 3000; ++i) {
            walk += rng.generateDouble() - 0.5;
            const float v = float(walk + (rng.bounded(97) == 0 ? 6 : 0));
            rig.poll({v});
            // Taken at the tick after the next 250 ms.
            polled.append(QPointF(double(qint64(i + 1) * 250 / 1000), double(v)));
            rig.advance(250);
            rig.tick();
        }
        rig.advance(1000);
        rig.tick();
        QCOMPARE(rig.xRange(), range(0, 3003));
        const QVector<ChartColumn> cols = rig.view.curveLayer()->columns(0);
        const double widest =
            std::accumulate(cols.begin(), cols.end(), 0.0, [](double w, const ChartColumn &c) {
                return c.fromRaw ? w : std::max(w, c.x1 - c.x0);
            });
        QVERIFY2(widest >= 2, "no column joins summaries");
        int checked = 0;
        for (const ChartColumn &c : cols) {
            if (c.fromRaw)
                continue;
            double lo = 1e300, hi = -1e300, first = 0, last = 0;
            bool any = false;
            for (const QPointF &p : qAsConst(polled)) {
                if (p.x() < c.x0 || p.x() >= c.x1)
                    continue;
                if (!any)
                    first = p.y();
                any = true;
                lo = std::min(lo, p.y());
                hi = std::max(hi, p.y());
                last = p.y();
            }
            QVERIFY(any);
            QVERIFY2(c.lo == lo && c.hi == hi && c.first == first && c.last == last,
                     qPrintable(QString("x %1..%2: %3..%4 drawn, %5..%6 polled")
                                    .arg(c.x0)
                                    .arg(c.x1)
                                    .arg(c.lo)
                                    .arg(c.hi)
                                    .arg(lo)
                                    .arg(hi)));
            ++checked;
        }
        QVERIFY(checked > 100);
    }

    // No line across a stretch without readings: a module silent for more than 2 s, or a lost
    // link however soon it is back. Seen on the exported image, in the recent view and in
    // the whole-period view drawn from the summaries.
    void gapBreaksCurve_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("nearSec");
        QTest::addColumn<int>("runSec");
        QTest::addColumn<int>("gapFrom");
        QTest::addColumn<int>("gapTo");
        QTest::addColumn<bool>("lostLink");
        QTest::addColumn<bool>("summaries");
        QTest::newRow("silent 30 s, recent") << 0 << 600 << 300 << 200 << 230 << false << false;
        QTest::newRow("lost link back in 1 s, recent 60 s")
            << 0 << 60 << 55 << 40 << 41 << true << false;
        QTest::newRow("silent 300 s, whole period")
            << 1 << 600 << 3000 << 1200 << 1500 << false << true;
    }
    void gapBreaksCurve()
    {
        QFETCH(int, mode);
        QFETCH(int, nearSec);
        QFETCH(int, runSec);
        QFETCH(int, gapFrom);
        QFETCH(int, gapTo);
        QFETCH(bool, lostLink);
        QFETCH(bool, summaries);
        Rig rig(1);
        rig.view.refreshValSetByDialog(settings(mode, nearSec));
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        // A different value after the gap, so that a join would cross the middle row.
        for (int t = 0; t < runSec * 1000; t += 250) {
            const bool before = t < gapFrom * 1000;
            if (before || t >= gapTo * 1000)
                rig.poll({before ? 5.0f : -5.0f});
            if (lostLink && t == gapFrom * 1000 - 250)
                rig.view.breakCurves();
            rig.advance(250);
            rig.tick();
        }
        rig.advance(1000);
        rig.tick();
        if (summaries) {
            const QVector<ChartColumn> cols = rig.view.curveLayer()->columns(0);
            QVERIFY(std::any_of(cols.begin(), cols.end(), [&](const ChartColumn &c) {
                return !c.fromRaw && c.x0 <= gapTo && c.x1 > gapTo;
            }));
        }

        const QImage shot = rig.view.grab().toImage();
        const QColor curve = rig.view.seriesList().at(0)->color();
        // Whether the curve is drawn within a pixel of the value at time x.
        auto drawnAt = [&](double x, double y) {
            const QPoint at = rig.view.mapFromScene(
                rig.view.chart()->mapToScene(rig.view.chart()->mapToPosition(QPointF(x, y))));
            for (int dy = -1; dy <= 1; ++dy) {
                if (QColor(shot.pixel(at + QPoint(0, dy))) == curve)
                    return true;
            }
            return false;
        };
        const double mid = (gapFrom + gapTo) / 2.0;
        QVERIFY(drawnAt(gapFrom - 5, 5));
        QVERIFY(drawnAt(gapTo + 5, -5));
        for (double y : {4.0, 0.0, -4.0})
            QVERIFY2(!drawnAt(mid, y), qPrintable(QString("line at %1, %2").arg(mid).arg(y)));
    }

    // Sixteen channels, sixteen colours on the exported image, each the one the tree is given;
    // the channels after them repeat the colours with a dashed line.
    void sixteenColoursThenDashed()
    {
        Rig rig(18);
        rig.start(); // Y range -10 .. 10
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        auto levelOf = [](int ch) { return -9.0 + ch; };
        for (int ch = 0; ch < 18; ++ch)
            rig.view.preloadHistory(ch, {QPointF(0, levelOf(ch)), QPointF(600, levelOf(ch))});
        const QImage shot = rig.view.grab().toImage();
        auto pixelAt = [&](double x, double y) {
            const QPoint at = rig.view.mapFromScene(
                rig.view.chart()->mapToScene(rig.view.chart()->mapToPosition(QPointF(x, y))));
            return QColor(shot.pixel(at));
        };
        QSet<QRgb> seen;
        for (int ch = 0; ch < 16; ++ch) {
            const QColor c = pixelAt(300, levelOf(ch));
            QCOMPARE(c, SQChartView::channelColor(ch));
            QCOMPARE(rig.view.seriesList().at(ch)->color(), c);
            seen.insert(c.rgb());
        }
        QCOMPARE(seen.size(), 16);
        // Along a dashed curve some columns are left out, along a solid one none.
        auto gapsAlong = [&](int ch) {
            int gaps = 0;
            for (int x = 100; x < 140; ++x)
                gaps += pixelAt(x, levelOf(ch)) == SQChartView::channelColor(ch) ? 0 : 1;
            return gaps;
        };
        for (int ch : {16, 17}) {
            QCOMPARE(SQChartView::channelColor(ch), SQChartView::channelColor(ch - 16));
            QVERIFY2(gapsAlong(ch) > 0, qPrintable(QString("CH%1 solid").arg(ch)));
            QCOMPARE(gapsAlong(ch - 16), 0);
        }
    }

    // With the automatic range the Y ticks sit on multiples of 1, 2 or 5 times a power of ten,
    // whatever the fitted ends; the fixed range keeps its eleven even ticks.
    void autoYTicksAreRound_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<double>("step");
        QTest::newRow("-1 .. 50") << -1.0 << 50.0 << 10.0;
        // The fitted ends lie 5 % of the span beyond the data.
        QTest::newRow("small values") << 0.0123 << 0.0311 << 0.005;
        QTest::newRow("large values") << 1234.5 << 98765.4 << 20000.0;
    }
    void autoYTicksAreRound()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(double, step);
        Rig rig(1);
        rig.start();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
        rig.view.preloadHistory(0, {QPointF(10, lo), QPointF(20, hi)});
        QtCharts::QValueAxis *y = rig.view.axisY();
        rig.view.setYAxialAuto(true);
        QCOMPARE(y->tickType(), QtCharts::QValueAxis::TicksDynamic);
        QCOMPARE(y->tickInterval(), step);
        QCOMPARE(y->tickAnchor(), 0.0);
        // The labels show the round values themselves.
        const QByteArray format = y->labelFormat().toLatin1();
        QCOMPARE(QString::asprintf(format.constData(), 3 * step).toDouble(), 3 * step);
        const int ticks = int(std::floor(y->max() / step) - std::ceil(y->min() / step)) + 1;
        QVERIFY2(ticks >= 4 && ticks <= 11, qPrintable(QString::number(ticks)));

        rig.view.setYAxialAuto(false);
        QCOMPARE(y->tickType(), QtCharts::QValueAxis::TicksFixed);
        QCOMPARE(y->tickCount(), 11);
        QCOMPARE(y->labelFormat(), QString("%0.2f"));
    }

    void tickTimerDrivesChart()
    {
        // The real clock and timer: a fresh poll shows up in the buffer within a tick or two.
        auto dev = std::unique_ptr<DefDevInf>(makeDev(1));
        SQChartView view;
        view.startDis(dev.get(), 0, 1);
        view.addAiVal(dev.get());
        QTRY_COMPARE_WITH_TIMEOUT(view.dataFeed().bufferedCount(0) + view.historyCount(0), 1, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(view.historyCount(0), 1, 3000);
    }
};

QTEST_MAIN(TstSQChartView)
#include "tst_sqchartview.moc"
