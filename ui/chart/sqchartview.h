#ifndef SQCHARTVIEW_H
#define SQCHARTVIEW_H

#include "ui/chart/charthistory.h"
#include "ui/chart/valsetchart.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QPointF>
#include <QVector>
#include <QtCharts/QChartView>

#include <cstddef>
#include <functional>
#include <vector>

class Callout;
class ChartCurveLayer;
class DefDevInf;
class DialogSetChart;
class QGraphicsSimpleTextItem;
class QPushButton;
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
// Each channel's history (taken in from the point buffers every 800 ms) lives in a
// ChartHistory of the view: the newest points raw, the whole run as summaries, all channels
// together within kHistoryBudgetBytes however long the run. The line series hold no points:
// they keep the names, colours, visibility and legend markers, while a ChartCurveLayer draws
// each curve from its history over the visible X range at one span per pixel column. The
// columns are rebuilt whenever new points arrive, the X range moves or the plot width changes;
// hovering a drawn curve is reported through its series' hovered signal as the series would.
//
// The user can look around: the wheel over the plot zooms the time axis around the cursor and
// a left-button drag pans it. Either stops the axis following new data (which is still
// stored); a double click on the plot or the "live" button returns to following. With the
// automatic value range on, the Y axis is fitted to the drawn curves whenever they change.
class SQChartView : public QtCharts::QChartView
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 250;
    static constexpr int kEarlyTickMs = 70; // about one poll cycle
    static constexpr qint64 kFreshnessMs = 3000;
    static constexpr qint64 kHandOverMs = 800;
    static constexpr int kAxisLeadSec = 2;
    // Newest points held raw per channel, at most; fewer when many channels share the budget.
    static constexpr int kRawPointsKept = ChartHistory::kMaxRawPoints;
    static constexpr std::size_t kHistoryBudgetBytes = std::size_t(256) << 20;
    // How near, in pixels, the mouse must come to a curve to hover it.
    static constexpr int kHoverTolerance = 3;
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
    // On: the Y axis fits the visible data at every change of the curves. Off (the default):
    // the range last given by startDis or setYAxialDisValRange, which is restored.
    void setYAxialAuto(bool on);
    bool isYAxialAuto() const { return yAuto; }
    // False while the user has zoomed or panned away from the newest data.
    bool isFollowing() const { return following; }
    // Back to following, in the X range mode of the settings.
    void followLatest();
    QPushButton *liveButton() const { return liveBtn; }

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

    // The newest points of one channel as they came, and its whole history.
    int historyCount(int channel) const;
    QVector<QPointF> historyPoints(int channel) const;
    const ChartHistory &history(int channel) const;
    ChartCurveLayer *curveLayer() const { return layer; }
    // Points waiting in a channel's buffer for the next hand-over.
    int bufferedCount(int channel) const;
    // Appends points to a channel's history as a hand-over would (same history, same redraw), for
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

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void setUpNavigation();
    void resetNavigation();
    void setFollowing(bool on);
    bool overPlot(const QPoint &viewportPos) const;
    bool dragPan(QMouseEvent *event);
    void placeLiveButton();
    void fitYToVisible();
    qint64 sinceStartMs() const;
    int elapsedWholeSeconds() const;
    void moveXAxisRecent(bool resetWhenShort);
    // Raw points are kept for the recent period (at least the default one) and a margin; older
    // stretches are drawn from the summaries.
    qint32 rawSpanSeconds() const;
    void applyRawSpan();
    void moveXAxisWhole();
    void setXRange(qreal min, qreal max);
    void onXRangeChanged();
    void onPlotAreaChanged();
    int plotColumns() const;
    void refreshSeries(int channel);
    void refreshAllSeries();
    void fitChartToView(const QSize &viewSize);
    void syncCurveStyle(int channel);
    void updateHover(const QPoint &viewPos);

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
    std::vector<ChartHistory> histories;
    ChartCurveLayer *layer = nullptr;
    int hoveredCurve = -1;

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

    // Looking around (zoom, pan, following) and the value range.
    bool following = true;
    QPair<double, double> followedRange; // where following last put the X axis
    bool panArmed = false;               // left button down on the plot
    bool panning = false;                // the drag has moved far enough to pan
    QPoint panFrom;
    QPair<double, double> panStartRange;
    QPushButton *liveBtn = nullptr;
    bool yAuto = false;
    double fixedYMin = 0;
    double fixedYMax = 0;
};

#endif // SQCHARTVIEW_H
