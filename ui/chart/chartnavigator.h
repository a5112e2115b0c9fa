#ifndef CHARTNAVIGATOR_H
#define CHARTNAVIGATOR_H

#include "ui/chart/chartnavigation.h"

#include <QObject>
#include <QPoint>

class ChartCurveLayer;
class QMouseEvent;
class QPushButton;
class QWheelEvent;

namespace QtCharts {
class QChart;
class QChartView;
class QValueAxis;
} // namespace QtCharts

// Looking around the chart: the wheel over the plot zooms the time axis around the cursor and
// a left-button drag pans it; either stops the axis following new data, and the "live" button
// or a double click on the plot asks to follow again. It also owns the value axis range: the
// fixed one given by the user, or with the automatic range on, one fitted to the drawn curves
// whenever they change, its ticks on round numbers.
//
// The view hands its mouse events in and says when and where to follow; the arithmetic is in
// ChartNavigation. GUI thread only.
class ChartNavigator : public QObject
{
    Q_OBJECT
public:
    ChartNavigator(QtCharts::QChartView *view, QtCharts::QChart *chart, QtCharts::QValueAxis *xAxis,
                   QtCharts::QValueAxis *yAxis, const ChartCurveLayer *layer);

    // Off (before a start and after a clear) the events are not taken and nothing is fitted.
    void setActive(bool on);
    // Following again, no drag under way.
    void reset();

    bool isFollowing() const { return following; }
    void setFollowing(bool on);
    // Puts the X axis on the newest data `elapsedSec` into the run: mode 0 the last `nearSec`
    // seconds (while the run is shorter, 0..nearSec with resetWhenShort, else left alone),
    // mode 1 everything since the start; the right end leads the data by kAxisLeadSec.
    void follow(int mode, int nearSec, int elapsedSec, bool resetWhenShort);
    // Back to where following last put the axis (the chart no longer moves after a loss).
    void returnToFollowed();
    void setXRange(double min, double max);
    QPushButton *liveButton() const { return liveBtn; }

    // Each returns true when it took the event.
    bool wheel(QWheelEvent *event);
    bool press(QMouseEvent *event);
    bool dragMove(QMouseEvent *event);
    bool release(QMouseEvent *event);
    bool doubleClick(QMouseEvent *event);

    void setFixedYRange(double min, double max);
    void setYAuto(bool on);
    bool isYAuto() const { return yAuto; }
    // With the automatic range on, fits the Y axis to the visible parts of the visible curves.
    void fitY();

    static constexpr int kAxisLeadSec = 2;

signals:
    // The user asked to follow the newest data again.
    void followRequested();
    // The axis judged a range change too small to signal; the curves still need redrawing.
    void xRangeUnsignalled();

private:
    bool overPlot(const QPoint &viewportPos) const;
    void placeLiveButton();
    void showFixedY();

    QtCharts::QChartView *view;
    QtCharts::QChart *chart;
    QtCharts::QValueAxis *xAxis;
    QtCharts::QValueAxis *yAxis;
    const ChartCurveLayer *layer;
    QPushButton *liveBtn = nullptr;

    bool active = false;
    bool following = true;
    ChartNavigation::Range followedRange; // where following last put the X axis
    bool panArmed = false;                // left button down on the plot
    bool panning = false;                 // the drag has moved far enough to pan
    QPoint panFrom;
    ChartNavigation::Range panStartRange;
    quint64 xRangeSignals = 0; // counts the axis' range signals, to spot a silent change

    bool yAuto = false;
    ChartNavigation::Range fixedY{0, 1};
};

#endif // CHARTNAVIGATOR_H
