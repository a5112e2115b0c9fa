#include "recording/csvrecordwriter.h"
#include "recording/recordbook.h"
#include "recording/storedamrealdata.h"
#include "tests/recording/recordingtestutil.h"
#include "tests/recording/recordreader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>

// The recorder writing each format: rows, roll-over, the info of each file matching its rows,
// the digests of closed files, a wall-clock step and a new CSV file each day, read back by
// independent readers.
class TstRecordingFormats : public QObject
{
    Q_OBJECT
private slots:
    void analysisRecording_data();
    void analysisRecording();
    void wallClockStepAndNewDay_data();
    void wallClockStepAndNewDay();
    void textLayoutGetsInfoAndDigest();
    void rowsQueuedForCsvLandInALaterTextWorkbook();
    void leftoverCsvRowsKeepOneFilePerDay();
    void csvAfterATextRecordingOfALaterDay();
    void startingARecordingClosesCsvFilesACrashLeft_data();
    void startingARecordingClosesCsvFilesACrashLeft();
};

namespace {

// A wall clock two seconds before midnight, running from its making; setBackAnHour() turns it
// back an hour. Read from the recorder's threads.
struct MidnightClock
{
    const QDateTime start{QDate(2024, 3, 15), QTime(23, 59, 58)};
    const QDateTime midnight{QDate(2024, 3, 16), QTime(0, 0)};
    QElapsedTimer elapsed;
    std::atomic<qint64> stepMs{0};
    MidnightClock() { elapsed.start(); }
    QDateTime now() const { return start.addMSecs(elapsed.elapsed() + stepMs); }
    void setBackAnHour() { stepMs = -3600000; }
};

using Tuning = StoreDamRealData::Tuning;
const QString kClosed = QStringLiteral("关闭存储");
const QString kTitled = QStringLiteral("添加标题");

// Sample and timeout rows saved so far over every file of the recording.
qint64 rowsSaved(const QSignalSpy &saved)
{
    std::map<QString, qint64> most;
    for (const QList<QVariant> &s : saved)
        most[s.at(0).toString()] = qMax(most[s.at(0).toString()], s.at(1).toLongLong());
    qint64 total = 0;
    for (const auto &entry : most)
        total += entry.second;
    return total;
}

// The data rows of a file of the analysis layout, cells as texts (CSV) or [value, type, format]
// (workbook), and its info.
struct Record
{
    QString path;
    QJsonArray rows; // the title first
    QJsonObject info;
};

QString statusOf(const QJsonArray &row)
{
    const QJsonValue c = row.at(2);
    return c.isArray() ? c.toArray().at(0).toString() : c.toString();
}

// The info sheet's key and value rows back into the sidecar's shape.
QJsonObject infoFromSheet(const QJsonArray &sheet)
{
    QJsonObject info;
    for (const QJsonValue &r : sheet) {
        const QJsonArray kv = r.toArray();
        const QStringList key = kv.at(0).toArray().at(0).toString().split('.');
        const QJsonValue value = kv.size() > 1 ? kv.at(1).toArray().at(0) : QJsonValue();
        if (key.size() == 1) {
            info.insert(key.at(0), value);
        } else {
            QJsonObject sub = info.value(key.at(0)).toObject();
            sub.insert(key.at(1), value);
            info.insert(key.at(0), sub);
        }
    }
    return info;
}

// Every record file in dir, in the order of their places in the series.
QVector<Record> readRecords(const QString &dir, RecordFormat format, QString *failure)
{
    const bool csv = format == RecordFormat::Csv;
    QStringList paths;
    for (const QString &n :
         QDir(dir).entryList({csv ? "saveData*.csv" : "saveData*.xlsx"}, QDir::Files))
        paths << QDir(dir).filePath(n);
    const QJsonObject files =
        csv ? recreader::readCsv(paths, failure) : recreader::readXlsx(paths, failure);
    QVector<Record> out;
    for (const QString &p : qAsConst(paths)) {
        const QJsonObject f = files.value(p).toObject();
        Record r{p, {}, {}};
        if (csv) {
            r.rows = f.value("rows").toArray();
            r.info = recreader::sidecar(p);
        } else {
            r.rows = f.value("rows").toObject().value("数据").toArray();
            r.info = infoFromSheet(f.value("rows").toObject().value("信息").toArray());
        }
        out << r;
    }
    std::sort(out.begin(), out.end(), [](const Record &a, const Record &b) {
        return a.info.value("series").toObject().value("place").toInt()
               < b.info.value("series").toObject().value("place").toInt();
    });
    return out;
}

// The days of each file's rows, as runs of "yyyy-MM-dd 23" or "yyyy-MM-dd 00" (the hour before or
// after midnight) joined by "|", the files joined by " / ". Fails the test when a row's first
// channel's value is below the one before it (rows change places). Counts the rows into *rows.
QString dayRuns(const QVector<Record> &files, qint64 *rows)
{
    QStringList fileDays;
    float lastValue = 0;
    for (const Record &r : files) {
        QString runs;
        for (int i = 1; i < r.rows.size(); ++i) {
            const QJsonArray row = r.rows.at(i).toArray();
            const QString time = row.at(0).toString();
            const QString day = time.left(10) + (time.mid(11, 2) == "23" ? " 23" : " 00");
            if (!runs.endsWith(day))
                runs += (runs.isEmpty() ? "" : "|") + day;
            const float v = recreader::asFloat(row.at(3));
            if (v < lastValue)
                QTest::qFail(qPrintable("rows out of order in " + r.path), __FILE__, __LINE__);
            lastValue = v;
        }
        fileDays << runs;
        *rows += r.rows.size() - 1;
    }
    return fileDays.join(" / ");
}

// Waits until a reading stamped by the recorder's clock as it reads now has been sampled: one
// fed after this call, then two samples, the first of which may have been under way already.
bool sampledAtClock(const rectest::Feeder &feeder, const qint64 &sampled)
{
    const int fed = feeder.fed();
    if (!QTest::qWaitFor([&] { return feeder.fed() > fed; }, 10000))
        return false;
    const qint64 before = sampled;
    return QTest::qWaitFor([&] { return sampled >= before + 2; }, 10000);
}

} // namespace

