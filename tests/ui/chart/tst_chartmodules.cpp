// The chart with several modules: each module's curves after the ones before it, readings and
// breaks kept to their own module, colours continuing across modules, labels in the legend and
// the callout, and one module leaving without disturbing the others.

#include "dam/defdevinf.h"
#include "ui/chart/callout.h"
#include "ui/chart/chartcurvelayer.h"
#include "ui/chart/sqchartview.h"

#include <QGraphicsLineItem>
#include <QTimer>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

using QtCharts::QLineSeries;

namespace {

std::unique_ptr<DefDevInf> makeDev(int channels)
{
    auto dev = std::make_unique<DefDevInf>();
    dev->aiCount = qint16(channels);
    for (int i = 0; i < channels; ++i)
        dev->aiList.append(new AiChannel());
    return dev;
}

// A chart on a hand-driven clock (the tick timer stopped) with modules of the given sizes.
struct Rig
{
    qint64 ms = 5000000;
    QDateTime wall = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    std::vector<std::unique_ptr<DefDevInf>> devs;
    SQChartView view;

    explicit Rig(const QVector<int> &channels)
    {
        for (int n : channels)
            devs.push_back(makeDev(n));
        view.tickTimer()->stop();
        view.setClock([this] { return ms; }, [this] { return wall; });
        view.resize(900, 500);
    }
    DefDevInf *dev(int m) const { return devs.at(std::size_t(m)).get(); }
    // Starts with the first module and adds the others.
    void startAll()
    {
        view.startDis(dev(0), -10, 10);
        for (std::size_t m = 1; m < devs.size(); ++m)
            view.addModule(devs[m].get());
    }
    void poll(int m, const QList<float> &values)
    {
        for (int i = 0; i < values.size(); ++i)
            dev(m)->aiList[i]->value = values[i];
        view.addAiVal(dev(m));
    }
    // One plotted second: the readings become points and are handed over.
    void nextSecond()
    {
        ms += 1000;
        wall = wall.addMSecs(1000);
        view.taskSer();
    }
    QStringList names() const
    {
        QStringList out;
        for (const QLineSeries *s : view.seriesList())
            out << s->name();
        return out;
    }
    QList<double> ysOf(int curve) const
    {
        QList<double> ys;
        for (const QPointF &p : view.historyPoints(curve))
            ys << p.y();
        return ys;
    }
};

// WCAG's relative luminance of an sRGB colour, 0 (black) to 1 (white).
double luminance(const QColor &c)
{
    auto linear = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Colour and line style, the parts of a pen one tells curves apart by.
QString penText(const QPen &pen)
{
    return QStringLiteral("%1 %2").arg(pen.color().name()).arg(int(pen.style()));
}

} // namespace

class TstChartModules : public QObject
{
    Q_OBJECT
private slots:
    // Every colour of the palette stands out from the white plot (3:1, the least a line in a
    // figure needs) and differs from every other.
    void paletteReadableOnWhite_data()
    {
        QTest::addColumn<int>("place");
        for (int i = 0; i < SQChartView::kPaletteSize; ++i)
            QTest::addRow("colour %d", i) << i;
    }
    void paletteReadableOnWhite()
    {
        QFETCH(int, place);
        const QColor colour = SQChartView::channelColor(place);
        const double contrast = 1.05 / (luminance(colour) + 0.05);
        QVERIFY2(contrast >= 3.0,
                 qPrintable(
                     QString("%1 has %2:1 on white").arg(colour.name()).arg(contrast, 0, 'f', 2)));
        for (int other = 0; other < SQChartView::kPaletteSize; ++other)
            QVERIFY(other == place || SQChartView::channelColor(other) != colour);
    }

