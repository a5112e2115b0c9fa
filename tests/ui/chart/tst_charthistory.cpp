#include "ui/chart/chartdecimate.h"
#include "ui/chart/charthistory.h"
#include "ui/chart/chartsummary.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Extremes
{
    bool any = false;
    double first = 0, lo = 0, hi = 0, last = 0;
    void add(double y)
    {
        if (!any) {
            any = true;
            first = lo = hi = y;
        }
        lo = std::min(lo, y);
        hi = std::max(hi, y);
        last = y;
    }
};

// One channel's samples every `stepMs` milliseconds: a walk that bounces inside 0..20 with
// rare lone spikes (noisy), or a slow sine (smooth). x is whole seconds, as on the chart.
struct Signal
{
    std::vector<float> y;
    qint64 stepMs;
    qint32 xAt(std::size_t i) const { return qint32(qint64(i) * stepMs / 1000); }
};

Signal makeSignal(std::size_t count, qint64 stepMs, bool noisy, quint32 seed)
{
    Signal s{std::vector<float>(count), stepMs};
    QRandomGenerator rng(seed);
    double v = 10;
    for (std::size_t i = 0; i < count; ++i) {
        if (noisy) {
            v += rng.generateDouble() - 0.5;
            if (v < 0 || v > 20)
                v = std::min(20.0, std::max(0.0, v));
            s.y[i] = float(rng.bounded(100000) == 0 ? v + 500 : v);
        } else {
            s.y[i] = float(10 + 9 * std::sin(double(i) * 1e-4 + seed));
        }
    }
    return s;
}

// Checks the columns of a view against the signal itself: each column must hold exactly the
// extremes of the points in the stretch of x it stands for, the stretches must not overlap,
// and no point inside the window may be left out of all of them.
bool columnsMatchSignal(const QVector<ChartColumn> &cols, const Signal &s, double xMin, double xMax,
                        int columns, QString *why)
{
    std::vector<Extremes> want(std::size_t(cols.size()));
    std::size_t u = 0;
    for (std::size_t i = 0; i < s.y.size(); ++i) {
        const double x = s.xAt(i);
        // Raw columns name the x of their first and last point; summary ones [x0, x1).
        auto inside = [&](const ChartColumn &c) {
            return c.fromRaw ? (x >= c.x0 && x <= c.x1) : (x >= c.x0 && x < c.x1);
        };
        while (u < std::size_t(cols.size()) && !inside(cols[int(u)])
               && (cols[int(u)].fromRaw ? x > cols[int(u)].x1 : x >= cols[int(u)].x1))
            ++u;
        if (u < std::size_t(cols.size()) && inside(cols[int(u)])) {
            want[u].add(double(s.y[i]));
        } else if (x >= xMin && x <= xMax) {
            *why = QString("point %1 at x %2 falls in no column").arg(i).arg(x);
            return false;
        }
    }
    for (int k = 0; k < cols.size(); ++k) {
        const ChartColumn &c = cols[k];
        const Extremes &w = want[std::size_t(k)];
        if (k > 0 && c.x0 < cols[k - 1].x1 + (c.fromRaw ? 1e-9 : 0)) {
            *why = QString("column %1 overlaps the one before").arg(k);
            return false;
        }
        const bool inPlot = c.col1 >= 0 && c.col0 < columns;
        if (inPlot && (!w.any || c.lo != w.lo || c.hi != w.hi || c.first != w.first)) {
            *why = QString("column %1 (x %2..%3): min %4/%5 max %6/%7")
                       .arg(c.col0)
                       .arg(c.x0)
                       .arg(c.x1)
                       .arg(c.lo)
                       .arg(w.lo)
                       .arg(c.hi)
                       .arg(w.hi);
            return false;
        }
        // A column stands where its stretch of x is on the plot, give or take one pixel.
        const double cw = (xMax - xMin) / columns;
        if (inPlot
            && (c.col0 < std::floor((c.x0 - xMin) / cw) - 1
                || c.col0 > std::floor((c.x0 - xMin) / cw) + 1)) {
            *why = QString("column %1 drawn at %2 for x %3").arg(k).arg(c.col0).arg(c.x0);
            return false;
        }
    }
    return true;
}

} // namespace