void TstRecordingFormats::analysisRecording_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("numbers") << int(RecordFormat::Numbers);
    QTest::newRow("csv") << int(RecordFormat::Csv);
}

void TstRecordingFormats::analysisRecording()
{
    QFETCH(int, format);
    const bool csv = RecordFormat(format) == RecordFormat::Csv;
    QTemporaryDir dir;
    rectest::LogCapture log;
    Tuning tuning;
    tuning.staleAfterMs = 300;
    tuning.batchAfterMs = 100;
    tuning.rowsPerFile = 8; // a workbook rolls over; a CSV file holds the day
    StoreDamRealData rec(tuning, nullptr);
    QSignalSpy saved(&rec, &StoreDamRealData::saveSucceeded_sig);
    rectest::Feeder feeder(&rec, 3, 20);
    RecordSource link;
    link.link = RecordSource::serialLink(QStringLiteral("/dev/ttyUSB0"), 9600,
                                         QStringLiteral("none"), 1, 1);
    link.version = QStringLiteral("9.9");
    rec.setRecordSource(link);
    rec.setLatestDi({1, 0, 1});
    rec.setRecordFormat(RecordFormat(format));
    QCOMPARE(rec.recordFormat(), RecordFormat(format));
    rec.setSaveSpaceTimsMs(100);
    feeder.start();
    rec.openSave(dir.path());

    // Readings, a silence long enough for timeout rows, readings again.
    QTRY_VERIFY_WITH_TIMEOUT(rowsSaved(saved) >= 8, 20000);
    feeder.stop();
    const qint64 before = rowsSaved(saved);
    QTRY_VERIFY_WITH_TIMEOUT(rowsSaved(saved) >= before + 8, 20000);
    rec.setLatestDi({0, 1, 1});
    feeder.start();
    const qint64 during = rowsSaved(saved);
    QTRY_VERIFY_WITH_TIMEOUT(rowsSaved(saved) >= during + 8, 20000);
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));

    QString failure;
    const QVector<Record> files = readRecords(dir.path(), RecordFormat(format), &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    if (csv)
        QCOMPARE(files.size(), 1);
    else
        QVERIFY2(files.size() >= 3, qPrintable(QString::number(files.size())));

    int timeouts = 0;
    int outages = 0;
    float lastValue = 0;
    QString previous;
    for (int f = 0; f < files.size(); ++f) {
        const Record &r = files.at(f);
        const QString name = QFileInfo(r.path).fileName();
        QVERIFY2(name.endsWith(csv ? ".csv" : ".xlsx"), qPrintable(name));
        QCOMPARE(recreader::checkDigest(r.path), QString());
        QCOMPARE(r.info.value("file").toString(), name);
        QCOMPARE(r.info.value("series").toObject().value("place").toInt(), f + 1);
        QCOMPARE(r.info.value("series").toObject().value("previousFile").toString(), previous);
        previous = name;
        QCOMPARE(r.info.value("module").toObject().value("name").toString(), QString("HV-DAM8"));
        QCOMPARE(r.info.value("link").toObject().value("device").toString(),
                 QString("/dev/ttyUSB0"));
        QCOMPARE(r.info.value("version").toString(), QString("9.9"));
        QCOMPARE(r.info.value("intervalSeconds").toDouble(), 0.1);

        const QJsonArray title = r.rows.at(0).toArray();
        QCOMPARE(title.size(), 3 + 3 + 3);
        QCOMPARE(csv ? title.at(6).toString() : title.at(6).toArray().at(0).toString(),
                 QString("DI0"));
        if (!csv)
            QVERIFY(r.rows.size() - 1 <= 8);
        int samples = 0;
        int fileTimeouts = 0;
        for (int i = 1; i < r.rows.size(); ++i) {
            const QJsonArray row = r.rows.at(i).toArray();
            if (statusOf(row) == QStringLiteral("超时")) {
                ++fileTimeouts;
                for (int c = 3; c < row.size(); ++c)
                    QVERIFY(csv ? row.at(c).toString().isEmpty() : row.at(c).isNull());
                continue;
            }
            QCOMPARE(statusOf(row), QStringLiteral("正常"));
            ++samples;
            // The feeder's count, never going back; the digital inputs of that moment.
            const float v = recreader::asFloat(csv ? row.at(3) : row.at(3).toArray().at(0));
            QVERIFY(v >= lastValue);
            lastValue = v;
            QString di;
            for (int c = 6; c < 9; ++c) {
                if (!csv)
                    QCOMPARE(row.at(c).toArray().at(1).toString(), QString("n"));
                di +=
                    csv ? row.at(c).toString() : QString::number(row.at(c).toArray().at(0).toInt());
            }
            QVERIFY2(di == "101" || di == "011", qPrintable(di));
        }
        QCOMPARE(r.info.value("sampleRows").toInt(), samples);
        QCOMPARE(r.info.value("timeoutRows").toInt(), fileTimeouts);
        timeouts += fileTimeouts;
        outages += r.info.value("outages").toObject().value("count").toInt();
    }
    QVERIFY(timeouts >= 1);
    QVERIFY(outages >= 1);
}

