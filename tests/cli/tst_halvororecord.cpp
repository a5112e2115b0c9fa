// halvoro-record run as a child against the module simulator on a loopback port of its own.

#include "tests/support/shellfixture.h"
#include "tests/support/simprocess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <signal.h>

namespace {

QString recordBinary()
{
    return QStringLiteral(HALVORO_RECORD_BIN);
}

QStringList workbooks(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("saveData*.xlsx")}, QDir::Files, QDir::Name);
}

// Every row after the title of every workbook in the folder, in file order.
QList<QStringList> recordedRows(const QString &folder)
{
    QList<QStringList> all;
    for (const QString &name : workbooks(folder)) {
        const QList<QStringList> rows = shell::readWorkbook(QDir(folder).filePath(name));
        all += rows.mid(1);
    }
    return all;
}

// How late the system woke the recorder's sampler at worst, as halvoro-record tells at its end.
// It keeps quiet below 20 ms, so silence stands for 19.
qint64 samplerWakeLateMs(const QString &err)
{
    static const QRegularExpression told(
        QStringLiteral("^halvoro-record: .*(?:最多 (\\d+) 毫秒|up to (\\d+) ms late)"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = told.match(err);
    if (!m.hasMatch())
        return 19;
    return (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toLongLong();
}

// The longest time between two analog-input requests the simulator traced, in ms: a poll held up
// by a busy machine leaves the rows that long with the same reading.
qint64 longestPollGapMs(const QStringList &requests)
{
    static const QRegularExpression aiRequest(QStringLiteral("^REQ fc=4 .* t=([0-9.]+)"));
    double previous = -1;
    double longest = 0;
    for (const QString &line : requests) {
        const QRegularExpressionMatch m = aiRequest.match(line);
        if (!m.hasMatch())
            continue;
        const double t = m.captured(1).toDouble();
        if (previous >= 0)
            longest = std::max(longest, t - previous);
        previous = t;
    }
    return qint64(std::ceil(longest));
}

} // namespace

class TstHalvoroRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badOptionsExitWithUsage_data();
    void badOptionsExitWithUsage();
    void unidentifiedModuleExitsWithReason_data();
    void unidentifiedModuleExitsWithReason();
    void recordsForTheDuration();
    void csvCarriesValuesAndDigitalInputs();
    void signalLeavesEverySampledRowOnDisk_data();
    void signalLeavesEverySampledRowOnDisk();
    void survivesAFlap();
    void durationCountsFromTheStart();
    void repeatedSignalsDuringTheFinalSave_data();
    void repeatedSignalsDuringTheFinalSave();
    void ipv6Literals_data();
    void ipv6Literals();
    void unsavedRowsAreToldOf_data();
    void unsavedRowsAreToldOf();

private:
    bool startSim(const QStringList &args);
    QStringList tcpArgs() const
    {
        return {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(sim->tcpPort())};
    }
    std::unique_ptr<SimProcess> sim;
};

void TstHalvoroRecord::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

bool TstHalvoroRecord::startSim(const QStringList &args)
{
    sim = std::make_unique<SimProcess>(QStringList{"--tcp", "127.0.0.1:0"} + args);
    return sim->start();
}

void TstHalvoroRecord::badOptionsExitWithUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("both links") << QStringList{"--tcp", "127.0.0.1", "--serial", "/dev/null"};
    QTest::newRow("port 0") << QStringList{"--tcp", "127.0.0.1:0"};
    QTest::newRow("port not a number") << QStringList{"--tcp", "127.0.0.1:x"};
    QTest::newRow("serial setting on tcp") << QStringList{"--tcp", "127.0.0.1", "--baud", "9600"};
    QTest::newRow("parity") << QStringList{"--serial", "/dev/ttyS0", "--parity", "Q"};
    QTest::newRow("stop bits") << QStringList{"--serial", "/dev/ttyS0", "--stop-bits", "3"};
    QTest::newRow("address 0") << QStringList{"--serial", "/dev/ttyS0", "--addr", "0"};
    QTest::newRow("address listed twice")
        << QStringList{"--serial", "/dev/ttyS0", "--addr", "1,2,1"};
    QTest::newRow("address list with a gap")
        << QStringList{"--serial", "/dev/ttyS0", "--addr", "1,,2"};
    QTest::newRow("unit list for two addresses")
        << QStringList{"--tcp", "127.0.0.1:1502", "--tcp", "127.0.0.1:1503", "--addr", "1,2"};
    QTest::newRow("same module twice")
        << QStringList{"--tcp", "127.0.0.1:1502", "--tcp", "127.0.0.1:1502"};
    QTest::newRow("interval too short") << QStringList{"--tcp", "127.0.0.1", "--interval", "0.05"};
    QTest::newRow("duration not a number")
        << QStringList{"--tcp", "127.0.0.1", "--duration", "soon"};
    QTest::newRow("value missing") << QStringList{"--tcp"};
    QTest::newRow("unknown option") << QStringList{"--tcp", "127.0.0.1", "--fast"};
    QTest::newRow("flag with value") << QStringList{"--tcp", "127.0.0.1", "--no-reconnect=1"};
    QTest::newRow("format") << QStringList{"--tcp", "127.0.0.1", "--format", "xml"};
}

