#include "ui/chart/sqchartview.h"

#include "dam/defdevinf.h"
#include "ui/chart/callout.h"
#include "ui/chart/chartcurvelayer.h"
#include "ui/chart/chartdecimate.h"
#include "ui/chart/chartnavigator.h"
#include "ui/chart/dialogsetchart.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

namespace {
constexpr int kClearGraceMs = 50;
constexpr qreal kReadoutHalfGap = 50;
constexpr qreal kReadoutLift = 20;
// Used only while the chart has not been laid out yet and reports no plot width.
constexpr int kFallbackColumns = 1024;
// Room for the plot to widen a little (axis labels narrowing) before a curve's columns need
// new storage, and for the two columns beyond its ends.
constexpr int kSpareColumns = 64;

// After M. Krzywinski's colours that stay apart for the common colour-vision deficiencies
// (deuteranopia, protanopia), and black; the strong ones first, as a module with few channels
// uses those. His pale ones vanish on the white plot, so they are darkened along their hue (sky
// blue, orchid, mauve) or swapped for dark ones (vermilion, olive, goldenrod, indigo): every
// colour stands at least 3:1 against white, the least contrast a line in a figure needs, and
// no two are closer than 30 in CIELAB.
constexpr QRgb kPalette[SQChartView::kPaletteSize] = {
    0x003C86, 0xF60239, 0x008607, 0x9400E6, 0x0095EB, 0x68023F, 0xD55E00, 0xEF0096,
    0x008169, 0xD75FD6, 0x6A0213, 0x5E6B00, 0x000000, 0xB8860B, 0x4B0082, 0xA68793,
};
} // namespace

QColor SQChartView::channelColor(int channel)
{
    const int n = kPaletteSize;
    return QColor(kPalette[((channel % n) + n) % n]);
}

Qt::PenStyle SQChartView::channelPenStyle(int channel)
{
    return channel >= kPaletteSize ? Qt::DashLine : Qt::SolidLine;
}

SQChartView::SQChartView(QWidget *parent) : QChartView(parent)
{
    setDragMode(QGraphicsView::NoDrag);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRubberBand(QChartView::NoRubberBand);
    setRenderHint(QPainter::Antialiasing);

    lineChart = new QChart();
    lineChart->legend()->setVisible(true);
    lineChart->legend()->setAlignment(Qt::AlignRight);
    lineChart->legend()->setLayoutDirection(Qt::LeftToRight);
    // A line in the curve's own pen: a plain colour box would hide the dashes of the curves
    // that reuse a colour.
    lineChart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    lineChart->setAnimationOptions(QChart::NoAnimation);
    lineChart->setAcceptHoverEvents(true);

    xAxis = new QValueAxis();
    yAxis = new QValueAxis();
    for (QValueAxis *axis : {xAxis, yAxis}) {
        axis->setGridLineVisible(true);
        axis->setTickCount(11);
        axis->setMinorTickCount(4);
    }
    lineChart->addAxis(xAxis, Qt::AlignBottom);
    lineChart->addAxis(yAxis, Qt::AlignLeft);
    layer = new ChartCurveLayer(lineChart);
    navigator = new ChartNavigator(this, lineChart, xAxis, yAxis, layer);
    connect(xAxis, &QValueAxis::rangeChanged, this, &SQChartView::onXRangeChanged);
    connect(navigator, &ChartNavigator::xRangeUnsignalled, this, &SQChartView::onXRangeChanged);
    connect(navigator, &ChartNavigator::followRequested, this, &SQChartView::followLatest);
    connect(yAxis, &QValueAxis::rangeChanged, this,
            [this](qreal min, qreal max) { layer->setYRange(min, max); });
    connect(lineChart, &QChart::plotAreaChanged, this, &SQChartView::onPlotAreaChanged);

    dialog = new DialogSetChart(this);
    connect(dialog, &DialogSetChart::chartSetChanged_sig, this,
            &SQChartView::refreshValSetByDialog);
    settings = dialog->getValSetChart();

    tick = new QTimer();
    connect(tick, &QTimer::timeout, this, &SQChartView::taskSer);
    tick->start(kTickMs);

    curveBuild = new QTimer(this);
    curveBuild->setInterval(0);
    connect(curveBuild, &QTimer::timeout, this,
            [this] { buildRecordedCurves(kRecordedCurvesPerTurn); });
}

