#ifndef CHARTNAVIGATION_H
#define CHARTNAVIGATION_H

#include "ui/chart/chartdecimate.h"

#include <QPair>
#include <QVector>

// The arithmetic behind looking around the chart: zooming the time axis with the wheel,
// panning it by a drag, and fitting the value axis to what is on screen. Pure functions on
// ranges and columns; ChartNavigator decides when to call them.
namespace ChartNavigation {

using Range = QPair<double, double>; // (min, max)

// One wheel notch (120 eighths of a degree) shows this fraction of the span.
constexpr double kZoomPerNotch = 0.8;
// x counts whole seconds, so a narrower window shows nothing more; the widest keeps the axis
// labels meaningful.
constexpr double kMinSpanSec = 2;
constexpr double kMaxSpanSec = 1e8;
constexpr double kFitMargin = 0.05;
constexpr double kFlatMargin = 0.5;

// The range after `angleDelta` eighths of a degree of wheel turn over the value `anchor`:
// away from the user zooms in. The anchor keeps its place on the axis.
Range zoomed(const Range &range, double anchor, int angleDelta);

// The range that keeps the data under the cursor as it moves `dxPixels` across a plot area
// `plotWidth` pixels wide, starting from `start`.
Range panned(const Range &start, double dxPixels, double plotWidth);

// The lowest and highest finite y that the columns of one curve show within [xMin, xMax]: the
// columns that only carry the line on to the plot's edges are left out. A column of summaries
// that straddles an edge counts whole, as it is drawn.
// False when there is none.
bool visibleExtremes(const QVector<ChartColumn> &columns, double xMin, double xMax, double *lo,
                     double *hi);

// The value axis range for data from lo to hi: a margin of kFitMargin of the height on both
// sides; a flat line gets at least kFlatMargin either side so the range never collapses.
Range fittedRange(double lo, double hi);

// A range the value axis can show for the limits a user gave: min..max when min is below max,
// the two swapped when reversed, and for equal ones the range fittedRange gives a flat line.
Range usableRange(double min, double max);

// The smallest step of 1, 2 or 5 times a power of ten that cuts `span` into at most
// `maxSteps` steps; 0 for an empty or endless span.
double niceStep(double span, int maxSteps);

// Decimals a label needs to show multiples of `step` exactly, at least `atLeast`.
int decimalsFor(double step, int atLeast);

} // namespace ChartNavigation

#endif // CHARTNAVIGATION_H
