#include "ui/chart/sqchartview.h"

#include "dam/defdevinf.h"
#include "ui/chart/callout.h"
#include "ui/chart/chartcolumns.h"
#include "ui/chart/chartcurvelayer.h"
#include "ui/chart/dialogsetchart.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMouseEvent>
#include <QMutexLocker>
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
} // namespace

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
    connect(xAxis, &QValueAxis::rangeChanged, this, &SQChartView::onXRangeChanged);
    connect(yAxis, &QValueAxis::rangeChanged, this,
            [this](qreal min, qreal max) { layer->setYRange(min, max); });
    connect(lineChart, &QChart::plotAreaChanged, this, &SQChartView::onPlotAreaChanged);

    dialog = new DialogSetChart(this);
    connect(dialog, &DialogSetChart::chartSetChanged_sig, this,
            &SQChartView::refreshValSetByDialog);
    settings = dialog->getValSetChart();

    monotonicRef.start();
    monotonicMs = [this] { return monotonicRef.elapsed(); };
    // Only ages are taken from it; UTC spares a look at the time zone on every poll.
    wallNow = [] { return QDateTime::currentDateTimeUtc(); };

    started = false;
    running = false;

    tick = new QTimer();
    connect(tick, &QTimer::timeout, this, &SQChartView::taskSer);
    tick->start(kTickMs);

    setUpNavigation();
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
    // Keep the running intervals where they were on the old clock.
    const qint64 sinceStart = sinceStartMs();
    const qint64 sinceFlush = monotonicMs() - flushMark;
    monotonicMs = std::move(monotonicClock);
    wallNow = std::move(wallClock);
    const qint64 now = monotonicMs();
    startMark = now - sinceStart;
    flushMark = now - sinceFlush;
}

qint64 SQChartView::sinceStartMs() const
{
    return monotonicMs() - startMark;
}

int SQChartView::elapsedWholeSeconds() const
{
    return int(sinceStartMs() / 1000);
}

void SQChartView::startDis(DefDevInf *dev, double yMin, double yMax)
{
    if (started)
        return;

    xAxis->setRange(0, settings.xAxialDisValNearTimeSec);
    xAxis->setLabelFormat("%d");
    xAxis->setTitleText(settings.xAxialTitle);
    yAxis->setRange(yMin, yMax);
    fixedYMin = yMin;
    fixedYMax = yMax;
    yAxis->setLabelFormat("%0.2f");
    yAxis->setTitleText(settings.yAxialTitle);

    pointBuffers.clear();
    histories.clear();
    const int rawKept = std::min(int(kRawPointsKept),
                                 ChartHistory::rawCapacityFor(kHistoryBudgetBytes, dev->aiCount));
    layer->setCurveCount(std::max<int>(0, dev->aiCount));
    layer->setYRange(yMin, yMax);
    layer->setPlotArea(lineChart->plotArea());
    for (int i = 0; i < dev->aiCount; ++i) {
        auto *series = new QLineSeries(this);
        series->setPointsVisible(settings.isDisPoint);
        series->setName(QStringLiteral("CH") + QString::number(i));
        lineChart->addSeries(series);
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
        curves.append(series);
        pointBuffers.append(QVector<QPointF>());
        histories.emplace_back(rawKept);
        histories.back().setRawSpan(rawSpanSeconds());
        connect(series, &QLineSeries::hovered, this, &SQChartView::tooltip);
        connect(series, &QLineSeries::visibleChanged, this, [this, i] { syncCurveStyle(i); });
        connect(series, &QLineSeries::colorChanged, this, [this, i] { syncCurveStyle(i); });
        syncCurveStyle(i);
    }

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
    startMark = monotonicMs();
    flushMark = startMark;
    lastColumns = plotColumns();

    resetNavigation();
    show();
}

void SQChartView::addAiVal(DefDevInf *dev)
{
    {
        QMutexLocker lock(&pendingLock);
        latestDataTime = wallNow();
        pendingValues.clear();
        const int n = std::min<int>(dev->aiCount, dev->aiList.size());
        for (int i = 0; i < n; ++i)
            pendingValues.append(dev->aiList.at(i)->value);
    }
    // A tick nearly due runs now, while the thread is awake for this reading anyway, and the
    // timer starts over: while readings flow the timer itself then never has to wake the
    // thread. Without readings it keeps the pace on its own.
    if (tick->isActive() && tick->remainingTime() <= kEarlyTickMs) {
        tick->start(kTickMs);
        taskSer();
    }
}