void TstRecordingFormats::wallClockStepAndNewDay_data()
{
    QTest::addColumn<bool>("wakeAtMidnight"); // else the saver first looks after the step
    QTest::addColumn<bool>("stepBack");
    QTest::addColumn<QString>("days"); // of the rows of each file, in order
    QTest::newRow("clock set back after midnight")
        << true << true << QString("2024-03-15 23 / 2024-03-16 00|2024-03-15 23");
    QTest::newRow("clock set back before the saver looks")
        << false << true << QString("2024-03-15 23 / 2024-03-16 00|2024-03-15 23");
    QTest::newRow("switched off just after midnight")
        << false << false << QString("2024-03-15 23 / 2024-03-16 00");
}

void TstRecordingFormats::wallClockStepAndNewDay()
{
    // A clock two seconds before midnight, set back an hour once the new day has begun, or
    // switched off then. The saver is left to sleep (no timed batch, no nudge) and woken by the
    // test only once rows of the new day are queued, so that the day changes with rows of both
    // days waiting, every run.
    QFETCH(bool, wakeAtMidnight);
    QFETCH(bool, stepBack);
    QFETCH(QString, days);
    QTemporaryDir dir;
    rectest::LogCapture log;
    MidnightClock wall;
    Tuning tuning;
    std::atomic<const QThread *> saver{nullptr};
    std::atomic<int> saverLooks{0};
    tuning.now = [&] {
        if (QThread::currentThread() == saver)
            ++saverLooks;
        return wall.now();
    };
    tuning.loopPauseMs = 600000;
    tuning.batchAfterMs = 600000;
    tuning.batchPendingRows = 1000000;
    StoreDamRealData rec(tuning, nullptr);
    saver = &rec;
    QObject context;
    qint64 sampled = 0;
    connect(&rec, &StoreDamRealData::rowsSampled_sig, &context, [&](qint64 n) { sampled = n; });
    rectest::Feeder feeder(&rec, 2, 20);
    rec.setRecordFormat(RecordFormat::Csv);
    rec.setSaveSpaceTimsMs(100);
    feeder.start();
    rec.openSave(dir.path());
    QTRY_VERIFY_WITH_TIMEOUT(tuning.now() >= wall.midnight, 10000);
    QVERIFY(sampledAtClock(feeder, sampled));
    if (wakeAtMidnight) {
        // Setting the interval (to the same value) wakes the saver: the day has changed.
        rec.setSaveSpaceTimsMs(100);
        QTRY_VERIFY_WITH_TIMEOUT(QDir(dir.path()).entryList({"saveData*.csv"}).size() == 2, 10000);
    }
    if (stepBack) {
        wall.setBackAnHour();
        QVERIFY(sampledAtClock(feeder, sampled));
        const int looks = saverLooks;
        rec.setSaveSpaceTimsMs(100);
        // The saver has read the clock since: it has seen the step before it is switched off.
        QTRY_VERIFY_WITH_TIMEOUT(saverLooks > looks, 10000);
    }
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));

    QString failure;
    const QVector<Record> files = readRecords(dir.path(), RecordFormat::Csv, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    qint64 rows = 0;
    const QString fileDays = dayRuns(files, &rows);
    if (QTest::currentTestFailed())
        return;
    // Each day's rows in that day's file, those queued at a switch-off too. The clock set back
    // across midnight starts no file of its own: its rows follow the rows of the new day in
    // that day's file.
    QCOMPARE(fileDays, days);
    QVERIFY(QFileInfo(files.at(0).path).fileName().startsWith("saveData24_03_15 23_59_58_"));
    QVERIFY(QFileInfo(files.at(1).path).fileName().startsWith("saveData24_03_16 00_0"));
    // Every sampled row once: none lost at the change of day, none written twice.
    QCOMPARE(rows, sampled);
    QCOMPARE(files.at(1).info.value("series").toObject().value("previousFile").toString(),
             QFileInfo(files.at(0).path).fileName());
    // Only the second day saw the clock set, once, an hour back.
    QCOMPARE(files.at(0).info.value("wallClockSteps").toObject().value("count").toInt(), 0);
    const QJsonObject steps = files.at(1).info.value("wallClockSteps").toObject();
    QCOMPARE(steps.value("count").toInt(), stepBack ? 1 : 0);
    QVERIFY2(qAbs(steps.value("largestSeconds").toDouble() + (stepBack ? 3600 : 0)) < 0.1,
             qPrintable(QString::number(steps.value("largestSeconds").toDouble())));
    // The spacing is told by the monotonic clock, untouched by the step.
    QVERIFY(files.at(1).info.value("spacing").toObject().value("p99Seconds").toDouble() < 1);
    QCOMPARE(recreader::checkDigest(files.at(0).path), QString());
    QCOMPARE(recreader::checkDigest(files.at(1).path), QString());
}

