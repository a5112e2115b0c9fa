#include "tests/recording/recordreader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

// A CSV recording killed with SIGKILL at random moments, some of them right after a save began,
// must leave whole lines only, each file's info counting exactly the rows in it, and a digest
// that checks for every file it finished.
class TstRecordCsvCrash : public QObject
{
    Q_OBJECT
private slots:
    void killedRecordingLeavesWholeLines();
};

void TstRecordCsvCrash::killedRecordingLeavesWholeLines()
{
    QTemporaryDir dir;
    QRandomGenerator rng(QRandomGenerator::global()->generate());
    const int kills = 16;
    const int channels = 200;
    qint64 rowsChecked = 0;
    int finishedFiles = 0;

    for (int k = 0; k < kills; ++k) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QStringLiteral(CSVCHILD_PATH), {dir.path(), QString::number(channels)});
        QVERIFY(child.waitForStarted());
        // Until a few saves happened, then at once or a moment later.
        int flushes = 0;
        const int wanted = 1 + int(rng.bounded(120));
        QElapsedTimer t;
        t.start();
        while (flushes < wanted && t.elapsed() < 20000) {
            if (!child.canReadLine() && !child.waitForReadyRead(1000))
                continue;
            while (child.canReadLine())
                flushes += child.readLine().startsWith("FLUSHED ");
        }
        QVERIFY2(flushes >= wanted, "the child stopped saving");
        if (k % 2)
            QThread::usleep(rng.bounded(3000));
        child.kill();
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    const QStringList names = QDir(dir.path()).entryList({"*.csv"}, QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString &n : names)
        paths << dir.filePath(n);
    QVERIFY(paths.size() >= kills);
    QString failure;
    const QJsonObject files = recreader::readCsv(paths, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    for (const QString &path : qAsConst(paths)) {
        const QJsonObject file = files.value(path).toObject();
        const QJsonObject info = recreader::sidecar(path);
        if (QFileInfo(path).size() == 0) {
            // Killed before its first save: nothing, and no info claiming anything.
            QVERIFY2(info.isEmpty(), qPrintable(path));
            continue;
        }
        QVERIFY2(file.value("bom").toBool(), qPrintable(path));
        QVERIFY2(file.value("crlfOnly").toBool(), qPrintable(path));
        QVERIFY2(file.value("endsWhole").toBool(), qPrintable(path));
        const QJsonArray lines = file.value("rows").toArray();
        int samples = 0;
        int timeouts = 0;
        for (int i = 1; i < lines.size(); ++i) { // after the title
            const QJsonArray cells = lines.at(i).toArray();
            QCOMPARE(cells.size(), 3 + channels + 4);
            if (cells.at(2).toString() == QStringLiteral("超时"))
                ++timeouts;
            else
                QCOMPARE(cells.at(3 + channels - 1).toString().isEmpty(), false);
            samples += cells.at(2).toString() == QStringLiteral("正常");
        }
        QVERIFY2(!info.isEmpty(), qPrintable(path));
        QCOMPARE(info.value("sampleRows").toInt(), samples);
        QCOMPARE(info.value("timeoutRows").toInt(), timeouts);
        rowsChecked += samples + timeouts;
        if (QFileInfo::exists(path + ".sha256")) {
            QCOMPARE(recreader::checkDigest(path), QString());
            ++finishedFiles;
        }
    }
    qInfo("%d kills, %lld rows checked in %d files, %d of them finished", kills, rowsChecked,
          int(paths.size()), finishedFiles);
    QVERIFY(rowsChecked > kills * 7);
}

QTEST_GUILESS_MAIN(TstRecordCsvCrash)
#include "tst_recordcsvcrash.moc"