void SQChartView::taskSer()
{
    if (!running)
        return;

    const QDateTime now = wallNow();
    QList<float> values;
    bool havePoint = false;
    bool havePending = false;
    qint32 x = 0;
    {
        QMutexLocker lock(&pendingLock);
        const qint64 age = latestDataTime.msecsTo(now);
        havePending = !pendingValues.isEmpty();
        if (age >= 0 && age < kFreshnessMs && havePending && latestPlottedTime != latestDataTime) {
            x = qint32(sinceStartMs() / 1000);
            values = pendingValues;
            latestPlottedTime = latestDataTime;
            havePoint = true;
        }
    }
    if (havePoint) {
        const int n = std::min(values.size(), pointBuffers.size());
        for (int i = 0; i < n; ++i)
            pointBuffers[i].append(QPointF(x, double(values.at(i))));
    }

    inTick = true;
    if (following) {
        if (settings.xAxialDisValRangeMode == 0)
            moveXAxisRecent(false);
        else
            moveXAxisWhole();
    }
    inTick = false;

    const bool refreshAll = rangeStale;
    rangeStale = false;
    QVector<bool> handedOver(curves.size(), false);
    if (monotonicMs() - flushMark >= kHandOverMs) {
        flushMark = monotonicMs();
        if (!pointBuffers.isEmpty() && havePending) {
            const int n = std::min(pointBuffers.size(), curves.size());
            for (int i = 0; i < n; ++i) {
                if (pointBuffers[i].isEmpty())
                    continue;
                histories[std::size_t(i)].append(pointBuffers[i]);
                pointBuffers[i].clear();
                handedOver[i] = true;
            }
        }
    }
    bool refreshed = false;
    for (int i = 0; i < curves.size(); ++i) {
        if (refreshAll || handedOver[i]) {
            refreshSeries(i);
            refreshed = true;
        }
    }
    if (refreshed)
        fitYToVisible();
}

void SQChartView::moveXAxisRecent(bool resetWhenShort)
{
    const int n = settings.xAxialDisValNearTimeSec;
    const int t = elapsedWholeSeconds() + kAxisLeadSec;
    if (n < t)
        setXRange(t - n, t);
    else if (resetWhenShort)
        setXRange(0, n);
    followedRange = {xAxis->min(), xAxis->max()};
}

qint32 SQChartView::rawSpanSeconds() const
{
    const qint32 window =
        std::max(settings.xAxialDisValNearTimeSec, ValSetChart().xAxialDisValNearTimeSec);
    return window + std::max(60, window / 4) + kAxisLeadSec;
}

void SQChartView::applyRawSpan()
{
    const qint32 span = rawSpanSeconds();
    for (ChartHistory &h : histories)
        h.setRawSpan(span);
}

void SQChartView::moveXAxisWhole()
{
    setXRange(0, elapsedWholeSeconds() + kAxisLeadSec);
    followedRange = {xAxis->min(), xAxis->max()};
}

void SQChartView::setXRange(qreal min, qreal max)
{
    if (xAxis->min() == min && xAxis->max() == max)
        return;
    const quint64 signalsBefore = xRangeSignals;
    xAxis->setRange(min, max);
    // Should the axis have judged the change too small to signal, the curves are still
    // rebuilt for the new range.
    if (xRangeSignals == signalsBefore) {
        if (inTick)
            rangeStale = true;
        else
            refreshAllSeries();
    }
}

