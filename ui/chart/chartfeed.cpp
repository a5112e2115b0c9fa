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
    const qint64 sinceFlush = monotonicMs() - flushMark;
    monotonicMs = std::move(monotonicClock);
    wallNow = std::move(wallClock);
    const qint64 now = monotonicMs();
    startMark = now - sinceStart;
    flushMark = now - sinceFlush;
}

void ChartFeed::start(int channels, qint32 rawSpanSeconds)
{
    buffers = QVector<QVector<Point>>(std::max(0, channels));
    histories.clear();
    const int rawKept =
        std::min(int(kRawPointsKept), ChartHistory::rawCapacityFor(kHistoryBudgetBytes, channels));
    for (int i = 0; i < channels; ++i) {
        histories.emplace_back(rawKept);
        histories.back().setRawSpan(rawSpanSeconds);
    }
    {
        QMutexLocker lock(&pendingLock);
        breakPending = false;
    }
    countedSecond = -1;
    takenInSecond = 0;
    startMark = monotonicMs();
    flushMark = startMark;
}

void ChartFeed::clear()
{
    {
        // A poll handed in but not yet plotted belongs to the connection being closed; were it
        // kept, the next start would plot it at x = 0 of the new curves.
        QMutexLocker lock(&pendingLock);
        pendingValues.clear();
        latestPlottedTime = latestDataTime;
    }
    buffers.clear();
    histories.clear();
}

void ChartFeed::adopt(std::vector<ChartHistory> recorded)
{
    buffers = QVector<QVector<Point>>(int(recorded.size()));
    histories = std::move(recorded);
}

void ChartFeed::setRawSpan(qint32 seconds)
{
    for (ChartHistory &h : histories)
        h.setRawSpan(seconds);
}

void ChartFeed::handIn(const QList<float> &values)
{
    QMutexLocker lock(&pendingLock);
    latestDataTime = wallNow();
    pendingValues = values;
}

void ChartFeed::breakCurves()
{
    // A reading handed in before the break still ends the old stretch.
    QMutexLocker lock(&pendingLock);
    breakPending = true;
    breakAfter = latestDataTime;
}

bool ChartFeed::takeIn()
{
    const QDateTime now = wallNow();
    const qint32 x = qint32(sinceStartMs() / 1000);
    if (x == countedSecond && takenInSecond >= kMaxPointsPerSecond)
        return false;
    QList<float> values;
    bool startsSegment = false;
    {
        QMutexLocker lock(&pendingLock);
        const qint64 age = latestDataTime.msecsTo(now);
        if (!(age >= 0 && age < kFreshnessMs && !pendingValues.isEmpty()
              && latestPlottedTime != latestDataTime))
            return false;
        values = pendingValues;
        startsSegment =
            latestPlottedTime.isValid() && latestPlottedTime.msecsTo(latestDataTime) > kGapMs;
        if (breakPending && latestDataTime != breakAfter) {
            startsSegment = true;
            breakPending = false;
        }
        latestPlottedTime = latestDataTime;
    }
    if (x != countedSecond) {
        countedSecond = x;
        takenInSecond = 0;
    }
    ++takenInSecond;
    const int n = std::min(values.size(), buffers.size());
    for (int i = 0; i < n; ++i)
        buffers[i].append(Point{x, values.at(i), startsSegment});
    return true;
}

QVector<bool> ChartFeed::tick()
{
    takeIn();
    QVector<bool> handedOver(int(histories.size()), false);
    if (monotonicMs() - flushMark < kHandOverMs)
        return handedOver;
    flushMark = monotonicMs();
    bool havePending = false;
    {
        QMutexLocker lock(&pendingLock);
        havePending = !pendingValues.isEmpty();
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

void ChartFeed::preload(int channel, const QVector<QPointF> &points)
{
    if (channel < 0 || channel >= int(histories.size()))
        return;
    histories[std::size_t(channel)].append(points);
}
