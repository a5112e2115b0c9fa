#ifndef SQCHARTVIEW_H
#define SQCHARTVIEW_H

#include "ui/chart/chartfeed.h"
#include "ui/chart/valsetchart.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QStringList>
#include <QVector>
#include <QtCharts/QChartView>

#include <functional>

class Callout;
class ChartCurveLayer;
class ChartNavigator;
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

// The live curve chart: one curve per analog-input channel over whole seconds since start, of
// every module shown. Each module's curves follow the ones of the modules before it, keyed by
// its block; colours continue from one module to the next, so no two curves on show share
// one until the palette runs out (then dashed). A module's label, once given, goes before
// its channel names ("HV-DAM8 #2 · CH0") in the legend and in the callout.
// It coordinates three parts: the feed (ChartFeed) takes the readings into each channel's
// history, the navigator (ChartNavigator) moves the axes as the user looks around or as new
// data comes, and the curve layer (ChartCurveLayer) draws.
//
// How the curves reach the screen: the chart holds one QLineSeries per channel, but the series
// hold no points. A series of a week's readings would make QtCharts keep and stroke every
// point at each change, which costs seconds; so the series only keep what QtCharts shows of a
// curve besides the line (name, colour, visibility, the legend marker and its clicks), while
// the layer, a graphics item over the plot area, paints each curve from its history at one
// span per pixel column (ChartDecimate, ChartRaster). The columns are rebuilt whenever new
// points arrive, the X range moves or the plot width changes. Having no points, a series never
// sees the mouse either: the view hit-tests the layer and emits the series' hovered signal as
// the series would.
//
// Threading: GUI thread only; addAiVal and the tick both run there.
class SQChartView : public QtCharts::QChartView
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 250;
    static constexpr int kEarlyTickMs = 70; // about one poll cycle
    static constexpr qint64 kHandOverMs = ChartFeed::kHandOverMs;
    static constexpr int kRawPointsKept = ChartFeed::kRawPointsKept;
    static constexpr std::size_t kHistoryBudgetBytes = ChartFeed::kHistoryBudgetBytes;
    // How near, in pixels, the mouse must come to a curve to hover it.
    static constexpr int kHoverTolerance = 3;
    static constexpr qreal kTooltipZ = 11;
    // Channels that get a colour of their own; the ones after repeat them with a dashed line.
    static constexpr int kPaletteSize = 16;
    // Series a recording's chart builds per turn of the event loop.
    static constexpr int kRecordedCurvesPerTurn = 6;

    explicit SQChartView(QWidget *parent = nullptr);
    ~SQChartView() override;

    // The colour of a channel's curve, the same in every chart (the tree shows it too).
    static QColor channelColor(int channel);
    static Qt::PenStyle channelPenStyle(int channel);

    // The first module's curves and the run's clock; ignored while started (clearDis first).
    void startDis(DefDevInf *dev, double yMin, double yMax);
    // Another module's curves on the started chart, after the others', on the same time axis,
    // in the colours after the ones in use. Ignored when not started or already shown.
    void addModule(DefDevInf *dev);
    // Drops one module's curves and history; the others keep theirs and their colours.
    void removeModule(DefDevInf *dev);
    bool hasModule(const DefDevInf *dev) const { return moduleIndex(dev) >= 0; }
    // Names the module's curves "label · CH0" ...; an empty label gives plain "CH0".
    void setModuleLabel(DefDevInf *dev, const QString &label);
    // The curve of a module's channel, or -1; and its colour (invalid when none).
    int curveOf(const DefDevInf *dev, int channel) const;
    QColor curveColor(const DefDevInf *dev, int channel) const;
    // The pen its curve is drawn with, dashes included (Qt::NoPen when none).
    QPen curvePen(const DefDevInf *dev, int channel) const;
    // Recorded curves instead of live ones, in two steps so that neither holds the window up
    // for long: first the curves by name (those not marked visible start hidden, as if
    // untoggled in the legend), built a few per turn of the event loop, then their histories
    // (which first build the curves still to come), taken over as they are (x in seconds since
    // the recording's first row), with the X axis spanning all of them. Nothing is fed
    // afterwards.
    // A recording's chart may be set up before its curves are known: axes and layout without
    // curves, which prepareRecording then fills. A window that begins so before it first shows
    // lays the chart out once, rather than again when the curves come.
    void beginRecording();
    void prepareRecording(const QStringList &names, const QVector<bool> &visible);
    void showRecording(std::vector<ChartHistory> histories);
    void setCurveVisible(int curve, bool on);
    const ChartHistory &history(int curve) const { return feed.history(curve); }
    // The latest values of a module shown; any other block is ignored.
    void addAiVal(DefDevInf *dev);
    void pauseDis();
    // Goes on after pauseDis with the same curves and the same time axis.
    void resumeDis();
    void clearDis();
    // The curves end here and start again with the next reading, as across a lost link: of
    // every module, or of one.
    void breakCurves();
    void breakCurves(DefDevInf *dev);
    void openSetDialog();
    void setYAxialDisValRange(double min, double max);
    // On: the Y axis fits the visible data at every change of the curves, ticks on round
    // numbers. Off (the default): the
    // range last given by startDis or setYAxialDisValRange.
    void setYAxialAuto(bool on);
    bool isYAxialAuto() const;
    // False while the user has zoomed or panned away from the newest data.
    bool isFollowing() const;
    // Back to following, in the X range mode of the settings.
    void followLatest();
    QPushButton *liveButton() const;

    // Time seam, see ChartFeed::setClock.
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
    const ChartFeed &dataFeed() const { return feed; }
    ChartCurveLayer *curveLayer() const { return layer; }

    // The newest points of one channel as they came.
    int historyCount(int channel) const;
    QVector<QPointF> historyPoints(int channel) const;
    // See ChartFeed::preload; the curves are redrawn as after a hand-over.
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
    struct Module
    {
        const DefDevInf *dev = nullptr;
        QString label;
        int colorBase = 0; // the palette place of its CH0
    };

    int moduleIndex(const DefDevInf *dev) const;
    // The series of a module's channels, colour indices from colorBase on.
    void addCurves(int channels, int colorBase);
    void nameCurves(int module);
    // The lowest palette place from which `channels` places are free of every module's.
    int freeColorBase(int channels) const;
    void followNow(bool resetWhenShort);
    // Raw points are kept for the recent period (at least the default one) and a margin; older
    // stretches are drawn from the summaries.
    qint32 rawSpanSeconds() const;
    void onXRangeChanged();
    void onPlotAreaChanged();
    int plotColumns() const;
    void refreshSeries(int channel);
    void refreshAllSeries();
    void fitChartToView(const QSize &viewSize);
    void syncCurveStyle(int channel);
    void updateHover(const QPoint &viewPos);
    // The next `count` series of the recording being prepared; with the last, the legend.
    void buildRecordedCurves(int count);

    QtCharts::QChart *lineChart = nullptr;
    QtCharts::QValueAxis *xAxis = nullptr;
    QtCharts::QValueAxis *yAxis = nullptr;
    QList<QtCharts::QLineSeries *> curves;
    QVector<int> curveColorIndex; // per curve, its place in the palette
    QVector<Module> modules;      // in the feed's source order
    DialogSetChart *dialog = nullptr;
    ValSetChart settings;
    bool started = false;
    bool running = false;
    bool chartOnView = false;

    ChartFeed feed;
    ChartNavigator *navigator = nullptr;
    ChartCurveLayer *layer = nullptr;
    int hoveredCurve = -1;

    QTimer *tick = nullptr;
    QTimer *curveBuild = nullptr;
    QStringList pendingNames; // of the recording's curves, while they are built
    QVector<bool> pendingVisible;
    bool recordingBegun = false; // set up by beginRecording, the curves still to come
    QGraphicsSimpleTextItem *xReadoutItem = nullptr;
    QGraphicsSimpleTextItem *yReadoutItem = nullptr;
    Callout *callout = nullptr;

    // Inside a tick an axis move only marks the series stale; the tick refreshes them once.
    bool inTick = false;
    bool rangeStale = false;
    int lastColumns = 0;
};

#endif // SQCHARTVIEW_H
