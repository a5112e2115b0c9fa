#ifndef SQCHARTVIEW_H
#define SQCHARTVIEW_H

#include "ui/chart/chartstore.h"
#include "ui/chart/valsetchart.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QPointF>
#include <QVector>
#include <QtCharts/QChartView>

#include <functional>
#include <vector>

class Callout;
class DefDevInf;
class DialogSetChart;
class QGraphicsSimpleTextItem;
class QTimer;

namespace QtCharts {
class QChart;
class QLineSeries;
class QValueAxis;
} // namespace QtCharts

// The live curve chart: one line per analog-input channel over whole seconds since start.
//
// Threading: GUI thread only. addAiVal and the tick both run there; the pending lock still
// guards the latest values and their times between hand-in and tick, and is never held while
// the series are touched.
//
// Each channel's history (at most 500000 points, oldest dropped first, taken in from the point
// buffers every 800 ms) lives in a ChartPointStore of the view. A line series holding that many
// points rebuilds its whole path on every change and stalls the window for seconds, so each
// series only gets what its plot area can show: the history over the visible X range reduced
// to the first, lowest, highest and last point of every pixel column, handed over with one
// replace whenever new points arrive, the X range moves or the plot width changes.
class SQChartView : public QtCharts::QChartView
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 250;
    static constexpr qint64 kFreshnessMs = 3000;
    static constexpr qint64 kHandOverMs = 800;
    static constexpr int kAxisLeadSec = 2;
    static constexpr int kPointsKept = ChartPointStore::kDefaultCapacity;
    static constexpr qreal kTooltipZ = 11;

    explicit SQChartView(QWidget *parent = nullptr);
    ~SQChartView() override;

    void startDis(DefDevInf *dev, double yMin, double yMax);
    void addAiVal(DefDevInf *dev);
    void pauseDis();
    // Goes on after pauseDis with the same curves and the same time axis.
    void resumeDis();
    void clearDis();
    void openSetDialog();
    void setYAxialDisValRange(double min, double max);

    // Time seam: a monotonic millisecond count (since-start and hand-over intervals are taken
    // from it) and the wall-clock now (poll freshness). Defaults are the system clocks.
    void setClock(std::function<qint64()> monotonicClock, std::function<QDateTime()> wallClock);

    bool isStarted() const { return started; }
    bool isRunning() const { return running; }
    ValSetChart valSetChart() const { return settings; }
    QtCharts::QValueAxis *axisX() const { return xAxis; }
    QtCharts::QValueAxis *axisY() const { return yAxis; }
    QList<QtCharts::QLineSeries *> seriesList() const { return curves; }
    DialogSetChart *setDialog() const { return dialog; }
    QTimer *tickTimer() const { return tick; }
    Callout *tooltipCallout() const { return callout; }
    QGraphicsSimpleTextItem *xReadout() const { return xReadoutItem; }
    QGraphicsSimpleTextItem *yReadout() const { return yReadoutItem; }

    // The stored history of one channel (what the series would hold undecimated).
    int historyCount(int channel) const;
    QVector<QPointF> historyPoints(int channel) const;
    const ChartPointStore &history(int channel) const;
    // Points waiting in a channel's buffer for the next hand-over.
    int bufferedCount(int channel) const;
    // Appends points to a channel's history as a hand-over would (same cap, same redraw), for
    // benchmarks and tests that need a full chart without replaying hours of polls. x must not
    // fall below the newest stored x.
    void preloadHistory(int channel, const QVector<QPointF> &points);

public slots:
    void taskSer();
    void refreshValSetByDialog(ValSetChart valSetChart);
    void tooltip(QPointF point, bool state);
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void connectMarkers();
    void handleMarkerClicked();

private:
    qint64 sinceStartMs() const;
    int elapsedWholeSeconds() const;
    void moveXAxisRecent(bool resetWhenShort);
    void moveXAxisWhole();
    void setXRange(qreal min, qreal max);
    void onXRangeChanged();
    void onPlotAreaChanged();
    int plotColumns() const;
    void refreshSeries(int channel);
    void refreshAllSeries();
    void fitChartToView(const QSize &viewSize);

    QtCharts::QChart *lineChart = nullptr;
    QtCharts::QValueAxis *xAxis = nullptr;
    QtCharts::QValueAxis *yAxis = nullptr;
    QList<QtCharts::QLineSeries *> curves;
    DialogSetChart *dialog = nullptr;
    ValSetChart settings;
    bool started = false;
    bool running = false;
    bool chartOnView = false;

    QMutex pendingLock;
    QList<float> pendingValues;
    QDateTime latestDataTime;
    QDateTime latestPlottedTime;

    QVector<QVector<QPointF>> pointBuffers;
    std::vector<ChartPointStore> stores;

    QElapsedTimer monotonicRef;
    std::function<qint64()> monotonicMs;
    std::function<QDateTime()> wallNow;
    qint64 startMark = 0;
    qint64 flushMark = 0;

    QTimer *tick = nullptr;
    QGraphicsSimpleTextItem *xReadoutItem = nullptr;
    QGraphicsSimpleTextItem *yReadoutItem = nullptr;
    Callout *callout = nullptr;

    // Inside a tick an axis move only marks the series stale; the tick refreshes them once.
    bool inTick = false;
    bool rangeStale = false;
    quint64 xRangeSignals = 0; // counts the axis' range signals, to spot a silent change
    int lastColumns = 0;
};

#endif // SQCHARTVIEW_H
