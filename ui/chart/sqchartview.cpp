#include "ui/chart/sqchartview.h"

#include "dam/defdevinf.h"
#include "ui/chart/callout.h"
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

    m_chart = new QChart();
    m_chart->legend()->setVisible(true);
    m_chart->legend()->setAlignment(Qt::AlignRight);
    m_chart->legend()->setLayoutDirection(Qt::LeftToRight);
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->setAcceptHoverEvents(true);

    m_axisX = new QValueAxis();
    m_axisY = new QValueAxis();
    for (QValueAxis *axis : {m_axisX, m_axisY}) {
        axis->setGridLineVisible(true);
        axis->setTickCount(11);
        axis->setMinorTickCount(4);
    }
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    connect(m_axisX, &QValueAxis::rangeChanged, this, &SQChartView::onXRangeChanged);
    connect(m_chart, &QChart::plotAreaChanged, this, &SQChartView::onPlotAreaChanged);

    m_dialog = new DialogSetChart(this);
    connect(m_dialog, &DialogSetChart::chartSetChanged_sig, this,
            &SQChartView::refreshValSetByDialog);
    m_valSetChart = m_dialog->getValSetChart();

    m_monotonicRef.start();
    m_monotonicMs = [this] { return m_monotonicRef.elapsed(); };
    m_wallNow = [] { return QDateTime::currentDateTime(); };

    m_started = false;
    m_running = false;

    m_tickTimer = new QTimer();
    connect(m_tickTimer, &QTimer::timeout, this, &SQChartView::taskSer);
    m_tickTimer->start(kTickMs);
}

SQChartView::~SQChartView()
{
    clearDis();
    m_tickTimer->stop();
    delete m_tickTimer;
    delete m_dialog;
    if (!m_chartOnView)
        delete m_chart;
}

void SQChartView::setClock(std::function<qint64()> monotonicMs, std::function<QDateTime()> wallNow)
{
    // Keep the running intervals where they were on the old clock.
    const qint64 sinceStart = sinceStartMs();
    const qint64 sinceFlush = m_monotonicMs() - m_flushMark;
    m_monotonicMs = std::move(monotonicMs);
    m_wallNow = std::move(wallNow);
    const qint64 now = m_monotonicMs();
    m_startMark = now - sinceStart;
    m_flushMark = now - sinceFlush;
}

qint64 SQChartView::sinceStartMs() const
{
    return m_monotonicMs() - m_startMark;
}

int SQChartView::elapsedWholeSeconds() const
{
    return int(sinceStartMs() / 1000);
}

void SQChartView::startDis(DefDevInf *dev, double yMin, double yMax)
{
    if (m_started)
        return;

    m_axisX->setRange(0, m_valSetChart.xAxialDisValNearTimeSec);
    m_axisX->setLabelFormat("%d");
    m_axisX->setTitleText(m_valSetChart.xAxialTitle);
    m_axisY->setRange(yMin, yMax);
    m_axisY->setLabelFormat("%0.2f");
    m_axisY->setTitleText(m_valSetChart.yAxialTitle);

    m_pointBuffers.clear();
    m_stores.clear();
    for (int i = 0; i < dev->aiCount; ++i) {
        auto *series = new QLineSeries(this);
        series->setPointsVisible(m_valSetChart.isDisPoint);
        series->setName(QStringLiteral("CH") + QString::number(i));
        m_chart->addSeries(series);
        series->attachAxis(m_axisX);
        series->attachAxis(m_axisY);
        m_seriesList.append(series);
        m_pointBuffers.append(QVector<QPointF>());
        m_stores.emplace_back(kPointsKept);
        connect(series, &QLineSeries::hovered, this, &SQChartView::tooltip);
    }

    connectMarkers();

    m_chart->setTitle(m_valSetChart.chartTitle);
    if (!m_chartOnView) {
        QChart *own = chart();
        setChart(m_chart);
        m_chartOnView = true;
        if (own != m_chart)
            delete own;
    }

    if (!m_xReadout) {
        m_xReadout = new QGraphicsSimpleTextItem(m_chart);
        m_yReadout = new QGraphicsSimpleTextItem(m_chart);
    }
    const QSizeF size = m_chart->size();
    m_xReadout->setPos(size.width() / 2 - kReadoutHalfGap, size.height());
    m_xReadout->setText(QStringLiteral("X: "));
    m_yReadout->setPos(size.width() / 2 + kReadoutHalfGap, size.height());
    m_yReadout->setText(QStringLiteral("Y: "));

    setMouseTracking(true);

    m_started = true;
    m_running = true;
    m_startMark = m_monotonicMs();
    m_flushMark = m_startMark;
    m_lastColumns = plotColumns();

    show();
}

