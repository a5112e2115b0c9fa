// SQChartView: zoom, pan, following the newest data, and the automatic value range.

#include "ui/chart/chartcurvelayer.h"
#include "ui/chart/chartnavigation.h"
#include "ui/chart/sqchartview.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace QtCharts;

namespace {
constexpr int kLiveButtonInset = 6;
} // namespace

void SQChartView::setUpNavigation()
{
    liveBtn = new QPushButton(tr("实时"), this);
    // A click must not pull the keyboard focus away from where the user left it.
    liveBtn->setFocusPolicy(Qt::NoFocus);
    liveBtn->hide();
    connect(liveBtn, &QPushButton::clicked, this, &SQChartView::followLatest);
    connect(lineChart, &QChart::plotAreaChanged, this, [this] {
        if (liveBtn->isVisible())
            placeLiveButton();
    });
}

void SQChartView::resetNavigation()
{
    panArmed = false;
    panning = false;
    viewport()->unsetCursor();
    setFollowing(true);
    followedRange = {xAxis->min(), xAxis->max()};
}

void SQChartView::setFollowing(bool on)
{
    following = on;
    liveBtn->setVisible(!on && started);
    if (liveBtn->isVisible()) {
        placeLiveButton();
        liveBtn->raise();
    }
}

void SQChartView::followLatest()
{
    if (!started)
        return;
    setFollowing(true);
    if (!running) {
        // Frozen after a loss: back to the range the chart stood at when it stopped.
        setXRange(followedRange.first, followedRange.second);
        return;
    }
    if (settings.xAxialDisValRangeMode == 0)
        moveXAxisRecent(true);
    else
        moveXAxisWhole();
}

bool SQChartView::overPlot(const QPoint &viewportPos) const
{
    if (!started)
        return false;
    return lineChart->plotArea().contains(lineChart->mapFromScene(mapToScene(viewportPos)));
}

void SQChartView::wheelEvent(QWheelEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int delta = event->angleDelta().y();
    if (delta == 0 || !overPlot(pos)) {
        QChartView::wheelEvent(event);
        return;
    }
    // The anchor comes from the axis itself, not from a series' domain, so a module without
    // curves zooms the same way.
    const QRectF plot = lineChart->plotArea();
    const double xMin = xAxis->min();
    const double xMax = xAxis->max();
    const QPointF at = lineChart->mapFromScene(mapToScene(pos));
    const double anchor = xMin + (at.x() - plot.left()) / plot.width() * (xMax - xMin);
    const ChartNavigation::Range r = ChartNavigation::zoomed({xMin, xMax}, anchor, delta);
    setFollowing(false);
    setXRange(r.first, r.second);
    event->accept();
}

void SQChartView::mousePressEvent(QMouseEvent *event)
{
    QChartView::mousePressEvent(event);
    // An item that took the press (the dragged callout) keeps it; otherwise the press on the
    // plot may start a pan.
    if (event->isAccepted() || event->button() != Qt::LeftButton || !overPlot(event->pos()))
        return;
    panArmed = true;
    panning = false;
    panFrom = event->pos();
    event->accept();
}

bool SQChartView::dragPan(QMouseEvent *event)
{
    if (!panArmed)
        return false;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (the window lost the mouse).
        panArmed = false;
        panning = false;
        viewport()->unsetCursor();
        return false;
    }
    const QPoint moved = event->pos() - panFrom;
    if (!panning) {
        // A click that wobbles a little, or a move straight up or down, drags no time along
        // and must not stop following.
        if (qAbs(moved.x()) < QApplication::startDragDistance())
            return true;
        panning = true;
        panStartRange = {xAxis->min(), xAxis->max()};
        setFollowing(false);
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    const ChartNavigation::Range r =
        ChartNavigation::panned(panStartRange, moved.x(), lineChart->plotArea().width());
    setXRange(r.first, r.second);
    return true;
}

void SQChartView::mouseReleaseEvent(QMouseEvent *event)
{
    if (panArmed && event->button() == Qt::LeftButton) {
        const bool wasPanning = panning;
        panArmed = false;
        panning = false;
        viewport()->unsetCursor();
        if (wasPanning) {
            event->accept();
            return;
        }
    }
    QChartView::mouseReleaseEvent(event);
}

void SQChartView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && overPlot(event->pos())) {
        followLatest();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

void SQChartView::placeLiveButton()
{
    liveBtn->adjustSize();
    const QRectF plot = lineChart->mapRectToScene(lineChart->plotArea());
    const QPoint corner = viewport()->mapTo(this, mapFromScene(plot.topRight()));
    liveBtn->move(corner.x() - liveBtn->width() - kLiveButtonInset, corner.y() + kLiveButtonInset);
}

void SQChartView::setYAxialAuto(bool on)
{
    yAuto = on;
    if (on)
        fitYToVisible();
    else if (fixedYMin < fixedYMax)
        yAxis->setRange(fixedYMin, fixedYMax);
}

void SQChartView::fitYToVisible()
{
    if (!yAuto || !started)
        return;
    const double xMin = xAxis->min();
    const double xMax = xAxis->max();
    bool any = false;
    double lo = 0;
    double hi = 0;
    // What the curves show is already summed up per pixel column: fitting to those costs time
    // in proportion to the plot's width, however long the history.
    const int n = std::min(curves.size(), layer->curveCount());
    for (int i = 0; i < n; ++i) {
        if (!curves.at(i)->isVisible())
            continue;
        double a = 0;
        double b = 0;
        if (!ChartNavigation::visibleExtremes(layer->columns(i), xMin, xMax, &a, &b))
            continue;
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
    }
    // Nothing on screen to fit: the axis stays where it is rather than jump to a made-up range.
    if (!any)
        return;
    const ChartNavigation::Range r = ChartNavigation::fittedRange(lo, hi);
    yAxis->setRange(r.first, r.second);
}