void TstRecordingFormats::textLayoutGetsInfoAndDigest()
{
    QTemporaryDir dir;
    rectest::LogCapture log;
    Tuning tuning;
    tuning.staleAfterMs = 300;
    tuning.batchAfterMs = 100;
    StoreDamRealData rec(tuning, nullptr);
    QCOMPARE(rec.recordFormat(), RecordFormat::Text);
    QSignalSpy saved(&rec, &StoreDamRealData::saveSucceeded_sig);
    rectest::Feeder feeder(&rec, 2, 20);
    rec.setSaveSpaceTimsMs(100);
    feeder.start();
    rec.openSave(dir.path());
    QTRY_VERIFY_WITH_TIMEOUT(rowsSaved(saved) >= 4, 20000);
    feeder.stop();
    const qint64 before = rowsSaved(saved);
    QTRY_VERIFY_WITH_TIMEOUT(rowsSaved(saved) >= before + 6, 20000);

    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));

    // The info beside the workbook counts the rows in it.
    const QStringList files = rectest::recordFiles(dir.path());
    QCOMPARE(files.size(), 1);
    const QJsonArray rows = rectest::readWorkbook(files.first()).value("rows").toArray();
    int samples = 0, timeouts = 0;
    for (int i = 1; i < rows.size(); ++i) {
        const QString first = rows.at(i).toArray().at(0).toArray().at(0).toString();
        samples += first == QLatin1String("HV-DAM8");
        timeouts += first == QStringLiteral("超时");
    }
    QCOMPARE(samples + timeouts, rows.size() - 1);
    QVERIFY(timeouts > 0);
    const QJsonObject info = recreader::sidecar(files.first());
    QCOMPARE(info.value("format").toString(), QString("text"));
    QCOMPARE(info.value("sampleRows").toInt(), samples);
    QCOMPARE(info.value("timeoutRows").toInt(), timeouts);
    QCOMPARE(info.value("outages").toObject().value("count").toInt(), 1);
    QCOMPARE(recreader::checkDigest(files.first()), QString());
}