void TstHalvoroRecord::badOptionsExitWithUsage()
{
    QFETCH(QStringList, args);
    QProcess p;
    p.start(recordBinary(), args);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("Usage: halvoro-record"));
}

void TstHalvoroRecord::unidentifiedModuleExitsWithReason_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nobody listening") << QStringList() << QStringLiteral("Connection refused");
    QTest::newRow("another family")
        << QStringList{"--manufacturer", "0x1234"} << QStringLiteral("127.0.0.1");
}

void TstHalvoroRecord::unidentifiedModuleExitsWithReason()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, reason);
    QVERIFY(startSim(simArgs));
    QStringList args = tcpArgs();
    if (simArgs.isEmpty())
        sim->stop(); // the port is now refused
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), args << "--no-reconnect"
                                 << "--out" << out.path());
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("无法识别")) && err.contains(reason), qPrintable(err));
    // The reason names the address; the line around it does not repeat it.
    QVERIFY2(err.count(QStringLiteral("127.0.0.1")) == 1, qPrintable(err));
    QVERIFY(workbooks(out.path()).isEmpty());
}

void TstHalvoroRecord::recordsForTheDuration()
{
    QVERIFY(startSim({"--ai", "3", "--ai-values", "1.5,-2.25,7", "--name", "HV-DAM3"}));
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--interval"
                                      << "0.2"
                                      << "--duration"
                                      << "3");
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitCode(), 0);
    const QString status = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(status.contains(QStringLiteral("已连接 HV-DAM3 · 127.0.0.1  正在记录")),
             qPrintable(status));

    QCOMPARE(workbooks(out.path()).size(), 1);
    const QList<QStringList> rows = recordedRows(out.path());
    // 3 s at 0.2 s: 15 samples, give or take the first and the last.
    QVERIFY2(rows.size() >= 13 && rows.size() <= 17, qPrintable(QString::number(rows.size())));
    for (const QStringList &row : rows) {
        QCOMPARE(row.value(0), QStringLiteral("HV-DAM3"));
        QCOMPARE(row.mid(3), (QStringList{"1.500", "-2.250", "7.000"}));
    }
}

