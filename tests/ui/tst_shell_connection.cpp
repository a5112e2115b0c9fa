// The window's connection life cycle against the module simulator on 127.0.0.1:502: connect,
// disconnect, refused and silent modules, a module that falls silent, one module at a time.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "station/station.h"
#include "tests/support/simprocess.h"
#include "ui/chart/chartcurvelayer.h"
#include "ui/chart/sqchartview.h"
#include "ui/chart/valsetchart.h"
#include "ui/mainwindow.h"
#include "ui/sqtreeview.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

using shell::MessageBoxCloser;

namespace {

const QString kConnected = shell::connectedButtonText();
const QString kNotConnected = QStringLiteral("连接设备");
const QString kConnectFailedTitle = QStringLiteral("连接设备失败");
const QString kConnectFailedText = QStringLiteral("没有收到这响应，请检查通信线路和通信参数。");
const QString kLostTitle = QStringLiteral("连接丢失");
const QString kLostText = QStringLiteral("没有收到这响应，请检查通信线路，并关闭后重新连接。");

struct AiReport
{
    qint64 atMs;
    int err;
};

} // namespace

class TstShellConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectShowsModuleAndDisconnectClearsAll();
    void refusedOrSilentModuleGivesConnectFailedBox_data();
    void refusedOrSilentModuleGivesConnectFailedBox();
    void moduleFallingSilentIsLostOnceAfterTenSeconds();
    void newerConfirmationReplacesPendingAttempt();

private:
    MainWindow *window() const { return harness.window(); }
    MessageBoxCloser *closer() const { return harness.closer(); }
    QPushButton *connectButton() const { return harness.connectButton(); }
    SQTreeView *tree() const
    {
        return window()->findChild<SQTreeView *>(QStringLiteral("treeViewDevInf"));
    }
    SQChartView *chart() const
    {
        return window()->findChild<SQChartView *>(QStringLiteral("chartDisLine"));
    }
    int treeModuleRows() const
    {
        QAbstractItemModel *m = tree()->model();
        return m ? m->rowCount() : 0;
    }
    int goodReportsSince(qint64 fromMs) const;

    shell::WindowHarness harness;
    QList<AiReport> aiReports;
};

void TstShellConnection::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstShellConnection::init()
{
    aiReports.clear();
    // Connected before the window, so each report is logged before the window acts on it.
    QVERIFY(harness.start([this](Station *station) {
        connect(station->connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig, this,
                [this](int err, ModbusPort::MB_DATA) {
                    aiReports.append({shell::monotonicNowMs(), err});
                });
    }));
}