class TstChartHistory : public QObject
{
    Q_OBJECT
private slots:
    // Any aligned range of the pyramid must summarise exactly the points in it, also after
    // the intervals have been widened to stay within the bucket limit.
    void summaryRangesMatchPoints_data()
    {
        QTest::addColumn<int>("maxBuckets");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pointsPerX");
        QTest::addColumn<int>("gapEvery");
        QTest::newRow("few points, no widening") << 64 << 50 << 1 << 0;
        QTest::newRow("widened many times") << 16 << 20000 << 3 << 0;
        QTest::newRow("gaps in x") << 32 << 5000 << 2 << 97;
        QTest::newRow("odd limit") << 7 << 3001 << 1 << 13;
    }
    void summaryRangesMatchPoints()
    {
        QFETCH(int, maxBuckets);
        QFETCH(int, count);
        QFETCH(int, pointsPerX);
        QFETCH(int, gapEvery);
        ChartSummary sum(maxBuckets);
        std::vector<std::pair<qint64, double>> pts;
        QRandomGenerator rng(7);
        qint64 x = 0;
        for (int i = 0; i < count; ++i) {
            if (i % pointsPerX == 0 && i > 0)
                x += (gapEvery && i % gapEvery == 0) ? 40 : 1;
            const double y = double(rng.bounded(1000)) - 500;
            pts.emplace_back(x, y);
            sum.add(x, y);
        }
        QVERIFY(sum.endX() > x);
        QVERIFY(sum.endX() / sum.width() <= maxBuckets);
        const qint64 w = sum.width();
        for (int trial = 0; trial < 300; ++trial) {
            qint64 a = qint64(rng.bounded(int(sum.endX() / w) + 1)) * w;
            qint64 b = qint64(rng.bounded(int(sum.endX() / w) + 1)) * w;
            if (a > b)
                std::swap(a, b);
            if (trial == 0) {
                a = 0;
                b = sum.endX();
            }
            Extremes want;
            for (const auto &p : pts) {
                if (p.first >= a && p.first < b)
                    want.add(p.second);
            }
            const ChartBucket got = sum.range(a, b);
            QCOMPARE(!got.isEmpty(), want.any);
            if (want.any) {
                QCOMPARE(got.first, want.first);
                QCOMPARE(got.lo, want.lo);
                QCOMPARE(got.hi, want.hi);
                QCOMPARE(got.last, want.last);
            }
        }
        QVERIFY(sum.memoryBytes() <= ChartSummary::maxBytes(maxBuckets) + 64 * sizeof(void *));
    }

