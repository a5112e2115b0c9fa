/*
 * Reduces a history to a few values per pixel column, so that drawing cost follows the plot's
 * width and not the number of points. fillColumns() picks the source: raw points, thinned by
 * visibleIndices() and merged per column, or the stored summaries at a level that fits the column
 * width. Both ways append columns from left to right and add a neighbour beyond each edge when
 * there is one. The raw path relies on points sorted by x.
 */
#include "ui/chart/chartdecimate.h"

#include "ui/chart/charthistory.h"
#include "ui/chart/chartpointstore.h"
#include "ui/chart/partitionpoint.h"

#include <algorithm>
#include <cmath>

namespace {

// Column of x counted from xMin, unclamped: negative left of the plot, `columns` or more right
// of it. Points inside [xMin, xMax] use the clamped column of ChartDecimate::columnOf.
int outerColumn(double x, double xMin, double xMax, int columns)
{
    // xMax itself belongs to the last column, which only the clamped formula gives. For 0 to 100
    // in 10 columns, 100 maps to 9, 105 to 10 and -5 to -1.
    if (x >= xMin && x <= xMax)
        return ChartDecimate::columnOf(x, xMin, xMax, columns);
    const double c = std::floor((x - xMin) * columns / (xMax - xMin));
    return int(std::max(-1e9, std::min(1e9, c)));
}

qint64 floorTo(double x, qint64 width)
{
    // Rounds down for negative x too: -5 with width 10 gives -10, where integer division would
    // give 0.
    return qint64(std::floor(x / double(width))) * width;
}

ChartColumn fromBucket(const ChartBucket &b, int col0, int col1, qint64 x0, qint64 x1)
{
    ChartColumn c;
    c.col0 = col0;
    c.col1 = col1;
    c.x0 = double(x0);
    c.x1 = double(x1);
    c.first = b.first;
    c.lo = b.lo;
    c.hi = b.hi;
    c.last = b.last;
    c.fromRaw = false;
    c.breakBefore = b.breakBefore;
    return c;
}

void fromRaw(const ChartHistory &history, double xMin, double xMax, int columns,
             QVector<ChartColumn> &out)
{
    const ChartPointStore &raw = history.raw();
    const QVector<int> picks = ChartDecimate::visibleIndices(raw, xMin, xMax, columns);
    out.reserve(columns + 2);
    auto add = [&](const QPointF &p, bool startsSegment) {
        const int col = outerColumn(p.x(), xMin, xMax, columns);
        // Points arrive in x order, so only the last column can match, and the newest point
        // supplies its last value.
        if (!out.isEmpty() && out.last().col0 == col) {
            ChartColumn &c = out.last();
            c.x1 = p.x();
            c.lo = std::min(c.lo, p.y());
            c.hi = std::max(c.hi, p.y());
            c.last = p.y();
            return;
        }
        ChartColumn c;
        c.col0 = c.col1 = col;
        c.x0 = c.x1 = p.x();
        c.first = c.lo = c.hi = c.last = p.y();
        c.breakBefore = startsSegment;
        out.append(c);
    };
    // The line comes in from a point only the summaries still hold.
    if (history.hasDropped() && (picks.isEmpty() || raw.xAt(picks.first()) >= xMin))
        add(history.lastDropped(), false);
    for (int i : picks)
        add(raw.pointAt(i), raw.startsSegment(i));
}

void fromSummary(const ChartSummary &summary, double xMin, double xMax, int columns,
                 QVector<ChartColumn> &out)
{
    const double cw = (xMax - xMin) / columns;
    qint64 width = summary.width();
    int level = 0;
    // Stops at the widest interval that still fits a column: a base of 1000 with columns 5000 wide
    // gives 4000 at level 2. If even the base is wider than a column, level stays 0.
    while (double(width) * 2 <= cw) {
        width *= 2;
        ++level;
    }

    out.reserve(columns + 2);
    const qint64 start = floorTo(xMin, width);
    const qint64 end = floorTo(xMax, width) + width;
    const ChartBucket before = summary.range(start - width, start);
    if (!before.isEmpty())
        out.append(fromBucket(before, -1, -1, start - width, start));

    if (double(width) <= cw) {
        // Column edges moved down onto interval edges: one column, one exact summary.
        qint64 from = start;
        for (int c = 0; c < columns; ++c) {
            // With intervals of 4000, columns of 5000 and xMin at 1000, the first edges fall at
            // 4000, 8000 and 16000, so the third column joins two buckets.
            const qint64 to = c + 1 == columns ? end : floorTo(xMin + (c + 1) * cw, width);
            if (to <= from)
                continue;
            // One or two buckets of the chosen level, each read directly.
            ChartBucket b;
            for (qint64 j = from / width; j < to / width; ++j)
                b = ChartBucket::join(b, summary.bucket(level, j));
            if (!b.isEmpty())
                out.append(fromBucket(b, c, c, from, to));
            from = to;
        }
    } else {
        // Intervals wider than a column: each spreads over the columns it spans.
        for (qint64 from = start; from < end; from += width) {
            const ChartBucket b = summary.range(from, from + width);
            if (b.isEmpty())
                continue;
            const int col0 = outerColumn(double(from), xMin, xMax, columns);
            // The far edge opens the next interval's column, so one is taken off: for 0 to 10000
            // in 100 columns, the interval 2000 to 3000 covers columns 20 to 29.
            const int col1 = std::max(col0, outerColumn(double(from + width), xMin, xMax, columns)
                                                - (from + width <= xMax ? 1 : 0));
            out.append(fromBucket(b, col0, col1, from, from + width));
        }
    }

    const ChartBucket after = summary.range(end, end + width);
    if (!after.isEmpty())
        out.append(fromBucket(after, columns, columns, end, end + width));
}

} // namespace