void TstRecordingFormats::rowsQueuedForCsvLandInALaterTextWorkbook()
{
    // Rows a CSV recording could not save stay queued; the next recording is a text one, and
    // its workbook must show them as text rows, not as empty ones.
    QTemporaryDir dir;
    QVERIFY(rectest::makePlainFile(dir.filePath("afile")));
    rectest::LogCapture log;
    Tuning tuning;
    tuning.batchAfterMs = 100;
    tuning.retryAfterMs = 100;
    StoreDamRealData rec(tuning, nullptr);
    QSignalSpy failed(&rec, &StoreDamRealData::saveFailed_sig);
    rectest::Feeder feeder(&rec, 2);
    feeder.feed();
    feeder.start();
    rec.setRecordFormat(RecordFormat::Csv);
    rec.setSaveSpaceTimsMs(100);
    rec.openSave(dir.filePath("afile/sub"));
    QVERIFY(failed.wait(5000));
    const int fedBefore = feeder.fed();
    QTRY_VERIFY(feeder.fed() >= fedBefore + 50); // a few samples
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    feeder.stop();

    const QString good = dir.filePath("good");
    QVERIFY(QDir().mkpath(good));
    rec.setRecordFormat(RecordFormat::Text);
    rec.openSave(good);
    QVERIFY(log.waitFor(kTitled, 2));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed, 2));

    const QStringList files = rectest::recordFiles(good);
    QCOMPARE(files.size(), 1);
    const QJsonArray rows = rectest::readWorkbook(files.first()).value("rows").toArray();
    QVERIFY2(rows.size() >= 3, qPrintable(QString::number(rows.size())));
    for (int i = 1; i < rows.size(); ++i) {
        const QJsonArray cells = rows.at(i).toArray();
        QCOMPARE(cells.size(), 5);
        QCOMPARE(cells.at(0).toArray().at(0).toString(), QString("HV-DAM8"));
        QVERIFY(cells.at(1).toArray().at(0).toString().startsWith(' '));
        QVERIFY(cells.at(3).toArray().at(0).toString().endsWith(".000"));
    }
    QCOMPARE(recreader::sidecar(files.first()).value("sampleRows").toInt(), rows.size() - 1);
}

