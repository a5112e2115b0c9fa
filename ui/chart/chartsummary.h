#ifndef CHARTSUMMARY_H
#define CHARTSUMMARY_H

#include <QtGlobal>

#include <cstddef>
#include <limits>
#include <vector>

// First, lowest, highest and last value of the points that fell into one interval of x.
// Single precision, as the module's readings themselves are: half the memory of a long run.
// `breakBefore`: its first point starts a new segment of the curve, so no line comes in from
// the interval before.
struct ChartBucket
{
    float first = 0;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    float last = 0;
    bool breakBefore = false;

    bool isEmpty() const { return !(lo <= hi); }
    void add(double y, bool startsSegment = false);
    // The summary of this interval followed directly by `later`.
    static ChartBucket join(const ChartBucket &earlier, const ChartBucket &later);
};

// A curve's whole history as a pyramid of summaries in bounded memory. Level 0 splits x into
// intervals of width() seconds from x = 0; each level above pairs up the intervals of the one
// below. When level 0 would outgrow its bucket limit, its intervals double in width (the old
// level 1 becomes level 0), so a run of any length keeps at most about twice the limit of
// buckets. x must not decrease from one add to the next; x below 0 counts as 0.
// Not thread-safe: the chart owns it on the GUI thread.
class ChartSummary
{
public:
    static constexpr int kDefaultBuckets = 8192;

    explicit ChartSummary(int maxBuckets = kDefaultBuckets);

    void add(qint64 x, double y, bool startsSegment = false);
    void clear();

    bool isEmpty() const { return levels.front().empty(); }
    // Width in seconds of a level-0 interval (a power of two).
    qint64 width() const { return qint64(1) << widthShift; }
    // One past the interval holding the newest x, in seconds.
    qint64 endX() const { return qint64(levels.front().size()) << widthShift; }

    // The summary over [x0, x1); both must be multiples of width(). Visits O(log) buckets.
    ChartBucket range(qint64 x0, qint64 x1) const;
    // Bucket j of a level, covering [j, j + 1) * (width() << level); one read for all but
    // the newest bucket of each level.
    ChartBucket bucket(int level, qint64 j) const;

    // Most bytes the buckets can take at the limit given, for budgeting before any data.
    static std::size_t maxBytes(int maxBuckets = kDefaultBuckets);
    std::size_t memoryBytes() const;

private:
    static constexpr int kFirstStoredLevel = 3;

    void completeUpperLevels();
    void coarsen();

    int maxBuckets;
    int widthShift = 0;
    std::vector<std::vector<ChartBucket>> levels;
};

#endif // CHARTSUMMARY_H
