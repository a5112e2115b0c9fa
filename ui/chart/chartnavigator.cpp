#include "ui/chart/chartnavigator.h"

#include "ui/chart/chartcurvelayer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace QtCharts;

namespace {
constexpr int kLiveButtonInset = 6;
constexpr int kFixedTicks = 11;
// Round steps: at most this many between the ends of the automatic range.
constexpr int kMaxAutoSteps = 10;
constexpr int kLabelDecimals = 2;
} // namespace

ChartNavigator::ChartNavigator(QChartView *view, QChart *chart, QValueAxis *xAxis,
                               QValueAxis *yAxis, const ChartCurveLayer *layer)
    : QObject(view), view(view), chart(chart), xAxis(xAxis), yAxis(yAxis), layer(layer)
{
    liveBtn = new QPushButton(tr("实时"), view);
    // A click must not pull the keyboard focus away from where the user left it.
    liveBtn->setFocusPolicy(Qt::NoFocus);
    liveBtn->hide();
    connect(liveBtn, &QPushButton::clicked, this, &ChartNavigator::followRequested);
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        if (liveBtn->isVisible())
            placeLiveButton();
    });
    connect(xAxis, &QValueAxis::rangeChanged, this, [this] { ++xRangeSignals; });
}

void ChartNavigator::setActive(bool on)
{
    active = on;
    setFollowing(following);
}

void ChartNavigator::reset()
{
    panArmed = false;
    panning = false;
    view->viewport()->unsetCursor();
    setFollowing(true);
    followedRange = {xAxis->min(), xAxis->max()};
}

void ChartNavigator::setFollowing(bool on)
{
    following = on;
    liveBtn->setVisible(!on && active);
    if (liveBtn->isVisible()) {
        placeLiveButton();
        liveBtn->raise();
    }
}

void ChartNavigator::follow(int mode, int nearSec, int elapsedSec, bool resetWhenShort)
{
    const int t = elapsedSec + kAxisLeadSec;
    if (mode != 0)
        setXRange(0, t);
    else if (nearSec < t)
        setXRange(t - nearSec, t);
    else if (resetWhenShort)
        setXRange(0, nearSec);
    followedRange = {xAxis->min(), xAxis->max()};
}

void ChartNavigator::returnToFollowed()
{
    setXRange(followedRange.first, followedRange.second);
}

void ChartNavigator::setXRange(double min, double max)
{
    if (xAxis->min() == min && xAxis->max() == max)
        return;
    const quint64 signalsBefore = xRangeSignals;
    xAxis->setRange(min, max);
    if (xRangeSignals == signalsBefore)
        emit xRangeUnsignalled();
}

bool ChartNavigator::overPlot(const QPoint &viewportPos) const
{
    if (!active)
        return false;
    return chart->plotArea().contains(chart->mapFromScene(view->mapToScene(viewportPos)));
}

bool ChartNavigator::wheel(QWheelEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int delta = event->angleDelta().y();
    if (delta == 0 || !overPlot(pos))
        return false;
    // The anchor comes from the axis itself, not from a series' domain, so a module without
    // curves zooms the same way.
    const QRectF plot = chart->plotArea();
    const double xMin = xAxis->min();
    const double xMax = xAxis->max();
    const QPointF at = chart->mapFromScene(view->mapToScene(pos));
    const double anchor = xMin + (at.x() - plot.left()) / plot.width() * (xMax - xMin);
    const ChartNavigation::Range r = ChartNavigation::zoomed({xMin, xMax}, anchor, delta);
    setFollowing(false);
    setXRange(r.first, r.second);
    return true;
}

bool ChartNavigator::press(QMouseEvent *event)
{
    // An item that took the press (the dragged callout) keeps it; otherwise the press on the
    // plot may start a pan.
    if (event->isAccepted() || event->button() != Qt::LeftButton || !overPlot(event->pos()))
        return false;
    panArmed = true;
    panning = false;
    panFrom = event->pos();
    return true;
}

bool ChartNavigator::dragMove(QMouseEvent *event)
{
    if (!panArmed)
        return false;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (the window lost the mouse).
        panArmed = false;
        panning = false;
        view->viewport()->unsetCursor();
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
        view->viewport()->setCursor(Qt::ClosedHandCursor);
    }
    const ChartNavigation::Range r =
        ChartNavigation::panned(panStartRange, moved.x(), chart->plotArea().width());
    setXRange(r.first, r.second);
    return true;
}

bool ChartNavigator::release(QMouseEvent *event)
{
    if (!panArmed || event->button() != Qt::LeftButton)
        return false;
    const bool wasPanning = panning;
    panArmed = false;
    panning = false;
    view->viewport()->unsetCursor();
    return wasPanning;
}

bool ChartNavigator::doubleClick(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !overPlot(event->pos()))
        return false;
    emit followRequested();
    return true;
}

void ChartNavigator::placeLiveButton()
{
    liveBtn->adjustSize();
    const QRectF plot = chart->mapRectToScene(chart->plotArea());
    const QPoint corner = view->viewport()->mapTo(view, view->mapFromScene(plot.topRight()));
    liveBtn->move(corner.x() - liveBtn->width() - kLiveButtonInset, corner.y() + kLiveButtonInset);
}

void ChartNavigator::setFixedYRange(double min, double max)
{
    fixedY = ChartNavigation::usableRange(min, max);
    if (!yAuto)
        showFixedY();
}

void ChartNavigator::showFixedY()
{
    yAxis->setTickType(QValueAxis::TicksFixed);
    yAxis->setTickCount(kFixedTicks);
    yAxis->setLabelFormat(QStringLiteral("%0.2f"));
    yAxis->setRange(fixedY.first, fixedY.second);
}

void ChartNavigator::setYAuto(bool on)
{
    yAuto = on;
    if (on)
        fitY();
    else
        showFixedY();
}

void ChartNavigator::fitY()
{
    if (!yAuto || !active)
        return;
    const double xMin = xAxis->min();
    const double xMax = xAxis->max();
    bool any = false;
    double lo = 0;
    double hi = 0;
    // What the curves show is already summed up per pixel column: fitting to those costs time
    // in proportion to the plot's width, however long the history.
    for (int i = 0; i < layer->curveCount(); ++i) {
        if (!layer->isCurveVisible(i))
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
    // Ticks on multiples of a round step, wherever the fitted ends fall.
    const double step = ChartNavigation::niceStep(r.second - r.first, kMaxAutoSteps);
    if (step > 0) {
        yAxis->setTickAnchor(0);
        yAxis->setTickInterval(step);
        yAxis->setTickType(QValueAxis::TicksDynamic);
        const int decimals = ChartNavigation::decimalsFor(step, kLabelDecimals);
        yAxis->setLabelFormat(QStringLiteral("%.") + QString::number(decimals)
                              + QStringLiteral("f"));
    }
    yAxis->setRange(r.first, r.second);
}
