/*
 * Tests the chart callout: a text box with a tail that points at a data value. The first test
 * checks the tail's geometry as a pure calculation on a fixed box. The others put a callout on a
 * real chart and work in three coordinate systems: chart values for the anchor, chart pixels for
 * the callout's position, and the item's own coordinates for box, tail and painting. Tests that
 * map values to pixels first wait for the window to be exposed, because the mapping depends on the
 * chart's layout. Mouse events are built by hand and sent straight to the item.
 */
#include "ui/chart/callout.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtTest>

#include <memory>

using QtCharts::QChart;
using QtCharts::QChartView;

namespace {

// A laid-out chart with value axes 0..10 on both sides, so that values map to pixels.
struct ChartFixture
{
    // The view owns the chart once it is set, and the chart deletes its child items. A callout on
    // the stack must therefore be declared after the fixture, so that it is destroyed first and
    // detaches itself.
    QChartView view;
    QChart *chart = new QChart();
    ChartFixture()
    {
        auto *series = new QtCharts::QLineSeries();
        series->append(0, 0);
        series->append(10, 10);
        chart->addSeries(series);
        auto *ax = new QtCharts::QValueAxis();
        auto *ay = new QtCharts::QValueAxis();
        ax->setRange(0, 10);
        ay->setRange(0, 10);
        // An axis has to belong to the chart before a series can be attached to it, so both
        // addAxis() calls come before attachAxis().
        chart->addAxis(ax, Qt::AlignBottom);
        chart->addAxis(ay, Qt::AlignLeft);
        series->attachAxis(ax);
        series->attachAxis(ay);
        chart->legend()->hide();
        QChart *own = view.chart(); // a chart view starts with a chart of its own
        view.setChart(chart);
        // setChart() hands the previous chart back to the caller, so it would leak without this.
        delete own;
        view.resize(600, 400);
        view.show();
    }
};

} // namespace

class TstCallout : public QObject
{
    Q_OBJECT
private slots:
    // The tail's base is 10 wide and starts 10 from a corner of the box, on the side the anchor
    // lies on and in the half nearer to it. Below the right half that gives x from 80 to 90 on a
    // box 100 wide. An anchor past a corner takes the side it is farther out from: (130, 45) is 30
    // out sideways but 5 downwards, so the right edge wins, and 45 lies below the centre at 20,
    // which gives y from 20 to 30.
    void tailBase_data()
    {
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QPointF>("base1");
        QTest::addColumn<QPointF>("base2");
        // The box is 100 x 40 at the origin; its centre is (50, 20).
        QTest::newRow("inside") << QPointF(30, 10) << false << QPointF() << QPointF();
        QTest::newRow("on the edge counts as inside")
            << QPointF(100, 40) << false << QPointF() << QPointF();
        QTest::newRow("below the right half")
            << QPointF(75, 100) << true << QPointF(80, 40) << QPointF(90, 40);
        QTest::newRow("below the left half")
            << QPointF(25, 100) << true << QPointF(10, 40) << QPointF(20, 40);
        QTest::newRow("above the right half")
            << QPointF(60, -30) << true << QPointF(80, 0) << QPointF(90, 0);
        QTest::newRow("left, upper half")
            << QPointF(-30, 10) << true << QPointF(0, 10) << QPointF(0, 20);
        QTest::newRow("right, lower half")
            << QPointF(150, 30) << true << QPointF(100, 20) << QPointF(100, 30);
        QTest::newRow("top-left corner, farther out sideways")
            << QPointF(-100, -10) << true << QPointF(0, 10) << QPointF(0, 20);
        QTest::newRow("top-left corner, farther out upwards")
            << QPointF(-10, -100) << true << QPointF(10, 0) << QPointF(20, 0);
        QTest::newRow("bottom-right corner, farther out sideways")
            << QPointF(130, 45) << true << QPointF(100, 20) << QPointF(100, 30);
        QTest::newRow("bottom-right corner, farther out downwards")
            << QPointF(105, 100) << true << QPointF(80, 40) << QPointF(90, 40);
        QTest::newRow("top-right corner, farther out sideways")
            << QPointF(200, -5) << true << QPointF(100, 10) << QPointF(100, 20);
        QTest::newRow("bottom-left corner, farther out downwards")
            << QPointF(-5, 90) << true << QPointF(10, 40) << QPointF(20, 40);
    }
    void tailBase()
    {
        QFETCH(QPointF, anchor);
        QFETCH(bool, present);
        QFETCH(QPointF, base1);
        QFETCH(QPointF, base2);
        const CalloutTail tail = calloutTailBase(QRectF(0, 0, 100, 40), anchor);
        QCOMPARE(tail.present, present);
        // The base points are left unchecked when there is no tail; those rows carry only
        // placeholders.
        if (present) {
            QCOMPARE(tail.base1, base1);
            QCOMPARE(tail.base2, base2);
        }
    }

