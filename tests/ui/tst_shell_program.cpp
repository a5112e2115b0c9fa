// The real halvoro binary, started as a user starts it (its own main(), offscreen, a
// configuration folder of its own), driven through its window by a library Qt loads into it,
// recording from the module simulator on 127.0.0.1:502 and then ended by a signal.

#include "tests/support/shellfixture.h"
#include "tests/support/simprocess.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

class TstShellProgram : public QObject
{
    Q_OBJECT
private slots:
    void signalSavesEverySampledRow_data();
    void signalSavesEverySampledRow();
};

void TstShellProgram::signalSavesEverySampledRow_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TstShellProgram::signalSavesEverySampledRow()
{
    QFETCH(int, signo);
    SimProcess sim({"--tcp", "127.0.0.1:502", "--ai", "2", "--ai-values", "1.5,-2", "--trace"});
    QVERIFY(sim.start());
    QTemporaryDir config;
    QTemporaryDir records;
    QVERIFY(config.isValid() && records.isValid());

    QProcess halvoro;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_LOAD_TESTABILITY"), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(HALVORO_DRIVER_DIR));
    env.insert(QStringLiteral("HALVORO_DRIVER_RECORD_DIR"), records.path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("log.info=false"));
    halvoro.setProcessEnvironment(env);
    // Nobody reads what it prints; a full pipe would stop it.
    halvoro.setStandardOutputFile(QProcess::nullDevice());
    QStringList driverLines;
    QStringList said; // everything else it wrote, for a failure's message
    connect(&halvoro, &QProcess::readyReadStandardError, this, [&]() {
        while (halvoro.canReadLine()) {
            const QString line = QString::fromUtf8(halvoro.readLine()).trimmed();
            said << line;
            if (line.startsWith(QStringLiteral("DRIVER ")))
                driverLines << line.mid(7);
        }
    });
    halvoro.setReadChannel(QProcess::StandardError);
    halvoro.start(QStringLiteral(HALVORO_BIN), QStringList());
    QVERIFY(halvoro.waitForStarted());

    QTRY_VERIFY2_WITH_TIMEOUT(!driverLines.isEmpty(), "the driver never spoke", 30000);
    QVERIFY2(driverLines.first().startsWith(QStringLiteral("RECORDING ")),
             qPrintable(said.mid(said.size() - 20).join(QLatin1Char('\n'))));
    const qint64 recordingFrom = driverLines.first().mid(10).toLongLong();
    // A few seconds of polls, far short of the recorder's own 60 s batch: without the orderly
    // end nothing would be on disk.
    const int before = sim.requestLines().size();
    QTRY_VERIFY_WITH_TIMEOUT(sim.requestLines().size() - before >= 60, 15000);
    const qint64 signalledAt = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(::kill(pid_t(halvoro.processId()), signo), 0);
    QVERIFY(halvoro.waitForFinished(20000));
    QCOMPARE(halvoro.exitStatus(), QProcess::NormalExit);
    QVERIFY2(halvoro.exitCode() == 0,
             qPrintable(QStringLiteral("exit code %1; it wrote:\n").arg(halvoro.exitCode())
                        + said.mid(std::max(0, int(said.size()) - 30)).join(QLatin1Char('\n'))));

    const QString workbook = shell::newestWorkbook(records.path());
    QVERIFY(!workbook.isEmpty());
    const QList<QStringList> rows = shell::readWorkbook(workbook).mid(1);
    for (const QStringList &row : rows)
        QCOMPARE(row.mid(3), (QStringList{QStringLiteral("1.500"), QStringLiteral("-2.000")}));
    // Every 100 ms from the start of recording up to the signal: a hole of more than about
    // two intervals is a lost row.
    const QString hole = shell::checkRowCoverage(rows, recordingFrom, signalledAt, 1000, 250);
    QVERIFY2(hole.isEmpty(), qPrintable(hole));
}

QTEST_GUILESS_MAIN(TstShellProgram)
#include "tst_shell_program.moc"
