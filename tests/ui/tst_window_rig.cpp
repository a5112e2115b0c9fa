// The window with several modules over TCP, each from a simulator on a free port of its own
// (never 502): "添加设备" adds a module, its values land in its own rows and curves, which
// name it; a silent module greys alone; "关闭此设备" on a row closes that module alone;
// "关闭设备连接" closes them all. A rack of modules on one serial line shares it: one
// mode-switch command for the line, one row and set of curves per address.

#include "tests/support/shellfixture.h"

#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "station/station.h"
#include "tests/support/linetap.h"
#include "tests/support/simprocess.h"
#include "ui/chart/sqchartview.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"
#include "ui/sqtreeview.h"

#include <QApplication>
#include <QBrush>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QtCharts/QLineSeries>

#include <memory>
#include <vector>

namespace {

QString curveName(const QString &label, int channel)
{
    return QStringLiteral("%1 \u00b7 CH%2").arg(label).arg(channel);
}

// Opens the context menu of a module's row and picks its one entry, "关闭此设备". Empty on
// success, else what the menu was.
QString closeFromItsRow(SQTreeView *tree, const QModelIndex &row)
{
    tree->scrollTo(row);
    const QPoint at = tree->visualRect(row).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &event);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return QStringLiteral("no menu on the row");
    const QList<QAction *> actions = menu->actions();
    if (actions.size() != 1 || actions.first()->text() != QStringLiteral("关闭此设备")) {
        QStringList texts;
        for (const QAction *action : actions)
            texts << action->text();
        menu->close();
        return QStringLiteral("menu: ") + texts.join(QStringLiteral(", "));
    }
    actions.first()->trigger();
    menu->close();
    return QString();
}

} // namespace

class TstWindowRig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void twoModulesInTheirOwnRowsAndCurves();
    void rowMenuClosesOneModule_data();
    void rowMenuClosesOneModule();
    void closeButtonClosesEveryModule();
    void silentModuleGreysAlone();
    void addedModuleThatFailsLeavesTheOthers();
    void modulesOnOneSerialLine();

private:
    // A simulator on a free port; its index in sims.
    int startSim(const QStringList &args);
    quint16 portOf(int sim) const { return sims.at(std::size_t(sim))->tcpPort(); }
    QString labelOf(int sim) const
    {
        return QStringLiteral("HV-DAM8 #127.0.0.1:%1").arg(portOf(sim));
    }
    // The first module through the connect button, then the others through "添加设备".
    bool connectAll();
    SQTreeView *tree() const
    {
        return harness.window()->findChild<SQTreeView *>(QStringLiteral("treeViewDevInf"));
    }
    SQChartView *chart() const
    {
        return harness.window()->findChild<SQChartView *>(QStringLiteral("chartDisLine"));
    }
    QPushButton *addButton() const
    {
        return harness.window()->findChild<QPushButton *>(QStringLiteral("btnAddDevice"));
    }
    QStringList curveNames() const;
    // The y values of a curve's history so far.
    QList<double> ysOf(int curve) const;
    // How many requests the rack's simulator heard for unit.
    static int requestsFor(const SimProcess &sim, int unit);

    shell::WindowHarness harness;
    std::vector<std::unique_ptr<SimProcess>> sims;
    // A serial rack and the tap in its line; they outlive the window's ports in cleanup().
    std::unique_ptr<SimProcess> rack;
    std::unique_ptr<LineTap> tap;
};

void TstWindowRig::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstWindowRig::init()
{
    QVERIFY(harness.start());
}

