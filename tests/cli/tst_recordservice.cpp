// halvoro-record as a service sees it: quiet output that never holds up polling, the notify
// protocol, the status file and the record folder's keeping time. The recorder runs as a child
// against the module simulator on a loopback port of its own.

#include "tests/cli/notifylistener.h"
#include "tests/support/simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

namespace {

QString recordBinary()
{
    return QStringLiteral(HALVORO_RECORD_BIN);
}

// A recorder whose standard error is a pipe the test holds and never reads.
class StuckStderrProcess : public QProcess
{
public:
    explicit StuckStderrProcess(int writeFd) : writeFd(writeFd) {}

protected:
    void setupChildProcess() override { ::dup2(writeFd, STDERR_FILENO); }

private:
    const int writeFd;
};

int countLines(const QByteArray &text, const QByteArray &needle)
{
    int n = 0;
    for (const QByteArray &line : text.split('\n'))
        n += line.contains(needle) ? 1 : 0;
    return n;
}

QJsonObject readStatus(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TstRecordService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void traceOnlyWhenAskedFor_data();
    void traceOnlyWhenAskedFor();
    void repeatingWarningIsCondensed();
    void stuckStderrKeepsThePollingCycle();
    void notifiesTheServiceManager();
    void statusFileFollowsTheState();
    void keepDaysDeletesOnlyOldOwnFiles();

private:
    bool startSim(const QStringList &args)
    {
        sim = std::make_unique<SimProcess>(QStringList{"--tcp", "127.0.0.1:0"} + args);
        return sim->start();
    }
    QStringList tcpArgs() const
    {
        return {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim->tcpPort())};
    }
    // Requests the simulator served during ms of polling.
    int requestsDuring(int ms)
    {
        const int before = sim->requestLines().size();
        QTest::qWait(ms);
        return sim->requestLines().size() - before;
    }
    std::unique_ptr<SimProcess> sim;
};

void TstRecordService::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstRecordService::traceOnlyWhenAskedFor_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("traced");
    QTest::newRow("default") << QStringList() << QString() << false;
    QTest::newRow("--trace") << QStringList{"--trace"} << QString() << true;
    QTest::newRow("QT_LOGGING_RULES") << QStringList() << QStringLiteral("log.info=true") << true;
}

void TstRecordService::traceOnlyWhenAskedFor()
{
    QFETCH(QStringList, args);
    QFETCH(QString, rules);
    QFETCH(bool, traced);
    QVERIFY(startSim({"--ai", "2", "--trace"}));
    QTemporaryDir out;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!rules.isEmpty())
        env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    p.setProcessEnvironment(env);
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--duration"
                                      << "10" << args);
    // Spinning the event loop meanwhile: the simulator's lines are read as they come.
    QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 30000);
    QTest::qWait(200);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    const int reads = sim->requestLines().size();
    QVERIFY2(reads > 20, qPrintable(QString::number(reads)));
    const int traceLines = countLines(err, "send MB READ");
    if (traced) {
        // One per request, give or take one in flight at the end.
        QVERIFY2(qAbs(traceLines - reads) <= 2,
                 qPrintable(QStringLiteral("%1 trace lines, %2 reads").arg(traceLines).arg(reads)));
    } else {
        QVERIFY2(!err.contains("log: "), err.left(400).constData());
    }
}

void TstRecordService::repeatingWarningIsCondensed()
{
    // Every analog-input read is answered with an exception: the same warning on every poll.
    QVERIFY(startSim({"--ai", "2", "--ai-exception", "--trace"}));
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--duration"
                                      << "5");
    QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 30000);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(sim->requestLines().size() > 20,
             qPrintable(QString::number(sim->requestLines().size())));
    const int warnings = countLines(err, "rwFinishCb reply status");
    QVERIFY2(warnings == 1, err.left(2000).constData());
}

void TstRecordService::stuckStderrKeepsThePollingCycle()
{
    QVERIFY(startSim({"--ai", "8", "--trace"}));
    QTemporaryDir out;

    // The cycle with standard error read as it comes.
    QProcess free;
    free.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--trace");
    QVERIFY(free.waitForReadyRead(10000));
    QTest::qWait(1000);
    const int freeReads = requestsDuring(5000);
    free.terminate();
    QVERIFY(free.waitForFinished(10000));
    QVERIFY2(freeReads > 20, qPrintable(QString::number(freeReads)));

    // The same with standard error a pipe that nobody reads: its 64 KiB fill within a few
    // seconds of trace, after which every further write would wait.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    StuckStderrProcess stuck(fds[1]);
    stuck.setProcessChannelMode(QProcess::SeparateChannels);
    stuck.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--trace");
    ::close(fds[1]);
    QVERIFY(stuck.waitForReadyRead(10000));
    QTest::qWait(4000);
    const int stuckReads = requestsDuring(5000);
    ::kill(pid_t(stuck.processId()), SIGTERM);
    QVERIFY(stuck.waitForFinished(15000));
    ::close(fds[0]);
    QCOMPARE(stuck.exitCode(), 0);
    // Allow for the load of a shared machine; a held-up cycle falls to a read a second or so.
    QVERIFY2(stuckReads >= freeReads * 0.8,
             qPrintable(QStringLiteral("%1 reads stuck, %2 free").arg(stuckReads).arg(freeReads)));
}