void SQChartView::refreshValSetByDialog(ValSetChart valSetChart)
{
    if (!started) {
        settings = valSetChart;
        return;
    }

    if (valSetChart.xAxialDisValRangeMode != settings.xAxialDisValRangeMode) {
        settings.xAxialDisValRangeMode = valSetChart.xAxialDisValRangeMode;
        settings.xAxialDisValNearTimeSec = valSetChart.xAxialDisValNearTimeSec;
        applyRawSpan();
        // A new choice of window is a request to see it: it ends a zoom or pan.
        setFollowing(true);
        if (settings.xAxialDisValRangeMode == 0)
            moveXAxisRecent(true);
        else
            moveXAxisWhole();
    } else if (settings.xAxialDisValRangeMode == 0
               && valSetChart.xAxialDisValNearTimeSec != settings.xAxialDisValNearTimeSec) {
        settings.xAxialDisValNearTimeSec = valSetChart.xAxialDisValNearTimeSec;
        applyRawSpan();
        setFollowing(true);
        moveXAxisRecent(true);
    }

    if (valSetChart.isDisPoint != settings.isDisPoint) {
        settings.isDisPoint = valSetChart.isDisPoint;
        for (QLineSeries *s : qAsConst(curves))
            s->setPointsVisible(settings.isDisPoint);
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

void SQChartView::clearDis()
{
    running = false;
    // Grace period before the series are torn down.
    QThread::msleep(kClearGraceMs);
    {
        // A poll handed in but not yet plotted belongs to the connection being closed; were it
        // kept, the next start would plot it at x = 0 of the new curves.
        QMutexLocker lock(&pendingLock);
        pendingValues.clear();
        latestPlottedTime = latestDataTime;
    }
    pointBuffers.clear();
    lineChart->removeAllSeries();
    curves.clear();
    histories.clear();
    layer->setCurveCount(0);
    hoveredCurve = -1;
    started = false;
    resetNavigation();
}

void SQChartView::openSetDialog()
{
    dialog->open();
}

void SQChartView::setYAxialDisValRange(double min, double max)
{
    fixedYMin = min;
    fixedYMax = max;
    if (!yAuto)
        yAxis->setRange(min, max);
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
        fitYToVisible();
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
        callout->setTipText(QStringLiteral("X: %1 \nY: %2 ").arg(point.x()).arg(point.y()));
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
    if (dragPan(event)) {
        event->accept();
        return;
    }
    updateHover(event->pos());
    QChartView::mouseMoveEvent(event);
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
    return history(channel).raw().size();
}

QVector<QPointF> SQChartView::historyPoints(int channel) const
{
    return history(channel).raw().points();
}

const ChartHistory &SQChartView::history(int channel) const
{
    return histories.at(std::size_t(channel));
}

int SQChartView::bufferedCount(int channel) const
{
    return pointBuffers.value(channel).size();
}

void SQChartView::preloadHistory(int channel, const QVector<QPointF> &points)
{
    if (channel < 0 || channel >= int(histories.size()))
        return;
    histories[std::size_t(channel)].append(points);
    refreshSeries(channel);
    fitYToVisible();
}

void SQChartView::onXRangeChanged()
{
    ++xRangeSignals;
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
    if (channel >= int(histories.size()))
        return;
    layer->setColumns(channel, ChartDecimate::columns(histories[std::size_t(channel)], xAxis->min(),
                                                      xAxis->max(), plotColumns()));
}

void SQChartView::refreshAllSeries()
{
    for (int i = 0; i < curves.size(); ++i)
        refreshSeries(i);
    fitYToVisible();
}

void SQChartView::syncCurveStyle(int channel)
{
    if (channel < curves.size())
        layer->setCurveStyle(channel, curves.at(channel)->color(), curves.at(channel)->isVisible());
}

// A series without points never sees the mouse, so the layer's hit test stands in for it and
// the series announces enter and leave just as its own line would.
void SQChartView::updateHover(const QPoint &viewPos)
{
    const QPointF scenePos = mapToScene(viewPos);
    const int hit = layer->curveAt(layer->mapFromScene(scenePos), kHoverTolerance);
    if (hit == hoveredCurve)
        return;
    const QPointF value = lineChart->mapToValue(lineChart->mapFromScene(scenePos));
    if (hoveredCurve >= 0 && hoveredCurve < curves.size())
        emit curves.at(hoveredCurve)->hovered(value, false);
    hoveredCurve = hit;
    if (hit >= 0)
        emit curves.at(hit)->hovered(value, true);
}
