#include "recording/csvrecordwriter.h"
#include "recording/csvrecovery.h"
#include "tests/recording/recordreader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <sys/file.h>

// A CSV recording killed with SIGKILL at random moments, some of them right after a save began,
// and others while a long save's rows were being written. Linux copies a write() into a file a
// page at a time and stops between pages once a fatal signal is pending, so a save done by the
// killed process itself would end in a cut line; and a kill between the rows' write and the
// info's rename would leave rows no info counts. What must hold, once nobody holds a file's lock:
// - every file holds whole lines only, exactly its committed size and the rows its info counts;
// - recovery then closes the files left open without changing them, and their digests check;
//   the files that were finished are untouched.
namespace {

const int kChannels = 200;

// Reads the files back with Python's csv module: each holds the byte-order mark and whole CRLF
// lines only, exactly the rows counted by the info of the record file of the same name in
// infoFolder. Adds the rows checked to *rows.
void checkCounted(const QStringList &paths, const QString &infoFolder, qint64 *rows)
{
    QString failure;
    const QJsonObject files = recreader::readCsv(paths, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    for (const QString &path : paths) {
        const QJsonObject file = files.value(path).toObject();
        const QJsonObject info =
            recreader::sidecar(QDir(infoFolder).filePath(QFileInfo(path).fileName()));
        if (QFileInfo(path).size() == 0) {
            // Killed before its first save: nothing, and no info claiming anything.
            QVERIFY2(info.value("sampleRows").toInt() + info.value("timeoutRows").toInt() == 0,
                     qPrintable(path));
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
            QCOMPARE(cells.size(), 3 + kChannels + 4);
            if (cells.at(2).toString() == QStringLiteral("超时"))
                ++timeouts;
            else
                QCOMPARE(cells.at(3 + kChannels - 1).toString().isEmpty(), false);
            samples += cells.at(2).toString() == QStringLiteral("正常");
        }
        QVERIFY2(!info.isEmpty(), qPrintable(path));
        QCOMPARE(info.value("sampleRows").toInt(), samples);
        QCOMPARE(info.value("timeoutRows").toInt(), timeouts);
        *rows += samples + timeouts;
    }
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether anybody still holds the file's lock: its writer, or a save a killed writer started.
bool lockFree(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    if (::flock(f.handle(), LOCK_EX | LOCK_NB) != 0)
        return false;
    ::flock(f.handle(), LOCK_UN);
    return true;
}

} // namespace

class TstRecordCsvCrash : public QObject
{
    Q_OBJECT
private slots:
    void killedRecordingLeavesWholeLines_data();
    void killedRecordingLeavesWholeLines();
    void recoveryClosesOnlyFilesACrashLeftOpen_data();
    void recoveryClosesOnlyFilesACrashLeftOpen();
};

void TstRecordCsvCrash::killedRecordingLeavesWholeLines_data()
{
    // "moment": when a kill lands. "random": at a random moment, half of the kills right after a
    // save began. "writing": once the file has begun to grow in a save of some megabytes, so the
    // kill lands while its rows are being written.
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("rowsPerSave");
    QTest::addColumn<int>("kills");
    QTest::newRow("at random moments") << "random" << 7 << 24;
    QTest::newRow("while a long save writes") << "writing" << 1500 << 6;
}

void TstRecordCsvCrash::killedRecordingLeavesWholeLines()
{
    QFETCH(QString, moment);
    QFETCH(int, rowsPerSave);
    QFETCH(int, kills);
    QTemporaryDir dir;
    QRandomGenerator rng(QRandomGenerator::global()->generate());
    int duringSave = 0;
    int whileGrowing = 0;

    for (int k = 0; k < kills; ++k) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QStringLiteral(CSVCHILD_PATH),
                    {dir.path(), QString::number(kChannels), QString::number(rowsPerSave)});
        QVERIFY(child.waitForStarted());
        // Until a few saves happened, then at the chosen moment.
        int flushes = 0;
        const int wanted = moment == "writing" ? 1 + int(rng.bounded(2)) : 1 + int(rng.bounded(60));
        QByteArray last;
        QElapsedTimer t;
        t.start();
        auto readLines = [&](int waitMs) {
            if (!child.canReadLine() && !child.waitForReadyRead(waitMs))
                return;
            while (child.canReadLine()) {
                last = child.readLine();
                flushes += last.startsWith("FLUSHED ");
            }
        };
        while (flushes < wanted && t.elapsed() < 30000)
            readLines(1000);
        QVERIFY2(flushes >= wanted, "the child stopped saving");
        if (moment == "writing") {
            // A save lays its rows out for some milliseconds, then writes them: the kill follows
            // the first growth of the file. A save that ends unseen (or writes nothing, as at a
            // file's end) is passed over for the next.
            bool grew = false;
            while (!grew && t.elapsed() < 30000) {
                while (!last.startsWith("BEGIN ") && t.elapsed() < 30000)
                    readLines(1000);
                const QString path = QString::fromUtf8(last.mid(6).trimmed());
                const qint64 before = QFileInfo(path).size();
                while (!grew && !child.waitForReadyRead(0) && t.elapsed() < 30000)
                    grew = QFileInfo(path).size() != before;
                if (!grew)
                    readLines(0);
            }
            QVERIFY2(grew, "no save was seen writing");
            ++whileGrowing;
        } else if (k % 2) {
            while (!last.startsWith("BEGIN ") && t.elapsed() < 20000)
                readLines(1000);
            QThread::usleep(rng.bounded(6000));
        } else {
            QThread::usleep(rng.bounded(10000));
        }
        child.kill();
        QVERIFY(child.waitForFinished(5000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        while (child.canReadLine())
            last = child.readLine();
        duringSave += last.startsWith("BEGIN ");
    }

    const QStringList names = QDir(dir.path()).entryList({"*.csv"}, QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString &n : names)
        paths << dir.filePath(n);
    QVERIFY(paths.size() >= kills);
    for (const QString &path : qAsConst(paths))
        QTRY_VERIFY2_WITH_TIMEOUT(lockFree(path), qPrintable(path), 10000);

    // As the kills left them: whole lines, exactly what each info commits and counts.
    QHash<QString, QByteArray> left; // path -> content
    int finished = 0;
    for (const QString &path : qAsConst(paths)) {
        const QJsonObject info = recreader::sidecar(path);
        const QByteArray content = contentOf(path);
        left.insert(path, content);
        finished += QFileInfo::exists(path + ".sha256");
        if (info.isEmpty()) {
            QVERIFY2(content.isEmpty(), qPrintable(path));
            continue;
        }
        QVERIFY2(info.value("bytes").isDouble(), qPrintable(path));
        QCOMPARE(qint64(content.size()), qint64(info.value("bytes").toDouble()));
    }
    qint64 rowsLeft = 0;
    checkCounted(paths, dir.path(), &rowsLeft);
    if (QTest::currentTestFailed())
        return;

    // Recovery closes the files left open and changes none of them.
    int open = 0;
    for (const QString &path : qAsConst(paths))
        open += !recreader::sidecar(path).isEmpty() && !QFileInfo::exists(path + ".sha256");
    QCOMPARE(csvrecovery::closeLeftFiles(dir.path()), open);
    for (const QString &path : qAsConst(paths)) {
        QVERIFY2(contentOf(path) == left.value(path), qPrintable(path));
        if (recreader::sidecar(path).isEmpty())
            QVERIFY2(!QFileInfo::exists(path + ".sha256"), qPrintable(path));
        else
            QCOMPARE(recreader::checkDigest(path), QString());
    }
    qInfo("%d kills, %d during a save, %d while a file grew, %lld rows checked in %d files, %d "
          "of them finished, %d closed by recovery",
          kills, duringSave, whileGrowing, rowsLeft, int(paths.size()), finished, open);
    QVERIFY(rowsLeft > kills * 7);
}

void TstRecordCsvCrash::recoveryClosesOnlyFilesACrashLeftOpen_data()
{
    // A file of a title and three rows saved, then "tail" after them: "rows" (whole rows a
    // killed save wrote before its info was renamed), "cut" (part of a line), both, or nothing.
    // "info": the writer's own ("committed"), none (another program's file), one that names no
    // size ("no size"), or one naming more than the file holds ("beyond", as a power cut can
    // leave it). "digest": the file was closed for good. "open": its writer still holds it.
    // "kept": the file's size afterwards: the committed size, the end of its last whole line,
    // or all of it (untouched).
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("digest");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("kept");
    QTest::newRow("whole rows after the committed size")
        << "rows"
        << "committed" << false << false << "committed";
    QTest::newRow("a cut line after the committed size")
        << "cut"
        << "committed" << false << false << "committed";
    QTest::newRow("rows and a cut line after it") << "rows+cut"
                                                  << "committed" << false << false << "committed";
    QTest::newRow("nothing after it") << ""
                                      << "committed" << false << false << "committed";
    QTest::newRow("info naming no size") << "rows+cut"
                                         << "no size" << false << false << "line";
    QTest::newRow("shorter than its info") << "rows+cut"
                                           << "beyond" << false << false << "line";
    QTest::newRow("closed for good") << "cut"
                                     << "committed" << true << false << "all";
    QTest::newRow("another program's") << "cut"
                                       << "none" << false << false << "all";
    QTest::newRow("still being written") << "cut"
                                         << "committed" << false << true << "all";
}

void TstRecordCsvCrash::recoveryClosesOnlyFilesACrashLeftOpen()
{
    QFETCH(QString, tail);
    QFETCH(QString, info);
    QFETCH(bool, digest);
    QFETCH(bool, open);
    QFETCH(QString, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath("saveData26_03_02 10_00_59_7.csv");
    const QString side = CsvRecordWriter::sidecarPath(path);

    RecordSource source;
    source.module = QStringLiteral("HV-DAM8");
    source.aiCount = 2;
    auto writer = std::make_unique<CsvRecordWriter>();
    QVERIFY(writer->open(path, source, {QFileInfo(path).fileName(), "csv", 1, QString()}));
    const QDateTime start(QDate(2026, 3, 2), QTime(10, 0, 59, 7));
    for (int i = 0; i < 3; ++i) {
        RecordSample s = RecordSample::at(start.addMSecs(100 * i), 100.0 * i);
        s.ai = {float(i), 0.5f};
        writer->append(s);
    }
    QVERIFY(writer->flush());
    const QByteArray saved = contentOf(path);
    const QByteArray lastLine = saved.mid(saved.lastIndexOf('\n', saved.size() - 2) + 1);
    QByteArray extra;
    if (tail.contains("rows"))
        extra += lastLine + lastLine;
    const qint64 lastWholeLine = saved.size() + extra.size();
    if (tail.contains("cut"))
        extra += lastLine.left(9);
    if (!open)
        writer.reset(); // as a crash leaves it: no digest
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(extra), qint64(extra.size()));
    }
    QJsonObject infoJson = recreader::sidecar(path);
    QCOMPARE(infoJson.value("bytes").toInt(), saved.size());
    if (info == "none") {
        QVERIFY(QFile::remove(side));
    } else if (info != "committed") {
        if (info == "beyond")
            infoJson.insert("bytes", saved.size() + extra.size() + 1000);
        else
            infoJson.remove("bytes");
        QFile f(side);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(infoJson).toJson());
    }
    QByteArray digestBefore;
    if (digest) {
        QFile f(path + ".sha256");
        QVERIFY(f.open(QIODevice::WriteOnly));
        digestBefore = "0123  " + QFileInfo(path).fileName().toUtf8() + "\n";
        f.write(digestBefore);
    }
    const QByteArray before = contentOf(path);
    const QByteArray sideBefore = contentOf(side);

    const bool closes = kept != "all";
    if (closes)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("recording: closed .* left by a crash"));
    QCOMPARE(csvrecovery::closeLeftFiles(dir.path()), closes ? 1 : 0);

    const qint64 want = kept == "committed" ? saved.size()
                        : kept == "line"    ? lastWholeLine
                                            : before.size();
    QCOMPARE(contentOf(path), before.left(int(want)));
    QCOMPARE(contentOf(side), sideBefore);
    if (closes)
        QCOMPARE(recreader::checkDigest(path), QString());
    else if (digest)
        QCOMPARE(contentOf(path + ".sha256"), digestBefore);
    else
        QVERIFY(!QFileInfo::exists(path + ".sha256"));
}

QTEST_GUILESS_MAIN(TstRecordCsvCrash)
#include "tst_recordcsvcrash.moc"