SQChartView::~SQChartView()
{
    clearDis();
    tick->stop();
    delete tick;
    delete dialog;
    if (!chartOnView)
        delete lineChart;
}

void SQChartView::setClock(std::function<qint64()> monotonicClock,
                           std::function<QDateTime()> wallClock)
{
    feed.setClock(std::move(monotonicClock), std::move(wallClock));
}

void SQChartView::startDis(DefDevInf *dev, double yMin, double yMax)
{
    if (started)
        return;

    xAxis->setRange(0, settings.xAxialDisValNearTimeSec);
    xAxis->setLabelFormat("%d");
    xAxis->setTitleText(settings.xAxialTitle);
    navigator->setFixedYRange(yMin, yMax);
    yAxis->setLabelFormat("%0.2f");
    yAxis->setTitleText(settings.yAxialTitle);

    const int channels = std::max<int>(0, dev->aiCount);
    feed.start(channels, rawSpanSeconds());
    modules = {Module{dev, QString(), 0}};
    layer->setCurveCount(0);
    layer->setYRange(yAxis->min(), yAxis->max());
    layer->setPlotArea(lineChart->plotArea());
    layer->setPointsVisible(settings.isDisPoint);
    addCurves(channels, 0);
    nameCurves(0);

    connectMarkers();

    lineChart->setTitle(settings.chartTitle);
    if (!chartOnView) {
        QChart *own = chart();
        setChart(lineChart);
        chartOnView = true;
        if (own != lineChart)
            delete own;
    }

    if (!xReadoutItem) {
        xReadoutItem = new QGraphicsSimpleTextItem(lineChart);
        yReadoutItem = new QGraphicsSimpleTextItem(lineChart);
    }
    xReadoutItem->setText(QStringLiteral("X: "));
    yReadoutItem->setText(QStringLiteral("Y: "));
    // Resizes that came while stopped were swallowed, and a view already on screen gets no new
    // one: take the view's size now, which also lifts the read-outs into sight.
    fitChartToView(size());

    setMouseTracking(true);

    started = true;
    running = true;
    lastColumns = plotColumns();

    navigator->setActive(true);
    navigator->reset();
    show();
}

void SQChartView::addCurves(int channels, int colorBase)
{
    layer->setCurveCount(curves.size() + channels);
    for (int ch = 0; ch < channels; ++ch) {
        auto *series = new QLineSeries(this);
        series->setPointsVisible(settings.isDisPoint);
        const int colorIndex = colorBase + ch;
        QPen pen = series->pen();
        pen.setColor(channelColor(colorIndex));
        pen.setStyle(channelPenStyle(colorIndex));
        series->setPen(pen);
        lineChart->addSeries(series);
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
        curves.append(series);
        curveColorIndex.append(colorIndex);
        connect(series, &QLineSeries::hovered, this, &SQChartView::tooltip);
        // Looked up at each change: a module leaving moves the curves after it down.
        auto sync = [this, series] { syncCurveStyle(curves.indexOf(series)); };
        connect(series, &QLineSeries::visibleChanged, this, sync);
        connect(series, &QLineSeries::colorChanged, this, sync);
        syncCurveStyle(curves.size() - 1);
        layer->reserveColumns(curves.size() - 1, plotColumns() + kSpareColumns);
    }
}

int SQChartView::moduleIndex(const DefDevInf *dev) const
{
    for (int m = 0; m < modules.size(); ++m) {
        if (modules.at(m).dev == dev)
            return m;
    }
    return -1;
}

int SQChartView::freeColorBase(int channels) const
{
    for (int base = 0;; ++base) {
        bool free = true;
        for (int m = 0; m < modules.size() && free; ++m) {
            const int first = modules.at(m).colorBase;
            const int last = first + feed.sourceChannels(m);
            free = base + channels <= first || base >= last;
        }
        if (free)
            return base;
    }
}

void SQChartView::addModule(DefDevInf *dev)
{
    if (!started || !dev || hasModule(dev))
        return;
    const int channels = std::max<int>(0, dev->aiCount);
    const int colorBase = freeColorBase(channels);
    feed.addSource(channels);
    modules.append(Module{dev, QString(), colorBase});
    addCurves(channels, colorBase);
    nameCurves(modules.size() - 1);
    connectMarkers();
    refreshAllSeries();
}

