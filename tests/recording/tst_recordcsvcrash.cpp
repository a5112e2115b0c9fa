#include "tests/recording/recordreader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

// A CSV recording killed with SIGKILL at random moments, some of them right after a save began,
// must leave whole lines only, each file's info counting exactly the rows in it, and a digest
// that checks for every file it finished. The one exception is the file whose write the kill
// interrupted: Linux copies a write() into the file a page at a time and stops between pages once
// a fatal signal is pending, so no program can make a write of several pages all-or-nothing.
// There the rows the info counts must all be whole on disk, and at most the last line, which
// readers drop, may be cut.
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
    const int kills = 24;
    const int channels = 200;
    qint64 rowsChecked = 0;
    int finishedFiles = 0;
    int duringSave = 0;
    QSet<QString> interrupted; // file names whose save a kill cut into

    for (int k = 0; k < kills; ++k) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QStringLiteral(CSVCHILD_PATH), {dir.path(), QString::number(channels)});
        QVERIFY(child.waitForStarted());
        // Until a few saves happened, then at a random moment of a save (the odd kills) or of
        // the time between two.
        int flushes = 0;
        const int wanted = 1 + int(rng.bounded(60));
        QByteArray last;
        QElapsedTimer t;
        t.start();
        auto readLines = [&] {
            if (!child.canReadLine() && !child.waitForReadyRead(1000))
                return;
            while (child.canReadLine()) {
                last = child.readLine();
                flushes += last.startsWith("FLUSHED ");
            }
        };
        while (flushes < wanted && t.elapsed() < 20000)
            readLines();
        QVERIFY2(flushes >= wanted, "the child stopped saving");
        if (k % 2) {
            while (!last.startsWith("BEGIN ") && t.elapsed() < 20000)
                readLines();
            QThread::usleep(rng.bounded(6000));
        } else {
            QThread::usleep(rng.bounded(10000));
        }
        child.kill();
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        while (child.canReadLine())
            last = child.readLine();
        if (last.startsWith("BEGIN ")) {
            ++duringSave;
            interrupted.insert(QFileInfo(QString::fromUtf8(last.mid(6).trimmed())).fileName());
        }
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
            QVERIFY2(info.value("sampleRows").toInt() + info.value("timeoutRows").toInt() == 0,
                     qPrintable(path));
            continue;
        }
        QVERIFY2(file.value("bom").toBool(), qPrintable(path));
        QVERIFY2(file.value("crlfOnly").toBool(), qPrintable(path));
        const bool cutByKill = interrupted.contains(QFileInfo(path).fileName());
        const bool whole = file.value("endsWhole").toBool();
        QVERIFY2(whole || cutByKill, qPrintable(path));
        const QJsonArray lines = file.value("rows").toArray();
        int samples = 0;
        int timeouts = 0;
        const int wholeLines = whole ? lines.size() : lines.size() - 1;
        for (int i = 1; i < wholeLines; ++i) { // after the title
            const QJsonArray cells = lines.at(i).toArray();
            QCOMPARE(cells.size(), 3 + channels + 4);
            if (cells.at(2).toString() == QStringLiteral("超时"))
                ++timeouts;
            else
                QCOMPARE(cells.at(3 + channels - 1).toString().isEmpty(), false);
            samples += cells.at(2).toString() == QStringLiteral("正常");
        }
        QVERIFY2(!info.isEmpty(), qPrintable(path));
        if (cutByKill) {
            // The info was not yet replaced for the interrupted save's rows.
            QVERIFY2(info.value("sampleRows").toInt() <= samples, qPrintable(path));
            QVERIFY2(info.value("timeoutRows").toInt() <= timeouts, qPrintable(path));
        } else {
            QCOMPARE(info.value("sampleRows").toInt(), samples);
            QCOMPARE(info.value("timeoutRows").toInt(), timeouts);
        }
        rowsChecked += samples + timeouts;
        if (QFileInfo::exists(path + ".sha256")) {
            QCOMPARE(recreader::checkDigest(path), QString());
            ++finishedFiles;
        }
    }
    qInfo("%d kills, %d during a save, %lld rows checked in %d files, %d of them finished", kills,
          duringSave, rowsChecked, int(paths.size()), finishedFiles);
    QVERIFY(rowsChecked > kills * 7);
}

QTEST_GUILESS_MAIN(TstRecordCsvCrash)
#include "tst_recordcsvcrash.moc"
