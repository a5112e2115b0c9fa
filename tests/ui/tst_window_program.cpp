// The real halvoro binary, started as a user starts it (its own main(), offscreen, a configuration
// folder of its own) and driven through its window by the driver library Qt loads into it, against
// the simulator on a port of its own: what it writes to standard error while it polls, and the
// boxes its end shows when recorded rows could not go where they belonged.

#include "tests/support/simprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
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

class TstWindowProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void traceOnlyWhenAskedFor_data();
    void traceOnlyWhenAskedFor();
    void endTellsWhereTheRowsWent_data();
    void endTellsWhereTheRowsWent();

private:
    // Starts halvoro with args and the driver's settings in extraEnv; collects its standard error.
    bool startProgram(const QStringList &args, const QProcessEnvironment &extraEnv);
    // The program's standard error so far, for failure messages.
    QByteArray said() const { return err.right(3000); }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<QProcess> halvoro;
    QByteArray err;
};

void TstWindowProgram::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstWindowProgram::init()
{
    sim = std::make_unique<SimProcess>(QStringList{"--tcp", "127.0.0.1:0", "--ai", "2", "--trace"});
    QVERIFY(sim->start());
    QVERIFY(sim->tcpPort() != 0 && sim->tcpPort() != 502);
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(config->isValid());
    err.clear();
}

void TstWindowProgram::cleanup()
{
    if (halvoro && halvoro->state() != QProcess::NotRunning) {
        halvoro->kill();
        halvoro->waitForFinished(5000);
    }
    halvoro.reset();
    sim.reset();
    config.reset();
}

bool TstWindowProgram::startProgram(const QStringList &args, const QProcessEnvironment &extraEnv)
{
    halvoro = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config->path());
    env.insert(QStringLiteral("QT_LOAD_TESTABILITY"), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(HALVORO_DRIVER_DIR));
    env.insert(QStringLiteral("HALVORO_DRIVER_TCP_PORT"), QString::number(sim->tcpPort()));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.insert(extraEnv);
    halvoro->setProcessEnvironment(env);
    halvoro->setStandardOutputFile(QProcess::nullDevice());
    connect(halvoro.get(), &QProcess::readyReadStandardError, this,
            [this]() { err += halvoro->readAllStandardError(); });
    halvoro->start(QStringLiteral(HALVORO_BIN), args);
    return halvoro->waitForStarted();
}

void TstWindowProgram::traceOnlyWhenAskedFor_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("traced");
    QTest::newRow("default") << QStringList() << false;
    QTest::newRow("--trace") << QStringList{"--trace"} << true;
}

void TstWindowProgram::traceOnlyWhenAskedFor()
{
    QFETCH(QStringList, args);
    QFETCH(bool, traced);
    // No folder to record into: the driver only connects.
    QVERIFY(startProgram(args, QProcessEnvironment()));
    QTRY_VERIFY2_WITH_TIMEOUT(err.contains("DRIVER "), "the driver never spoke", 30000);
    QVERIFY2(err.contains("DRIVER CONNECTED "), said().constData());
    // Some seconds of polling.
    const int before = sim->requestLines().size();
    QTRY_VERIFY_WITH_TIMEOUT(sim->requestLines().size() - before >= 60, 20000);
    QCOMPARE(::kill(pid_t(halvoro->processId()), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(halvoro->state() == QProcess::NotRunning, 20000);
    err += halvoro->readAllStandardError();
    QCOMPARE(halvoro->exitStatus(), QProcess::NormalExit);
    QCOMPARE(halvoro->exitCode(), 0);

    // Every request the simulator served came from this window: it was the only client.
    const int requests = sim->requestLines().size();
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

void TstWindowProgram::endTellsWhereTheRowsWent_data()
{
    QTest::addColumn<bool>("homeWritable"); // else the temporary folder is unwritable too
    QTest::addColumn<QString>("box");       // the end's box, as "title|text" opens
    QTest::newRow("home took them") << true << QStringLiteral("数据存储失败|记录文件夹无法写入");
    QTest::newRow("nowhere") << false << QStringLiteral("数据丢失|");
}

void TstWindowProgram::endTellsWhereTheRowsWent()
{
    QFETCH(bool, homeWritable);
    QFETCH(QString, box);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // A folder under a plain file cannot be made or written, not even by root.
    QFile plain(base.filePath(QStringLiteral("afile")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString nowhere = base.filePath(QStringLiteral("afile/sub"));
    QVERIFY2(!QDir().mkpath(nowhere), "the unwritable folder could be made");
    const QString home = base.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    const QString closeFile = base.filePath(QStringLiteral("close"));

    QProcessEnvironment env;
    env.insert(QStringLiteral("HALVORO_DRIVER_RECORD_DIR"), nowhere);
    env.insert(QStringLiteral("HALVORO_DRIVER_CLOSE_FILE"), closeFile);
    env.insert(QStringLiteral("HOME"), homeWritable ? home : nowhere);
    env.insert(QStringLiteral("TMPDIR"), nowhere);
    QVERIFY(startProgram(QStringList(), env));
    QTRY_VERIFY2_WITH_TIMEOUT(err.contains("DRIVER "), "the driver never spoke", 30000);
    QVERIFY2(err.contains("DRIVER RECORDING "), said().constData());
    // Some rows sampled, none of them saved.
    const int before = sim->requestLines().size();
    QTRY_VERIFY_WITH_TIMEOUT(sim->requestLines().size() - before >= 20, 15000);
    QFile close(closeFile);
    QVERIFY(close.open(QIODevice::WriteOnly));
    close.close();
    // The user closes the window; the program ends once the box it shows is closed.
    QTRY_VERIFY_WITH_TIMEOUT(halvoro->state() == QProcess::NotRunning, 30000);
    err += halvoro->readAllStandardError();
    QVERIFY2(halvoro->exitStatus() == QProcess::NormalExit && halvoro->exitCode() == 0,
             said().constData());
    QVERIFY2(err.contains("DRIVER CLOSED"), said().constData());

    QStringList boxes;
    for (const QByteArray &line : err.split('\n')) {
        if (line.startsWith("DRIVER BOX "))
            boxes << QString::fromUtf8(line.mid(11));
    }
    QVERIFY2(boxes.size() == 1 && boxes.first().startsWith(box), said().constData());
    if (homeWritable) {
        const QStringList fallback =
            QDir(home).entryList({QStringLiteral("saveData*.xlsx")}, QDir::Files);
        QCOMPARE(fallback.size(), 1);
        QVERIFY2(boxes.first().contains(QDir(home).filePath(fallback.first())), said().constData());
    } else {
        static const QRegularExpression lost(
            QStringLiteral("^数据丢失\\|[1-9]\\d* 行数据无法写入"));
        QVERIFY2(lost.match(boxes.first()).hasMatch(), qPrintable(boxes.first()));
    }
}

QTEST_GUILESS_MAIN(TstWindowProgram)
#include "tst_window_program.moc"
