#ifndef REFERENCECOLUMNS_H
#define REFERENCECOLUMNS_H

#include <QPointF>
#include <QVector>

#include <algorithm>
#include <cmath>

// The tests' own model of pixel columns, written apart from the chart's so that a mistake in
// the chart's column arithmetic cannot hide in both.
struct ReferenceColumn
{
    bool any = false;
    QPointF first, last;
    double lo = 0, hi = 0;
};

inline int referenceColumn(double x, double xMin, double xMax, int columns)
{
    const int c = int(std::floor((x - xMin) * columns / (xMax - xMin)));
    return std::max(0, std::min(columns - 1, c));
}

// The first, lowest, highest and last of the points in [xMin, xMax] per column, in x order.
inline QVector<ReferenceColumn> referenceColumns(const QVector<QPointF> &pts, double xMin,
                                                 double xMax, int columns)
{
    QVector<ReferenceColumn> cols(columns);
    for (const QPointF &p : pts) {
        if (p.x() < xMin || p.x() > xMax)
            continue;
        ReferenceColumn &c = cols[referenceColumn(p.x(), xMin, xMax, columns)];
        if (!c.any) {
            c.any = true;
            c.first = p;
            c.lo = c.hi = p.y();
        }
        c.last = p;
        c.lo = std::min(c.lo, p.y());
        c.hi = std::max(c.hi, p.y());
    }
    return cols;
}

#endif // REFERENCECOLUMNS_H
