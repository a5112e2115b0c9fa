/*
 * Checks the chart's zoom, pan, value-range and axis-step arithmetic against results worked out by
 * hand. Qt Test runs a slot once per row of the table its _data twin fills, and QFETCH reads the
 * cells back by column name. The functions under test take plain numbers or columns and the slots
 * share no state, so rows can be added or reordered freely. Literals must match the declared
 * column type: 0 for an int column, 0.0 for a double one.
 */
#include "ui/chart/chartnavigation.h"

#include <QtTest>

#include <cmath>
#include <limits>

using ChartNavigation::Range;

class TstChartNavigation : public QObject
{
    Q_OBJECT
private slots:
    void zoomKeepsAnchorAndLimits_data()
    {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("anchor");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("wantMin");
        QTest::addColumn<double>("wantMax");
        // One notch shows 0.8 of the span; the anchor keeps its share of the axis.
        QTest::newRow("in, anchor at the middle") << 0.0 << 100.0 << 50.0 << 120 << 10.0 << 90.0;
        QTest::newRow("in, anchor at the left") << 0.0 << 100.0 << 0.0 << 120 << 0.0 << 80.0;
        // The anchor sits at 50 / 200, a quarter of the axis. The new span is 200 * 0.8 = 160, and
        // a quarter of it (40) stays left of 450: 410 .. 570.
        QTest::newRow("in, anchor at a quarter")
            << 400.0 << 600.0 << 450.0 << 120 << 410.0 << 570.0;
        // A negative turn divides by 0.8: the span grows from 80 to 100, and with the anchor at
        // the right edge all the growth goes to the left.
        QTest::newRow("out, anchor at the right") << 0.0 << 80.0 << 80.0 << -120 << -20.0 << 80.0;
        // The factor is 0.8 to the power delta / 120, here 0.64, so 32 is left on either side of
        // 50. Half a notch below gives the square root of 0.8 by the same rule.
        QTest::newRow("two notches in") << 0.0 << 100.0 << 50.0 << 240 << 18.0 << 82.0;
        QTest::newRow("half a notch (touch pad)")
            << 0.0 << 100.0 << 0.0 << 60 << 0.0 << 100 * std::sqrt(0.8);
        QTest::newRow("no turn") << 3.0 << 7.0 << 5.0 << 0 << 3.0 << 7.0;
        // One notch would cut the span from 2 to 1.6; it stays at 2 instead, and the window does
        // not shift.
        QTest::newRow("narrowest window") << 10.0 << 12.0 << 11.0 << 120 << 10.0 << 12.0;
        // 9e7 / 0.8 would be 1.125e8, so the span stops at 1e8, still measured from the anchor.
        QTest::newRow("widest window") << 0.0 << 9e7 << 0.0 << -120 << 0.0 << 1e8;
        // The anchor's share of the axis is held at 0 when it lies left of the window, so the new
        // window starts at the anchor. Without that the result would be -10 .. 70.
        QTest::newRow("anchor left of the range") << 0.0 << 100.0 << -50.0 << 120 << -50.0 << 30.0;
    }
    void zoomKeepsAnchorAndLimits()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, anchor);
        QFETCH(int, delta);
        QFETCH(double, wantMin);
        QFETCH(double, wantMax);
        const Range r = ChartNavigation::zoomed({min, max}, anchor, delta);
        // The upper end gets the wider tolerance because it reaches 1e8, where neighbouring
        // doubles are already about 1.5e-8 apart.
        QVERIFY2(
            qAbs(r.first - wantMin) < 1e-9 && qAbs(r.second - wantMax) < 1e-6,
            qPrintable(QString("%1 .. %2").arg(r.first, 0, 'g', 12).arg(r.second, 0, 'g', 12)));
    }

    void panMovesDataWithCursor_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("wantMin");
        QTest::addColumn<double>("wantMax");
        // Dragging right brings earlier data into view.
        QTest::newRow("right a quarter") << 200.0 << 800.0 << 250.0 << 850.0;
        QTest::newRow("left a half") << -400.0 << 800.0 << 700.0 << 1300.0;
        QTest::newRow("no move") << 0.0 << 800.0 << 400.0 << 1000.0;
        // A width of zero must leave the range alone, since the shift is a division by the width.
        QTest::newRow("no plot yet") << 50.0 << 0.0 << 400.0 << 1000.0;
    }
    void panMovesDataWithCursor()
    {
        QFETCH(double, dx);
        QFETCH(double, width);
        QFETCH(double, wantMin);
        QFETCH(double, wantMax);
        // The shift is dx / width of the span of 600: 200 / 800 * 600 = 150, subtracted from both
        // ends, gives 250 .. 850.
        QCOMPARE(ChartNavigation::panned({400, 1000}, dx, width), Range(wantMin, wantMax));
    }

    void visibleExtremes_data()
    {
        QTest::addColumn<double>("xMin");
        QTest::addColumn<double>("xMax");
        QTest::addColumn<bool>("found");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("whole window") << 0.0 << 16.0 << true << -4.0 << 10.0;
        // For a raw column x1 is the x of a point, so a window starting exactly there still takes
        // in the column's values.
        QTest::newRow("raw column's last x on the edge") << 1.0 << 1.5 << true << -4.0 << 10.0;
        // The summary over 4 .. 8 counts although it starts before the window. Its infinite hi is
        // skipped while its lo of 8 is kept, and so 8 becomes the highest value.
        QTest::newRow("summary straddling the left edge") << 6.0 << 12.0 << true << 2.0 << 8.0;
        // For a summary x1 is an exclusive end: the one over 4 .. 8 has nothing at x = 8, which
        // leaves only the flat 2 of the next one.
        QTest::newRow("summary ending at the left edge") << 8.0 << 12.0 << true << 2.0 << 2.0;
        QTest::newRow("only the carry-on points") << 17.0 << 19.0 << false << 0.0 << 0.0;
        // Only the column at 3.5 falls in this window and both its values are NaN, so there is
        // nothing to report.
        QTest::newRow("only non-finite") << 3.2 << 3.6 << false << 0.0 << 0.0;
    }
    void visibleExtremes()
    {
        QFETCH(double, xMin);
        QFETCH(double, xMax);
        QFETCH(bool, found);
        QFETCH(double, lo);
        QFETCH(double, hi);
        const double nan = std::nan("");
        const double inf = std::numeric_limits<double>::infinity();
        auto column = [](bool fromRaw, double x0, double x1, double lo, double hi) {
            ChartColumn c;
            c.fromRaw = fromRaw;
            c.x0 = x0;
            c.x1 = x1;
            c.first = c.lo = lo;
            c.hi = c.last = hi;
            return c;
        };
        // The line's carry-on points at both ends lie outside every window above.
        const QVector<ChartColumn> columns{
            column(true, -5, -5, 100, 100),  column(true, 0, 1, -4, 10),
            column(true, 2, 3, nan, 7),      column(true, 3.5, 3.5, nan, nan),
            column(false, 4, 8, 8, inf),     column(false, 8, 16, 2, 2),
            column(true, 20, 20, -100, -100)};
        double gotLo = 0;
        double gotHi = 0;
        QCOMPARE(ChartNavigation::visibleExtremes(columns, xMin, xMax, &gotLo, &gotHi), found);
        // The outputs are compared only on success; their content after a false return is not
        // pinned down.
        if (found) {
            QCOMPARE(gotLo, lo);
            QCOMPARE(gotHi, hi);
        }
    }

    void fittedRange_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<double>("wantMin");
        QTest::addColumn<double>("wantMax");
        QTest::newRow("5 % either side") << 0.0 << 20.0 << -1.0 << 21.0;
        QTest::newRow("negative") << -30.0 << -10.0 << -31.0 << -9.0;
        // A flat line has no span to take 5 % of, so it gets 0.5 on either side, or 5 % of its
        // magnitude where that is more, as at -1e6 with 5e4.
        QTest::newRow("flat at zero") << 0.0 << 0.0 << -0.5 << 0.5;
        QTest::newRow("flat at 3") << 3.0 << 3.0 << 2.5 << 3.5;
        QTest::newRow("flat at -1e6") << -1e6 << -1e6 << -1.05e6 << -0.95e6;
        QTest::newRow("flat at 1e-9") << 1e-9 << 1e-9 << 1e-9 - 0.5 << 1e-9 + 0.5;
    }
    void fittedRange()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(double, wantMin);
        QFETCH(double, wantMax);
        const Range r = ChartNavigation::fittedRange(lo, hi);
        QCOMPARE(r.first, wantMin);
        QCOMPARE(r.second, wantMax);
        // Checked apart from the values because QCOMPARE is fuzzy on doubles, while an axis needs
        // strictly ordered ends.
        QVERIFY(r.first < r.second);
    }

    // Steps of 1, 2 or 5 times a power of ten, the smallest that needs no more steps than
    // allowed.
    void niceStep_data()
    {
        QTest::addColumn<double>("span");
        QTest::addColumn<double>("step");
        QTest::newRow("56.1 in 10") << 56.1 << 10.0;
        QTest::newRow("exactly 10 steps of 1") << 10.0 << 1.0;
        // 10.001 / 10 is just over 1, and a step of 1 would need an eleventh step, so the next
        // size up is 2.
        QTest::newRow("a hair over") << 10.001 << 2.0;
        QTest::newRow("0.3, steps of 0.05") << 0.3 << 0.05;
        QTest::newRow("milli") << 0.0042 << 0.0005;
        QTest::newRow("large") << 7.3e6 << 1e6;
        // Neither an empty nor an infinite span has a usable step; both give 0, which callers must
        // not divide by.
        QTest::newRow("empty") << 0.0 << 0.0;
        QTest::newRow("endless") << std::numeric_limits<double>::infinity() << 0.0;
    }
    void niceStep()
    {
        QFETCH(double, span);
        QFETCH(double, step);
        QCOMPARE(ChartNavigation::niceStep(span, 10), step);
    }

    void decimalsFor_data()
    {
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("decimals");
        QTest::newRow("10") << 10.0 << 2;
        QTest::newRow("0.05") << 0.05 << 2;
        QTest::newRow("0.002") << 0.002 << 3;
        QTest::newRow("1e-5") << 1e-5 << 5;
    }
    void decimalsFor()
    {
        QFETCH(double, step);
        QFETCH(int, decimals);
        // The second argument is the least number of decimals: a step of 10 still gets 2, while
        // 0.002 needs 3 to be told apart from its neighbours.
        QCOMPARE(ChartNavigation::decimalsFor(step, 2), decimals);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it, or the
// Q_OBJECT members have no definition.
QTEST_MAIN(TstChartNavigation)
#include "tst_chartnavigation.moc"
