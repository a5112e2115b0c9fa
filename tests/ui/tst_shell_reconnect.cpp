// The window on an unattended run against a flapping simulator on 127.0.0.1:502: the lost module
// comes back by itself into the same tree row, the same curves and the same workbook, the status
// bar tells each state, and the connect button stops the retries.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "station/station.h"
#include "ui/chart/sqchartview.h"
#include "ui/mainwindow.h"
#include "ui/sqtreeview.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QChart>

namespace {

const QString kLostTitle = QStringLiteral("连接丢失");
const QString kConnectedLink = QStringLiteral("已连接 HV-DAM8 · 127.0.0.1");
const QRegularExpression kCountdown(QStringLiteral("^连接丢失 · \\d+ s 后重试（第 \\d+ 次）$"));
const QRegularExpression kBack(QStringLiteral("^已重新连接 · 中断 \\d+ s$"));

} // namespace

class TstShellReconnect : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lostModuleComesBackIntoTheSameDisplayAndWorkbook();
    void connectButtonStopsTheRetries();

private:
    MainWindow *window() const { return harness.window(); }
    QString linkText() const
    {
        return window()->findChild<QLabel *>(QStringLiteral("lbeLinkState"))->text();
    }
    QString recordText() const
    {
        return window()->findChild<QLabel *>(QStringLiteral("lbeRecordState"))->text();
    }
    SQChartView *chartView() const
    {
        return window()->findChild<SQChartView *>(QStringLiteral("chartDisLine"));
    }
    QtCharts::QChart *chart() const { return chartView()->chart(); }
    bool startRecording(const QString &folder);

    shell::WindowHarness harness;
};

void TstShellReconnect::init()
{
    QVERIFY(harness.start());
}

void TstShellReconnect::cleanup()
{
    const QString failure = harness.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

bool TstShellReconnect::startRecording(const QString &folder)
{
    window()->findChild<QDoubleSpinBox *>(QStringLiteral("dSboxSaveExcelSpace"))->setValue(0.5);
    window()->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"))->click();
    QFileDialog *dialog = shell::waitForFileDialog(window());
    if (!dialog)
        return false;
    dialog->selectFile(folder);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides its override
    return true;
}

void TstShellReconnect::lostModuleComesBackIntoTheSameDisplayAndWorkbook()
{
    QCOMPARE(linkText(), QStringLiteral("未连接"));
    QVERIFY(recordText().isEmpty());
    // Down long enough for the loss rule (10 s) and for stale readings to become timeout rows.
    // Up for 6 s each time, so the return leaves seconds of answers even on a slow build.
    QVERIFY(harness.connectToSim({"--ai", "4", "--di", "2", "--flap", "6,16"}));
    QCOMPARE(linkText(), kConnectedLink);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(startRecording(folder.path()));
    // The title row is saved at once.
    const QRegularExpression recording(
        QStringLiteral("^正在记录 saveData.*\\.xlsx · 已采集 \\d+ 行 · 已保存 \\d+ 行 · "
                       "最后保存 \\d\\d:\\d\\d:\\d\\d$"));
    QTRY_VERIFY2(recording.match(recordText()).hasMatch(), qPrintable(recordText()));

    const QList<QtCharts::QAbstractSeries *> curves = chart()->series();
    QCOMPARE(curves.size(), 4);

    QTRY_VERIFY_WITH_TIMEOUT(harness.closer()->count(kLostTitle) == 1, 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(kCountdown.match(linkText()).hasMatch(), qPrintable(linkText()),
                              5000);
    QCOMPARE(harness.connectButton()->text(), shell::connectedButtonText());
    const int pointsWhenLost = chartView()->historyCount(0);

    QTRY_VERIFY2_WITH_TIMEOUT(kBack.match(linkText()).hasMatch(), qPrintable(linkText()), 40000);
    // Back in the same row and on the same curves, which move on again.
    QCOMPARE(harness.closer()->count(kLostTitle), 1);
    QAbstractItemModel *tree =
        window()->findChild<SQTreeView *>(QStringLiteral("treeViewDevInf"))->model();
    QCOMPARE(tree->rowCount(), 1);
    QCOMPARE(chart()->series(), curves);
    QTRY_VERIFY_WITH_TIMEOUT(chartView()->historyCount(0) > pointsWhenLost, 5000);
    // Long enough for a few samples at the 0.5 s interval.
    int goodReads = 0;
    {
        // The connection dies with this scope, also when the check below returns early.
        QObject counting;
        connect(harness.station()->connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig,
                &counting,
                [&goodReads](int err, ModbusPort::MB_DATA) { goodReads += err == 0 ? 1 : 0; });
        QTRY_VERIFY_WITH_TIMEOUT(goodReads >= 20, 5000);
    }

    QVERIFY2(recording.match(recordText()).hasMatch(), qPrintable(recordText()));
    // Switching off saves; the whole run is one workbook with the gap as timeout rows.
    window()->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(folder.path()).entryList({QStringLiteral("saveData*.xlsx")}, QDir::Files).size(), 1,
        5000);
    const QString workbook = shell::newestWorkbook(folder.path());
    QList<QStringList> rows;
    QTRY_VERIFY_WITH_TIMEOUT((rows = shell::readWorkbook(workbook)).size() > 20, 10000);
    // Samples, then timeout rows, then samples again.
    QCOMPARE(shell::runsOfRows(rows.mid(1)), QStringLiteral("STS"));
    QVERIFY2(harness.closer()->boxes().size() == 1, qPrintable(harness.closer()->describe()));
}

void TstShellReconnect::connectButtonStopsTheRetries()
{
    QVERIFY(harness.connectToSim({"--ai", "4", "--di", "2", "--flap", "3,13"}));
    QTRY_VERIFY_WITH_TIMEOUT(harness.closer()->count(kLostTitle) == 1, 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(kCountdown.match(linkText()).hasMatch(), qPrintable(linkText()),
                              5000);

    QTest::mouseClick(harness.connectButton(), Qt::LeftButton);
    QCOMPARE(harness.connectButton()->text(), QStringLiteral("连接设备"));
    QCOMPARE(linkText(), QStringLiteral("未连接"));
    // The module is back within the first retry waits (1, 2, 4 s); nobody may knock any more.
    QVERIFY(harness.station()->connection()->devList.isEmpty());
    QTRY_COMPARE(shell::ownConnectionsTo502(), 0);
    QVERIFY(!QTest::qWaitFor([]() { return shell::ownConnectionsTo502() > 0; }, 7000));
    QCOMPARE(linkText(), QStringLiteral("未连接"));
}

QTEST_MAIN(TstShellReconnect)
#include "tst_shell_reconnect.moc"
