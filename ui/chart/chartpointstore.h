#ifndef CHARTPOINTSTORE_H
#define CHARTPOINTSTORE_H

#include <QPointF>
#include <QVector>

#include <cstddef>
#include <deque>
#include <memory>

// One curve's history in 12 bytes a point: x as whole seconds, y as double, kept in fixed
// chunks so that trimming the oldest points never moves the rest. Each run of 64 points also
// remembers where its minimum and maximum are, so that the extremes of a long stretch are
// found without visiting every point. x must not decrease from one append to the next (the
// chart's x is time since start), which is what the searches rely on. A point may start a new
// segment of the curve: the line does not join it to the point before (a stretch without
// readings lies between them).
// Not thread-safe: the chart owns it on the GUI thread.
class ChartPointStore
{
public:
    static constexpr int kDefaultCapacity = 500000;

    explicit ChartPointStore(int capacity = kDefaultCapacity);
    ~ChartPointStore();
    ChartPointStore(ChartPointStore &&other) noexcept;
    ChartPointStore &operator=(ChartPointStore &&other) noexcept;
    ChartPointStore(const ChartPointStore &) = delete;
    ChartPointStore &operator=(const ChartPointStore &) = delete;

    int capacity() const { return maxPoints; }
    // The oldest points beyond the new capacity go at once.
    void setCapacity(int capacity);
    int size() const { return int(endAbs - firstAbs); }
    bool isEmpty() const { return endAbs == firstAbs; }

    // Appends at the end; once more than capacity points are held the oldest are dropped.
    void append(qint32 x, double y, bool startsSegment = false);
    // Drops the oldest n points (n <= size()).
    void dropFront(int n);
    // x is cut to whole units toward zero, as the chart's points already are.
    void append(const QVector<QPointF> &points);
    void clear();

    qint32 xAt(int i) const;
    double yAt(int i) const;
    QPointF pointAt(int i) const { return QPointF(xAt(i), yAt(i)); }
    // Whether the line breaks before point i.
    bool startsSegment(int i) const;
    QVector<QPointF> points() const { return points(0, size()); }
    QVector<QPointF> points(int from, int to) const;

    // First index whose x is >= x (lowerBound) or > x (upperBound); size() when there is none.
    int lowerBound(double x) const;
    int upperBound(double x) const;

    // Indices of the smallest and the largest y in [from, to), the earliest one on ties.
    // from < to is required.
    void minMaxIndex(int from, int to, int *minIndex, int *maxIndex) const;

    // Bytes held for the points, including the summaries and the spare chunk.
    std::size_t memoryBytes() const;
    // Most bytes a store of this capacity can hold: the points may straddle one chunk more
    // than they fill, and one spare is kept.
    static std::size_t maxBytes(int capacity);
    static std::size_t chunkBytes() { return sizeof(Chunk) + sizeof(std::unique_ptr<Chunk>); }
    static int chunkPoints() { return kChunk; }

private:
    // Small enough that a curve sampled a few times a second holding the recent period uses a
    // handful of chunks, and stops claiming memory once the oldest are dropped by time.
    static constexpr int kChunkShift = 10;
    static constexpr int kChunk = 1 << kChunkShift;
    static constexpr int kBlockShift = 6;
    static constexpr int kBlock = 1 << kBlockShift;
    struct Chunk
    {
        qint32 x[kChunk];
        double y[kChunk];
        quint16 blockMin[kChunk / kBlock];
        quint16 blockMax[kChunk / kBlock];
    };

    const Chunk &chunkOf(qint64 abs) const
    {
        return *chunks[std::size_t((abs - baseAbs) >> kChunkShift)];
    }
    static int offsetOf(qint64 abs) { return int(abs & (kChunk - 1)); }
    void releaseFrontChunks();
    void forgetDroppedSegments();

    int maxPoints;
    std::deque<std::unique_ptr<Chunk>> chunks;
    std::unique_ptr<Chunk> spare; // the last chunk dropped at the front, reused at the back
    // Absolute indices count every point ever appended since the last clear; chunk k holds
    // the absolute indices [baseAbs + k * kChunk, baseAbs + (k + 1) * kChunk).
    qint64 baseAbs = 0;
    qint64 firstAbs = 0;
    qint64 endAbs = 0;
    // Absolute indices of the points that start a segment, ascending. Breaks are rare (a lost
    // link, a silent module), so a list costs less than a flag on every point.
    std::deque<qint64> segmentStarts;
};

#endif // CHARTPOINTSTORE_H