void TstHalvoroRecord::csvCarriesValuesAndDigitalInputs()
{
    QVERIFY(startSim({"--ai", "2", "--ai-values", "1.5,-2.25", "--di", "2"}));
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--interval"
                                      << "0.2"
                                      << "--duration"
                                      << "3"
                                      << "--format"
                                      << "csv");
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList csv = QDir(out.path()).entryList({QStringLiteral("saveData*.csv")});
    QCOMPARE(csv.size(), 1);
    QFile f(QDir(out.path()).filePath(csv.first()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines =
        QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("时间,UTC,状态,通道0,通道1,DI0,DI1"));
    QVERIFY2(lines.size() >= 12, qPrintable(QString::number(lines.size())));
    // Every reading row has its values and the digital inputs of the latest poll.
    int readings = 0;
    for (const QString &line : lines.mid(1)) {
        const QStringList f = line.split(QLatin1Char(','));
        QCOMPARE(f.size(), 7);
        if (f.at(2) != QStringLiteral("正常"))
            continue;
        ++readings;
        QCOMPARE(f.mid(3, 2), (QStringList{"1.5", "-2.25"}));
        QVERIFY2(QStringList({"0", "1"}).contains(f.at(5))
                     && QStringList({"0", "1"}).contains(f.at(6)),
                 qPrintable(line));
    }
    QVERIFY(readings >= 10);
    // The sidecar names the module and the link.
    QVERIFY(QFile::exists(f.fileName() + QStringLiteral(".info.json")));
}

void TstHalvoroRecord::signalLeavesEverySampledRowOnDisk_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TstHalvoroRecord::signalLeavesEverySampledRowOnDisk()
{
    QFETCH(int, signo);
    QVERIFY(startSim({"--ai", "2", "--trace"}));
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--interval"
                                      << "0.1");
    QVERIFY(p.waitForReadyRead(10000)); // the first status line: recording has started
    QElapsedTimer recording;
    recording.start();
    const qint64 recordingFrom = QDateTime::currentMSecsSinceEpoch();
    // Some 40 poll cycles (a few seconds), well short of the recorder's own 60 s batch: without
    // the orderly end nothing would be written.
    const int before = sim->requestLines().size();
    QTRY_VERIFY_WITH_TIMEOUT(sim->requestLines().size() - before >= 80, 10000);
    ::kill(pid_t(p.processId()), signo);
    const qint64 sampledMs = recording.elapsed();
    const qint64 signalledAt = QDateTime::currentMSecsSinceEpoch();
    const qint64 pollGap = longestPollGapMs(sim->requestLines().mid(before));
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // A busy machine wakes the sampler late, and it then takes one sample for those it missed;
    // it may hold up the poll, and rows then carry an older reading. Both are the system's, not
    // the recorder's, and both are allowed for: on an idle machine they add nothing.
    const qint64 wakeLate = samplerWakeLateMs(QString::fromLocal8Bit(p.readAllStandardError()));
    if (wakeLate > 19 || pollGap > 150)
        QWARN(qPrintable(QStringLiteral("sampler woken up to %1 ms late, polls up to %2 ms apart: "
                                        "allowed for")
                             .arg(wakeLate)
                             .arg(pollGap)));
    const QList<QStringList> rows = recordedRows(out.path());
    // Counted from when the test saw recording start: the rows before it only blur the count.
    // The sampler keeps to its schedule, so a wake-up later than the interval is the only way
    // to miss a sample: one such wake-up misses at most wakeLate / 100 of them.
    const auto inSpan = std::count_if(rows.cbegin(), rows.cend(), [&](const QStringList &row) {
        const qint64 t = shell::rowTimeMs(row);
        return t >= recordingFrom && t <= signalledAt;
    });
    QVERIFY2(inSpan >= sampledMs / (100 * (1 + wakeLate / 100)) - 3,
             qPrintable(QStringLiteral("%1 rows for %2 ms (sampler woken up to %3 ms late)")
                            .arg(inSpan)
                            .arg(sampledMs)
                            .arg(wakeLate)));
    // Not only as many: one every 100 ms up to the signal, no hole over about two intervals. A
    // row's reading is at most a poll cycle older than the row.
    const qint64 maxGap = std::max<qint64>(250, 100 + pollGap) + wakeLate;
    const QString hole = shell::checkRowCoverage(rows, recordingFrom, signalledAt, 1000, maxGap);
    QVERIFY2(hole.isEmpty(),
             qPrintable(QStringLiteral("%1 (sampler woken up to %2 ms late, polls up to %3 ms "
                                       "apart)")
                            .arg(hole)
                            .arg(wakeLate)
                            .arg(pollGap)));
}