void SQChartView::addAiVal(DefDevInf *dev)
{
    QMutexLocker lock(&m_pendingLock);
    m_latestDataTime = m_wallNow();
    m_pendingValues.clear();
    const int n = std::min<int>(dev->aiCount, dev->aiList.size());
    for (int i = 0; i < n; ++i)
        m_pendingValues.append(dev->aiList.at(i)->value);
}

void SQChartView::taskSer()
{
    if (!m_running)
        return;

    const QDateTime now = m_wallNow();
    QList<float> values;
    bool havePoint = false;
    bool havePending = false;
    qint32 x = 0;
    {
        QMutexLocker lock(&m_pendingLock);
        const qint64 age = m_latestDataTime.msecsTo(now);
        havePending = !m_pendingValues.isEmpty();
        if (age >= 0 && age < kFreshnessMs && havePending
            && m_latestPlottedTime != m_latestDataTime) {
            x = qint32(sinceStartMs() / 1000);
            values = m_pendingValues;
            m_latestPlottedTime = m_latestDataTime;
            havePoint = true;
        }
    }
    if (havePoint) {
        const int n = std::min(values.size(), m_pointBuffers.size());
        for (int i = 0; i < n; ++i)
            m_pointBuffers[i].append(QPointF(x, double(values.at(i))));
    }

    m_inTick = true;
    if (m_valSetChart.xAxialDisValRangeMode == 0)
        moveXAxisRecent(false);
    else
        moveXAxisWhole();
    m_inTick = false;

    const bool rangeStale = m_rangeStale;
    m_rangeStale = false;
    QVector<bool> handedOver(m_seriesList.size(), false);
    if (m_monotonicMs() - m_flushMark >= kHandOverMs) {
        m_flushMark = m_monotonicMs();
        if (!m_pointBuffers.isEmpty() && havePending) {
            const int n = std::min(m_pointBuffers.size(), m_seriesList.size());
            for (int i = 0; i < n; ++i) {
                if (m_pointBuffers[i].isEmpty())
                    continue;
                m_stores[std::size_t(i)].append(m_pointBuffers[i]);
                m_pointBuffers[i].clear();
                handedOver[i] = true;
            }
        }
    }
    for (int i = 0; i < m_seriesList.size(); ++i) {
        if (rangeStale || handedOver[i])
            refreshSeries(i);
    }
}

void SQChartView::moveXAxisRecent(bool resetWhenShort)
{
    const int n = m_valSetChart.xAxialDisValNearTimeSec;
    const int t = elapsedWholeSeconds() + kAxisLeadSec;
    if (n < t)
        setXRange(t - n, t);
    else if (resetWhenShort)
        setXRange(0, n);
}

void SQChartView::moveXAxisWhole()
{
    setXRange(0, elapsedWholeSeconds() + kAxisLeadSec);
}

// Qt lays every series out again as soon as the range changes, and the refresh that follows
// replaces their points anyway; emptying them first spares that layout, which costs as much as
// the refresh itself. Both happen in this one call, so nothing is ever painted empty.
void SQChartView::setXRange(qreal min, qreal max)
{
    if (m_axisX->min() == min && m_axisX->max() == max)
        return;
    for (QLineSeries *s : qAsConst(m_seriesList)) {
        if (s->count() > 0)
            s->clear();
    }
    const quint64 signalsBefore = m_xRangeSignals;
    m_axisX->setRange(min, max);
    // Should the axis have judged the change too small to signal, the series still get their
    // points back.
    if (m_xRangeSignals == signalsBefore) {
        if (m_inTick)
            m_rangeStale = true;
        else
            refreshAllSeries();
    }
}

void SQChartView::refreshValSetByDialog(ValSetChart valSetChart)
{
    if (!m_started) {
        m_valSetChart = valSetChart;
        return;
    }

    if (valSetChart.xAxialDisValRangeMode != m_valSetChart.xAxialDisValRangeMode) {
        m_valSetChart.xAxialDisValRangeMode = valSetChart.xAxialDisValRangeMode;
        m_valSetChart.xAxialDisValNearTimeSec = valSetChart.xAxialDisValNearTimeSec;
        if (m_valSetChart.xAxialDisValRangeMode == 0)
            moveXAxisRecent(true);
        else
            moveXAxisWhole();
    } else if (m_valSetChart.xAxialDisValRangeMode == 0
               && valSetChart.xAxialDisValNearTimeSec != m_valSetChart.xAxialDisValNearTimeSec) {
        m_valSetChart.xAxialDisValNearTimeSec = valSetChart.xAxialDisValNearTimeSec;
        moveXAxisRecent(true);
    }

    if (valSetChart.isDisPoint != m_valSetChart.isDisPoint) {
        m_valSetChart.isDisPoint = valSetChart.isDisPoint;
        for (QLineSeries *s : qAsConst(m_seriesList))
            s->setPointsVisible(m_valSetChart.isDisPoint);
    }
    if (valSetChart.xAxialTitle != m_valSetChart.xAxialTitle) {
        m_valSetChart.xAxialTitle = valSetChart.xAxialTitle;
        m_axisX->setTitleText(m_valSetChart.xAxialTitle);
    }
    if (valSetChart.yAxialTitle != m_valSetChart.yAxialTitle) {
        m_valSetChart.yAxialTitle = valSetChart.yAxialTitle;
        m_axisY->setTitleText(m_valSetChart.yAxialTitle);
    }
    if (valSetChart.chartTitle != m_valSetChart.chartTitle) {
        m_valSetChart.chartTitle = valSetChart.chartTitle;
        m_chart->setTitle(m_valSetChart.chartTitle);
    }
}

