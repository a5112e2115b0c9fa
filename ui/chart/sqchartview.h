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
    void clearDis();
    void openSetDialog();
    void setYAxialDisValRange(double min, double max);

    // Time seam: a monotonic millisecond count (since-start and hand-over intervals are taken
    // from it) and the wall-clock now (poll freshness). Defaults are the system clocks.
    void setClock(std::function<qint64()> monotonicMs, std::function<QDateTime()> wallNow);

    bool isStarted() const { return m_started; }
    bool isRunning() const { return m_running; }
    ValSetChart valSetChart() const { return m_valSetChart; }
    QtCharts::QValueAxis *axisX() const { return m_axisX; }
    QtCharts::QValueAxis *axisY() const { return m_axisY; }
    QList<QtCharts::QLineSeries *> seriesList() const { return m_seriesList; }
    DialogSetChart *setDialog() const { return m_dialog; }
    QTimer *tickTimer() const { return m_tickTimer; }
    Callout *tooltipCallout() const { return m_tooltip; }
    QGraphicsSimpleTextItem *xReadout() const { return m_xReadout; }
    QGraphicsSimpleTextItem *yReadout() const { return m_yReadout; }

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

    QtCharts::QChart *m_chart = nullptr;
    QtCharts::QValueAxis *m_axisX = nullptr;
    QtCharts::QValueAxis *m_axisY = nullptr;
    QList<QtCharts::QLineSeries *> m_seriesList;
    DialogSetChart *m_dialog = nullptr;
    ValSetChart m_valSetChart;
    bool m_started = false;
    bool m_running = false;
    bool m_chartOnView = false;

    QMutex m_pendingLock;
    QList<float> m_pendingValues;
    QDateTime m_latestDataTime;
    QDateTime m_latestPlottedTime;

    QVector<QVector<QPointF>> m_pointBuffers;
    std::vector<ChartPointStore> m_stores;

    QElapsedTimer m_monotonicRef;
    std::function<qint64()> m_monotonicMs;
    std::function<QDateTime()> m_wallNow;
    qint64 m_startMark = 0;
    qint64 m_flushMark = 0;

    QTimer *m_tickTimer = nullptr;
    QGraphicsSimpleTextItem *m_xReadout = nullptr;
    QGraphicsSimpleTextItem *m_yReadout = nullptr;
    Callout *m_tooltip = nullptr;

    // Inside a tick an axis move only marks the series stale; the tick refreshes them once.
    bool m_inTick = false;
    bool m_rangeStale = false;
    quint64 m_xRangeSignals = 0; // counts the axis' range signals, to spot a silent change
    int m_lastColumns = 0;
};

#endif // SQCHARTVIEW_H