void SQChartView::removeModule(DefDevInf *dev)
{
    const int m = moduleIndex(dev);
    if (m < 0)
        return;
    const int first = feed.firstChannel(m);
    const int count = feed.sourceChannels(m);
    if (callout)
        callout->hide();
    hoveredCurve = -1;
    for (int i = first + count - 1; i >= first; --i) {
        QLineSeries *series = curves.takeAt(i);
        curveColorIndex.remove(i);
        lineChart->removeSeries(series);
        delete series;
    }
    layer->removeCurves(first, count);
    feed.removeSource(m);
    modules.remove(m);
    refreshAllSeries();
}

void SQChartView::setModuleLabel(DefDevInf *dev, const QString &label)
{
    const int m = moduleIndex(dev);
    if (m < 0 || modules.at(m).label == label)
        return;
    modules[m].label = label;
    nameCurves(m);
}

void SQChartView::nameCurves(int module)
{
    const QString &label = modules.at(module).label;
    const int first = feed.firstChannel(module);
    for (int ch = 0; ch < feed.sourceChannels(module); ++ch) {
        const QString channel = QStringLiteral("CH") + QString::number(ch);
        curves.at(first + ch)
            ->setName(label.isEmpty() ? channel : label + QStringLiteral(" \u00b7 ") + channel);
    }
}

int SQChartView::curveOf(const DefDevInf *dev, int channel) const
{
    const int m = moduleIndex(dev);
    if (m < 0 || channel < 0 || channel >= feed.sourceChannels(m))
        return -1;
    return feed.firstChannel(m) + channel;
}

QColor SQChartView::curveColor(const DefDevInf *dev, int channel) const
{
    const int curve = curveOf(dev, channel);
    return curve < 0 ? QColor() : curves.at(curve)->color();
}

QPen SQChartView::curvePen(const DefDevInf *dev, int channel) const
{
    const int curve = curveOf(dev, channel);
    return curve < 0 ? QPen(Qt::NoPen) : curves.at(curve)->pen();
}

void SQChartView::breakCurves(DefDevInf *dev)
{
    const int m = moduleIndex(dev);
    if (m >= 0)
        feed.breakCurves(m);
}

void SQChartView::addAiVal(DefDevInf *dev)
{
    const int source = moduleIndex(dev);
    if (source < 0)
        return;
    QList<float> values;
    const int n = std::min<int>(dev->aiCount, dev->aiList.size());
    values.reserve(n);
    for (int i = 0; i < n; ++i)
        values.append(dev->aiList.at(i)->value);
    feed.handIn(source, values);
    // A tick nearly due runs now, while the thread is awake for this reading anyway, and the
    // timer starts over: while readings flow the timer itself then never has to wake the
    // thread. Without readings it keeps the pace on its own; the feed keeps to four points a
    // second however the ticks fall.
    if (tick->isActive() && tick->remainingTime() <= kEarlyTickMs) {
        tick->start(kTickMs);
        taskSer();
    }
}

void SQChartView::beginRecording()
{
    if (started)
        clearDis();
    // The live set-up builds the layer and the navigation; the recording then takes the place
    // of the run.
    DefDevInf shape;
    startDis(&shape, 0, 1);
    // The shape stood for no module: nothing is ever fed by its address.
    modules.first().dev = nullptr;
    running = false;
    recordingBegun = true;
}

void SQChartView::prepareRecording(const QStringList &names, const QVector<bool> &visible)
{
    if (!recordingBegun)
        beginRecording();
    recordingBegun = false;
    // The series follow a few per turn of the event loop with the legend out of the layout,
    // which otherwise lays out every marker again at each series added. Each curve has its
    // (empty) history from the start; its series and place in the layer come with its batch.
    feed.start(int(names.size()), rawSpanSeconds());
    pendingNames = names;
    pendingVisible = visible;
    lineChart->legend()->setVisible(false);
    curveBuild->start();
}