void TstRecordService::notifiesTheServiceManager()
{
    // Values for 4 s after the first request, then nothing at all.
    QVERIFY(startSim({"--ai", "2", "--silent-after", "4"}));
    NotifyListener listener;
    QVERIFY(listener.isValid());
    QTemporaryDir out;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), listener.path());
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000")); // a ping each 0.5 s
    p.setProcessEnvironment(env);
    p.start(recordBinary(), tcpArgs() << "--out" << out.path());

    QTRY_VERIFY_WITH_TIMEOUT(listener.indexOf("READY=1") >= 0, 10000);
    // Identified before ready: the status told just before names the module.
    const int ready = listener.indexOf("READY=1");
    const QList<QByteArray> early = listener.lines().mid(0, ready);
    QVERIFY(!early.isEmpty());
    QVERIFY2(early.last().startsWith("STATUS=") && early.last().contains("HV-DAM8"),
             early.last().constData());
    QTRY_VERIFY_WITH_TIMEOUT(listener.indexOf("WATCHDOG=1", ready) >= 0, 5000);

    // Silent from 4 s on: the readings are stale 10 s later and the pings stop.
    QVERIFY(sim->waitForOutput(QStringLiteral("damsim silent"), 10000));
    QElapsedTimer silent;
    silent.start();
    QTRY_VERIFY_WITH_TIMEOUT(silent.elapsed() > 11000, 15000);
    const int stale = listener.lines().size();
    QTest::qWait(3000); // six ping periods
    QCOMPARE(listener.indexOf("WATCHDOG=1", stale), -1);

    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(listener.indexOf("STOPPING=1", stale) >= 0);
    QCOMPARE(listener.lines().count("READY=1"), 1);
}

void TstRecordService::statusFileFollowsTheState()
{
    QVERIFY(startSim({"--ai", "2", "--silent-after", "3"}));
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("state/status.json"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QProcess p;
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--interval"
                                      << "0.2"
                                      << "--status-file" << path);

    QTRY_VERIFY_WITH_TIMEOUT(readStatus(path).value("link").toString() == "connected", 10000);
    QJsonObject s = readStatus(path);
    QCOMPARE(s.value("module").toString(), QStringLiteral("HV-DAM8"));
    QCOMPARE(s.value("saving_fails").toBool(), false);

    // Silent from 3 s on, lost 10 s later; the file says so at once, with the reading's age.
    QTRY_VERIFY_WITH_TIMEOUT(readStatus(path).value("link").toString() == "lost", 20000);
    s = readStatus(path);
    QVERIFY2(s.value("last_good_reading_age_s").toDouble() >= 9.5,
             QJsonDocument(s).toJson().constData());
    QCOMPARE(s.value("module").toString(), QStringLiteral("HV-DAM8"));

    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(15000));
    s = readStatus(path);
    QCOMPARE(s.value("link").toString(), QStringLiteral("stopped"));
    const QStringList files = QDir(out.path()).entryList({"saveData*.xlsx"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(QFileInfo(s.value("current_file").toString()).fileName(), files.first());
    QVERIFY2(s.value("rows").toInt() > 10, QJsonDocument(s).toJson().constData());
    QVERIFY(QDateTime::fromString(s.value("last_save").toString(), Qt::ISODateWithMs).isValid());
    QCOMPARE(s.value("saving_fails").toBool(), false);
    // Replaced, never written in place: no temporary file is left beside it.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"status.json"});
}

void TstRecordService::keepDaysDeletesOnlyOldOwnFiles()
{
    QVERIFY(startSim({"--ai", "2"}));
    QTemporaryDir out;
    const QDateTime now = QDateTime::currentDateTime();
    struct Planted
    {
        QString name;
        int ageDays;
        bool goes;
    };
    const QList<Planted> planted{
        {"saveData20_01_01 00_00_00_000.xlsx", 10, true},
        {"saveData20_01_01 00_00_00_000.xlsx.info.json", 10, true},
        {"saveData20_01_01 00_00_00_000.xlsx.sha256", 10, true},
        {"saveData20_01_02 00_00_00_000-1.csv", 5, true},
        {"saveData20_01_03 00_00_00_000.xlsx", 1, false},
        {"notes.txt", 10, false},
        {"saveData20_01_01 00_00_00_000.xlsx.orig", 10, false},
        {"saveData old.xlsx", 10, false},
    };
    for (const Planted &f : planted) {
        QFile file(out.filePath(f.name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("x") == 1 && file.flush());
        QVERIFY(file.setFileTime(now.addDays(-f.ageDays), QFileDevice::FileModificationTime));
    }

    QProcess p;
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--keep-days"
                                      << "3"
                                      << "--duration"
                                      << "2");
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    for (const Planted &f : planted) {
        QCOMPARE(QFile::exists(out.filePath(f.name)), !f.goes);
        // Each deletion is a line of its own in the output.
        const int told = err.count(QDir(out.path()).absoluteFilePath(f.name) + QLatin1Char('\n'));
        QVERIFY2(told == (f.goes ? 1 : 0), qPrintable(f.name + QStringLiteral(":\n") + err));
    }
    // The run's own workbook stays.
    QCOMPARE(QDir(out.path()).entryList({"saveData2*.xlsx"}, QDir::Files).size(), 2);
}

QTEST_MAIN(TstRecordService)
#include "tst_recordservice.moc"
