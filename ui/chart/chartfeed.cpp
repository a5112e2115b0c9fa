/*
 * Turns readings that arrive at any moment into curve points at the chart's own pace. handIn()
 * overwrites a source's waiting reading, takeIn() stamps it with the run's second and buffers it,
 * and tick() moves the buffers into the histories. Buffers and histories are parallel arrays
 * indexed by channel, and a source finds its channels in both through first and count, so adding
 * or removing a source has to change all three together.
 */
#include "ui/chart/chartfeed.h"

#include <QMutexLocker>

#include <algorithm>

ChartFeed::ChartFeed()
{
    monotonicRef.start();
    monotonicMs = [this] { return monotonicRef.elapsed(); };
    // Only ages are taken from it; UTC spares a look at the time zone on every poll.
    wallNow = [] { return QDateTime::currentDateTimeUtc(); };
}

void ChartFeed::setClock(std::function<qint64()> monotonicClock,
                         std::function<QDateTime()> wallClock)
{
    // Keep the running intervals where they were on the old clock.
    const qint64 sinceStart = sinceStartMs();
    // A mark may turn negative: 300 ms since the last hand-over and a new clock at 50 put
    // flushMark at -250, and the difference is still 300.
    const qint64 sinceFlush = monotonicMs() - flushMark;
    monotonicMs = std::move(monotonicClock);
    wallNow = std::move(wallClock);
    const qint64 now = monotonicMs();
    startMark = now - sinceStart;
    flushMark = now - sinceFlush;
}

void ChartFeed::start(int channels, qint32 rawSpanSeconds)
{
    clear();
    rawSpan = rawSpanSeconds;
    // addSource() passes rawSpan to each new history, so the span is set first.
    addSource(channels);
    startMark = monotonicMs();
    flushMark = startMark;
}

// After sources of 3 and 2 channels the next one starts at channel 5. The source is listed last,
// so a reading handed in from another thread finds it only once its histories and buffers exist.
int ChartFeed::addSource(int channels)
{
    Source source;
    source.first = int(histories.size());
    source.count = std::max(0, channels);
    for (int i = 0; i < source.count; ++i) {
        histories.emplace_back(kRawPointsKept);
        histories.back().setRawSpan(rawSpan);
        buffers.append(QVector<Point>());
    }
    shareRawBudget();
    QMutexLocker lock(&pendingLock);
    sourceList.append(source);
    return sourceList.size() - 1;
}

// With counts 3, 2 and 4, dropping source 1 erases channels 3 and 4 and moves the last source's
// first from 5 to 3; its index falls from 2 to 1.
void ChartFeed::removeSource(int source)
{
    if (source < 0 || source >= sourceList.size())
        return;
    int first = 0;
    int count = 0;
    {
        QMutexLocker lock(&pendingLock);
        first = sourceList.at(source).first;
        count = sourceList.at(source).count;
        sourceList.remove(source);
        for (int i = source; i < sourceList.size(); ++i)
            sourceList[i].first -= count;
    }
    histories.erase(histories.begin() + first, histories.begin() + first + count);
    buffers.remove(first, count);
    shareRawBudget();
}

void ChartFeed::shareRawBudget()
{
    const int capacity =
        std::min(int(kRawPointsKept),
                 ChartHistory::rawCapacityFor(kHistoryBudgetBytes, int(histories.size())));
    for (ChartHistory &h : histories)
        h.setRawCapacity(capacity);
}

void ChartFeed::clear()
{
    {
        // A poll handed in but not yet plotted belongs to the connection being closed; it goes
        // with its source, so the next start cannot plot it at x = 0 of the new curves.
        QMutexLocker lock(&pendingLock);
        sourceList.clear();
    }
    buffers.clear();
    histories.clear();
}

void ChartFeed::adopt(std::vector<ChartHistory> recorded)
{
    buffers = QVector<QVector<Point>>(int(recorded.size()));
    histories = std::move(recorded);
    QMutexLocker lock(&pendingLock);
    sourceList.clear();
    Source all;
    all.count = int(histories.size());
    sourceList.append(all);
}

void ChartFeed::setRawSpan(qint32 seconds)
{
    rawSpan = seconds;
    for (ChartHistory &h : histories)
        h.setRawSpan(seconds);
}