void SQChartView::buildRecordedCurves(int count)
{
    const int first = curves.size();
    const int n = std::min(count, pendingNames.size() - first);
    addCurves(n, first);
    for (int i = first; i < first + n; ++i) {
        curves[i]->setName(pendingNames.at(i));
        curves[i]->setVisible(pendingVisible.value(i, true));
    }
    if (curves.size() < pendingNames.size())
        return;
    // The curves' image storage takes a turn of its own after the last series (a forced build
    // does it at once), sized with room for the plot to change a little when the legend and
    // the Y labels come.
    if (n > 0 && count < pendingNames.size())
        return;
    const QSizeF plot = lineChart->plotArea().size();
    layer->prepareImage(
        QSize(int(plot.width()) + kSpareColumns, int(plot.height()) + kSpareColumns));
    curveBuild->stop();
    connectMarkers();
    lineChart->legend()->setVisible(true);
}

void SQChartView::showRecording(std::vector<ChartHistory> histories)
{
    // Curves still to be built come now: the histories need their series.
    if (curveBuild->isActive())
        buildRecordedCurves(pendingNames.size());
    qint32 lastX = 0;
    for (const ChartHistory &h : histories)
        if (h.raw().size() > 0)
            lastX = std::max(lastX, h.raw().xAt(h.raw().size() - 1));
    feed.adopt(std::move(histories));
    settings.xAxialDisValRangeMode = 1;
    // The X axis moves as in a tick: the curves are only marked stale by it and refreshed (and
    // Y fitted) once, with the histories just taken over, whether it moved or not.
    inTick = true;
    navigator->follow(settings.xAxialDisValRangeMode, settings.xAxialDisValNearTimeSec, lastX,
                      true);
    inTick = false;
    rangeStale = false;
    refreshAllSeries();
}

void SQChartView::setCurveVisible(int curve, bool on)
{
    if (curve >= 0 && curve < curves.size())
        curves[curve]->setVisible(on);
}

void SQChartView::taskSer()
{
    if (!running)
        return;

    const QVector<bool> handedOver = feed.tick();
    inTick = true;
    if (navigator->isFollowing())
        followNow(false);
    inTick = false;

    const bool refreshAll = rangeStale;
    rangeStale = false;
    bool refreshed = false;
    for (int i = 0; i < curves.size(); ++i) {
        if (refreshAll || handedOver.value(i)) {
            refreshSeries(i);
            refreshed = true;
        }
    }
    if (refreshed)
        navigator->fitY();
}

void SQChartView::followNow(bool resetWhenShort)
{
    navigator->follow(settings.xAxialDisValRangeMode, settings.xAxialDisValNearTimeSec,
                      feed.elapsedWholeSeconds(), resetWhenShort);
}

void SQChartView::followLatest()
{
    if (!started)
        return;
    navigator->setFollowing(true);
    if (running)
        followNow(true);
    else
        navigator->returnToFollowed();
}

bool SQChartView::isFollowing() const
{
    return navigator->isFollowing();
}

QPushButton *SQChartView::liveButton() const
{
    return navigator->liveButton();
}

qint32 SQChartView::rawSpanSeconds() const
{
    const qint32 window =
        std::max(settings.xAxialDisValNearTimeSec, ValSetChart().xAxialDisValNearTimeSec);
    return window + std::max(60, window / 4) + ChartNavigator::kAxisLeadSec;
}

void SQChartView::refreshValSetByDialog(ValSetChart valSetChart)
{
    if (!started) {
        settings = valSetChart;
        return;
    }

    const bool modeChanged = valSetChart.xAxialDisValRangeMode != settings.xAxialDisValRangeMode;
    if (modeChanged
        || (settings.xAxialDisValRangeMode == 0
            && valSetChart.xAxialDisValNearTimeSec != settings.xAxialDisValNearTimeSec)) {
        settings.xAxialDisValRangeMode = valSetChart.xAxialDisValRangeMode;
        settings.xAxialDisValNearTimeSec = valSetChart.xAxialDisValNearTimeSec;
        feed.setRawSpan(rawSpanSeconds());
        // A new choice of window is a request to see it: it ends a zoom or pan.
        navigator->setFollowing(true);
        followNow(true);
    }

    if (valSetChart.isDisPoint != settings.isDisPoint) {
        settings.isDisPoint = valSetChart.isDisPoint;
        for (QLineSeries *s : qAsConst(curves))
            s->setPointsVisible(settings.isDisPoint);
        layer->setPointsVisible(settings.isDisPoint);
    }
    if (valSetChart.xAxialTitle != settings.xAxialTitle) {
        settings.xAxialTitle = valSetChart.xAxialTitle;
        xAxis->setTitleText(settings.xAxialTitle);
    }
    if (valSetChart.yAxialTitle != settings.yAxialTitle) {
        settings.yAxialTitle = valSetChart.yAxialTitle;
        yAxis->setTitleText(settings.yAxialTitle);
    }
    if (valSetChart.chartTitle != settings.chartTitle) {
        settings.chartTitle = valSetChart.chartTitle;
        lineChart->setTitle(settings.chartTitle);
    }
}