    // The second module's curves follow the first's in the colours after theirs; labels go
    // before the channel names in the legend and come off again.
    void modulesJoinInContinuingColours()
    {
        Rig rig({3, 2});
        rig.startAll();
        rig.view.addModule(rig.dev(1)); // already shown
        QCOMPARE(rig.names(), QStringList({"CH0", "CH1", "CH2", "CH0", "CH1"}));
        const auto curves = rig.view.seriesList();
        for (int i = 0; i < curves.size(); ++i) {
            QCOMPARE(curves.at(i)->color(), SQChartView::channelColor(i));
            QCOMPARE(curves.at(i)->attachedAxes().size(), 2);
        }
        QCOMPARE(rig.view.curveOf(rig.dev(1), 0), 3);
        QCOMPARE(rig.view.curveColor(rig.dev(1), 1), curves.at(4)->color());
        QCOMPARE(rig.view.curveOf(rig.dev(1), 2), -1);
        QVERIFY(!rig.view.curveColor(nullptr, 0).isValid());
        QCOMPARE(rig.view.curveLayer()->curveCount(), 5);
        QCOMPARE(rig.view.chart()->legend()->markers().size(), 5);

        rig.view.setModuleLabel(rig.dev(0), "HV-DAM8 #1");
        rig.view.setModuleLabel(rig.dev(1), "HV-DAM8 #2");
        QCOMPARE(rig.names(), QStringList({"HV-DAM8 #1 \u00b7 CH0", "HV-DAM8 #1 \u00b7 CH1",
                                           "HV-DAM8 #1 \u00b7 CH2", "HV-DAM8 #2 \u00b7 CH0",
                                           "HV-DAM8 #2 \u00b7 CH1"}));
        QCOMPARE(rig.view.chart()->legend()->markers(curves.at(3)).value(0)->label(),
                 QString("HV-DAM8 #2 \u00b7 CH0"));
        rig.view.setModuleLabel(rig.dev(0), QString());
        QCOMPARE(rig.names().first(), QString("CH0"));

        // A module joins only a started chart.
        rig.view.clearDis();
        rig.view.addModule(rig.dev(1));
        QVERIFY(rig.view.seriesList().isEmpty());
    }

    // Past the palette the colours come again dashed: the legend draws each curve's own line,
    // dashes included, and the pen handed to the tree is the curve's.
    void legendAndPenShowTheDashes()
    {
        Rig rig({8, 8, 8});
        rig.startAll();
        const auto curves = rig.view.seriesList();
        QCOMPARE(curves.size(), 3 * 8);
        QStringList curvePens;
        for (int i = 0; i < curves.size(); ++i) {
            const QPen pen = rig.view.curvePen(rig.dev(i / 8), i % 8);
            QCOMPARE(pen, curves.at(i)->pen());
            QCOMPARE(pen.style(), i < SQChartView::kPaletteSize ? Qt::SolidLine : Qt::DashLine);
            curvePens << penText(pen);
        }
        QCOMPARE(rig.view.curvePen(rig.dev(0), 8).style(), Qt::NoPen);

        // What the legend draws once laid out: a line per marker, in its curve's pen.
        const auto legendPens = [&rig] {
            QStringList pens;
            QList<QGraphicsItem *> items = rig.view.chart()->legend()->childItems();
            while (!items.isEmpty()) {
                QGraphicsItem *item = items.takeFirst();
                items += item->childItems();
                if (auto *line = qgraphicsitem_cast<QGraphicsLineItem *>(item))
                    pens << penText(line->pen());
            }
            pens.sort();
            return pens;
        };
        curvePens.sort();
        QTRY_COMPARE(legendPens(), curvePens);
    }

    // Each module's readings become points of its own curves only, on the one time axis.
    void readingsLandInTheirModulesCurves()
    {
        Rig rig({3, 2});
        rig.startAll();
        rig.poll(0, {1, 2, 3});
        rig.poll(1, {10, 20});
        rig.nextSecond();
        QCOMPARE(rig.ysOf(0), QList<double>({1}));
        QCOMPARE(rig.ysOf(2), QList<double>({3}));
        QCOMPARE(rig.ysOf(3), QList<double>({10}));
        QCOMPARE(rig.ysOf(4), QList<double>({20}));
        QCOMPARE(rig.view.historyPoints(3).first().x(), rig.view.historyPoints(0).first().x());

        // Only the second module answers now: the first one's curves get nothing new.
        rig.poll(1, {11, 21});
        rig.nextSecond();
        QCOMPARE(rig.ysOf(0), QList<double>({1}));
        QCOMPARE(rig.ysOf(4), QList<double>({20, 21}));

        // A block not on show is ignored.
        auto stranger = makeDev(2);
        stranger->aiList[0]->value = 99;
        rig.view.addAiVal(stranger.get());
        rig.nextSecond();
        for (int curve = 0; curve < 5; ++curve)
            QVERIFY(!rig.ysOf(curve).contains(99));
    }