    void textMeasuresLinesAndGrowsBox()
    {
        ChartFixture f;
        Callout one(f.chart);
        one.setTipText("X: 12 ");
        Callout two(f.chart);
        two.setTipText("X: 12 \nY: 3.5 ");

        // The braces around QFont() keep this from being parsed as a function declaration.
        const QFontMetrics fm{QFont()};
        QCOMPARE(two.textRect().topLeft(), QPointF(5, 5));
        QVERIFY(two.textRect().height() >= 2 * fm.height());
        QVERIFY(one.textRect().height() < 2 * fm.height());
        // The box is the text area with a margin of 5 on each side, so text at (5, 5) puts the
        // box's corner on the item's origin. The geometry in the tests below relies on that.
        QCOMPARE(two.boxRect(), two.textRect().adjusted(-5, -5, 5, 5));
        QCOMPARE(two.boxRect().topLeft(), QPointF(0, 0));
    }

    void placedAboveRightOfAnchor()
    {
        ChartFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        Callout c(f.chart);
        c.setTipText("X: 5 \nY: 5 ");
        c.setTipAnchor(QPointF(5, 5));
        c.placeNearAnchor();
        const QPointF anchorPx = f.chart->mapToPosition(QPointF(5, 5));
        // Guards the next check: it makes sure the value maps to a point within the plot area.
        QVERIFY(f.chart->plotArea().contains(anchorPx));
        // Pixel y grows downwards, so -50 places the box's top 50 above the anchor.
        QCOMPARE(c.pos(), anchorPx + QPointF(10, -50));
    }

    void boundingRectReachesAnchor()
    {
        ChartFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        Callout c(f.chart);
        c.setTipText("X: 1 \nY: 1 ");
        c.setTipAnchor(QPointF(1, 1));
        c.placeNearAnchor();
        // Dragged far up and right, the tail's tip stays at the data point.
        c.setPos(c.pos() + QPointF(200, -100));
        // The box's corner is now at (10 + 200, -50 - 100) = (210, -150) from the anchor, so in
        // item coordinates the tip is at (-210, 150). The bounding rectangle must stretch left and
        // down to it, since the scene relies on that rectangle when it repaints an item.
        const QPointF tip = c.mapFromParent(f.chart->mapToPosition(QPointF(1, 1)));
        const QRectF br = c.boundingRect();
        QCOMPARE(br.left(), tip.x());
        QCOMPARE(br.bottom(), tip.y());
        QCOMPARE(br.right(), c.boxRect().right());
        QCOMPARE(br.top(), c.boxRect().top());

        // An anchor inside the box leaves only the box.
        const QPointF inside = f.chart->mapToValue(c.mapToParent(c.boxRect().center()));
        // The anchor is a chart value, not a pixel, so the box's centre was mapped from the item
        // to the chart and then to a value.
        c.setTipAnchor(inside);
        QCOMPARE(c.boundingRect(), c.boxRect());
    }

    void paintsTailToAnchor()
    {
        ChartFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        Callout c(f.chart);
        c.setTipText("X: 5 \nY: 5 ");
        c.setTipAnchor(QPointF(5, 5));
        // Put the box so that the data point lies 60 px straight below its right half.
        const QRectF box = c.boxRect();
        const QPointF anchorPx = f.chart->mapToPosition(QPointF(5, 5));
        // Three quarters of the width lies in the right half, so the tail's base has to be on the
        // bottom edge, from 20 to 10 before the right corner.
        c.setPos(anchorPx - QPointF(box.width() * 0.75, box.height() + 60));
        const QPointF tip = c.mapFromParent(anchorPx);
        QCOMPARE(tip, QPointF(box.width() * 0.75, box.height() + 60));

        // Calls paint() directly on a black image, so white pixels can only come from the callout.
        // The shift by 100 leaves room around the box, and each sampled point has to add the same
        // shift.
        auto render = [&c]() {
            QImage img(400, 400, QImage::Format_ARGB32);
            img.fill(Qt::black);
            QPainter p(&img);
            p.translate(100, 100);
            QStyleOptionGraphicsItem opt;
            c.paint(&p, &opt, nullptr);
            p.end();
            return img;
        };
        const QImage img = render();
        const QPointF shift(100, 100);
        const QPointF baseMid(box.width() - 15, box.height());
        // The base's middle is 15 before the right corner. Going 0.3 of the way to the tip ends 18
        // px below the box, where a tail narrowing from 10 px is still about 7 px wide.
        const QPointF inTail = baseMid + (tip - baseMid) * 0.3 + shift;
        QCOMPARE(QColor(img.pixel(inTail.toPoint())), QColor(Qt::white));
        // The box margin, left of the text.
        QCOMPARE(QColor(img.pixel((QPointF(3, box.height() / 2) + shift).toPoint())),
                 QColor(Qt::white));
        // 30 px left of the base's middle and 30 px below the box, which is outside both box and
        // tail.
        const QPointF beside = baseMid + QPointF(-30, 30) + shift;
        QCOMPARE(QColor(img.pixel(beside.toPoint())), QColor(Qt::black));

        // Anchor inside the box: nothing drawn below it.
        c.setTipAnchor(f.chart->mapToValue(c.mapToParent(box.center())));
        const QImage noTail = render();
        // The same pixel was white before, so this shows that the tail had coloured it.
        QCOMPARE(QColor(noTail.pixel(inTail.toPoint())), QColor(Qt::black));
    }