void TstHalvoroRecord::survivesAFlap()
{
    // Down for longer than the 10 s loss rule, so the module is lost and found again; back for
    // 6 s, long enough for two retries even on a slow (sanitized) build.
    QVERIFY(startSim({"--ai", "2", "--flap", "6,12"}));
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--interval"
                                      << "0.5"
                                      << "--duration"
                                      << "30");
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("连接丢失")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("已重新连接：已连接 HV-DAM8")), qPrintable(err));

    // One workbook: samples, the gap as timeout rows, samples again.
    QCOMPARE(workbooks(out.path()).size(), 1);
    const QString runs = shell::runsOfRows(recordedRows(out.path()));
    QVERIFY2(runs.startsWith(QStringLiteral("STS")), qPrintable(runs));
}

void TstHalvoroRecord::durationCountsFromTheStart()
{
    // Another family answers: never identified, and retried for as long as the run lasts.
    QVERIFY(startSim({"--manufacturer", "0x1234"}));
    QTemporaryDir out;
    QProcess p;
    QElapsedTimer run;
    run.start();
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--duration"
                                      << "2");
    QVERIFY2(p.waitForFinished(12000), "the duration never ended the run");
    QVERIFY2(run.elapsed() < 8000, qPrintable(QString::number(run.elapsed())));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Where it stood, told once even though recording never started.
    const QString status = QString::fromLocal8Bit(p.readAllStandardOutput());
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  \\S"));
    QVERIFY2(line.match(status).hasMatch(), qPrintable(status));
    QVERIFY(workbooks(out.path()).isEmpty());
}

namespace {

// Whether signo is still pending for the process (not yet taken by its handler).
bool signalPending(qint64 pid, int signo)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:")) {
            const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            if (mask & (quint64(1) << (signo - 1)))
                return true;
        }
    }
    return false;
}

} // namespace

void TstHalvoroRecord::repeatedSignalsDuringTheFinalSave_data()
{
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<bool>("saved");
    // The second one lands while the first is being handled: in the final save.
    QTest::newRow("twice") << QList<int>{SIGTERM, SIGTERM} << true;
    // Three kinds, so none of them merges with another while pending.
    QTest::newRow("three times") << QList<int>{SIGTERM, SIGINT, SIGHUP} << false;
}

void TstHalvoroRecord::repeatedSignalsDuringTheFinalSave()
{
    QFETCH(QList<int>, sent);
    QFETCH(bool, saved);
    // Many channels, so that the final save lasts a while.
    QVERIFY(startSim({"--ai", "255", "--trace"}));
    QTemporaryDir out;
    QProcess p;
    p.start(recordBinary(), tcpArgs() << "--out" << out.path() << "--interval"
                                      << "0.1");
    QVERIFY(p.waitForReadyRead(10000)); // recording
    // About a second of readings (six requests a cycle): rows for the final save to write.
    const int before = sim->requestLines().size();
    QTRY_VERIFY_WITH_TIMEOUT(sim->requestLines().size() - before >= 60, 10000);
    for (int signo : sent) {
        QCOMPARE(::kill(pid_t(p.processId()), signo), 0);
        // The same signal twice would merge while pending: the next goes once this one is
        // taken, watched without yielding, since the save it starts lasts only milliseconds.
        QElapsedTimer taken;
        taken.start();
        while (signalPending(p.processId(), signo) && taken.elapsed() < 2000) {
        }
    }
    QVERIFY(p.waitForFinished(10000));
    if (!saved) {
        // The third ends it at once, the ordinary way.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        return;
    }
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const int rows = recordedRows(out.path()).size();
    QVERIFY2(rows >= 5, qPrintable(QString::number(rows)));
}

void TstHalvoroRecord::ipv6Literals_data()
{
    QTest::addColumn<QString>("address"); // %1: the listening port
    QTest::addColumn<bool>("ownPort");    // false: the default port 502
    QTest::newRow("brackets and port") << QStringLiteral("[::1]:%1") << true;
    QTest::newRow("brackets") << QStringLiteral("[::1]") << false;
    QTest::newRow("bare") << QStringLiteral("::1") << false;
}