void SQChartView::pauseDis()
{
    running = false;
}

void SQChartView::resumeDis()
{
    if (started)
        running = true;
}

void SQChartView::breakCurves()
{
    feed.breakCurves();
}

void SQChartView::clearDis()
{
    running = false;
    // Grace period before the series are torn down.
    QThread::msleep(kClearGraceMs);
    feed.clear();
    lineChart->removeAllSeries();
    curves.clear();
    curveColorIndex.clear();
    modules.clear();
    curveBuild->stop();
    recordingBegun = false;
    pendingNames.clear();
    pendingVisible.clear();
    lineChart->legend()->setVisible(true);
    layer->setCurveCount(0);
    hoveredCurve = -1;
    started = false;
    navigator->setActive(false);
    navigator->reset();
}

void SQChartView::openSetDialog()
{
    dialog->open();
}

void SQChartView::setYAxialDisValRange(double min, double max)
{
    navigator->setFixedYRange(min, max);
}

void SQChartView::setYAxialAuto(bool on)
{
    navigator->setYAuto(on);
}

bool SQChartView::isYAxialAuto() const
{
    return navigator->isYAuto();
}

void SQChartView::connectMarkers()
{
    const auto markers = lineChart->legend()->markers();
    for (QLegendMarker *marker : markers) {
        disconnect(marker, &QLegendMarker::clicked, this, &SQChartView::handleMarkerClicked);
        connect(marker, &QLegendMarker::clicked, this, &SQChartView::handleMarkerClicked);
    }
}

void SQChartView::handleMarkerClicked()
{
    auto *marker = qobject_cast<QLegendMarker *>(sender());
    if (!marker)
        return;
    switch (marker->type()) {
    case QLegendMarker::LegendMarkerTypeXY: {
        marker->series()->setVisible(!marker->series()->isVisible());
        marker->setVisible(true);
        const qreal alpha = marker->series()->isVisible() ? 1.0 : 0.5;
        auto faded = [alpha](auto paint) {
            QColor color = paint.color();
            color.setAlphaF(alpha);
            paint.setColor(color);
            return paint;
        };
        marker->setLabelBrush(faded(marker->labelBrush()));
        marker->setBrush(faded(marker->brush()));
        marker->setPen(faded(marker->pen()));
        navigator->fitY();
        break;
    }
    default: qDebug() << "Unknown marker type"; break;
    }
}

void SQChartView::tooltip(QPointF point, bool state)
{
    if (!callout)
        callout = new Callout(lineChart);
    if (state) {
        const auto *series = qobject_cast<QLineSeries *>(sender());
        const QString name = series ? series->name() : QString();
        // Rounded first, so that a value a hair below zero does not read "-0.000".
        const double value = std::round(point.y() * 1000) / 1000 + 0.0;
        callout->setTipText(QStringLiteral("%1 \u00b7 %2 \u00b7 %3 s")
                                .arg(name)
                                .arg(value, 0, 'f', 3)
                                .arg(point.x(), 0, 'f', 1));
        callout->setTipAnchor(point);
        callout->setZValue(kTooltipZ);
        callout->placeNearAnchor();
        callout->show();
    } else {
        callout->hide();
    }
}

void SQChartView::mouseMoveEvent(QMouseEvent *event)
{
    if (!started)
        return;
    const QPointF value = lineChart->mapToValue(QPointF(event->pos()));
    xReadoutItem->setText(QStringLiteral("X: %1").arg(value.x()));
    yReadoutItem->setText(QStringLiteral("Y: %1").arg(value.y()));
    if (navigator->dragMove(event)) {
        event->accept();
        return;
    }
    updateHover(event->pos());
    QChartView::mouseMoveEvent(event);
}

