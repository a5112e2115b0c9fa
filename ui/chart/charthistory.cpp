/*
 * Feeds each point to both the raw store and the summaries, then trims only the raw side. Points
 * leave it through a full store, a lowered capacity or the time span, and each path first notes
 * the newest point to go, from which rawExactFrom() tells where raw data is complete.
 */
#include "ui/chart/charthistory.h"

#include <algorithm>

ChartHistory::ChartHistory(int rawCapacity, int summaryBuckets)
    : rawPoints(rawCapacity), summaries(summaryBuckets)
{
}

void ChartHistory::append(qint32 x, double y, bool startsSegment)
{
    if (rawPoints.size() == rawPoints.capacity()) {
        dropped = true;
        droppedPoint = rawPoints.pointAt(0);
    }
    rawPoints.append(x, y, startsSegment);
    summaries.add(x, y, startsSegment);
    dropOlderThanSpan();
}

void ChartHistory::setRawSpan(qint32 seconds)
{
    rawSeconds = std::max<qint32>(0, seconds);
    dropOlderThanSpan();
}

void ChartHistory::setRawCapacity(int capacity)
{
    // With 10 points and a new capacity of 4, the excess is 6 and the newest point to go is at
    // index 5, read before the store shrinks.
    const int excess = rawPoints.size() - std::max(1, capacity);
    if (excess > 0) {
        dropped = true;
        droppedPoint = rawPoints.pointAt(excess - 1);
    }
    rawPoints.setCapacity(capacity);
}

void ChartHistory::dropOlderThanSpan()
{
    if (rawSeconds <= 0 || rawPoints.isEmpty())
        return;
    // Newest x 100 and a span of 60 give a cut of 40: x = 40 stays, 39 goes. The 64-bit difference
    // cannot overflow.
    const qint64 cut = qint64(rawPoints.xAt(rawPoints.size() - 1)) - rawSeconds;
    if (qint64(rawPoints.xAt(0)) >= cut)
        return;
    // Whole seconds go at once, so no x is split between raw points and summaries.
    const int n = rawPoints.lowerBound(double(cut));
    dropped = true;
    droppedPoint = rawPoints.pointAt(n - 1);
    rawPoints.dropFront(n);
}

void ChartHistory::append(const QVector<QPointF> &points)
{
    for (const QPointF &p : points)
        append(qint32(p.x()), p.y());
}

void ChartHistory::clear()
{
    rawPoints.clear();
    summaries.clear();
    dropped = false;
}

// A last dropped x of 39 gives 40, the next whole x; with nothing dropped there is no lower limit.
double ChartHistory::rawExactFrom() const
{
    // Points sharing the dropped point's x may be split between summary and raw.
    return dropped ? droppedPoint.x() + 1 : -std::numeric_limits<double>::infinity();
}

std::size_t ChartHistory::memoryBytes() const
{
    return sizeof(*this) + rawPoints.memoryBytes() + summaries.memoryBytes();
}

std::size_t ChartHistory::maxBytes(int rawCapacity, int summaryBuckets)
{
    return sizeof(ChartHistory) + ChartPointStore::maxBytes(rawCapacity)
           + ChartSummary::maxBytes(summaryBuckets);
}

int ChartHistory::rawCapacityFor(std::size_t budgetBytes, int curves)
{
    const std::size_t share = budgetBytes / std::size_t(std::max(1, curves));
    const std::size_t fixed = sizeof(ChartHistory) + ChartSummary::maxBytes();
    if (share <= fixed)
        return 1;
    // Whole chunks only: the store allocates in chunks, may straddle one more and keeps a
    // spare.
    const std::size_t chunks = (share - fixed) / ChartPointStore::chunkBytes();
    // Room for 5 chunks yields the points of 3; with 2 or fewer the capacity falls to a single
    // point.
    const std::size_t points = chunks > 2 ? (chunks - 2) * ChartPointStore::chunkPoints() : 1;
    return int(std::min<std::size_t>(points, std::size_t(kMaxRawPoints)));
}
