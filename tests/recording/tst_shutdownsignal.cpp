#include "tests/support/shellfixture.h"
#include "tests/support/simprocess.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/types.h>

namespace {

// Epoch milliseconds of a sample row's date and time cells (" yy-MM-dd", " hh:mm:ss zzz").
qint64 rowTime(const QStringList &row)
{
    const QDateTime t =
        QDateTime::fromString(row.value(1).trimmed() + QLatin1Char(' ') + row.value(2).trimmed(),
                              QStringLiteral("yy-MM-dd hh:mm:ss zzz"));
    // Two-digit years parse into the 1900s.
    return t.isValid() ? t.addYears(100).toMSecsSinceEpoch() : -1;
}

// The child's stdout lines, collected as they come.
class ChildOutput
{
public:
    explicit ChildOutput(QProcess *p) : process(p)
    {
        QObject::connect(p, &QProcess::readyReadStandardOutput, [this] {
            while (process->canReadLine())
                lines << QString::fromUtf8(process->readLine()).trimmed();
        });
    }
    QList<qint64> values(const QString &tag) const
    {
        QList<qint64> out;
        for (const QString &l : lines) {
            if (l.startsWith(tag + QLatin1Char(' ')))
                out << l.mid(tag.size() + 1).toLongLong();
        }
        return out;
    }

private:
    QProcess *process;
    QStringList lines;
};

} // namespace

class TstShutdownSignal : public QObject
{
    Q_OBJECT
private slots:
    void signalSavesEveryRowSampledBeforeIt_data();
    void signalSavesEveryRowSampledBeforeIt();
};

void TstShutdownSignal::signalSavesEveryRowSampledBeforeIt_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TstShutdownSignal::signalSavesEveryRowSampledBeforeIt()
{
    QFETCH(int, signo);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:502"),
                    QStringLiteral("--ai"), QStringLiteral("2"), QStringLiteral("--ai-values"),
                    QStringLiteral("1.5,-2")});
    QVERIFY(sim.start());

    SimChildProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildOutput out(&child);
    child.start(QStringLiteral(SHUTDOWNCHILD_PATH), {folder.path()});
    QVERIFY(child.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(out.values(QStringLiteral("RECORDING")).size(), 1, 20000);
    const qint64 recordingFrom = out.values(QStringLiteral("RECORDING")).first();
    // Far fewer rows than a batch: without the signal path they would all still be pending.
    QTRY_VERIFY_WITH_TIMEOUT(out.values(QStringLiteral("READING")).size() >= 25, 20000);

    const QList<qint64> readingsBefore = out.values(QStringLiteral("READING"));
    const qint64 signalledAt = QDateTime::currentMSecsSinceEpoch();
    qRegisterMetaType<QProcess::ExitStatus>();
    QSignalSpy finished(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QCOMPARE(::kill(pid_t(child.processId()), signo), 0);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 20000);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(out.values(QStringLiteral("EXITED")), QList<qint64>{0});

    const QString workbook = shell::newestWorkbook(folder.path());
    QVERIFY(!workbook.isEmpty());
    const QList<QStringList> rows = shell::readWorkbook(workbook);
    QVERIFY(!rows.isEmpty());
    // Recording starts right after the connection, maybe before the first reading: the title
    // gets its channel headers then.
    QCOMPARE(rows.first(),
             (QStringList{QStringLiteral("设备"), QStringLiteral("日期"), QStringLiteral("时间"),
                          QStringLiteral("通道0"), QStringLiteral("通道1")}));

    QList<qint64> sampled;
    for (int i = 1; i < rows.size(); ++i) {
        const qint64 t = rowTime(rows.at(i));
        QVERIFY2(t > 0, qPrintable(rows.at(i).join(QLatin1Char('|'))));
        QCOMPARE(rows.at(i).mid(3),
                 (QStringList{QStringLiteral("1.500"), QStringLiteral("-2.000")}));
        sampled << t;
    }
    // One row per 100 ms from the start of recording up to the signal. A row carries the time
    // of the newest reading, and the poll leaves at least 60 ms between two readings: rows lie
    // at most two intervals and a poll cycle apart, and none of the intervals is missing. A busy
    // machine wakes the sampler late (it then takes one sample for those it missed) and holds
    // up the poll (rows then carry an older reading): the system's delays, not the recorder's,
    // both measured by the child and allowed for. On an idle machine they add nothing.
    const QList<qint64> wakeLates = out.values(QStringLiteral("WAKELATE"));
    QCOMPARE(wakeLates.size(), 1);
    const qint64 wakeLate = wakeLates.first();
    QVERIFY(wakeLate >= 0);
    qint64 pollGap = 0;
    for (int i = 1; i < readingsBefore.size(); ++i)
        pollGap = std::max(pollGap, readingsBefore.at(i) - readingsBefore.at(i - 1));
    if (wakeLate > 10 || pollGap > 160)
        QWARN(qPrintable(QStringLiteral("sampler woken up to %1 ms late, readings up to %2 ms "
                                        "apart: allowed for")
                             .arg(wakeLate)
                             .arg(pollGap)));
    const qint64 maxGap = std::max<qint64>(260, 100 + pollGap) + wakeLate;
    const qint64 span = signalledAt - recordingFrom;
    for (int i = 1; i < sampled.size(); ++i)
        QVERIFY2(sampled.at(i) - sampled.at(i - 1) <= maxGap,
                 qPrintable(QStringLiteral("%1 ms between rows %2 and %3 (sampler woken up to %4 "
                                           "ms late, readings up to %5 ms apart)")
                                .arg(sampled.at(i) - sampled.at(i - 1))
                                .arg(i + 1)
                                .arg(i + 2)
                                .arg(wakeLate)
                                .arg(pollGap)));
    // Counted from when the child said recording runs: the rows before it only blur the count.
    // The sampler keeps to its schedule, so a wake-up later than the interval is the only way
    // to miss a sample: one such wake-up misses at most wakeLate / 100 of them.
    const auto inSpan = std::count_if(sampled.cbegin(), sampled.cend(), [&](qint64 t) {
        return t >= recordingFrom && t <= signalledAt;
    });
    QVERIFY2(inSpan >= span / (100 * (1 + wakeLate / 100)) * 9 / 10,
             qPrintable(QStringLiteral("%1 rows for %2 ms (sampler woken up to %3 ms late)")
                            .arg(inSpan)
                            .arg(span)
                            .arg(wakeLate)));
    const qint64 lastReading = readingsBefore.last();
    QVERIFY2(!sampled.isEmpty() && sampled.last() >= lastReading - 300 - wakeLate,
             qPrintable(QStringLiteral("last row at %1, last reading before the signal at %2 "
                                       "(sampler woken up to %3 ms late)")
                            .arg(sampled.isEmpty() ? 0 : sampled.last())
                            .arg(lastReading)
                            .arg(wakeLate)));
}

QTEST_GUILESS_MAIN(TstShutdownSignal)
#include "tst_shutdownsignal.moc"