void SQChartView::wheelEvent(QWheelEvent *event)
{
    if (navigator->wheel(event))
        event->accept();
    else
        QChartView::wheelEvent(event);
}

void SQChartView::mousePressEvent(QMouseEvent *event)
{
    QChartView::mousePressEvent(event);
    if (navigator->press(event))
        event->accept();
}

void SQChartView::mouseReleaseEvent(QMouseEvent *event)
{
    if (navigator->release(event)) {
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void SQChartView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (navigator->doubleClick(event)) {
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

void SQChartView::resizeEvent(QResizeEvent *event)
{
    if (!started)
        return;
    fitChartToView(event->size());
    QChartView::resizeEvent(event);
}

void SQChartView::fitChartToView(const QSize &viewSize)
{
    if (!scene())
        return;
    scene()->setSceneRect(QRectF(QPointF(0, 0), viewSize));
    lineChart->resize(viewSize);
    const QSizeF size = lineChart->size();
    xReadoutItem->setPos(size.width() / 2 - kReadoutHalfGap, size.height() - kReadoutLift);
    yReadoutItem->setPos(size.width() / 2 + kReadoutHalfGap, size.height() - kReadoutLift);
}

int SQChartView::historyCount(int channel) const
{
    return feed.history(channel).raw().size();
}

QVector<QPointF> SQChartView::historyPoints(int channel) const
{
    return feed.history(channel).raw().points();
}

void SQChartView::preloadHistory(int channel, const QVector<QPointF> &points)
{
    if (channel < 0 || channel >= feed.channelCount())
        return;
    feed.preload(channel, points);
    refreshSeries(channel);
    navigator->fitY();
}

void SQChartView::onXRangeChanged()
{
    if (inTick)
        rangeStale = true;
    else
        refreshAllSeries();
}

int SQChartView::plotColumns() const
{
    const int w = int(std::lround(lineChart->plotArea().width()));
    return w > 0 ? w : kFallbackColumns;
}

void SQChartView::onPlotAreaChanged()
{
    layer->setPlotArea(lineChart->plotArea());
    const int columns = plotColumns();
    if (columns == lastColumns)
        return;
    lastColumns = columns;
    if (inTick)
        rangeStale = true;
    else
        refreshAllSeries();
}

void SQChartView::refreshSeries(int channel)
{
    if (channel >= feed.channelCount())
        return;
    QVector<ChartColumn> columns = layer->takeColumns(channel);
    ChartDecimate::fillColumns(feed.history(channel), xAxis->min(), xAxis->max(), plotColumns(),
                               &columns);
    layer->setColumns(channel, std::move(columns));
}

void SQChartView::refreshAllSeries()
{
    for (int i = 0; i < curves.size(); ++i)
        refreshSeries(i);
    navigator->fitY();
}

void SQChartView::syncCurveStyle(int channel)
{
    if (channel >= 0 && channel < curves.size())
        layer->setCurveStyle(channel, curves.at(channel)->color(), curves.at(channel)->isVisible(),
                             channelPenStyle(curveColorIndex.value(channel)) != Qt::SolidLine);
}

// The layer's hit test stands in for the series' own, which sees nothing without points (see
// the class comment). The hovered value is the curve's own where it is drawn: the mouse's
// height held to the span the curve covers in the column under it.
void SQChartView::updateHover(const QPoint &viewPos)
{
    const QPointF scenePos = mapToScene(viewPos);
    const QPointF layerPos = layer->mapFromScene(scenePos);
    const int hit = layer->curveAt(layerPos, kHoverTolerance);
    if (hit == hoveredCurve)
        return;
    QPointF value = lineChart->mapToValue(lineChart->mapFromScene(scenePos));
    if (hoveredCurve >= 0 && hoveredCurve < curves.size())
        emit curves.at(hoveredCurve)->hovered(value, false);
    hoveredCurve = hit;
    if (hit < 0)
        return;
    const int col = int(std::floor(layerPos.x()));
    for (const ChartColumn &c : layer->columns(hit)) {
        if (c.col0 - kHoverTolerance <= col && col <= c.col1 + kHoverTolerance) {
            value.setY(std::min(std::max(value.y(), c.lo), c.hi));
            break;
        }
    }
    emit curves.at(hit)->hovered(value, true);
}