namespace ChartDecimate {

int columnOf(double x, double xMin, double xMax, int columns)
{
    const double c = std::floor((x - xMin) * columns / (xMax - xMin));
    // Written this way round, the test also sends a NaN to column 0.
    if (!(c > 0))
        return 0;
    if (c >= columns)
        return columns - 1;
    return int(c);
}

QVector<int> visibleIndices(const ChartPointStore &store, double xMin, double xMax, int columns)
{
    const int n = store.size();
    if (n == 0)
        return {};
    const int first = store.lowerBound(xMin);
    const int end = store.upperBound(xMax);
    const int from = std::max(0, first - 1);
    const int to = std::min(n, end + 1);
    QVector<int> out;
    // Few enough points pass through whole, and so do all candidates when there are no columns to
    // thin into or the range is empty.
    if (columns <= 0 || !(xMax > xMin) || end - first <= 2 * columns) {
        out.reserve(to - from);
        for (int i = from; i < to; ++i)
            out.append(i);
        return out;
    }

    out.reserve(4 * columns + 2);
    if (from < first)
        out.append(from);
    int a = first;
    // The search for b begins at a + 1, so b lies beyond a and the loop advances on every turn.
    while (a < end) {
        const int col = columnOf(store.xAt(a), xMin, xMax, columns);
        // The column ends at the first point that maps beyond it.
        const int b = partitionPoint(
            a + 1, end, [&](int i) { return columnOf(store.xAt(i), xMin, xMax, columns) <= col; });
        int iMin = a;
        int iMax = a;
        store.minMaxIndex(a, b, &iMin, &iMax);
        int picks[4] = {a, iMin, iMax, b - 1};
        // Index order keeps the line running left to right and puts duplicates side by side: 10,
        // 14, 10, 19 comes out as 10, 14, 19.
        std::sort(picks, picks + 4);
        int last = -1;
        for (int p : picks) {
            if (p != last)
                out.append(p);
            last = p;
        }
        a = b;
    }
    if (end < to)
        out.append(end);
    return out;
}

QVector<QPointF> visiblePoints(const ChartPointStore &store, double xMin, double xMax, int columns)
{
    const QVector<int> picks = visibleIndices(store, xMin, xMax, columns);
    QVector<QPointF> out;
    out.reserve(picks.size());
    for (int i : picks)
        out.append(store.pointAt(i));
    return out;
}

QVector<ChartColumn> columns(const ChartHistory &history, double xMin, double xMax, int columns)
{
    QVector<ChartColumn> out;
    fillColumns(history, xMin, xMax, columns, &out);
    return out;
}

void fillColumns(const ChartHistory &history, double xMin, double xMax, int columns,
                 QVector<ChartColumn> *out)
{
    // Emptied, not released: the storage is what the caller wants kept.
    out->resize(0);
    if (history.isEmpty() || columns <= 0 || !(xMax > xMin))
        return;
    const ChartPointStore &raw = history.raw();
    // A window that begins before the raw points are complete goes to the summaries whole, even
    // where raw points cover its later part.
    if (xMin >= history.rawExactFrom()) {
        const double cw = (xMax - xMin) / columns;
        const int inWindow = raw.upperBound(xMax) - raw.lowerBound(xMin);
        // With a base interval of 1000 and 800 columns, raw points serve windows less than 1600000
        // wide or holding at most 3200 points; the rest come from the summaries.
        if (cw < 2 * double(history.summary().width()) || inWindow <= 4 * columns) {
            fromRaw(history, xMin, xMax, columns, *out);
            return;
        }
    }
    fromSummary(history.summary(), xMin, xMax, columns, *out);
}

} // namespace ChartDecimate