void ChartFeed::handIn(int source, const QList<float> &values)
{
    QMutexLocker lock(&pendingLock);
    if (source < 0 || source >= sourceList.size())
        return;
    Source &s = sourceList[source];
    // This time also identifies the reading: takeIn() compares it with the last plotted time and
    // with breakAfter.
    s.latestDataTime = wallNow();
    s.pendingValues = values;
}

void ChartFeed::breakCurves()
{
    for (int i = 0; i < sourceCount(); ++i)
        breakCurves(i);
}

void ChartFeed::breakCurves(int source)
{
    // A reading handed in before the break still ends the old stretch.
    QMutexLocker lock(&pendingLock);
    if (source < 0 || source >= sourceList.size())
        return;
    Source &s = sourceList[source];
    s.breakPending = true;
    s.breakAfter = s.latestDataTime;
}

bool ChartFeed::takeIn(int source)
{
    const QDateTime now = wallNow();
    const qint32 x = qint32(sinceStartMs() / 1000);
    QList<float> values;
    bool startsSegment = false;
    int first = 0;
    int count = 0;
    {
        QMutexLocker lock(&pendingLock);
        Source &s = sourceList[source];
        // A reading refused here stays pending and can still go in during the next second, unless
        // it goes stale or is replaced.
        if (x == s.countedSecond && s.takenInSecond >= kMaxPointsPerSecond)
            return false;
        // Before a source's first reading its time is invalid and msecsTo() gives 0, so the empty
        // check is what rejects it. A negative age means the wall clock was set back.
        const qint64 age = s.latestDataTime.msecsTo(now);
        if (!(age >= 0 && age < kFreshnessMs && !s.pendingValues.isEmpty()
              && s.latestPlottedTime != s.latestDataTime))
            return false;
        values = s.pendingValues;
        // Measured before latestPlottedTime moves on: 2000 ms still joins, 2001 ms breaks, and a
        // source's first point has no gap to measure.
        startsSegment =
            s.latestPlottedTime.isValid() && s.latestPlottedTime.msecsTo(s.latestDataTime) > kGapMs;
        if (s.breakPending && s.latestDataTime != s.breakAfter) {
            startsSegment = true;
            s.breakPending = false;
        }
        // The values stay in pendingValues; the equal times keep the next tick from plotting them
        // twice.
        s.latestPlottedTime = s.latestDataTime;
        if (x != s.countedSecond) {
            s.countedSecond = x;
            s.takenInSecond = 0;
        }
        ++s.takenInSecond;
        first = s.first;
        count = s.count;
    }
    // A reading shorter than the source leaves its last channels without a point; surplus values
    // are ignored.
    const int n = std::min<int>(values.size(), count);
    for (int i = 0; i < n && first + i < buffers.size(); ++i)
        buffers[first + i].append(Point{x, values.at(i), startsSegment});
    return true;
}

QVector<bool> ChartFeed::tick()
{
    // Sources join and leave on this thread only, so the count holds for the loop.
    for (int i = 0; i < sourceList.size(); ++i)
        takeIn(i);
    QVector<bool> handedOver(int(histories.size()), false);
    if (monotonicMs() - flushMark < kHandOverMs)
        return handedOver;
    flushMark = monotonicMs();
    bool havePending = false;
    {
        QMutexLocker lock(&pendingLock);
        // Taken readings still count here, since takeIn() does not erase them.
        for (const Source &s : qAsConst(sourceList))
            havePending = havePending || !s.pendingValues.isEmpty();
    }
    if (!havePending)
        return handedOver;
    const int n = std::min(buffers.size(), int(histories.size()));
    for (int i = 0; i < n; ++i) {
        if (buffers[i].isEmpty())
            continue;
        ChartHistory &h = histories[std::size_t(i)];
        for (const Point &p : qAsConst(buffers[i]))
            h.append(p.x, double(p.y), p.startsSegment);
        buffers[i].clear();
        handedOver[i] = true;
    }
    return handedOver;
}

// Goes past the buffers, so tick() does not report the channel for these points.
void ChartFeed::preload(int channel, const QVector<QPointF> &points)
{
    if (channel < 0 || channel >= int(histories.size()))
        return;
    histories[std::size_t(channel)].append(points);
}