void SQChartView::pauseDis()
{
    m_running = false;
}

void SQChartView::clearDis()
{
    m_running = false;
    // Grace period before the series are torn down.
    QThread::msleep(kClearGraceMs);
    m_pointBuffers.clear();
    m_chart->removeAllSeries();
    m_seriesList.clear();
    m_stores.clear();
    m_started = false;
}

void SQChartView::openSetDialog()
{
    m_dialog->open();
}

void SQChartView::setYAxialDisValRange(double min, double max)
{
    m_axisY->setRange(min, max);
}

void SQChartView::connectMarkers()
{
    const auto markers = m_chart->legend()->markers();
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
        break;
    }
    default: qDebug() << "Unknown marker type"; break;
    }
}

void SQChartView::tooltip(QPointF point, bool state)
{
    if (!m_tooltip)
        m_tooltip = new Callout(m_chart);
    if (state) {
        m_tooltip->setTipText(QStringLiteral("X: %1 \nY: %2 ").arg(point.x()).arg(point.y()));
        m_tooltip->setTipAnchor(point);
        m_tooltip->setZValue(kTooltipZ);
        m_tooltip->placeNearAnchor();
        m_tooltip->show();
    } else {
        m_tooltip->hide();
    }
}

void SQChartView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_started)
        return;
    const QPointF value = m_chart->mapToValue(QPointF(event->pos()));
    m_xReadout->setText(QStringLiteral("X: %1").arg(value.x()));
    m_yReadout->setText(QStringLiteral("Y: %1").arg(value.y()));
    QChartView::mouseMoveEvent(event);
}

void SQChartView::resizeEvent(QResizeEvent *event)
{
    if (!m_started)
        return;
    if (scene()) {
        scene()->setSceneRect(QRectF(QPointF(0, 0), event->size()));
        m_chart->resize(event->size());
        const QSizeF size = m_chart->size();
        m_xReadout->setPos(size.width() / 2 - kReadoutHalfGap, size.height() - kReadoutLift);
        m_yReadout->setPos(size.width() / 2 + kReadoutHalfGap, size.height() - kReadoutLift);
    }
    QChartView::resizeEvent(event);
}

int SQChartView::historyCount(int channel) const
{
    return history(channel).size();
}

QVector<QPointF> SQChartView::historyPoints(int channel) const
{
    return history(channel).points();
}

const ChartPointStore &SQChartView::history(int channel) const
{
    return m_stores.at(std::size_t(channel));
}

int SQChartView::bufferedCount(int channel) const
{
    return m_pointBuffers.value(channel).size();
}

void SQChartView::preloadHistory(int channel, const QVector<QPointF> &points)
{
    if (channel < 0 || channel >= int(m_stores.size()))
        return;
    m_stores[std::size_t(channel)].append(points);
    refreshSeries(channel);
}

void SQChartView::onXRangeChanged()
{
    ++m_xRangeSignals;
    if (m_inTick)
        m_rangeStale = true;
    else
        refreshAllSeries();
}

int SQChartView::plotColumns() const
{
    const int w = int(std::lround(m_chart->plotArea().width()));
    return w > 0 ? w : kFallbackColumns;
}

void SQChartView::onPlotAreaChanged()
{
    const int columns = plotColumns();
    if (columns == m_lastColumns)
        return;
    m_lastColumns = columns;
    if (m_inTick)
        m_rangeStale = true;
    else
        refreshAllSeries();
}

void SQChartView::refreshSeries(int channel)
{
    if (channel >= int(m_stores.size()))
        return;
    const ChartPointStore &store = m_stores[std::size_t(channel)];
    const QVector<QPointF> pts =
        ChartDecimate::visiblePoints(store, m_axisX->min(), m_axisX->max(), plotColumns());
    m_seriesList.at(channel)->replace(pts);
}

void SQChartView::refreshAllSeries()
{
    for (int i = 0; i < m_seriesList.size(); ++i)
        refreshSeries(i);
}