    void dragsWithLeftButtonOnly_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<bool>("moves");
        QTest::newRow("left held") << int(Qt::LeftButton) << true;
        QTest::newRow("no button") << int(Qt::NoButton) << false;
        QTest::newRow("right held") << int(Qt::RightButton) << false;
    }
    void dragsWithLeftButtonOnly()
    {
        QFETCH(int, buttons);
        QFETCH(bool, moves);
        ChartFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        // Allocated on the heap because the chart will delete it, unlike the callouts on the stack
        // above.
        auto *c = new Callout(f.chart); // owned by the chart
        c->setTipText("drag me");
        c->setTipAnchor(QPointF(5, 5));
        c->placeNearAnchor();
        const QPointF start = c->pos();

        QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
        press.setButton(Qt::LeftButton);
        press.setButtons(Qt::LeftButton);
        press.setPos(QPointF(10, 10));
        // Starts out not accepted, so the check below shows that the callout took the press
        // itself.
        press.setAccepted(false);
        f.view.scene()->sendEvent(c, &press);
        QVERIFY(press.isAccepted());

        QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
        move.setButtons(Qt::MouseButtons(buttons));
        move.setButtonDownPos(Qt::LeftButton, QPointF(10, 10));
        move.setLastPos(QPointF(10, 10));
        move.setPos(QPointF(40, 25)); // grabbed point moved by (30, 15)
        // Starts out accepted, so in the rows without the left button the callout has to ignore
        // the event actively.
        move.setAccepted(true);
        f.view.scene()->sendEvent(c, &move);
        QCOMPARE(move.isAccepted(), moves);
        QCOMPARE(c->pos(), moves ? start + QPointF(30, 15) : start);
    }

    // A drag in several steps must keep the grabbed point under the cursor at every step,
    // however the scene maps the positions it hands over: into the item as it stands now, or
    // (as the live chart's view delivers them during a drag) as it stood at the press. The
    // button-down point is the grabbed one either way. Only the step between the last and the
    // current position, added to where the box is, holds for both.
    void dragInStepsKeepsGrabbedPoint_data()
    {
        QTest::addColumn<bool>("mappedAtPress");
        QTest::newRow("mapped as the item stands") << false;
        QTest::newRow("mapped as the item stood at the press") << true;
    }
    void dragInStepsKeepsGrabbedPoint()
    {
        QFETCH(bool, mappedAtPress);
        ChartFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        auto *c = new Callout(f.chart);
        c->setTipText("drag me");
        c->setTipAnchor(QPointF(5, 5));
        c->placeNearAnchor();
        const QPointF grabbed(10, 10);
        const QPointF pressScene = c->mapToScene(grabbed);
        // Where the item's origin was in the scene at the press. It is saved now because the item
        // moves with each step.
        const QPointF originAtPress = c->scenePos();

        QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
        press.setButton(Qt::LeftButton);
        press.setButtons(Qt::LeftButton);
        press.setPos(grabbed);
        press.setScenePos(pressScene);
        press.setAccepted(false);
        f.view.scene()->sendEvent(c, &press);
        QVERIFY(press.isAccepted());

        // Step 2 shows the difference. Mapped as the item stands, the positions are (40, 25) and
        // last (10, 10); mapped as at the press, they are (70, 40) and last (40, 25). Both steps
        // are (30, 15). Measured from the button-down point, the second mapping would give (60,
        // 30) and push the box too far.
        auto inItem = [&](const QPointF &scenePos) {
            return mappedAtPress ? scenePos - originAtPress : c->mapFromScene(scenePos);
        };
        QPointF lastScene = pressScene;
        for (int step = 1; step <= 3; ++step) {
            const QPointF cursor = pressScene + step * QPointF(30, 15);
            QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
            move.setButtons(Qt::LeftButton);
            move.setButtonDownPos(Qt::LeftButton, grabbed);
            move.setButtonDownScenePos(Qt::LeftButton, pressScene);
            move.setScenePos(cursor);
            move.setLastScenePos(lastScene);
            move.setPos(inItem(cursor));
            // Both positions are mapped before the event is sent, while the item still stands
            // where the previous step left it.
            move.setLastPos(inItem(lastScene));
            f.view.scene()->sendEvent(c, &move);
            // Checked after each step, because an error in the first moves could cancel out or
            // grow by the last.
            QCOMPARE(c->mapToScene(grabbed), cursor);
            lastScene = cursor;
        }
    }
};

QTEST_MAIN(TstCallout)
#include "tst_callout.moc"
