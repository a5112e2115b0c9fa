/*
 * Checks how chart columns become runs of rows per pixel column, and how those runs are painted
 * into an image. Columns with hand-picked values go into spans, whose result is turned into text
 * to compare with the expected pattern. Painting is tested separately with spans built by hand, so
 * a fault in one step does not hide in the other. Rows count downwards from the top, and a span's
 * bottom row belongs to it.
 */
#include "ui/chart/chartraster.h"

#include <QtTest>

#include <algorithm>

using ChartRaster::Span;

namespace {

// Makes a column one pixel wide whose x equals its pixel index, so the expected spans can be
// worked out from the column numbers alone.
ChartColumn column(int col, double first, double lo, double hi, double last)
{
    ChartColumn c;
    c.col0 = c.col1 = col;
    c.x0 = c.x1 = col;
    c.first = first;
    c.lo = lo;
    c.hi = hi;
    c.last = last;
    return c;
}

ChartColumn point(int col, double y)
{
    return column(col, y, y, y, y);
}

// Spans as "top-bottom" per column, "-" when empty, for readable comparisons.
QString describe(const QVector<Span> &spans)
{
    QStringList parts;
    for (const Span &s : spans)
        parts << (s.isEmpty() ? QStringLiteral("-")
                              : QStringLiteral("%1-%2").arg(s.top).arg(s.bottom));
    return parts.join(' ');
}

} // namespace

// addColumn and QFETCH carry the vectors as meta-type values. The macro specialises a template and
// has to stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(QVector<ChartColumn>)

class TstChartRaster : public QObject
{
    Q_OBJECT
private slots:
    // A plot 5 columns wide and 20 rows high showing 0 .. 20: one row per unit, row 0 at 20.
    void spans_data()
    {
        QTest::addColumn<QVector<ChartColumn>>("columns");
        QTest::addColumn<QString>("want");
        QTest::newRow("flat line, two rows thick")
            << QVector<ChartColumn>{point(0, 10), point(1, 10), point(2, 10)}
            << "10-11 10-11 10-11 10-11 -";
        QTest::newRow("a column's own extremes")
            << QVector<ChartColumn>{column(1, 12, 5, 15, 6)} << "- 5-15 5-15 - -";
        // The line falls from row 2 to row 14 over three columns, 4 rows each, and passes between
        // columns at rows 4, 8 and 12. It is also two columns wide, so column 1 joins 2-4 from its
        // left with its own 4-8 to make 2-8.
        QTest::newRow("join down across a gap")
            << QVector<ChartColumn>{point(0, 18), point(3, 6)} << "2-4 2-8 4-12 8-14 12-14";
        QTest::newRow("on the bottom and top edges")
            << QVector<ChartColumn>{point(0, 0), point(2, 20)} << "15-19 5-19 0-15 0-5 -";
        QTest::newRow("out of range is clipped")
            << QVector<ChartColumn>{point(0, 50), point(1, 50), point(3, -50), point(4, -50)}
            << "- - 0-19 0-19 -"; // the steep join crosses the whole plot in column 2
        QTest::newRow("neighbours outside the plot carry the line to its edges")
            << QVector<ChartColumn>{point(-3, 10), point(8, 10)} << "10-11 10-11 10-11 10-11 10-11";
        QTest::newRow("no columns") << QVector<ChartColumn>{} << "- - - - -";
    }
    void spans()
    {
        QFETCH(QVector<ChartColumn>, columns);
        QFETCH(QString, want);
        QCOMPARE(describe(ChartRaster::spans(columns, 5, 20, 0, 20)), want);
    }

    // Later curves lie over earlier ones; each shows where only it covers; a hidden curve
    // (no spans) leaves nothing; the rest stays transparent.
    void paintLayersCurves()
    {
        // The image is not filled here and QImage leaves new pixels uninitialised, so the
        // transparent pixels checked below depend on paint clearing them.
        QImage image(3, 10, QImage::Format_ARGB32_Premultiplied);
        const QVector<QRgb> colors{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        auto span = [](int top, int bottom) {
            Span s;
            s.top = qint16(top);
            s.bottom = qint16(bottom);
            return s;
        };
        // Outer index is the curve, matching colors; inner index is the pixel column. In column 0
        // rows 4 to 6 belong to both curves and must take the second colour.
        const QVector<QVector<Span>> curves{
            {span(0, 6), span(2, 3), Span()},
            {span(4, 8), Span(), span(9, 9)},
            {},
        };
        ChartRaster::paint(&image, curves, colors);
        auto at = [&](int x, int y) { return image.pixel(x, y); };
        for (int y = 0; y < 4; ++y)
            QCOMPARE(at(0, y), colors[0]);
        for (int y = 4; y < 9; ++y)
            QCOMPARE(at(0, y), colors[1]);
        QCOMPARE(qAlpha(at(0, 9)), 0);
        QCOMPARE(at(1, 2), colors[0]);
        QCOMPARE(qAlpha(at(1, 5)), 0);
        QCOMPARE(at(2, 9), colors[1]);
        QCOMPARE(qAlpha(at(2, 0)), 0);
    }
};

QTEST_GUILESS_MAIN(TstChartRaster)
#include "tst_chartraster.moc"