void TstShellConnection::cleanup()
{
    const QString failure = harness.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

int TstShellConnection::goodReportsSince(qint64 fromMs) const
{
    int n = 0;
    for (const AiReport &r : aiReports)
        n += (r.err == 0 && r.atMs >= fromMs) ? 1 : 0;
    return n;
}

void TstShellConnection::connectShowsModuleAndDisconnectClearsAll()
{
    QVERIFY(harness.startSim({"--ai", "8", "--di", "4", "--name", "HV-DAM8", "--ai-values",
                              "1.5,2.25,-3.5,4,5,6,7,8.125"}));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    // Pressing the button while not connected only shows the dialog.
    const QString failure = shell::confirmEthernetDialog(window());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_COMPARE_WITH_TIMEOUT(connectButton()->text(), kConnected, 10000);
    QCOMPARE(shell::ownConnectionsTo502(), 1);

    // Tree: the module under its name, one row per channel, values refreshed from the polls.
    QCOMPARE(treeModuleRows(), 1);
    QAbstractItemModel *model = tree()->model();
    const QModelIndex module = model->index(0, 0);
    QCOMPARE(module.data().toString(), QStringLiteral("HV-DAM8"));
    QCOMPARE(model->rowCount(module), 8);
    QTRY_COMPARE(model->index(1, 2, module).data().toString(), QStringLiteral("2.250"));
    QCOMPARE(model->index(2, 2, module).data().toString(), QStringLiteral("-3.500"));

    // Chart: one running curve per channel carrying the simulator's values.
    QtCharts::QChart *c = chart()->chart();
    QCOMPARE(c->series().size(), 8);
    auto *ch0 = qobject_cast<QtCharts::QLineSeries *>(c->series().at(0));
    QVERIFY(ch0);
    QTRY_VERIFY_WITH_TIMEOUT(chart()->historyCount(0) > 0, 5000);
    QCOMPARE(chart()->historyPoints(0).at(0).y(), 1.5);
    QTRY_VERIFY(!chart()->curveLayer()->columns(0).isEmpty());

    // Recording on, so the disconnect has to switch it off.
    auto *record = window()->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"));
    record->click();
    QFileDialog *folderDialog = shell::waitForFileDialog(window());
    QVERIFY(folderDialog);
    folderDialog->selectFile(folder.path());
    static_cast<QDialog *>(folderDialog)->accept(); // QFileDialog hides its override
    QTRY_VERIFY(!shell::newestWorkbook(folder.path()).isEmpty());
    const qint64 recordingFrom = shell::monotonicNowMs();
    QTRY_VERIFY_WITH_TIMEOUT(goodReportsSince(recordingFrom) >= 5, 5000);

    QTest::mouseClick(connectButton(), Qt::LeftButton);
    QCOMPARE(connectButton()->text(), kNotConnected);
    QCOMPARE(treeModuleRows(), 0);
    QCOMPARE(c->series().size(), 0);
    QVERIFY(!record->isChecked());
    QTRY_COMPARE(shell::ownConnectionsTo502(), 0);
    // Switching recording off writes what was sampled; while it ran nothing was saved yet.
    const QString workbook = shell::newestWorkbook(folder.path());
    QTRY_VERIFY_WITH_TIMEOUT(shell::readWorkbook(workbook).size() >= 2, 10000);
    QCOMPARE(shell::readWorkbook(workbook).at(1).at(3), QStringLiteral("1.500"));

    // A fresh connection starts over with the module at row 0.
    const QString again = shell::confirmEthernetDialog(window());
    QVERIFY2(again.isEmpty(), qPrintable(again));
    QTRY_COMPARE_WITH_TIMEOUT(connectButton()->text(), kConnected, 10000);
    QCOMPARE(treeModuleRows(), 1);
    QCOMPARE(chart()->chart()->series().size(), 8);
    QVERIFY2(closer()->boxes().isEmpty(), qPrintable(closer()->describe()));
}

void TstShellConnection::refusedOrSilentModuleGivesConnectFailedBox_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("another family") << QStringList{"--manufacturer", "0x1234"};
    QTest::newRow("never answers") << QStringList{"--silent-after", "0"};
}

void TstShellConnection::refusedOrSilentModuleGivesConnectFailedBox()
{
    QFETCH(QStringList, simArgs);
    QVERIFY(harness.startSim(simArgs));

    const QString failure = shell::confirmEthernetDialog(window());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_COMPARE_WITH_TIMEOUT(closer()->boxes().size(), 1, 15000);
    QCOMPARE(closer()->boxes().at(0).title, kConnectFailedTitle);
    QCOMPARE(closer()->boxes().at(0).text, kConnectFailedText);
    QCOMPARE(connectButton()->text(), kNotConnected);
    QTRY_COMPARE(shell::ownConnectionsTo502(), 0);
    QCOMPARE(treeModuleRows(), 0);
    QCOMPARE(chart()->chart()->series().size(), 0);
}