    // A module that leaves takes its curves and history; the others keep theirs, their
    // colours and their readings' way in. A module joining later takes the first free run of
    // colours wide enough for it.
    void leavingModuleTakesOnlyItsCurves()
    {
        Rig rig({2, 2, 2, 3, 2});
        rig.view.startDis(rig.dev(0), -10, 10);
        rig.view.addModule(rig.dev(1));
        rig.view.addModule(rig.dev(2));
        rig.poll(0, {1, 2});
        rig.poll(1, {3, 4});
        rig.poll(2, {5, 6});
        rig.nextSecond();
        QLineSeries *thirdCh0 = rig.view.seriesList().at(4);

        rig.view.removeModule(rig.dev(1));
        QVERIFY(!rig.view.hasModule(rig.dev(1)));
        QCOMPARE(rig.view.seriesList().size(), 4);
        QCOMPARE(rig.view.chart()->series().size(), 4);
        QCOMPARE(rig.view.curveLayer()->curveCount(), 4);
        QCOMPARE(rig.view.seriesList().at(2), thirdCh0);
        QCOMPARE(rig.view.curveColor(rig.dev(2), 0), SQChartView::channelColor(4));
        QCOMPARE(rig.ysOf(2), QList<double>({5}));
        QCOMPARE(rig.ysOf(1), QList<double>({2}));

        rig.poll(2, {7, 8});
        rig.poll(1, {30, 40}); // gone: nothing of it may land anywhere
        rig.nextSecond();
        QCOMPARE(rig.ysOf(3), QList<double>({6, 8}));
        QCOMPARE(rig.ysOf(1), QList<double>({2}));

        // Three channels do not fit the two colours left free; two do.
        rig.view.addModule(rig.dev(3));
        rig.view.addModule(rig.dev(4));
        QCOMPARE(rig.view.curveColor(rig.dev(3), 0), SQChartView::channelColor(6));
        QCOMPARE(rig.view.curveColor(rig.dev(4), 0), SQChartView::channelColor(2));
        QCOMPARE(rig.view.curveColor(rig.dev(4), 1), SQChartView::channelColor(3));
        QCOMPARE(rig.view.seriesList().size(), 9);
        QCOMPARE(rig.view.curveLayer()->curveCount(), 9);
    }

    // A lost module's curves break; the others run on unbroken.
    void breakKeepsToItsModule()
    {
        Rig rig({1, 1});
        rig.startAll();
        for (int s = 0; s < 2; ++s) {
            rig.poll(0, {float(s)});
            rig.poll(1, {float(s)});
            rig.nextSecond();
        }
        rig.view.breakCurves(rig.dev(1));
        rig.poll(0, {5});
        rig.poll(1, {5});
        rig.nextSecond();
        const ChartPointStore &first = rig.view.history(0).raw();
        const ChartPointStore &second = rig.view.history(1).raw();
        QCOMPARE(first.size(), 3);
        QCOMPARE(second.size(), 3);
        QVERIFY(!first.startsSegment(2));
        QVERIFY(second.startsSegment(2));
    }

    // The callout of a labelled module's curve names the module.
    void calloutNamesTheModule()
    {
        Rig rig({2, 2});
        rig.startAll();
        rig.view.setModuleLabel(rig.dev(1), "HV-DAM8 #127.0.0.1:1502");
        emit rig.view.seriesList().at(3)->hovered(QPointF(12, 4.5), true);
        QVERIFY(rig.view.tooltipCallout());
        QCOMPARE(rig.view.tooltipCallout()->tipText(),
                 QString("HV-DAM8 #127.0.0.1:1502 \u00b7 CH1 \u00b7 4.500 \u00b7 12.0 s"));
    }

    // The raw budget is shared by every curve of every module, as it is by one module's.
    void rawBudgetSharedByAllCurves()
    {
        Rig rig({60, 60});
        rig.view.startDis(rig.dev(0), -10, 10);
        const int alone = ChartHistory::rawCapacityFor(SQChartView::kHistoryBudgetBytes, 60);
        QCOMPARE(rig.view.history(0).raw().capacity(), alone);
        rig.view.addModule(rig.dev(1));
        const int shared = ChartHistory::rawCapacityFor(SQChartView::kHistoryBudgetBytes, 120);
        QVERIFY(shared < alone);
        QCOMPARE(rig.view.history(0).raw().capacity(), shared);
        QCOMPARE(rig.view.history(119).raw().capacity(), shared);
        rig.view.removeModule(rig.dev(0));
        QCOMPARE(rig.view.history(0).raw().capacity(), alone);
    }
};

QTEST_MAIN(TstChartModules)
#include "tst_chartmodules.moc"