    // Seven days of a point every 80 ms on 32 channels, fed straight into the histories the
    // chart would keep: the whole-period view must hold every column's exact extremes (so no
    // spike is lost), the recent period must be drawn from the raw points themselves, and all
    // of it must fit the chart's budget.
    void weekOfHistory_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("fed");
        QTest::addColumn<int>("span");
        QTest::newRow("32 channels") << 32 << 32 << 0;
        // Every channel of a 255-channel chart has the same shape; one shows the memory.
        QTest::newRow("255 channels") << 255 << 1 << 0;
        // As the chart keeps them: raw points for the recent period and a margin only.
        QTest::newRow("32 channels, raw for the recent period") << 32 << 4 << 752;
    }
    void weekOfHistory()
    {
        QFETCH(int, channels);
        QFETCH(int, fed);
        QFETCH(int, span);
        const std::size_t budget = std::size_t(256) << 20;
        const qint64 stepMs = 80;
        const std::size_t count = std::size_t(7 * 24 * 3600 * 1000LL / stepMs);
        const int rawKept = ChartHistory::rawCapacityFor(budget, channels);
        QVERIFY(rawKept * stepMs / 1000 >= 600); // the default recent period stays raw
        QVERIFY(ChartHistory::maxBytes(rawKept) * std::size_t(channels) <= budget);

        const int columns = 1900;
        std::size_t used = 0;
        for (int ch = 0; ch < fed; ++ch) {
            const Signal s = makeSignal(count, stepMs, ch % 2 == 0, quint32(ch + 1));
            ChartHistory h(rawKept);
            h.setRawSpan(span);
            for (std::size_t i = 0; i < count; ++i)
                h.append(s.xAt(i), double(s.y[i]));
            used += h.memoryBytes();
            QVERIFY(h.memoryBytes() <= ChartHistory::maxBytes(rawKept));

            const double end = s.xAt(count - 1) + 2;
            QString why;
            const QVector<ChartColumn> whole = ChartDecimate::columns(h, 0, end, columns);
            QVERIFY(whole.size() <= columns + 2);
            QVERIFY2(columnsMatchSignal(whole, s, 0, end, columns, &why), qPrintable(why));

            const QVector<ChartColumn> recent = ChartDecimate::columns(h, end - 600, end, columns);
            QVERIFY(std::all_of(recent.begin(), recent.end(),
                                [](const ChartColumn &c) { return c.fromRaw; }));
            QVERIFY2(columnsMatchSignal(recent, s, end - 600, end, columns, &why), qPrintable(why));
            // Per pixel column, what the raw points show there.
            std::vector<Extremes> want(columns);
            for (std::size_t i = count - 600 * 1000 / stepMs - 100; i < count; ++i) {
                if (s.xAt(i) >= end - 600)
                    want[std::size_t(ChartDecimate::columnOf(s.xAt(i), end - 600, end, columns))]
                        .add(double(s.y[i]));
            }
            int shown = 0;
            for (const ChartColumn &c : recent) {
                if (c.col0 < 0 || c.col0 >= columns)
                    continue;
                const Extremes &w = want[std::size_t(c.col0)];
                QVERIFY(w.any);
                QCOMPARE(c.first, w.first);
                QCOMPARE(c.lo, w.lo);
                QCOMPARE(c.hi, w.hi);
                QCOMPARE(c.last, w.last);
                ++shown;
            }
            QCOMPARE(shown, int(std::count_if(want.begin(), want.end(),
                                              [](const Extremes &e) { return e.any; })));
        }
        const double perChannel = double(used) / fed;
        qInfo("%d channels: %.1f MB per channel, %.1f MB for all", channels, perChannel / 1048576,
              perChannel * channels / 1048576);
        QVERIFY(perChannel * channels <= double(budget));
        if (span > 0) {
            // A week costs what the span and the bucket limit allow, nothing for its length.
            const int spanPoints = int((span + 1) * 1000 / stepMs + 1);
            QVERIFY(perChannel <= double(ChartHistory::maxBytes(spanPoints)));
        }
    }

    // With a span, the raw points cover just the newest seconds, however long the run: the
    // recent period is still drawn from them exactly, and the whole run from the summaries.
    void rawSpanKeepsTheNewestSeconds_data()
    {
        QTest::addColumn<int>("span");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("count");
        QTest::newRow("run shorter than the span") << 752 << 250 << 2000;
        QTest::newRow("a chart's four points a second") << 752 << 250 << 40000;
        QTest::newRow("fast polls, a short span") << 60 << 20 << 30000;
        QTest::newRow("slow polls, gaps wider than a second") << 100 << 3500 << 3000;
    }
    void rawSpanKeepsTheNewestSeconds()
    {
        QFETCH(int, span);
        QFETCH(int, stepMs);
        QFETCH(int, count);
        const Signal s = makeSignal(std::size_t(count), stepMs, true, 11);
        ChartHistory h(ChartHistory::kMaxRawPoints);
        h.setRawSpan(span);
        std::size_t peakBytes = 0;
        for (std::size_t i = 0; i < s.y.size(); ++i) {
            h.append(s.xAt(i), double(s.y[i]));
            peakBytes = std::max(peakBytes, h.raw().memoryBytes());
        }
        const qint32 newest = s.xAt(s.y.size() - 1);
        const qint32 cut = newest - span;

        // Raw: exactly the points from the cut on, in order.
        std::size_t first = 0;
        while (s.xAt(first) < cut)
            ++first;
        QCOMPARE(h.raw().size(), int(s.y.size() - first));
        for (int i = 0; i < h.raw().size(); ++i) {
            if (h.raw().xAt(i) != s.xAt(first + std::size_t(i))
                || h.raw().yAt(i) != double(s.y[first + std::size_t(i)]))
                QFAIL(qPrintable(QString("raw point %1 differs").arg(i)));
        }
        QCOMPARE(h.hasDropped(), first > 0);
        if (first > 0) {
            QCOMPARE(h.lastDropped(), QPointF(s.xAt(first - 1), double(s.y[first - 1])));
            QVERIFY(h.rawExactFrom() <= cut);
        }
        // Dropped chunks are reused: the raw memory stays about the span's worth.
        const std::size_t spanPoints = std::size_t(span + 1) * 1000 / std::size_t(stepMs) + 1;
        QVERIFY2(peakBytes <= ChartPointStore::maxBytes(int(spanPoints)),
                 qPrintable(QString("%1 bytes").arg(peakBytes)));

        const int columns = 800;
        QString why;
        const double end = newest + 2;
        const double recentFrom = std::max(0, cut);
        const QVector<ChartColumn> recent = ChartDecimate::columns(h, recentFrom, end, columns);
        QVERIFY(std::all_of(recent.begin(), recent.end(),
                            [](const ChartColumn &c) { return c.fromRaw; }));
        QVERIFY2(columnsMatchSignal(recent, s, recentFrom, end, columns, &why), qPrintable(why));
        const QVector<ChartColumn> whole = ChartDecimate::columns(h, 0, end, columns);
        QVERIFY2(columnsMatchSignal(whole, s, 0, end, columns, &why), qPrintable(why));
    }

    // Early in a run everything is raw and the whole-period view is the raw view; later the
    // raw points only cover the newest stretch and a window reaching further back is drawn
    // from the summaries, with the line still coming in from the left.
    void viewsBeforeAndAfterRawRunsOut()
    {
        ChartHistory h(1000);
        const Signal s = makeSignal(5000, 250, true, 3);
        for (std::size_t i = 0; i < 400; ++i)
            h.append(s.xAt(i), double(s.y[i]));
        QVERIFY(!h.hasDropped());
        QString why;
        QVector<ChartColumn> cols = ChartDecimate::columns(h, 0, 102, 700);
        QVERIFY(
            std::all_of(cols.begin(), cols.end(), [](const ChartColumn &c) { return c.fromRaw; }));

        for (std::size_t i = 400; i < s.y.size(); ++i)
            h.append(s.xAt(i), double(s.y[i]));
        QVERIFY(h.hasDropped());
        QCOMPARE(h.raw().size(), 1000);
        const double end = s.xAt(s.y.size() - 1) + 2;
        cols = ChartDecimate::columns(h, 0, end, 300);
        QVERIFY(
            std::any_of(cols.begin(), cols.end(), [](const ChartColumn &c) { return !c.fromRaw; }));
        QVERIFY2(columnsMatchSignal(cols, s, 0, end, 300, &why), qPrintable(why));

        // A recent window inside the raw stretch is raw, its left neighbour the dropped point.
        cols = ChartDecimate::columns(h, h.rawExactFrom(), end, 500);
        QVERIFY(!cols.isEmpty());
        QVERIFY(
            std::all_of(cols.begin(), cols.end(), [](const ChartColumn &c) { return c.fromRaw; }));
        QVERIFY(cols.first().col0 < 0);
        QCOMPARE(cols.first().last, h.lastDropped().y());
    }

    // Columns filled into a vector that held another view's are that view's alone, and the
    // vector's storage is kept when it is large enough.
    void filledColumnsReplaceWhatWasThere_data()
    {
        QTest::addColumn<bool>("rawBefore");
        QTest::addColumn<bool>("rawAfter");
        QTest::addColumn<bool>("emptyAfter");
        QTest::newRow("summary over raw") << true << false << false;
        QTest::newRow("raw over summary") << false << true << false;
        QTest::newRow("nothing over raw") << true << false << true;
    }
    void filledColumnsReplaceWhatWasThere()
    {
        QFETCH(bool, rawBefore);
        QFETCH(bool, rawAfter);
        QFETCH(bool, emptyAfter);
        ChartHistory h(1000);
        const Signal s = makeSignal(5000, 250, true, 5);
        for (std::size_t i = 0; i < s.y.size(); ++i)
            h.append(s.xAt(i), double(s.y[i]));
        const double end = s.xAt(s.y.size() - 1) + 2;
        const double rawFrom = h.rawExactFrom();
        // The raw points cover the newest stretch only; the whole period is summaries.
        auto fromOf = [&](bool raw) { return raw ? rawFrom : 0.0; };
        constexpr int kColumns = 400;
        QVector<ChartColumn> out;
        out.reserve(4 * kColumns);
        ChartDecimate::fillColumns(h, fromOf(rawBefore), end, 2 * kColumns, &out);
        QVERIFY(!out.isEmpty());
        QCOMPARE(out.last().fromRaw, rawBefore);
        const ChartColumn *storage = out.constData();

        const ChartHistory none(1000);
        const ChartHistory &shown = emptyAfter ? none : h;
        ChartDecimate::fillColumns(shown, fromOf(rawAfter), end, kColumns, &out);
        const QVector<ChartColumn> want =
            ChartDecimate::columns(shown, fromOf(rawAfter), end, kColumns);
        QCOMPARE(want.isEmpty(), emptyAfter);
        if (!emptyAfter)
            QCOMPARE(want.last().fromRaw, rawAfter);
        QCOMPARE(out.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            const ChartColumn &a = out.at(i);
            const ChartColumn &b = want.at(i);
            QVERIFY2(a.col0 == b.col0 && a.col1 == b.col1 && a.x0 == b.x0 && a.x1 == b.x1
                         && a.first == b.first && a.lo == b.lo && a.hi == b.hi && a.last == b.last
                         && a.fromRaw == b.fromRaw && a.breakBefore == b.breakBefore,
                     qPrintable(QStringLiteral("column %1").arg(i)));
        }
        QCOMPARE(out.constData(), storage);
    }
};

QTEST_GUILESS_MAIN(TstChartHistory)
#include "tst_charthistory.moc"