void TstRecordingFormats::leftoverCsvRowsKeepOneFilePerDay()
{
    // A CSV recording into a folder that cannot be made, across midnight, the clock then set
    // back an hour: every row waits for the end, which writes them to the home folder. The
    // files there split by day as the recording's own do: the old day's rows, then the new
    // day's file with the rows sampled after the step behind them.
    QTemporaryDir dir;
    QVERIFY(rectest::makePlainFile(dir.filePath("afile")));
    const QString home = dir.filePath("home");
    QVERIFY(QDir().mkpath(home));
    const QByteArray oldHome = qgetenv("HOME");
    auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
    qputenv("HOME", QFile::encodeName(home));

    rectest::LogCapture log;
    MidnightClock wall;
    Tuning tuning;
    tuning.now = [&] { return wall.now(); };
    tuning.retryAfterMs = 100;
    auto rec = std::make_unique<StoreDamRealData>(tuning, nullptr);
    QSignalSpy fallback(rec.get(), &StoreDamRealData::fallbackWritten_sig);
    QObject context;
    qint64 sampled = 0;
    connect(rec.get(), &StoreDamRealData::rowsSampled_sig, &context,
            [&](qint64 n) { sampled = n; });
    rectest::Feeder feeder(rec.get(), 2, 20);
    rec->setRecordFormat(RecordFormat::Csv);
    rec->setSaveSpaceTimsMs(100);
    feeder.start();
    rec->openSave(dir.filePath("afile/sub"));
    QTRY_VERIFY_WITH_TIMEOUT(tuning.now() >= wall.midnight, 10000);
    QVERIFY(sampledAtClock(feeder, sampled));
    wall.setBackAnHour();
    QVERIFY(sampledAtClock(feeder, sampled));
    feeder.stop();
    rec.reset();
    QCoreApplication::processEvents(); // the last count the sampler posted
    const qint64 sampledInAll = sampled;

    QString failure;
    const QVector<Record> files = readRecords(home, RecordFormat::Csv, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(fallback.count(), files.size());
    qint64 rows = 0;
    QCOMPARE(dayRuns(files, &rows), QString("2024-03-15 23 / 2024-03-16 00|2024-03-15 23"));
    QCOMPARE(rows, sampledInAll);
    QVERIFY(QFileInfo(files.at(0).path).fileName().startsWith("saveData24_03_15 23_0"));
    QVERIFY(QFileInfo(files.at(1).path).fileName().startsWith("saveData24_03_16 00_0"));
    for (const Record &r : files)
        QCOMPARE(recreader::checkDigest(r.path), QString());
}

void TstRecordingFormats::csvAfterATextRecordingOfALaterDay()
{
    // A text recording past midnight, the clock then set back an hour, and a CSV recording: the
    // rows of the new day are saved and gone, so the CSV recording holds one day and keeps one
    // file, rather than starting one at every pass for a day that no queued row is of.
    QTemporaryDir dir;
    const QString textDir = dir.filePath("text");
    const QString csvDir = dir.filePath("csv");
    QVERIFY(QDir().mkpath(textDir));
    QVERIFY(QDir().mkpath(csvDir));
    rectest::LogCapture log;
    MidnightClock wall;
    Tuning tuning;
    tuning.now = [&] { return wall.now(); };
    tuning.batchAfterMs = 100;
    tuning.loopPauseMs = 50; // many passes, each one a chance to start a file
    StoreDamRealData rec(tuning, nullptr);
    QObject context;
    qint64 sampled = 0;
    connect(&rec, &StoreDamRealData::rowsSampled_sig, &context, [&](qint64 n) { sampled = n; });
    rectest::Feeder feeder(&rec, 2, 20);
    rec.setSaveSpaceTimsMs(100);
    feeder.start();
    rec.openSave(textDir);
    QTRY_VERIFY_WITH_TIMEOUT(tuning.now() >= wall.midnight, 10000);
    QVERIFY(sampledAtClock(feeder, sampled));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));

    wall.setBackAnHour();
    feeder.feed(); // the reading the first sample takes, stamped by the clock set back
    QSignalSpy saved(&rec, &StoreDamRealData::saveSucceeded_sig);
    rec.setRecordFormat(RecordFormat::Csv);
    rec.openSave(csvDir);
    // Ten batches, each on a pass of its own.
    QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 10, 10000);
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed, 2));

    const QStringList files = QDir(csvDir).entryList({"saveData*.csv"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().startsWith("saveData24_03_15 23_0"), qPrintable(files.first()));
}

