/*
 * Turns the simulator's trace lines into timing figures for a serial line. tracedReads picks out
 * the stamped reads within a time window; lineFigures cuts them into cycles and takes medians,
 * with frame lengths from readChars. The reads must stay in time order, because a cycle is a run
 * of neighbouring entries.
 */
#include "bench/polling/linetrace.h"

#include "bench/support/stats.h"

#include <QRegularExpression>

std::vector<TracedRequest> tracedReads(const QStringList &lines, double fromMs, double toMs)
{
    // Without --units the simulator names no unit: the single module is unit 1.
    static const QRegularExpression re(
        QStringLiteral("^REQ fc=([34]) addr=\\d+ cnt=(\\d+) t=([0-9.]+)(?: unit=(\\d+))?"));
    std::vector<TracedRequest> reads;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch())
            continue;
        TracedRequest r;
        r.atMs = m.captured(3).toDouble();
        r.function = m.captured(1).toInt();
        r.count = m.captured(2).toInt();
        r.unit = m.captured(4).isEmpty() ? 1 : m.captured(4).toInt();
        if (r.atMs >= fromMs && r.atMs <= toMs)
            reads.push_back(r);
    }
    return reads;
}

double readChars(int registers)
{
    // For 32 registers this is 8 + 3.5 + 69 = 80.5 characters.
    return 8 + 3.5 + (5 + 2 * registers);
}

LineFigures lineFigures(const std::vector<TracedRequest> &reads, int firstUnit, double charMs)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < reads.size(); ++i)
        if (reads[i].unit == firstUnit && reads[i].function == 3)
            starts.push_back(i);
    std::vector<double> cycles;
    std::vector<double> busy;
    std::vector<double> gaps;
    // Only whole cycles: from one start to the next.
    for (size_t c = 0; c + 1 < starts.size(); ++c) {
        const size_t first = starts[c];
        // The entry before the next start ends the cycle, so two starts give one cycle and fewer
        // give none.
        const size_t last = starts[c + 1] - 1;
        cycles.push_back(reads[starts[c + 1]].atMs - reads[first].atMs);
        busy.push_back(reads[last].atMs - reads[first].atMs
                       + readChars(reads[last].count) * charMs);
        // Stopping before last keeps the pause between cycles out of the gaps.
        for (size_t i = first; i < last; ++i)
            gaps.push_back(reads[i + 1].atMs - reads[i].atMs
                           - (readChars(reads[i].count) + 3.5) * charMs);
    }
    LineFigures f;
    f.cycles = int(cycles.size());
    f.cycleMs = median(cycles);
    f.busyMs = median(busy);
    f.extraGapMs = median(gaps);
    return f;
}
