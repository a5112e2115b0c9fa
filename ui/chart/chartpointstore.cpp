/*
 * Keeps a bounded history of points under absolute indices that grow until a clear, so dropping
 * old points just advances a start mark and lets go of whole chunks. Appending writes the point,
 * updates the extremes of its run of 64 and then trims to capacity; readers turn index i into
 * firstAbs + i and find the chunk from there. baseAbs moves in steps of one chunk, so the offset
 * inside a chunk comes from the low bits of the absolute index alone.
 */
#include "ui/chart/chartpointstore.h"

#include <algorithm>

namespace {

// The first index in [lo, hi) for which pred is false, pred being true on a leading run and
// false after it.
template <typename Pred>
int partitionPoint(int lo, int hi, Pred pred)
{
    // The answer stays within [lo, hi]: if pred holds everywhere the original hi comes back, which
    // is how the searches report size() for no match.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (pred(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

ChartPointStore::ChartPointStore(int capacity) : maxPoints(std::max(1, capacity)) {}

ChartPointStore::~ChartPointStore() = default;
// The moves hand over the chunks but merely copy the index counters, so a moved-from store must be
// cleared or assigned before it is used again.
ChartPointStore::ChartPointStore(ChartPointStore &&other) noexcept = default;
ChartPointStore &ChartPointStore::operator=(ChartPointStore &&other) noexcept = default;

void ChartPointStore::append(qint32 x, double y, bool startsSegment)
{
    if (startsSegment)
        segmentStarts.push_back(endAbs);
    const qint64 rel = endAbs - baseAbs;
    // True when the next slot lies just past the chunks held, for instance rel 2048 with two
    // chunks. A spare returns with its old contents, but each slot is written again before it is
    // read.
    if (rel == qint64(chunks.size()) * kChunk) {
        if (spare)
            chunks.push_back(std::move(spare));
        else
            chunks.push_back(std::make_unique<Chunk>());
    }
    Chunk &c = *chunks[std::size_t(rel >> kChunkShift)];
    const int off = offsetOf(endAbs);
    c.x[off] = x;
    c.y[off] = y;
    const int block = off >> kBlockShift;
    // The first point of a run is both extremes so far; this reset also discards the offsets left
    // in a reused chunk.
    if ((off & (kBlock - 1)) == 0) {
        c.blockMin[block] = quint16(off);
        c.blockMax[block] = quint16(off);
    } else {
        // Strict comparisons leave the earliest point in place on ties, which minMaxIndex relies
        // on.
        if (y < c.y[c.blockMin[block]])
            c.blockMin[block] = quint16(off);
        if (y > c.y[c.blockMax[block]])
            c.blockMax[block] = quint16(off);
    }
    ++endAbs;

    if (endAbs - firstAbs > maxPoints) {
        firstAbs = endAbs - maxPoints;
        releaseFrontChunks();
        forgetDroppedSegments();
    }
}

void ChartPointStore::setCapacity(int capacity)
{
    maxPoints = std::max(1, capacity);
    // Zero or negative when the points already fit, which dropFront ignores.
    dropFront(size() - maxPoints);
}

void ChartPointStore::dropFront(int n)
{
    if (n <= 0)
        return;
    firstAbs += n;
    releaseFrontChunks();
    forgetDroppedSegments();
}

void ChartPointStore::forgetDroppedSegments()
{
    // The mark goes with its point, so the oldest point left is not reported as a start unless it
    // was one itself.
    while (!segmentStarts.empty() && segmentStarts.front() < firstAbs)
        segmentStarts.pop_front();
}

bool ChartPointStore::startsSegment(int i) const
{
    if (segmentStarts.empty())
        return false;
    const qint64 abs = firstAbs + i;
    // The list is sorted because append adds rising indices and trimming takes them from the front
    // only.
    return std::binary_search(segmentStarts.begin(), segmentStarts.end(), abs);
}

void ChartPointStore::releaseFrontChunks()
{
    // Up to 1023 dropped points can stay in the front chunk, unread. With baseAbs 0 and firstAbs
    // 1500 one chunk goes, baseAbs becomes 1024 and 476 dropped points remain. If several chunks
    // go at once, only the last is kept as the spare.
    while (firstAbs - baseAbs >= kChunk) {
        spare = std::move(chunks.front());
        chunks.pop_front();
        baseAbs += kChunk;
    }
}

void ChartPointStore::append(const QVector<QPointF> &points)
{
    for (const QPointF &p : points)
        append(qint32(p.x()), p.y());
}

void ChartPointStore::clear()
{
    chunks.clear();
    spare.reset();
    segmentStarts.clear();
    baseAbs = firstAbs = endAbs = 0;
}

qint32 ChartPointStore::xAt(int i) const
{
    const qint64 abs = firstAbs + i;
    return chunkOf(abs).x[offsetOf(abs)];
}

double ChartPointStore::yAt(int i) const
{
    const qint64 abs = firstAbs + i;
    return chunkOf(abs).y[offsetOf(abs)];
}

QVector<QPointF> ChartPointStore::points(int from, int to) const
{
    QVector<QPointF> out;
    from = std::max(from, 0);
    to = std::min(to, size());
    if (from >= to)
        return out;
    out.reserve(to - from);
    // Copies chunk by chunk, so the chunk is looked up once per stretch and not once per point.
    for (qint64 abs = firstAbs + from, end = firstAbs + to; abs < end;) {
        const Chunk &c = chunkOf(abs);
        const int off = offsetOf(abs);
        const int n = int(std::min<qint64>(kChunk - off, end - abs));
        for (int k = off; k < off + n; ++k)
            out.append(QPointF(c.x[k], c.y[k]));
        abs += n;
    }
    return out;
}

int ChartPointStore::lowerBound(double x) const
{
    return partitionPoint(0, size(), [&](int i) { return xAt(i) < x; });
}

int ChartPointStore::upperBound(double x) const
{
    return partitionPoint(0, size(), [&](int i) { return xAt(i) <= x; });
}

void ChartPointStore::minMaxIndex(int from, int to, int *minIndex, int *maxIndex) const
{
    qint64 abs = firstAbs + from;
    const qint64 end = firstAbs + to;
    qint64 bestMin = abs;
    qint64 bestMax = abs;
    // Seeding with the first point reads it unconditionally, hence the need for from < to.
    double vMin = chunkOf(abs).y[offsetOf(abs)];
    double vMax = vMin;
    while (abs < end) {
        const Chunk &c = chunkOf(abs);
        const qint64 chunkStart = abs - offsetOf(abs);
        const qint64 stop = std::min<qint64>(end, chunkStart + kChunk);
        while (abs < stop) {
            const int off = offsetOf(abs);
            // Whole runs use their summary; only the ragged ends are visited point by point.
            // A run starting at or after `from` lies wholly after any trimmed points.
            if ((off & (kBlock - 1)) == 0 && abs + kBlock <= stop) {
                // With firstAbs 0, the range 10..200 visits 10..63 singly, takes two summaries for
                // 64..191 and visits 192..199 singly: 64 steps for 190 points.
                const int block = off >> kBlockShift;
                const double lo = c.y[c.blockMin[block]];
                const double hi = c.y[c.blockMax[block]];
                if (lo < vMin) {
                    vMin = lo;
                    bestMin = chunkStart + c.blockMin[block];
                }
                if (hi > vMax) {
                    vMax = hi;
                    bestMax = chunkStart + c.blockMax[block];
                }
                abs += kBlock;
            } else {
                const double y = c.y[off];
                if (y < vMin) {
                    vMin = y;
                    bestMin = abs;
                }
                if (y > vMax) {
                    vMax = y;
                    bestMax = abs;
                }
                ++abs;
            }
        }
    }
    *minIndex = int(bestMin - firstAbs);
    *maxIndex = int(bestMax - firstAbs);
}

std::size_t ChartPointStore::memoryBytes() const
{
    const std::size_t held = chunks.size() + (spare ? 1 : 0);
    return sizeof(*this) + held * chunkBytes();
}

std::size_t ChartPointStore::maxBytes(int capacity)
{
    // Rounds up to whole chunks: 500000 points fill 489, so 491 are budgeted.
    const std::size_t filled = (std::size_t(std::max(0, capacity)) + kChunk - 1) / kChunk;
    return sizeof(ChartPointStore) + (filled + 2) * chunkBytes();
}
