#ifndef CHARTDECIMATE_H
#define CHARTDECIMATE_H

#include <QPointF>
#include <QVector>

class ChartHistory;
class ChartPointStore;

// What one curve looks like over a run of pixel columns: the line enters at `first`, covers
// lo..hi and leaves at `last`. Columns count from the plot's left edge and may lie outside the
// plot for the points that carry the line on to its edges. [x0, x1] is the stretch of x whose
// points it stands for: the raw points' own x, or an interval [x0, x1) of the summaries. With
// `breakBefore` the curve starts again here: no line joins it to the column before.
struct ChartColumn
{
    int col0 = 0;
    int col1 = 0;
    double x0 = 0;
    double x1 = 0;
    double first = 0;
    double lo = 0;
    double hi = 0;
    double last = 0;
    bool fromRaw = true;
    bool breakBefore = false;
};

// Reduces a curve's history to what a plot of a given width can show, exactly.
namespace ChartDecimate {

// The pixel column of x when [xMin, xMax] is drawn over `columns` columns (xMax itself falls
// into the last one).
int columnOf(double x, double xMin, double xMax, int columns);

// The indices of the points a line needs to draw the store over [xMin, xMax] at `columns`
// pixel columns exactly as the full data would look: per column its first, lowest, highest and
// last point, in their original order, plus the nearest point outside each end so the line
// runs on to the edge. With no more than two points per column every point in the window.
QVector<int> visibleIndices(const ChartPointStore &store, double xMin, double xMax, int columns);
// The same points themselves.
QVector<QPointF> visiblePoints(const ChartPointStore &store, double xMin, double xMax, int columns);

// The history over [xMin, xMax] drawn on `columns` pixel columns, in x order. Where the raw
// points cover the window and are not much coarser than the summaries, each column holds
// exactly its raw points' first, lowest, highest and last value. Otherwise the columns are
// built from the summaries, their edges moved down to the summaries' interval edges, so that
// every column still holds the exact extremes of the points in its interval; that costs time
// in proportion to the columns, not the points.
QVector<ChartColumn> columns(const ChartHistory &history, double xMin, double xMax, int columns);
// The same into `out`, whose storage is kept: a chart that redraws its curves at every change
// takes no new memory for them, which costs more than the columns themselves the first time
// its pages are touched.
void fillColumns(const ChartHistory &history, double xMin, double xMax, int columns,
                 QVector<ChartColumn> *out);

} // namespace ChartDecimate

#endif // CHARTDECIMATE_H
