/*
 * Tests the point store against simple reference implementations, and the decimation that draws
 * from it against the raw points. Random but seeded data goes into the store and into a plain list
 * side by side; sizes, contents, searches and extremes must then agree. The decimation tests push
 * the store's points through visiblePoints and compare what each pixel column would show before
 * and after. Points are appended with x never decreasing, which the bound searches and the columns
 * rely on.
 */
#include "tests/support/referencecolumns.h"
#include "ui/chart/chartdecimate.h"
#include "ui/chart/chartpointstore.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

// The points as a plain list: what the store must be equivalent to.
struct Model
{
    int capacity;
    std::vector<QPointF> pts;
    void append(qint32 x, double y)
    {
        pts.emplace_back(x, y);
        // Trims from the front after the append, so the newest points survive and the list never
        // stays above its capacity.
        if (int(pts.size()) > capacity)
            pts.erase(pts.begin(), pts.begin() + (int(pts.size()) - capacity));
    }
};

// Feeds the same points to store and model. Each x is repeated pointsPerX times, and y takes one
// of 40 whole values from -20 to 19.
void fill(ChartPointStore &store, Model &model, int count, int pointsPerX, quint32 seed)
{
    QRandomGenerator rng(seed);
    // Starting one past the last x keeps x in order when there are points already.
    const int base = model.pts.empty() ? 0 : int(model.pts.back().x()) + 1;
    for (int i = 0; i < count; ++i) {
        const qint32 x = base + i / pointsPerX;
        // Coarse values so that ties are common.
        const double y = double(rng.bounded(40)) - 20.0;
        store.append(x, y);
        model.append(x, y);
    }
}

} // namespace

