// The real halvoro binary, started as a user starts it (its own main(), offscreen, a configuration
// folder of its own) and connected through its window by the driver library Qt loads into it, to
// the simulator on a port of its own: what it writes to standard error while it polls.

#include "tests/support/simprocess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

int countLines(const QByteArray &text, const QByteArray &needle)
{
    int n = 0;
    for (const QByteArray &line : text.split('\n'))
        n += line.contains(needle) ? 1 : 0;
    return n;
}

} // namespace

class TstWindowQuiet : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void traceOnlyWhenAskedFor_data();
    void traceOnlyWhenAskedFor();
};

void TstWindowQuiet::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstWindowQuiet::traceOnlyWhenAskedFor_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("traced");
    QTest::newRow("default") << QStringList() << false;
    QTest::newRow("--trace") << QStringList{"--trace"} << true;
}

void TstWindowQuiet::traceOnlyWhenAskedFor()
{
    QFETCH(QStringList, args);
    QFETCH(bool, traced);
    SimProcess sim({"--tcp", "127.0.0.1:0", "--ai", "2", "--trace"});
    QVERIFY(sim.start());
    QVERIFY(sim.tcpPort() != 0 && sim.tcpPort() != 502);
    QTemporaryDir config;
    QVERIFY(config.isValid());

    QProcess halvoro;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_LOAD_TESTABILITY"), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(HALVORO_DRIVER_DIR));
    env.insert(QStringLiteral("HALVORO_DRIVER_TCP_PORT"), QString::number(sim.tcpPort()));
    env.remove(QStringLiteral("HALVORO_DRIVER_RECORD_DIR")); // connect only
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    halvoro.setProcessEnvironment(env);
    halvoro.setStandardOutputFile(QProcess::nullDevice());
    QByteArray err;
    connect(&halvoro, &QProcess::readyReadStandardError, this,
            [&]() { err += halvoro.readAllStandardError(); });
    halvoro.start(QStringLiteral(HALVORO_BIN), args);
    QVERIFY(halvoro.waitForStarted());

    QTRY_VERIFY2_WITH_TIMEOUT(err.contains("DRIVER "), "the driver never spoke", 30000);
    QVERIFY2(err.contains("DRIVER CONNECTED "), err.right(2000).constData());
    // A few seconds of polling.
    const int before = sim.requestLines().size();
    QTRY_VERIFY_WITH_TIMEOUT(sim.requestLines().size() - before >= 60, 20000);
    QCOMPARE(::kill(pid_t(halvoro.processId()), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(halvoro.state() == QProcess::NotRunning, 20000);
    err += halvoro.readAllStandardError();
    QCOMPARE(halvoro.exitStatus(), QProcess::NormalExit);
    QCOMPARE(halvoro.exitCode(), 0);

    // Every request the simulator served came from this window: it was the only client.
    const int requests = sim.requestLines().size();
    const int traceLines = countLines(err, "send MB READ");
    if (traced) {
        // One per request, give or take one in flight at the end.
        QVERIFY2(qAbs(traceLines - requests) <= 2,
                 qPrintable(QStringLiteral("%1 trace lines, %2 requests\n%3")
                                .arg(traceLines)
                                .arg(requests)
                                .arg(QString::fromLocal8Bit(err.right(1000)))));
    } else {
        QVERIFY2(traceLines == 0 && !err.contains("log: "), err.left(2000).constData());
    }
}

QTEST_GUILESS_MAIN(TstWindowQuiet)
#include "tst_window_quiet.moc"