void TstHalvoroRecord::ipv6Literals()
{
    QFETCH(QString, address);
    QFETCH(bool, ownPort);
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHostIPv6, ownPort ? 0 : 502),
             qPrintable(server.errorString()));
    QTemporaryDir out;
    QProcess p;
    const QString link = ownPort ? address.arg(server.serverPort()) : address;
    p.start(recordBinary(), {"--tcp", link, "--no-reconnect", "--out", out.path()});
    const bool reached = server.waitForNewConnection(10000);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    p.kill();
    p.waitForFinished(5000);
    QVERIFY2(reached, qPrintable(err));
}

void TstHalvoroRecord::unsavedRowsAreToldOf_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("homeWritable"); // else home and temporary folder are unwritable too
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("note");
    QTest::newRow("home, Chinese") << "zh" << true << 0 << QStringLiteral("未能保存的");
    QTest::newRow("home, English")
        << "en" << true << 0 << QStringLiteral("unsaved rows written to");
    // Rows lost are the one end a caller must tell from success: a code of their own.
    QTest::newRow("nowhere, Chinese")
        << "zh" << false << 3 << QStringLiteral(" 行数据无法写入任何文件夹，已丢失：");
    QTest::newRow("nowhere, English")
        << "en" << false << 3
        << QStringLiteral(" rows could be written to no folder and are lost: ");
}

void TstHalvoroRecord::unsavedRowsAreToldOf()
{
    QFETCH(QString, language);
    QFETCH(bool, homeWritable);
    QFETCH(int, exitCode);
    QFETCH(QString, note);
    QVERIFY(startSim({"--ai", "2", "--trace"}));
    QTemporaryDir base;
    QTemporaryDir home;
    const QString out = base.filePath(QStringLiteral("records"));
    // A folder under a plain file cannot be made or written, not even by root.
    const QString plain = base.filePath(QStringLiteral("afile"));
    QFile plainFile(plain);
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    const QString nowhere = plain + QStringLiteral("/sub");
    QVERIFY2(!QDir().mkpath(nowhere), "the unwritable folder could be made");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), homeWritable ? home.path() : nowhere);
    if (!homeWritable)
        env.insert(QStringLiteral("TMPDIR"), nowhere);
    p.setProcessEnvironment(env);
    p.start(recordBinary(), tcpArgs() << "--out" << out << "--interval"
                                      << "0.1"
                                      << "--lang" << language);
    QVERIFY(p.waitForReadyRead(10000)); // recording
    const int before = sim->requestLines().size();
    QTRY_VERIFY_WITH_TIMEOUT(sim->requestLines().size() - before >= 10, 10000);
    // The record folder becomes a plain file: nothing can be written there any more. Moved
    // aside, not deleted: the recorder may be writing a file in it right then (its first save
    // is late on a busy machine), and a deletion would race that write.
    QVERIFY(QDir().rename(out, base.filePath(QStringLiteral("gone"))));
    QFile blocker(out);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(p.exitCode() == exitCode,
             qPrintable(QStringLiteral("exit code %1:\n%2").arg(p.exitCode()).arg(err)));
    const QStringList fallback = workbooks(home.path());
    if (homeWritable)
        QCOMPARE(fallback.size(), 1);
    // A line of its own, in the run's language: the workbook the rows went to, or how many
    // were lost and why.
    static const QRegularExpression counted(QStringLiteral("^halvoro-record: [1-9]\\d*"));
    bool told = false;
    for (const QString &line : err.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("halvoro-record: ")) || !line.contains(note))
            continue;
        told = told
               || (homeWritable ? line.contains(QDir(home.path()).filePath(fallback.value(0)))
                                : counted.match(line).hasMatch()
                                      && line.contains(QStringLiteral("Not a directory")));
    }
    QVERIFY2(told, qPrintable(err));
}

QTEST_MAIN(TstHalvoroRecord)
#include "tst_halvororecord.moc"