class TstChartPointStore : public QObject
{
    Q_OBJECT
private slots:
    void keepsNewestUpToCapacity_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << 10 << 0;
        QTest::newRow("under capacity") << 10 << 7;
        QTest::newRow("exactly capacity") << 10 << 10;
        QTest::newRow("one over") << 10 << 11;
        // The store fills up a hundred times, so trimming has to work repeatedly and not just
        // once.
        QTest::newRow("many times over") << 10 << 1000;
        QTest::newRow("front chunks dropped") << 5000 << 13000;
        QTest::newRow("capacity of one chunk") << 4096 << 3 * 4097;
    }
    void keepsNewestUpToCapacity()
    {
        QFETCH(int, capacity);
        QFETCH(int, count);
        ChartPointStore store(capacity);
        Model model{capacity, {}};
        fill(store, model, count, 3, 7);
        QCOMPARE(store.size(), std::min(count, capacity));
        QCOMPARE(store.isEmpty(), count == 0);

        // A second batch through the list form, as the chart hands its buffers over.
        QVector<QPointF> batch;
        // The batch starts on the last stored x, so a run of equal x continues across the two ways
        // of appending.
        const int base = model.pts.empty() ? 0 : int(model.pts.back().x());
        // Enough points to push a partly filled store over its limit: with capacity 10 the batch
        // has 8 points, and 7 + 8 leaves the newest 10.
        for (int i = 0; i < capacity / 2 + 3; ++i)
            batch.append(QPointF(base + i / 2 + 0.9, i * 0.25)); // x is cut to whole units
        store.append(batch);
        for (const QPointF &p : qAsConst(batch))
            model.append(qint32(p.x()), p.y());

        QCOMPARE(store.size(), int(model.pts.size()));
        const QVector<QPointF> got = store.points();
        QCOMPARE(got.size(), int(model.pts.size()));
        for (int i = 0; i < got.size(); ++i) {
            // Compared by hand so that a failure names the index. The single-point access just
            // below must agree with the bulk copy.
            if (got[i] != model.pts[std::size_t(i)])
                QFAIL(qPrintable(QString("point %1 differs").arg(i)));
            QCOMPARE(store.pointAt(i), got[i]);
        }
    }

    void clearStartsAfresh()
    {
        ChartPointStore store(100);
        // 250 points in a store of 100 means the front has been trimmed before clear runs, so
        // clear has to reset that state too. The x of 5 appended afterwards is lower than the old
        // ones and must still be accepted.
        for (int i = 0; i < 250; ++i)
            store.append(i, i);
        store.clear();
        QCOMPARE(store.size(), 0);
        QVERIFY(store.points().isEmpty());
        store.append(5, 1.5);
        QCOMPARE(store.points(), QVector<QPointF>{QPointF(5, 1.5)});
    }

    void bounds_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        // x of the points: 1 1 1 2 4 4
        QTest::newRow("before all") << 0.0 << 0 << 0;
        // lowerBound gives the first index whose x is not below the value, upperBound the first
        // whose x is above it. For x = 1 that is 0 and 3, so the half-open range covers the three
        // equal points; the two are equal when no point has that x.
        QTest::newRow("on a repeated x") << 1.0 << 0 << 3;
        QTest::newRow("between") << 1.5 << 3 << 3;
        QTest::newRow("single") << 2.0 << 3 << 4;
        QTest::newRow("gap") << 3.0 << 4 << 4;
        QTest::newRow("last x") << 4.0 << 4 << 6;
        QTest::newRow("after all") << 9.0 << 6 << 6;
    }
    void bounds()
    {
        QFETCH(double, x);
        QFETCH(int, lower);
        QFETCH(int, upper);
        ChartPointStore store(100);
        for (int px : {1, 1, 1, 2, 4, 4})
            store.append(px, 0);
        QCOMPARE(store.lowerBound(x), lower);
        QCOMPARE(store.upperBound(x), upper);
    }

    void minMaxMatchesScan_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("count");
        QTest::newRow("untrimmed") << 20000 << 9000;
        // 23457 - 10000 = 13457 points fall off the front. That is 17 past a multiple of 64, so
        // the oldest kept point lies inside a run and not at its start.
        QTest::newRow("trimmed, first run partly gone") << 10000 << 23457;
    }
    void minMaxMatchesScan()
    {
        QFETCH(int, capacity);
        QFETCH(int, count);
        ChartPointStore store(capacity);
        Model model{capacity, {}};
        fill(store, model, count, 4, 11);
        const int n = store.size();
        QRandomGenerator rng(3);
        for (int k = 0; k < 600; ++k) {
            int from = int(rng.bounded(n));
            // Every third range has 1 to 3 points, the others any length up to the end. The length
            // is at least 1, so the range is never empty.
            int len = k % 3 == 0 ? 1 + int(rng.bounded(3)) : 1 + int(rng.bounded(n - from));
            if (k % 5 == 0) // start on a run boundary of the absolute numbering
                from = std::max(0, from - from % 64);
            const int to = std::min(n, from + len);
            int expMin = from;
            int expMax = from;
            // The strict comparisons keep the earliest index among equal values. With so few
            // distinct y, ties are frequent, and minMaxIndex must settle them the same way.
            for (int i = from; i < to; ++i) {
                if (model.pts[std::size_t(i)].y() < model.pts[std::size_t(expMin)].y())
                    expMin = i;
                if (model.pts[std::size_t(i)].y() > model.pts[std::size_t(expMax)].y())
                    expMax = i;
            }
            // -1 is no valid index, so an output that was never written shows up as a mismatch.
            int gotMin = -1;
            int gotMax = -1;
            store.minMaxIndex(from, to, &gotMin, &gotMax);
            if (gotMin != expMin || gotMax != expMax)
                QFAIL(qPrintable(QString("[%1, %2): got %3/%4, expected %5/%6")
                                     .arg(from)
                                     .arg(to)
                                     .arg(gotMin)
                                     .arg(gotMax)
                                     .arg(expMin)
                                     .arg(expMax)));
        }
    }

    void fewPointsAreRaw_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("xMin");
        QTest::addColumn<double>("xMax");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("from"); // the raw slice expected
        QTest::addColumn<int>("to");
        // x of point i is i.
        QTest::newRow("all visible") << 30 << 0.0 << 40.0 << 100 << 0 << 30;
        QTest::newRow("two per column") << 200 << 0.0 << 199.0 << 100 << 0 << 200;
        // Points 100 to 150 are visible. One neighbour on each side is added so that the line can
        // run to the plot's edges, giving the half-open slice 99 .. 152.
        QTest::newRow("window keeps a neighbour each side")
            << 1000 << 100.0 << 150.0 << 100 << 99 << 152;
        QTest::newRow("window at the end") << 1000 << 950.0 << 1100.0 << 100 << 949 << 1000;
        // The ten points end at x = 9, left of the window, so the only one returned is the left
        // neighbour, index 9.
        QTest::newRow("nothing visible, left of it") << 10 << 20.0 << 30.0 << 100 << 9 << 10;
    }
    void fewPointsAreRaw()
    {
        QFETCH(int, count);
        QFETCH(double, xMin);
        QFETCH(double, xMax);
        QFETCH(int, columns);
        QFETCH(int, from);
        QFETCH(int, to);
        ChartPointStore store;
        for (int i = 0; i < count; ++i)
            store.append(i, std::sin(i * 0.3) * 100);
        QCOMPARE(ChartDecimate::visiblePoints(store, xMin, xMax, columns), store.points(from, to));
    }

    // What the plot shows must not change: per pixel column the same first, lowest, highest
    // and last point as the raw data, drawn in the same order, and every spike kept.
    void keepsPixelExtremes_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pointsPerX");
        QTest::addColumn<double>("xMin");
        QTest::addColumn<double>("xMax");
        QTest::addColumn<int>("columns");
        // 200000 points at 4 per x give x from 0 to 49999, roughly 273 points for each of the 733
        // columns.
        QTest::newRow("whole range, many per column") << 200000 << 4 << 0.0 << 50002.0 << 733;
        // The only row with points on both sides outside the window, and so the one that exercises
        // the neighbour checks at the end.
        QTest::newRow("window in the middle") << 120000 << 40 << 1000.0 << 2000.0 << 600;
        // 600 distinct x in 700 columns leave some columns empty, which must stay empty after
        // decimation.
        QTest::newRow("one x per column, many points each") << 60000 << 100 << 0.0 << 600.0 << 700;
        // All points land in a single column, so x alone cannot tell them apart and their order
        // has to come from the index.
        QTest::newRow("all on one x") << 5000 << 5000 << -1.0 << 3.0 << 300;
        QTest::newRow("narrow plot") << 30000 << 1 << 0.0 << 30000.0 << 7;
    }
    void keepsPixelExtremes()
    {
        QFETCH(int, count);
        QFETCH(int, pointsPerX);
        QFETCH(double, xMin);
        QFETCH(double, xMax);
        QFETCH(int, columns);

        // The capacity equals the count, so nothing is trimmed and an index in the store is also
        // an index in raw. The checks at the end depend on this.
        ChartPointStore store(count);
        std::vector<QPointF> raw;
        QRandomGenerator rng(42);
        double y = 0;
        QList<int> spikes;
        for (int i = 0; i < count; ++i) {
            // A random walk in steps of at most 0.5. A spike alters only v, so the walk goes on
            // from where it was and the spike stays a single point.
            y += rng.generateDouble() - 0.5;
            double v = y;
            if (rng.bounded(997) == 0) { // lone spikes, up and down
                v = y + (rng.bounded(2) ? 1000.0 : -1000.0) * (1 + rng.generateDouble());
                spikes.append(i);
            }
            raw.emplace_back(i / pointsPerX, v);
            store.append(i / pointsPerX, v);
        }
        // Without spikes the check for lost ones further down would pass without testing anything.
        QVERIFY(!spikes.isEmpty());

        const QVector<QPointF> dec = ChartDecimate::visiblePoints(store, xMin, xMax, columns);
        // Up to four points per column (first, lowest, highest, last) and one neighbour on each
        // side of the window. The 7-column plot may thus return at most 30 points out of 30000.
        QVERIFY(dec.size() <= 4 * columns + 2);
        QVERIFY(dec.size() < count);

        // In raw order: each decimated point is a raw point after the previous one.
        std::vector<int> rawIndex;
        std::size_t r = 0;
        for (const QPointF &p : dec) {
            // r only moves forward and steps past each match, so a point that is out of order or
            // repeated without a counterpart runs off the end of raw.
            while (r < raw.size() && raw[r] != p)
                ++r;
            QVERIFY2(r < raw.size(), "decimated point not in raw order");
            rawIndex.push_back(int(r));
            ++r;
        }

        // Both point lists go through the same reference summary, so any difference comes from the
        // decimation itself.
        const QVector<ReferenceColumn> want =
            referenceColumns(QVector<QPointF>(raw.begin(), raw.end()), xMin, xMax, columns);
        const QVector<ReferenceColumn> got = referenceColumns(dec, xMin, xMax, columns);
        for (int c = 0; c < columns; ++c) {
            const ReferenceColumn &w = want[c];
            const ReferenceColumn &g = got[c];
            QCOMPARE(g.any, w.any);
            if (!w.any)
                continue;
            if (g.lo != w.lo || g.hi != w.hi || g.first != w.first || g.last != w.last)
                QFAIL(qPrintable(QString("column %1: min %2/%3 max %4/%5")
                                     .arg(c)
                                     .arg(g.lo)
                                     .arg(w.lo)
                                     .arg(g.hi)
                                     .arg(w.hi)));
        }

        // A spike alone in its column is that column's extreme: it must be drawn.
        std::vector<int> spikesInColumn(static_cast<std::size_t>(columns), 0);
        // Spikes are counted per column first, because when two share a column only the more
        // extreme one need be drawn. Those outside the window belong to no column and are skipped.
        for (int s : qAsConst(spikes)) {
            const QPointF &p = raw[std::size_t(s)];
            if (p.x() >= xMin && p.x() <= xMax)
                ++spikesInColumn[std::size_t(referenceColumn(p.x(), xMin, xMax, columns))];
        }
        int checked = 0;
        for (int s : qAsConst(spikes)) {
            const QPointF &p = raw[std::size_t(s)];
            if (p.x() < xMin || p.x() > xMax
                || spikesInColumn[std::size_t(referenceColumn(p.x(), xMin, xMax, columns))] != 1)
                continue;
            ++checked;
            QVERIFY2(std::find(rawIndex.begin(), rawIndex.end(), s) != rawIndex.end(),
                     qPrintable(QString("spike at %1 lost").arg(s)));
        }
        qInfo("%d lone spikes checked", checked);

        // The line runs on to the plot's edges from the nearest points outside.
        const int firstVisible = store.lowerBound(xMin);
        const int endVisible = store.upperBound(xMax);
        if (firstVisible > 0)
            QCOMPARE(dec.first(), raw[std::size_t(firstVisible - 1)]);
        if (endVisible < count)
            QCOMPARE(dec.last(), raw[std::size_t(endVisible)]);
    }

    void compactAtFullCapacity()
    {
        ChartPointStore store;
        // Running past the capacity measures the memory with the store full and already trimmed,
        // not freshly filled.
        for (int i = 0; i < ChartPointStore::kDefaultCapacity + 12345; ++i)
            store.append(i / 4, i * 0.001);
        QCOMPARE(store.size(), ChartPointStore::kDefaultCapacity);
        const double perPoint = double(store.memoryBytes()) / store.size();
        qInfo("bytes per stored point: %.2f", perPoint);
        // A QPointF of two doubles takes 16 bytes by itself, so the limit leaves 8 bytes per point
        // for everything else the store counts.
        QVERIFY2(perPoint <= 24.0, qPrintable(QString::number(perPoint)));
    }
};

// Nothing here needs a window system, so the test runs with a core application only.
QTEST_GUILESS_MAIN(TstChartPointStore)
#include "tst_chartpointstore.moc"
