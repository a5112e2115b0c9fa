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

// A CSV recording killed with SIGKILL at random moments, some of them right after a save began.
// Linux copies a write() into a file a page at a time and stops between pages once a fatal
// signal is pending, so the save a kill interrupts may end in a cut line, and a kill between the
// rows' write and the info's rename leaves rows no info counts yet. What must hold:
// - up to the committed size its info names, every file holds whole lines only, exactly the
//   rows its info counts; a file whose save was not interrupted holds nothing more;
// - once recovery has closed the files left open, each holds whole lines only, its info matches
//   it, and its digest checks; the files that were finished are untouched.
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

} // namespace

class TstRecordCsvCrash : public QObject
{
    Q_OBJECT
private slots:
    void killedRecordingLeavesWholeLines();
    void recoveryClosesOnlyFilesACrashLeftOpen_data();
    void recoveryClosesOnlyFilesACrashLeftOpen();
};

void TstRecordCsvCrash::killedRecordingLeavesWholeLines()
{
    QTemporaryDir dir;
    QRandomGenerator rng(QRandomGenerator::global()->generate());
    const int kills = 24;
    int duringSave = 0;
    QSet<QString> interrupted; // file names whose save a kill cut into

    for (int k = 0; k < kills; ++k) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QStringLiteral(CSVCHILD_PATH), {dir.path(), QString::number(kChannels)});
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

    // Up to the committed size: each file's first "bytes" bytes, copied aside.
    QDir committedDir(dir.path());
    QVERIFY(committedDir.mkdir("committed") && committedDir.cd("committed"));
    QStringList committedCopies;
    QHash<QString, QByteArray> finished; // path -> content, for the files with a digest
    int longer = 0;
    for (const QString &path : qAsConst(paths)) {
        const QJsonObject info = recreader::sidecar(path);
        const QByteArray content = contentOf(path);
        if (QFileInfo::exists(path + ".sha256"))
            finished.insert(path, content);
        if (info.isEmpty())
            continue;
        QVERIFY2(info.value("bytes").isDouble(), qPrintable(path));
        const qint64 bytes = qint64(info.value("bytes").toDouble());
        QVERIFY2(bytes <= content.size(), qPrintable(path));
        if (!interrupted.contains(QFileInfo(path).fileName()))
            QCOMPARE(content.size(), int(bytes));
        longer += content.size() > bytes;
        QFile copy(committedDir.filePath(QFileInfo(path).fileName()));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(content.left(int(bytes))), bytes);
        committedCopies << copy.fileName();
    }
    qint64 committedRows = 0;
    checkCounted(committedCopies, dir.path(), &committedRows);
    if (QTest::currentTestFailed())
        return;

    // After recovery: the files themselves.
    const int closed = csvrecovery::closeLeftFiles(dir.path());
    QCOMPARE(closed, committedCopies.size() - finished.size());
    qint64 rowsChecked = 0;
    checkCounted(paths, dir.path(), &rowsChecked);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rowsChecked, committedRows);
    for (const QString &path : qAsConst(paths)) {
        if (finished.contains(path))
            QVERIFY2(contentOf(path) == finished.value(path), qPrintable(path));
        if (recreader::sidecar(path).isEmpty()) {
            QVERIFY2(!QFileInfo::exists(path + ".sha256"), qPrintable(path));
            continue;
        }
        QCOMPARE(QFileInfo(path).size(),
                 qint64(recreader::sidecar(path).value("bytes").toDouble()));
        QCOMPARE(recreader::checkDigest(path), QString());
    }
    qInfo("%d kills, %d during a save, %d files longer than their info, %lld rows checked in "
          "%d files, %d of them finished, %d closed by recovery",
          kills, duringSave, longer, rowsChecked, int(paths.size()), int(finished.size()), closed);
    QVERIFY(rowsChecked > kills * 7);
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
