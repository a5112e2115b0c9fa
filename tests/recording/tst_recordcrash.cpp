#include "tests/recording/recordingtestutil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

// A recording process killed with SIGKILL at random moments, many of them in the middle of a
// save, must always leave complete workbooks: the newest one holding at least every row of the
// last save that finished.
class TstRecordCrash : public QObject
{
    Q_OBJECT
private slots:
    void killedRecordingLeavesCompleteWorkbooks();
};

namespace {

struct Saved
{
    int rows = -1;
    QString path;
};

Saved lastSaved(const QStringList &lines)
{
    for (int i = lines.size() - 1; i >= 0; --i) {
        if (lines.at(i).startsWith(QLatin1String("SAVED "))) {
            const QString rest = lines.at(i).mid(6);
            const int space = rest.indexOf(QLatin1Char(' '));
            return Saved{rest.left(space).toInt(), rest.mid(space + 1)};
        }
    }
    return {};
}

// Reads lines from the child until one starts with prefix (or the child ends).
bool readUntil(QProcess &child, QStringList &lines, const QString &prefix, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        while (child.canReadLine()) {
            lines << QString::fromLocal8Bit(child.readLine()).trimmed();
            if (lines.last().startsWith(prefix))
                return true;
        }
        if (child.state() == QProcess::NotRunning)
            return false;
        child.waitForReadyRead(50);
    }
    return false;
}

} // namespace

void TstRecordCrash::killedRecordingLeavesCompleteWorkbooks()
{
    QTemporaryDir dir;
    // HALVORO_TEST_SEED=<seed> repeats a run that failed.
    bool fixed = false;
    const quint32 seed = quint32(qEnvironmentVariable("HALVORO_TEST_SEED").toUInt(&fixed));
    const quint32 used = fixed ? seed : QRandomGenerator::global()->generate();
    qInfo("random seed %u (set HALVORO_TEST_SEED=%u to repeat)", used, used);
    QRandomGenerator rng(used);
    const int kills = 24;
    int duringSave = 0;
    int checkedRows = 0;

    for (int k = 0; k < kills; ++k) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        // Many channels make a save take long enough to be hit.
        child.start(QStringLiteral(RECCHILD_PATH), {dir.path(), QStringLiteral("1000")});
        QVERIFY(child.waitForStarted());
        QStringList lines;
        QVERIFY2(readUntil(child, lines, QStringLiteral("SAVED "), 10000), "no save finished");

        if (k % 2) {
            // Aim at a save: wait for a few more to begin, then kill within the few milliseconds
            // a save takes (2 to 27 ms here, about 12 typically).
            const int begins = 1 + int(rng.bounded(6));
            for (int b = 0; b < begins; ++b)
                QVERIFY(readUntil(child, lines, QStringLiteral("BEGIN "), 10000));
            QThread::usleep(rng.bounded(8000));
        } else {
            QTest::qWait(int(rng.bounded(1500)));
        }
        child.kill();
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        while (child.canReadLine())
            lines << QString::fromLocal8Bit(child.readLine()).trimmed();
        if (!lines.isEmpty() && lines.last().startsWith(QLatin1String("BEGIN ")))
            ++duringSave;

        // Every workbook this run touched opens; the last one saved holds its rows.
        QStringList touched;
        for (const QString &line : qAsConst(lines)) {
            const QString path = line.section(QLatin1Char(' '), line.startsWith("SAVED") ? 2 : 1);
            if (QFileInfo::exists(path) && !touched.contains(path))
                touched << path;
        }
        const Saved saved = lastSaved(lines);
        QVERIFY(touched.contains(saved.path));
        QString failure;
        const QJsonObject books = rectest::readWorkbooks(touched, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        for (const QString &path : qAsConst(touched)) {
            const QJsonObject wb = books.value(path).toObject();
            QVERIFY2(!wb.contains(QStringLiteral("error")),
                     qPrintable(path + QLatin1String(": ")
                                + wb.value(QStringLiteral("error")).toString()));
        }
        const QJsonArray rows =
            books.value(saved.path).toObject().value(QStringLiteral("rows")).toArray();
        QVERIFY2(rows.size() >= saved.rows,
                 qPrintable(QStringLiteral("kill %1: %2 rows, last save had %3")
                                .arg(k)
                                .arg(rows.size())
                                .arg(saved.rows)));
        checkedRows += saved.rows;
    }
    qInfo("%d kills, %d during a save, %d rows checked", kills, duringSave, checkedRows);
    QVERIFY2(duringSave >= 3, qPrintable(QString::number(duringSave)));
    QVERIFY(checkedRows > kills); // the saves checked held sample rows, not only titles
}

QTEST_GUILESS_MAIN(TstRecordCrash)
#include "tst_recordcrash.moc"
