// Every confirmed connection attempt ends in an answer: the module listed, or the "连接设备失败"
// box naming the device or address and the reason, within the identity read's own time limit
// plus one second.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "station/station.h"
#include "tests/support/ptypair.h"
#include "tests/support/simprocess.h"
#include "ui/chart/sqchartview.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"
#include "ui/sqtreeview.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>

namespace {

// Compared for equality with the box's title and text, so a change of wording in the window has to
// be made here too.
const QString kConnectFailedTitle = QStringLiteral("连接设备失败");
const QString kConnectFailedText = QStringLiteral("没有收到这响应，请检查通信线路和通信参数。");

// Identity read limits: response timeout x (2 retries + 1), plus the one second allowed.
constexpr qint64 kTcpBoundMs = 1000 * 3 + 1000;
// Three tries of 500 ms plus the extra second give 2500 ms; the TCP limit works out at 4000 ms.
constexpr qint64 kSerialBoundMs = 500 * 3 + 1000;

} // namespace

// Each data row sets up one fault, confirms a connection dialog and checks what the window shows.
// The first two tests expect the attempt to fail and share expectOneFailureBox(); the other two
// expect the module to be identified and no box, and count the analog reports of the station's
// connection.
class TstShellAttempts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tcpAttemptEndsInBoxWithReason_data();
    void tcpAttemptEndsInBoxWithReason();
    void serialLineThatCannotBeOpened_data();
    void serialLineThatCannotBeOpened();
    void badFramesNeverShownNorLost_data();
    void badFramesNeverShownNorLost();
    void mismatchedRepliesNeverReachTreeOrChart_data();
    void mismatchedRepliesNeverReachTreeOrChart();

private:
    // startMs has to come from shell::monotonicNowMs(), read before the dialog is confirmed,
    // because it is subtracted from the time stamped on the box.
    void expectOneFailureBox(qint64 startMs, qint64 boundMs, const QStringList &reasonParts);

    // Shared by all tests, but started in init() and stopped in cleanup(), which Qt Test runs
    // around every data row, so boxes of one row are not counted in the next.
    shell::WindowHarness harness;
};

void TstShellAttempts::initTestCase()
{
    // A failure here keeps Qt Test from running any of the test functions.
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstShellAttempts::init()
{
    QVERIFY(harness.start());
}

void TstShellAttempts::cleanup()
{
    // stop() hands back a description of what went wrong, and an empty string means the row ended
    // well.
    const QString failure = harness.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TstShellAttempts::expectOneFailureBox(qint64 startMs, qint64 boundMs,
                                           const QStringList &reasonParts)
{
    shell::MessageBoxCloser *closer = harness.closer();
    // Waits two seconds past the limit so that a late box is still caught and the next check can
    // print its delay. With the TCP limit of 4000 ms, a box after 4500 ms fails there with "4500"
    // and not here as a bare timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!closer->boxes().isEmpty(), int(boundMs + 2000));
    const shell::SeenBox box = closer->boxes().at(0);
    QVERIFY2(box.atMs - startMs <= boundMs, qPrintable(QString::number(box.atMs - startMs)));
    QCOMPARE(box.title, kConnectFailedTitle);
    QCOMPARE(box.text, kConnectFailedText);
    // Case is ignored and parts may be word stems, so "clos" accepts both "closed" and "Close".
    for (const QString &part : reasonParts)
        QVERIFY2(box.informativeText.contains(part, Qt::CaseInsensitive),
                 qPrintable(box.informativeText + QStringLiteral(" lacks ") + part));
    QCOMPARE(harness.connectButton()->text(), QStringLiteral("连接设备"));
    // Polled, since the socket may go away only after the box has appeared.
    QTRY_COMPARE(shell::ownConnectionsTo502(), 0);
    // Counted last, so a second box raised during the wait above fails the test as well.
    QCOMPARE(closer->boxes().size(), 1);
}

void TstShellAttempts::tcpAttemptEndsInBoxWithReason_data()
{
    QTest::addColumn<QStringList>("simArgs"); // empty: no simulator, the port is refused
    QTest::addColumn<QStringList>("reasonParts");

    QTest::newRow("connection refused") << QStringList() << QStringList{"127.0.0.1:502", "refused"};
    QTest::newRow("peer closes during identity read")
        << QStringList{"--close-on-identity"} << QStringList{"127.0.0.1:502", "clos"};
    QTest::newRow("peer resets during identity read")
        << QStringList{"--reset-on-identity"} << QStringList{"127.0.0.1:502", "clos"};
    QTest::newRow("unsupported identity format")
        << QStringList{"--info-format", "2"}
        << QStringList{"127.0.0.1:502", "不支持的设备信息格式"};
    // The slowest row: all three tries of 1000 ms run out, which leaves about one second of the
    // 4000 ms limit for everything else.
    QTest::newRow("never answers")
        << QStringList{"--silent-after", "0"} << QStringList{"127.0.0.1:502", "timeout"};
}

void TstShellAttempts::tcpAttemptEndsInBoxWithReason()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, reasonParts);
    if (!simArgs.isEmpty())
        QVERIFY(harness.startSim(simArgs));

    // Taken before the dialog is confirmed, so the time spent in the dialog counts against the
    // limit.
    const qint64 startMs = shell::monotonicNowMs();
    const QString failure = shell::confirmEthernetDialog(harness.window());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    expectOneFailureBox(startMs, kTcpBoundMs, reasonParts);
}

void TstShellAttempts::serialLineThatCannotBeOpened_data()
{
    QTest::addColumn<bool>("busy"); // false: the device does not exist

    QTest::newRow("missing device") << false;
    QTest::newRow("device held by another port") << true;
}

