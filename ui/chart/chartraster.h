#ifndef CHARTRASTER_H
#define CHARTRASTER_H

#include "ui/chart/chartdecimate.h"

#include <QImage>
#include <QVector>
#include <QtGlobal>

// Turns a curve's columns into one vertical span of pixel rows per pixel column, and paints
// spans. A dense curve is at screen resolution nothing but such spans; filling them is cheap
// where stroking the same zig-zag as a polyline costs Qt seconds.
namespace ChartRaster {

// Rows top..bottom of one pixel column, both included; empty when top > bottom.
struct Span
{
    qint16 top = 1;
    qint16 bottom = 0;
    bool isEmpty() const { return top > bottom; }
};

// The rows the curve covers in each of `width` columns of a plot `height` rows high showing
// yMin..yMax: each column's own lo..hi and the segments that join one column's last value to
// the next one's first (none into a column that starts the curve again). The line is two pixels
// wide and two high, as the series' default pen.
QVector<Span> spans(const QVector<ChartColumn> &columns, int width, int height, double yMin,
                    double yMax);

// Paints the curves' spans into `image` (premultiplied ARGB, cleared first), later curves over
// earlier ones. Hidden curves are passed as empty span lists. A dashed curve (`dashed` may be
// shorter than the curves: the rest are solid) is drawn in runs of kDashOn columns with
// kDashOff left out. Every pixel is written at most once, whatever the number of curves.
constexpr int kDashOn = 6;
constexpr int kDashOff = 4;
void paint(QImage *image, const QVector<QVector<Span>> &curves, const QVector<QRgb> &colors,
           const QVector<bool> &dashed = {});

} // namespace ChartRaster

#endif // CHARTRASTER_H
