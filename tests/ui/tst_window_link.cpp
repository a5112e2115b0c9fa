// The window against a simulator listening on a port of its own (never 502): the dialog's port
// field, the digital inputs and colours in the tree, and old values shown as old when the module
// falls silent.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "tests/support/simprocess.h"
#include "ui/chart/sqchartview.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"
#include "ui/sqtreeview.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QtCharts/QLineSeries>

#include <memory>

class TstWindowLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectsThroughTheChosenPort();
    void silentModuleGreysTheValues();

private:
    // Starts the simulator on a free port and connects the window to it through the dialog.
    bool connectToSim(const QStringList &extraArgs);
    SQTreeView *tree() const
    {
        return harness.window()->findChild<SQTreeView *>(QStringLiteral("treeViewDevInf"));
    }

    shell::WindowHarness harness;
    std::unique_ptr<SimProcess> sim;
};

void TstWindowLink::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstWindowLink::init()
{
    QVERIFY(harness.start());
}

void TstWindowLink::cleanup()
{
    const QString failure = harness.stop();
    sim.reset();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

bool TstWindowLink::connectToSim(const QStringList &extraArgs)
{
    sim = std::make_unique<SimProcess>(
        QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")} + extraArgs);
    if (!sim->start() || sim->tcpPort() == 0 || sim->tcpPort() == 502)
        return false;

    QTest::mouseClick(harness.connectButton(), Qt::LeftButton);
    DialogChoseConnPort *dialog = shell::connectionDialog();
    if (!dialog || !dialog->isVisible())
        return false;
    auto *ip = dialog->findChild<QLineEdit *>(QStringLiteral("ltxIpAddr"));
    auto *eth = dialog->findChild<QRadioButton *>(QStringLiteral("rbtUseEth"));
    auto *port = dialog->findChild<QSpinBox *>(QStringLiteral("sbxTcpPort"));
    auto *sure = dialog->findChild<QPushButton *>(QStringLiteral("btnSure"));
    if (!ip || !eth || !port || !sure)
        return false;
    ip->setText(QStringLiteral("127.0.0.1"));
    if (dialog->getIp() != QLatin1String("127.0.0.1"))
        return false;
    eth->click();
    port->setValue(sim->tcpPort());
    sure->click();
    return QTest::qWaitFor([this] { return harness.isConnected(); }, 10000);
}

void TstWindowLink::connectsThroughTheChosenPort()
{
    QVERIFY(connectToSim({"--ai", "3", "--di", "4", "--di-values", "0,1,1,0"}));
    QVERIFY2(harness.closer()->boxes().isEmpty(), qPrintable(harness.closer()->describe()));

    const QAbstractItemModel *m = tree()->model();
    const QModelIndex devIndex = m->index(0, 0);
    QCOMPARE(devIndex.data().toString(), QStringLiteral("HV-DAM8"));
    QCOMPARE(m->rowCount(devIndex), 7);
    const QStringList states = {"0", "1", "1", "0"};
    for (int di = 0; di < 4; ++di) {
        QCOMPARE(m->index(3 + di, 1, devIndex).data().toString(), QStringLiteral("DI%1").arg(di));
        QTRY_COMPARE(m->index(3 + di, 2, devIndex).data().toString(), states.at(di));
    }

    // Each channel row wears its curve's colour, and no two of these three are alike.
    const auto curves =
        harness.window()->findChild<SQChartView *>(QStringLiteral("chartDisLine"))->seriesList();
    QCOMPARE(curves.size(), 3);
    QSet<QRgb> seen;
    for (int ch = 0; ch < 3; ++ch) {
        const QColor swatch =
            m->index(ch, 1, devIndex).data(SQTreeView::kSwatchPenRole).value<QPen>().color();
        QCOMPARE(swatch, curves.at(ch)->color());
        seen.insert(swatch.rgb());
    }
    QCOMPARE(seen.size(), 3);
}

void TstWindowLink::silentModuleGreysTheValues()
{
    QVERIFY(connectToSim({"--ai", "2", "--silent-after", "1.5"}));
    QVERIFY(!tree()->isStale());
    QVERIFY(sim->waitForOutput(QStringLiteral("damsim silent"), 10000));
    // Within 3 s of the silence (its line may reach the test late under load, never early).
    QTRY_VERIFY_WITH_TIMEOUT(tree()->isStale(), 3000);

    const QAbstractItemModel *m = tree()->model();
    const QModelIndex value = m->index(0, 2, m->index(0, 0));
    QCOMPARE(value.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    QVERIFY2(value.data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("最后更新 ")),
             qPrintable(value.data(Qt::ToolTipRole).toString()));
}

QTEST_MAIN(TstWindowLink)
#include "tst_window_link.moc"