void TstWindowRig::cleanup()
{
    const QString failure = harness.stop();
    sims.clear();
    tap.reset();
    rack.reset();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

int TstWindowRig::startSim(const QStringList &args)
{
    auto sim = std::make_unique<SimProcess>(
        QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")} + args);
    if (!sim->start() || sim->tcpPort() == 0 || sim->tcpPort() == 502)
        return -1;
    sims.push_back(std::move(sim));
    return int(sims.size()) - 1;
}

bool TstWindowRig::connectAll()
{
    if (addButton()->isVisible())
        return false;
    for (std::size_t i = 0; i < sims.size(); ++i) {
        const quint16 port = sims[i]->tcpPort();
        const QString failure =
            i == 0 ? shell::confirmEthernetDialog(harness.window(), true, true, port)
                   : shell::confirmAddModuleDialog(harness.window(), port);
        if (!failure.isEmpty()) {
            qWarning() << failure;
            return false;
        }
        const int rows = int(i) + 1;
        if (!QTest::qWaitFor(
                [this, rows] { return tree()->model() && tree()->model()->rowCount() == rows; },
                10000))
            return false;
        if (!addButton()->isVisible() || !harness.isConnected())
            return false;
    }
    return true;
}

QStringList TstWindowRig::curveNames() const
{
    QStringList names;
    for (const QtCharts::QLineSeries *s : chart()->seriesList())
        names << s->name();
    return names;
}

QList<double> TstWindowRig::ysOf(int curve) const
{
    QList<double> ys;
    for (const QPointF &p : chart()->historyPoints(curve))
        ys << p.y();
    return ys;
}

void TstWindowRig::twoModulesInTheirOwnRowsAndCurves()
{
    QVERIFY(startSim({"--ai", "2", "--ai-values", "1.5,2.5", "--di", "1", "--di-values", "1"})
            == 0);
    QVERIFY(
        startSim({"--ai", "3", "--ai-values", "10.25,20.25,30.25", "--di", "1", "--di-values", "0"})
        == 1);
    QVERIFY(addButton()->isHidden());
    QVERIFY(connectAll());
    QVERIFY2(harness.closer()->boxes().isEmpty(), qPrintable(harness.closer()->describe()));

    // One row per module, named by what sets it apart: same name, same unit, other port.
    const QAbstractItemModel *m = tree()->model();
    const QModelIndex first = m->index(0, 0);
    const QModelIndex second = m->index(1, 0);
    QCOMPARE(first.data().toString(), labelOf(0));
    QCOMPARE(second.data().toString(), labelOf(1));
    QCOMPARE(m->rowCount(first), 3);
    QCOMPARE(m->rowCount(second), 4);
    QTRY_COMPARE(m->index(1, 2, first).data().toString(), QStringLiteral("2.500"));
    QTRY_COMPARE(m->index(0, 2, second).data().toString(), QStringLiteral("10.250"));
    QTRY_COMPARE(m->index(2, 2, second).data().toString(), QStringLiteral("30.250"));
    QTRY_COMPARE(m->index(2, 2, first).data().toString(), QStringLiteral("1"));
    QTRY_COMPARE(m->index(3, 2, second).data().toString(), QStringLiteral("0"));

    // Five curves, each module's named by it, colours running on across modules and worn by
    // the tree's rows.
    QCOMPARE(curveNames(), QStringList({curveName(labelOf(0), 0), curveName(labelOf(0), 1),
                                        curveName(labelOf(1), 0), curveName(labelOf(1), 1),
                                        curveName(labelOf(1), 2)}));
    const auto curves = chart()->seriesList();
    QSet<QRgb> colours;
    for (int curve = 0; curve < 5; ++curve) {
        const QModelIndex row =
            curve < 2 ? m->index(curve, 1, first) : m->index(curve - 2, 1, second);
        QCOMPARE(row.data(SQTreeView::kSwatchPenRole).value<QPen>().color(),
                 curves.at(curve)->color());
        colours.insert(curves.at(curve)->color().rgb());
    }
    QCOMPARE(colours.size(), 5);

    // Each curve holds its own module's channel and nothing else.
    const QList<double> expected = {1.5, 2.5, 10.25, 20.25, 30.25};
    for (int curve = 0; curve < 5; ++curve) {
        QTRY_VERIFY(!ysOf(curve).isEmpty());
        const QList<double> ys = ysOf(curve);
        QCOMPARE(ys.count(expected.at(curve)), ys.size());
    }
}

void TstWindowRig::rowMenuClosesOneModule_data()
{
    QTest::addColumn<int>("closed"); // the module whose row's menu closes it
    QTest::newRow("the added module") << 1;
    QTest::newRow("the first module") << 0;
}

void TstWindowRig::rowMenuClosesOneModule()
{
    QFETCH(int, closed);
    const int kept = 1 - closed;
    // Without constant values the channels move, so a value still changing shows a module
    // still polled.
    QVERIFY(startSim({"--ai", "2", "--name", closed == 0 ? "GOING" : "STAYING"}) == 0);
    QVERIFY(startSim({"--ai", "2", "--name", closed == 1 ? "GOING" : "STAYING"}) == 1);
    QVERIFY(connectAll());
    QCOMPARE(harness.station()->sessions().size(), 2);

    const QModelIndex row = tree()->model()->index(closed, 0);
    QCOMPARE(row.data().toString(), QStringLiteral("GOING #1"));
    const QString failure = closeFromItsRow(tree(), row);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Its row and curves are gone; the one left is a single module again, in plain names.
    const QAbstractItemModel *m = tree()->model();
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(m->index(0, 0).data().toString(), QStringLiteral("STAYING"));
    QCOMPARE(curveNames(), QStringList({"CH0", "CH1"}));
    QVERIFY(
        sims.at(std::size_t(closed))->waitForOutput(QStringLiteral("damsim client closed"), 10000));
    QTRY_COMPARE(harness.station()->sessions().size(), 1);
    QVERIFY(harness.isConnected());
    QVERIFY(addButton()->isVisible());

    // The module left goes on: its values move in the tree and its curve grows.
    const QModelIndex value = m->index(0, 2, m->index(0, 0));
    const QString before = value.data().toString();
    const int points = chart()->historyCount(0);
    QTRY_VERIFY_WITH_TIMEOUT(value.data().toString() != before, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(chart()->historyCount(0) > points, 10000);
    QVERIFY(!tree()->isStale());
    QCOMPARE(harness.station()->session()->device()->name, QStringLiteral("STAYING"));
    for (const QString &line : sims.at(std::size_t(kept))->outputLines())
        QVERIFY2(!line.contains(QStringLiteral("client closed")), qPrintable(line));
    QVERIFY2(harness.closer()->boxes().isEmpty(), qPrintable(harness.closer()->describe()));
}

void TstWindowRig::closeButtonClosesEveryModule()
{
    QVERIFY(startSim({"--ai", "1"}) == 0);
    QVERIFY(startSim({"--ai", "1"}) == 1);
    QVERIFY(startSim({"--ai", "1"}) == 2);
    QVERIFY(connectAll());
    QCOMPARE(chart()->seriesList().size(), 3);

    QTest::mouseClick(harness.connectButton(), Qt::LeftButton);
    QVERIFY(!harness.isConnected());
    QVERIFY(addButton()->isHidden());
    QVERIFY(!tree()->model() || tree()->model()->rowCount() == 0);
    QVERIFY(chart()->seriesList().isEmpty());
    for (const auto &sim : sims)
        QVERIFY(sim->waitForOutput(QStringLiteral("damsim client closed"), 10000));
    QTRY_COMPARE(harness.station()->sessions().size(), 1);
    QCOMPARE(harness.station()->session()->state(), DeviceSession::State::Idle);

    // The connect button starts afresh with one module, named plainly.
    sims.erase(sims.begin() + 1, sims.end());
    QVERIFY(connectAll());
    QCOMPARE(curveNames(), QStringList({"CH0"}));
    QCOMPARE(tree()->model()->index(0, 0).data().toString(), QStringLiteral("HV-DAM8"));
}

void TstWindowRig::silentModuleGreysAlone()
{
    QVERIFY(startSim({"--ai", "1"}) == 0);
    QVERIFY(startSim({"--ai", "1", "--silent-after", "4"}) == 1);
    QVERIFY(connectAll());
    QVERIFY(!tree()->isStale());
    QVERIFY(sims.at(1)->waitForOutput(QStringLiteral("damsim silent"), 10000));
    const int points = chart()->historyCount(0);
    // Within 3 s of the silence (its line may reach the test late under load, never early).
    const QAbstractItemModel *m = tree()->model();
    const QModelIndex silentValue = m->index(0, 2, m->index(1, 0));
    const QModelIndex talkingValue = m->index(0, 2, m->index(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(silentValue.data(Qt::ForegroundRole).value<QBrush>().color(),
                              QColor(Qt::gray), 3000);
    QVERIFY(silentValue.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("最后更新 ")));
    QVERIFY(!talkingValue.data(Qt::ForegroundRole).isValid());
    // The other module goes on meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(chart()->historyCount(0) > points, 10000);
    QVERIFY(!talkingValue.data(Qt::ForegroundRole).isValid());
}

void TstWindowRig::addedModuleThatFailsLeavesTheOthers()
{
    QVERIFY(startSim({"--ai", "1"}) == 0);
    QVERIFY(connectAll());
    // A port nobody listens on: taken and given back.
    quint16 deadPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        deadPort = probe.serverPort();
    }
    QCOMPARE(shell::confirmAddModuleDialog(harness.window(), deadPort), QString());
    QTRY_COMPARE_WITH_TIMEOUT(harness.closer()->count(QStringLiteral("连接设备失败")), 1, 20000);
    QTRY_COMPARE(harness.station()->sessions().size(), 1);
    QCOMPARE(tree()->model()->rowCount(), 1);
    QCOMPARE(curveNames(), QStringList({"CH0"}));
    QVERIFY(harness.isConnected());
    const int points = chart()->historyCount(0);
    QTRY_VERIFY_WITH_TIMEOUT(chart()->historyCount(0) > points, 10000);
}

int TstWindowRig::requestsFor(const SimProcess &sim, int unit)
{
    const QString tag = QStringLiteral(" unit=%1").arg(unit);
    int n = 0;
    for (const QString &line : sim.requestLines())
        n += line.endsWith(tag) ? 1 : 0;
    return n;
}

void TstWindowRig::modulesOnOneSerialLine()
{
    // Started in ASCII mode, so no module answers until the line's mode switch has gone out.
    rack = std::make_unique<SimProcess>(QStringList{"--rtu-pty", "--units", "1,2,3", "--name",
                                                    "HV-R", "--ai", "2", "--ai-values", "1.5,2.5",
                                                    "--di", "1", "--trace"});
    QVERIFY(rack->start());
    tap = std::make_unique<LineTap>(rack->ptyPath());
    QVERIFY(tap->isOpen());

    for (int unit = 1; unit <= 3; ++unit) {
        QPushButton *opener = unit == 1 ? harness.connectButton() : addButton();
        const QString failure = shell::confirmSerialDialog(opener, tap->programSide(), unit);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(tree()->model() ? tree()->model()->rowCount() : 0, unit, 10000);
        QVERIFY(harness.isConnected());
    }
    QVERIFY2(harness.closer()->boxes().isEmpty(), qPrintable(harness.closer()->describe()));
    QCOMPARE(harness.station()->sessions().size(), 3);
    const QByteArray command("CM_QZASCII_TO_MODBUSRTU");
    QCOMPARE(tap->sent().count(command), 1);
    QVERIFY(tap->sent().contains("$01" + command));

    // Each address in its own row and curves, with its own values: unit k adds 100 * (k - 1).
    const QAbstractItemModel *m = tree()->model();
    QStringList expectedCurves;
    for (int unit = 1; unit <= 3; ++unit) {
        const QString label = QStringLiteral("HV-R-%1 #%1").arg(unit);
        const QModelIndex module = m->index(unit - 1, 0);
        QCOMPARE(module.data().toString(), label);
        const double offset = 100.0 * (unit - 1);
        for (int ch = 0; ch < 2; ++ch) {
            QTRY_COMPARE(m->index(ch, 2, module).data().toString(),
                         QString::number(offset + 1.5 + ch, 'f', 3));
            expectedCurves << curveName(label, ch);
        }
    }
    QCOMPARE(curveNames(), expectedCurves);
    for (int curve = 0; curve < 6; ++curve) {
        QTRY_VERIFY(!ysOf(curve).isEmpty());
        const QList<double> ys = ysOf(curve);
        QCOMPARE(ys.count(100.0 * (curve / 2) + 1.5 + curve % 2), ys.size());
    }

    // The middle one closed from its row: the line stays open for the other two.
    const QString failure = closeFromItsRow(tree(), m->index(1, 0));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->index(0, 0).data().toString(), QStringLiteral("HV-R-1 #1"));
    QCOMPARE(m->index(1, 0).data().toString(), QStringLiteral("HV-R-3 #3"));
    QCOMPARE(curveNames(), QStringList({expectedCurves.at(0), expectedCurves.at(1),
                                        expectedCurves.at(4), expectedCurves.at(5)}));
    QTRY_COMPARE(harness.station()->sessions().size(), 2);
    QVERIFY(harness.isConnected());

    // Units 1 and 3 go on being asked and drawn; unit 2 is asked no more once what was on its
    // way when it closed has ended.
    auto askedOnce = [this](int r1, int r3) {
        return requestsFor(*rack, 1) >= r1 + 3 && requestsFor(*rack, 3) >= r3 + 3;
    };
    int r1 = requestsFor(*rack, 1), r3 = requestsFor(*rack, 3);
    QTRY_VERIFY_WITH_TIMEOUT(askedOnce(r1, r3), 10000);
    const int lastForUnit2 = requestsFor(*rack, 2);
    const int pointsFirst = chart()->historyCount(0);
    const int pointsLast = chart()->historyCount(3);
    r1 = requestsFor(*rack, 1);
    r3 = requestsFor(*rack, 3);
    QTRY_VERIFY_WITH_TIMEOUT(askedOnce(r1, r3), 10000);
    QCOMPARE(requestsFor(*rack, 2), lastForUnit2);
    QTRY_VERIFY_WITH_TIMEOUT(chart()->historyCount(0) > pointsFirst, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(chart()->historyCount(3) > pointsLast, 10000);
    QVERIFY(!tree()->isStale());
    QCOMPARE(tap->sent().count(command), 1);
    QVERIFY2(harness.closer()->boxes().isEmpty(), qPrintable(harness.closer()->describe()));
}

QTEST_MAIN(TstWindowRig)
#include "tst_window_rig.moc"