void TstRecordingFormats::startingARecordingClosesCsvFilesACrashLeft_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("text recording") << int(RecordFormat::Text);
    QTest::newRow("csv recording") << int(RecordFormat::Csv);
}

void TstRecordingFormats::startingARecordingClosesCsvFilesACrashLeft()
{
    // A CSV file whose recorder was killed in the middle of a save: two saved rows, then part
    // of a line, its info counting the saved rows, no digest.
    QFETCH(int, format);
    QTemporaryDir dir;
    const QString left = dir.filePath("saveData26_03_02 10_00_59_7.csv");
    qint64 committed = 0;
    {
        RecordSource source;
        source.module = QStringLiteral("HV-DAM8");
        source.aiCount = 2;
        CsvRecordWriter writer;
        QVERIFY(writer.open(left, source, {QFileInfo(left).fileName(), "csv", 1, QString()}));
        for (int i = 0; i < 2; ++i) {
            RecordSample s = RecordSample::at(QDateTime::currentDateTime(), 100.0 * i);
            s.ai = {1.5f, 2.5f};
            writer.append(s);
        }
        QVERIFY(writer.flush());
        committed = QFileInfo(left).size();
    } // gone without closing, as a killed process leaves it
    {
        QFile f(left);
        QVERIFY(f.open(QIODevice::Append));
        f.write("2026-03-02 10:01:00.1");
    }

    rectest::LogCapture log;
    Tuning tuning;
    tuning.batchAfterMs = 100;
    StoreDamRealData rec(tuning, nullptr);
    rectest::Feeder feeder(&rec, 2);
    feeder.feed();
    rec.setRecordFormat(RecordFormat(format));
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));

    QCOMPARE(QFileInfo(left).size(), committed);
    QCOMPARE(recreader::checkDigest(left), QString());
    QCOMPARE(recreader::sidecar(left).value("sampleRows").toInt(), 2);
    QCOMPARE(log.countStartingWith("recording: closed " + left + " left by a crash"), 1);
}

QTEST_GUILESS_MAIN(TstRecordingFormats)
#include "tst_recordingformats.moc"
