#ifndef CHARTHISTORY_H
#define CHARTHISTORY_H

#include "ui/chart/chartpointstore.h"
#include "ui/chart/chartsummary.h"

#include <QPointF>
#include <QVector>

#include <cstddef>
#include <limits>

// One curve's history for a run of any length: the newest points as they came (up to a
// capacity the chart derives from its memory budget) and every point ever added in a
// summary pyramid, which is all that a view at screen resolution needs of older stretches.
// x must not decrease from one append to the next.
// Not thread-safe: the chart owns it on the GUI thread.
class ChartHistory
{
public:
    static constexpr int kMaxRawPoints = ChartPointStore::kDefaultCapacity;

    explicit ChartHistory(int rawCapacity = kMaxRawPoints,
                          int summaryBuckets = ChartSummary::kDefaultBuckets);

    // With startsSegment the curve breaks before this point (a stretch without readings).
    void append(qint32 x, double y, bool startsSegment = false);
    // Raw points more than `seconds` older than the newest one are dropped too (0: kept up to
    // the capacity only). The recent period needs no more, and a week-long run then stops
    // claiming memory once that stretch is full.
    void setRawSpan(qint32 seconds);
    qint32 rawSpan() const { return rawSeconds; }
    // Lowers or raises how many of the newest points are held raw; the oldest beyond it go to
    // the summaries only, as if dropped by the capacity.
    void setRawCapacity(int capacity);
    // x is cut to whole units toward zero, as the chart's points already are.
    void append(const QVector<QPointF> &points);
    void clear();

    const ChartPointStore &raw() const { return rawPoints; }
    const ChartSummary &summary() const { return summaries; }
    bool isEmpty() const { return summaries.isEmpty(); }

    // From this x on, every point added is still held raw.
    double rawExactFrom() const;
    // The newest point that no longer is held raw; only valid once one was dropped.
    bool hasDropped() const { return dropped; }
    QPointF lastDropped() const { return droppedPoint; }

    std::size_t memoryBytes() const;
    // Most bytes a history of this shape can take, however long the run.
    static std::size_t maxBytes(int rawCapacity,
                                int summaryBuckets = ChartSummary::kDefaultBuckets);
    // The raw capacity that keeps `curves` histories within `budgetBytes` together.
    static int rawCapacityFor(std::size_t budgetBytes, int curves);

private:
    void dropOlderThanSpan();

    ChartPointStore rawPoints;
    ChartSummary summaries;
    bool dropped = false;
    QPointF droppedPoint;
    qint32 rawSeconds = 0;
};

#endif // CHARTHISTORY_H
