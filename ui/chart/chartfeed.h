#ifndef CHARTFEED_H
#define CHARTFEED_H

#include "ui/chart/charthistory.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QVector>

#include <cstddef>
#include <functional>
#include <vector>

// Takes the modules' readings into the chart's histories, one per channel. Each module is a
// source owning a run of consecutive channels; a reading handed in for a source waits as its
// pending one; at each tick of the chart the newest pending reading of every source, if fresh,
// becomes one point per channel of that source at x = whole seconds since the start (one clock
// for all sources, so their curves line up), and every kHandOverMs the points gathered so far
// go into the histories together. A curve breaks before a point when more than kGapMs passed
// since its source's reading before it, or after breakCurves().
//
// Threading: handIn and breakCurves may be called from any thread; the pending lock guards each
// source's pending reading, its time and the break and its time between hand-in and tick, and
// the list of sources while one joins or leaves; it is never held while the histories are
// touched. Everything else runs on the GUI thread.
class ChartFeed
{
public:
    static constexpr qint64 kFreshnessMs = 3000;
    static constexpr qint64 kHandOverMs = 800;
    // The tick comes four times a second; a timer that fires a little early must not crowd a
    // fifth point into the same second.
    static constexpr int kMaxPointsPerSecond = 4;
    static constexpr qint64 kGapMs = 2000;
    // Newest points held raw per channel, at most; fewer when many channels share the budget.
    static constexpr int kRawPointsKept = ChartHistory::kMaxRawPoints;
    static constexpr std::size_t kHistoryBudgetBytes = std::size_t(256) << 20;

    ChartFeed();

    // Time seam: a monotonic millisecond count (since-start and hand-over intervals are taken
    // from it) and the wall-clock now (a reading's freshness and the gaps between readings).
    void setClock(std::function<qint64()> monotonicClock, std::function<QDateTime()> wallClock);
    qint64 sinceStartMs() const { return monotonicMs() - startMark; }
    int elapsedWholeSeconds() const { return int(sinceStartMs() / 1000); }

    // New, empty histories for one source of `channels` curves, the clock of the run starting
    // now.
    void start(int channels, qint32 rawSpanSeconds);
    // Another source after the others, its `channels` curves numbered after theirs; returns its
    // index. The raw budget is shared anew by every curve.
    int addSource(int channels);
    // Drops a source's histories; the curves of the sources after it move down by its count.
    void removeSource(int source);
    int sourceCount() const { return sourceList.size(); }
    // The first curve of a source and how many it has.
    int firstChannel(int source) const { return sourceList.value(source).first; }
    int sourceChannels(int source) const { return sourceList.value(source).count; }
    // Drops every source, the histories, the gathered points and readings not yet plotted.
    void clear();
    void setRawSpan(qint32 seconds);

    // Takes over histories recorded elsewhere (a recording looked at again), one per channel,
    // in place of the run's own; nothing gathered before stays.
    void adopt(std::vector<ChartHistory> recorded);

    // A reading of the first source; of a source that does not exist it is dropped.
    void handIn(const QList<float> &values) { handIn(0, values); }
    void handIn(int source, const QList<float> &values);
    // The next point starts the curves again, whatever the time since the last one: of every
    // source, or of one.
    void breakCurves();
    void breakCurves(int source);
    // One tick: takes in the newest reading if fresh, hands the gathered points over when due.
    // Returns, per channel, whether its history got new points.
    QVector<bool> tick();
    // Appends points to a channel's history as a hand-over would, for benchmarks and tests that
    // need a full chart without replaying hours of polls. x must not fall below the newest x.
    void preload(int channel, const QVector<QPointF> &points);

    int channelCount() const { return int(histories.size()); }
    const ChartHistory &history(int channel) const { return histories.at(std::size_t(channel)); }
    // Points gathered for a channel and not yet handed over.
    int bufferedCount(int channel) const { return buffers.value(channel).size(); }

private:
    struct Point
    {
        qint32 x;
        float y;
        bool startsSegment;
    };

    struct Source
    {
        int first = 0; // the source's first channel
        int count = 0;
        // Guarded by the pending lock, as the break and its time.
        QList<float> pendingValues;
        QDateTime latestDataTime;
        QDateTime latestPlottedTime;
        bool breakPending = false;
        QDateTime breakAfter;
        qint32 countedSecond = -1;
        int takenInSecond = 0;
    };

    bool takeIn(int source);
    void shareRawBudget();

    QMutex pendingLock;
    QVector<Source> sourceList;

    QVector<QVector<Point>> buffers;
    std::vector<ChartHistory> histories;
    qint32 rawSpan = 0;

    QElapsedTimer monotonicRef;
    std::function<qint64()> monotonicMs;
    std::function<QDateTime()> wallNow;
    qint64 startMark = 0;
    qint64 flushMark = 0;
};

#endif // CHARTFEED_H