void TstShellAttempts::serialLineThatCannotBeOpened()
{
    QFETCH(bool, busy);
    PtyPair pty;
    QVERIFY(pty.isOpen());
    QSerialPort holder(pty.slavePath());
    // QSerialPort opens a device with exclusive access, so while holder lives, to the end of this
    // function, the window's own open of the same path must fail.
    if (busy)
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    const QString path = busy ? pty.slavePath() : QStringLiteral("/dev/halvoro-no-such-line");

    const qint64 startMs = shell::monotonicNowMs();
    const QString failure = shell::confirmSerialDialog(harness.connectButton(), path);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The device path is the only reason part asked for here, as the system's wording differs
    // between a missing and a busy device.
    expectOneFailureBox(startMs, kSerialBoundMs, {path});
    // Qt's own words follow the device name.
    const QString reason = harness.closer()->boxes().at(0).informativeText;
    // The path alone would satisfy the check above; more than three extra characters show that a
    // reason follows it and not just a separator.
    QVERIFY2(reason.size() > path.size() + 3, qPrintable(reason));
}

void TstShellAttempts::badFramesNeverShownNorLost_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<int>("minFailed"); // analog reads reported failed, at least

    // Read replies: 1 the identity, then an analog (2, 4, ...) and a digital read (3, 5, ...)
    // per cycle. Each fault makes the next analog read fail.
    QTest::newRow("garbage after a digital reply")
        << QStringList{"--garbage-after-reply", "3"} << 1;
    // Reply 4 is the analog read of the second cycle, so reply 2 has already delivered a good
    // reading. Reports such as 0, error, 0 then satisfy the wait in the test: two good ones, the
    // last one good, and 3 - 2 = 1 failed.
    QTest::newRow("truncated analog reply") << QStringList{"--truncate-reply", "4"} << 1;
}

void TstShellAttempts::badFramesNeverShownNorLost()
{
    QFETCH(QStringList, fault);
    QFETCH(int, minFailed);
    QList<int> aiErrors;
    // Connected before the simulator is started, so the very first analog report is already in the
    // list.
    QMetaObject::Connection spy =
        connect(harness.station()->connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig, this,
                [&](int err, ModbusPort::MB_DATA) { aiErrors << err; });
    QVERIFY(harness.connectToSim(fault + QStringList{"--ai", "2", "--ai-values", "1.5,2.5"}));

    // The session goes on through the spoilt exchange on a new connection.
    QTRY_VERIFY_WITH_TIMEOUT(aiErrors.count(0) >= 2 && aiErrors.last() == 0
                                 && aiErrors.size() - aiErrors.count(0) >= minFailed,
                             8000);
    disconnect(spy);
    QVERIFY2(harness.closer()->boxes().isEmpty(), qPrintable(harness.closer()->describe()));
    QVERIFY(harness.isConnected());
    // Exactly one: the spoilt connection must be closed, not left open beside its replacement.
    QTRY_COMPARE(shell::ownConnectionsTo502(), 1);
}

void TstShellAttempts::mismatchedRepliesNeverReachTreeOrChart_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("input-register reply to a holding read") << "--wrong-function";
    QTest::newRow("two registers more than asked") << "--wrong-count";
}

void TstShellAttempts::mismatchedRepliesNeverReachTreeOrChart()
{
    QFETCH(QString, fault);
    int aiFailed = 0;
    QMetaObject::Connection spy =
        connect(harness.station()->connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig, this,
                [&](int err, ModbusPort::MB_DATA) { aiFailed += err != 0 ? 1 : 0; });
    // Both values differ from zero, so a reading that slipped through could not pass for the "0"
    // expected in the tree below.
    QVERIFY(harness.startSim({fault, "--ai", "2", "--ai-values", "1.5,-2"}));
    const QString failure = shell::confirmEthernetDialog(harness.window());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Identified, then every analog reply refused by the port.
    QTRY_VERIFY_WITH_TIMEOUT(harness.isConnected(), 10000);
    // Three failed reports make sure several bad replies have been handled before the tree and
    // chart are looked at; checking sooner could pass merely because nothing had arrived.
    QTRY_VERIFY_WITH_TIMEOUT(aiFailed >= 3, 10000);
    disconnect(spy);

    // The tree keeps what it showed before any reading, the chart has no point, and the link
    // does not claim readings it never had.
    auto *tree = harness.window()->findChild<SQTreeView *>(QStringLiteral("treeViewDevInf"));
    QAbstractItemModel *model = tree->model();
    QVERIFY(model);
    const QModelIndex module = model->index(0, 0);
    // Two analog rows, then the module's four digital inputs.
    QCOMPARE(model->rowCount(module), 2 + 4);
    // Readings are shown with three decimals, as in "1.500", so a bare "0" is the text from before
    // the first reading.
    for (int ch = 0; ch < 2; ++ch)
        QCOMPARE(model->index(ch, 2, module).data().toString(), QStringLiteral("0"));
    auto *chart = harness.window()->findChild<SQChartView *>(QStringLiteral("chartDisLine"));
    for (int ch = 0; ch < 2; ++ch)
        QCOMPARE(chart->historyCount(ch), 0);
    auto *link = harness.window()->findChild<QLabel *>(QStringLiteral("lbeLinkState"));
    QVERIFY2(!link->text().startsWith(QStringLiteral("已连接")), qPrintable(link->text()));
    // Failed analog reads after a successful identification must not raise the connection failure
    // box, or any other.
    QVERIFY2(harness.closer()->boxes().isEmpty(), qPrintable(harness.closer()->describe()));
}

QTEST_MAIN(TstShellAttempts)
#include "tst_shell_attempts.moc"