void TstShellConnection::moduleFallingSilentIsLostOnceAfterTenSeconds()
{
    QVERIFY(harness.startSim({"--ai", "4", "--di", "2", "--silent-after", "1"}));
    // Whole-period mode moves the X axis on every tick while running, so a frozen chart shows.
    ValSetChart wholePeriod;
    wholePeriod.xAxialDisValRangeMode = 1;
    QVERIFY(QMetaObject::invokeMethod(chart(), "refreshValSetByDialog",
                                      Q_ARG(ValSetChart, wholePeriod)));

    // Without the automatic reconnect the lost module stays lost.
    const QString failure = shell::confirmEthernetDialog(window(), true, false);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_COMPARE_WITH_TIMEOUT(connectButton()->text(), kConnected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(closer()->count(kLostTitle) == 1, 40000);
    const shell::SeenBox box = closer()->boxes().last();
    QCOMPARE(box.text, kLostText);

    // The report that raised the box is the latest one before it; it must have failed more
    // than 10 s after the last good read.
    qint64 lastGood = -1;
    const AiReport *trigger = nullptr;
    for (const AiReport &r : aiReports) {
        if (r.atMs > box.atMs)
            break;
        if (r.err == 0)
            lastGood = r.atMs;
        trigger = &r;
    }
    QVERIFY(lastGood >= 0);
    QVERIFY(trigger);
    QVERIFY(trigger->err != 0);
    QVERIFY2(trigger->atMs - lastGood > 10000,
             qPrintable(QStringLiteral("lost after %1 ms").arg(trigger->atMs - lastGood)));

    auto *xAxis =
        qobject_cast<QtCharts::QValueAxis *>(chart()->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(xAxis);
    const double frozenMax = xAxis->max();
    QCOMPARE(connectButton()->text(), kConnected);
    QTRY_COMPARE(shell::ownConnectionsTo502(), 0);
    // Nothing may move or be announced afterwards: several axis ticks pass without the axis
    // moving or a report arriving.
    QSignalSpy axisMoves(xAxis, &QtCharts::QValueAxis::rangeChanged);
    QSignalSpy reports(harness.station()->connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig);
    QVERIFY(!axisMoves.wait(3000));
    QCOMPARE(reports.count(), 0);
    QCOMPARE(xAxis->max(), frozenMax);
    QCOMPARE(closer()->boxes().size(), 1);
    QCOMPARE(treeModuleRows(), 1);
}

void TstShellConnection::newerConfirmationReplacesPendingAttempt()
{
    // Slow replies keep the first attempt waiting for its identity while the second is made.
    QVERIFY(harness.startSim({"--ai", "2", "--di", "0", "--delay-ms", "600"}));

    QString failure = shell::confirmEthernetDialog(window());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_COMPARE(shell::ownConnectionsTo502(), 1);
    QCOMPARE(connectButton()->text(), kNotConnected);
    failure = shell::confirmEthernetDialog(window());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QTRY_COMPARE_WITH_TIMEOUT(connectButton()->text(), kConnected, 15000);
    // Had the first attempt stayed open, its module would join the tree once its slow identity
    // reply arrived.
    QSignalSpy moduleRows(tree()->model(), &QAbstractItemModel::rowsInserted);
    QVERIFY(!moduleRows.wait(3000));
    QCOMPARE(treeModuleRows(), 1);
    QCOMPARE(shell::ownConnectionsTo502(), 1);
    QVERIFY2(closer()->boxes().isEmpty(), qPrintable(closer()->describe()));

    // While connected a confirmation starts nothing.
    QSignalSpy identities(harness.station()->connection(), &ConnectDev::mbRwAnalysisFinish_sig);
    failure = shell::confirmEthernetDialog(window(), false);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // A started attempt would read an identity, slow replies and all, within this wait.
    QVERIFY(!identities.wait(1500));
    QCOMPARE(shell::ownConnectionsTo502(), 1);
    QCOMPARE(treeModuleRows(), 1);
    QCOMPARE(connectButton()->text(), kConnected);
}

QTEST_MAIN(TstShellConnection)
#include "tst_shell_connection.moc"
