#include "dam/defdevinf.h"
#include "recording/excelxlsxbase.h"
#include "recording/storedamrealdata.h"
#include "tests/recording/recordingtestutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

using Tuning = StoreDamRealData::Tuning;

// Context switches so far of this process's threads with that name (Linux truncates names to
// 15 characters).
long threadSwitches(const QByteArray &name)
{
    long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.left(15))
            continue;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.contains("ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return total;
}

using rectest::Feeder;

QJsonArray readRows(const QString &path)
{
    QString failure;
    const QJsonObject wb = rectest::readWorkbook(path, &failure);
    if (!failure.isEmpty() || wb.contains(QStringLiteral("error")))
        qWarning() << "reading" << path << failure << wb.value(QStringLiteral("error"));
    return wb.value(QStringLiteral("rows")).toArray();
}

QStringList texts(const QJsonValue &row)
{
    QStringList out;
    for (const QJsonValue &c : row.toArray())
        out << (c.isNull() ? QStringLiteral("<empty>")
                : c.toArray().at(1).toString() == QLatin1String("s")
                    ? c.toArray().at(0).toString()
                    : QStringLiteral("<not text>"));
    return out;
}

QStringList titleFor(int channels)
{
    QStringList t{QStringLiteral("设备"), QStringLiteral("日期"), QStringLiteral("时间")};
    for (int i = 0; i < channels; ++i)
        t << QStringLiteral("通道") + QString::number(i);
    return t;
}

// Milliseconds of the day of a sample row's time cell (" hh:mm:ss zzz").
int sampleMs(const QJsonValue &row)
{
    const QTime t = QTime::fromString(texts(row).value(2).mid(1), QStringLiteral("hh:mm:ss zzz"));
    return t.isValid() ? t.msecsSinceStartOfDay() : -1;
}

bool isSample(const QJsonValue &row)
{
    return texts(row).value(0) == QLatin1String("HV-DAM8");
}

// The most sample and timeout rows that a save so far reported for its file.
qint64 mostRowsSaved(const QSignalSpy &saved)
{
    qint64 most = 0;
    for (const QList<QVariant> &s : saved)
        most = qMax(most, s.at(1).toLongLong());
    return most;
}

// Follows rowsSampled_sig from the sampler thread as it is emitted.
class SampledRows
{
public:
    explicit SampledRows(StoreDamRealData *rec)
    {
        QObject::connect(
            rec, &StoreDamRealData::rowsSampled_sig, &context,
            [this](qint64 rows) {
                // Each sample queues one row here (one module): the count steps by one, or
                // starts again at one with a new recording.
                if (rows == 1)
                    ++starts;
                else if (rows != last + 1)
                    ++skips;
                last = rows;
            },
            Qt::DirectConnection);
    }
    std::atomic<qint64> last{0};
    std::atomic<int> starts{0};
    std::atomic<int> skips{0};

private:
    QObject context;
};

const QString kTitled = QStringLiteral("添加标题");
const QString kClosed = QStringLiteral("关闭存储");

// A back-end whose saves take long, as a slow disk's do, and fail while told to, as a failing
// disk's do. Counts the attempts.
class SlowBook : public ExcelXlsxBase
{
public:
    std::atomic<int> saveMs{0};
    std::atomic<bool> failSaves{false};
    QList<qint64> attempts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return attemptTimes;
    }
    void save() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            attemptTimes << clock.elapsed();
        }
        if (saveMs > 0)
            QThread::msleep(ulong(saveMs.load()));
        if (failSaves) {
            setLastWriteError(QStringLiteral("planted failure"));
            return;
        }
        setLastWriteError(QString());
        ExcelXlsxBase::save();
    }

private:
    mutable std::mutex mutex;
    QList<qint64> attemptTimes; // milliseconds since the book was made
    QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

} // namespace

class TstStoreDamRealData : public QObject
{
    Q_OBJECT
private slots:
    void intervalIsClamped_data();
    void intervalIsClamped();
    void rowLayoutNamesAndSwitchingOffAndOn();
    void fileTagHoldsForAWholeRecording();
    void noReadingGivesBareTitleThenTimeoutRowsAfterFiveSeconds();
    void samplingKeepsIntervalWhateverSavesCost_data();
    void samplingKeepsIntervalWhateverSavesCost();
    void rollsOverAfterTenThousandRows();
    void folderChangeStartsNewFileKeepingPendingRows();
    void destructionWhileRecordingLosesNothing();
    void unwritableFolderKeepsRunningAndLogsWhy();
    void fullQueueKeepsNewestRows();
    void rowsThatFitNowhereAreAnnounced();
    void lateFirstReadingCompletesTitle();
    void ownStaleTemporaryRemovedAtStart_data();
    void ownStaleTemporaryRemovedAtStart();
    void workerSleepsBetweenWhatIsDue();
};

void TstStoreDamRealData::intervalIsClamped_data()
{
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("expected");
    QTest::newRow("below") << 50.0 << 100.0;
    QTest::newRow("lower bound") << 100.0 << 100.0;
    QTest::newRow("inside") << 2500.5 << 2500.5;
    QTest::newRow("upper bound") << 172800000.0 << 172800000.0;
    QTest::newRow("above") << 200000000.0 << 172800000.0;
    QTest::newRow("negative") << -1.0 << 100.0;
    QTest::newRow("nan") << qQNaN() << 100.0;
    QTest::newRow("infinite") << qInf() << 172800000.0;
}

void TstStoreDamRealData::intervalIsClamped()
{
    QFETCH(double, given);
    QFETCH(double, expected);
    StoreDamRealData rec;
    QCOMPARE(rec.saveSpaceTimsMs(), 1000.0);
    rec.setSaveSpaceTimsMs(given);
    QCOMPARE(rec.saveSpaceTimsMs(), expected);
}

void TstStoreDamRealData::rowLayoutNamesAndSwitchingOffAndOn()
{
    QTemporaryDir dir;
    rectest::LogCapture log;
    const QDateTime fixed(QDate(2024, 3, 15), QTime(14, 5, 9, 7));
    Tuning tuning;
    tuning.now = [fixed] { return fixed; };
    tuning.staleAfterMs = 300;
    tuning.batchAfterMs = 100;
    StoreDamRealData rec(tuning, nullptr);
    QSignalSpy saved(&rec, &StoreDamRealData::saveSucceeded_sig);
    SampledRows sampled(&rec);
    std::unique_ptr<DefDevInf> dev(rectest::makeDev(QStringLiteral("HV-DAM8"), {12.5f, -0.25f, 3}));

    rec.addRealData(dev.get()); // one reading, then silence: repeated samples, then timeouts
    rec.openSave(dir.path());
    rec.setSaveSpaceTimsMs(100);
    QCOMPARE(rec.getSaveDir(), dir.path());
    QVERIFY(log.waitFor(kTitled));
    // Samples of the one reading for 300 ms, then timeout rows.
    QTRY_VERIFY_WITH_TIMEOUT(mostRowsSaved(saved) >= 7, 10000);
    // Off and on at once, before the worker sees either: still two recordings.
    rec.closeSave();
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled, 2));
    // The second recording counts its own rows from the first.
    QTRY_COMPARE(sampled.starts.load(), 2);
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed, 2));
    QCOMPARE(sampled.skips.load(), 0);

    const QString first = dir.filePath(QStringLiteral("saveData24_03_15 14_05_09_7.xlsx"));
    const QString second = dir.filePath(QStringLiteral("saveData24_03_15 14_05_09_7-1.xlsx"));
    QCOMPARE(rectest::recordFiles(dir.path()), (QStringList{first, second}));
    QVERIFY(log.lines().contains(QStringLiteral("\"%1\"").arg(first)));

    const QStringList sample{"HV-DAM8", " 24-03-15", " 14:05:09 007", "12.500", "-0.250", "3.000"};
    const QStringList timeout{QStringLiteral("超时"), "'24-03-15", "'14:05:09.7"};
    const QJsonArray rows = readRows(first);
    QVERIFY(rows.size() > 3);
    QCOMPARE(texts(rows.at(0)), titleFor(3));
    int samples = 0;
    while (samples + 1 < rows.size() && texts(rows.at(samples + 1)) == sample)
        ++samples;
    QVERIFY2(samples >= 1, "no sample row before the timeouts");
    for (int i = samples + 1; i < rows.size(); ++i)
        QCOMPARE(texts(rows.at(i)), timeout);

    // The second file gets its own title, with the channel count still known.
    const QJsonArray again = readRows(second);
    QVERIFY(!again.isEmpty());
    QCOMPARE(texts(again.at(0)), titleFor(3));
}

void TstStoreDamRealData::fileTagHoldsForAWholeRecording()
{
    QTemporaryDir dir;
    rectest::LogCapture log;
    const QDateTime fixed(QDate(2024, 3, 15), QTime(14, 5, 9, 7));
    Tuning tuning;
    tuning.now = [fixed] { return fixed; };
    tuning.rowsPerFile = 2;
    tuning.batchAfterMs = 100;
    StoreDamRealData rec(tuning, nullptr);
    std::unique_ptr<DefDevInf> dev(rectest::makeDev(QStringLiteral("HV-DAM8"), {1.5f}));
    rec.addRealData(dev.get());
    rec.setSaveSpaceTimsMs(100);

    rec.setFileTag(QStringLiteral("HV-A_pts-3-addr2"));
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled));
    // A tag told while recording waits for the next recording: the series rolls over unsplit.
    rec.setFileTag(QStringLiteral("HV-B_127.0.0.1-502-u1"));
    QVERIFY(log.waitFor(kTitled, 3));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled, 4));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed, 2));

    const QString stamp = dir.filePath(QStringLiteral("saveData24_03_15 14_05_09_7"));
    const QStringList files = rectest::recordFiles(dir.path());
    QVERIFY2(files.size() >= 4, qPrintable(files.join('\n')));
    QCOMPARE(files.mid(0, 3),
             (QStringList{stamp + "_HV-A_pts-3-addr2.xlsx", stamp + "-1_HV-A_pts-3-addr2.xlsx",
                          stamp + "-2_HV-A_pts-3-addr2.xlsx"}));
    QCOMPARE(files.last(), stamp + "_HV-B_127.0.0.1-502-u1.xlsx");
}

void TstStoreDamRealData::noReadingGivesBareTitleThenTimeoutRowsAfterFiveSeconds()
{
    QTemporaryDir dir;
    rectest::LogCapture log;
    const QTime created = QTime::currentTime();
    Tuning tuning;
    tuning.batchAfterMs = 100;
    StoreDamRealData rec(tuning, nullptr);
    QSignalSpy saved(&rec, &StoreDamRealData::saveSucceeded_sig);
    SampledRows sampled(&rec);
    rec.setSaveSpaceTimsMs(500);
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled));
    QTRY_VERIFY_WITH_TIMEOUT(mostRowsSaved(saved) >= 2, 10000);
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));

    const QStringList files = rectest::recordFiles(dir.path());
    QCOMPARE(files.size(), 1);
    const QJsonArray rows = readRows(files.first());
    QVERIFY(!rows.isEmpty());
    // Timeout rows are rows sampled; nothing is counted before the first row.
    QCOMPARE(sampled.last.load(), qint64(rows.size() - 1));
    QCOMPARE(sampled.starts.load(), 1);
    QCOMPARE(texts(rows.at(0)), titleFor(0));
    // Timeouts start 5 s after the recorder came up: samples at 5.5, 6.0, 6.5 s (give or take
    // the phase of the interval).
    QVERIFY2(rows.size() - 1 >= 2 && rows.size() - 1 <= 4,
             qPrintable(QString::number(rows.size())));
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList cells = texts(rows.at(i));
        QCOMPARE(cells.size(), 3);
        QCOMPARE(cells.at(0), QStringLiteral("超时"));
        // "'hh:mm:ss." then the milliseconds without leading zeros
        const QStringList parts = cells.at(2).mid(1).split(QLatin1Char('.'));
        QCOMPARE(parts.size(), 2);
        const QTime at = QTime::fromString(parts.at(0), QStringLiteral("hh:mm:ss"))
                             .addMSecs(parts.at(1).toInt());
        QVERIFY(at.isValid());
        QVERIFY(!parts.at(1).startsWith(QLatin1Char('0')) || parts.at(1) == QLatin1String("0"));
        // Both times are cut to whole milliseconds, so "more than 5000 ms" shows as 5000 or more.
        QVERIFY2(created.msecsTo(at) >= 5000, qPrintable(cells.at(2)));
    }
}

void TstStoreDamRealData::samplingKeepsIntervalWhateverSavesCost_data()
{
    QTest::addColumn<int>("saveMs");
    QTest::addColumn<bool>("failing");
    QTest::newRow("saves longer than the interval") << 350 << false;
    QTest::newRow("failing saves") << 0 << true;
    QTest::newRow("slow failing saves") << 350 << true;
}

void TstStoreDamRealData::samplingKeepsIntervalWhateverSavesCost()
{
    QFETCH(int, saveMs);
    QFETCH(bool, failing);
    QTemporaryDir dir;
    rectest::LogCapture log;
    Tuning tuning;
    tuning.batchAfterMs = 150; // saves back to back
    tuning.retryAfterMs = 100;
    tuning.retryMaxMs = 800;
    auto *book = new SlowBook;
    book->saveMs = saveMs;
    book->failSaves = failing;
    StoreDamRealData rec(tuning, book);
    QSignalSpy recovered(&rec, &StoreDamRealData::saveRecovered_sig);
    SampledRows sampled(&rec);
    Feeder feeder(&rec, 2, 5);
    feeder.feed();
    feeder.start();
    // An interval that no fixed pass period divides: a sample that waits for a later pass shows.
    const int interval = 110;
    rec.setSaveSpaceTimsMs(interval);
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled));
    int fedBefore = feeder.fed();
    QTRY_VERIFY_WITH_TIMEOUT(feeder.fed() >= fedBefore + 600, 20000); // about 3 s
    if (failing) {
        // Every attempt rewrites the whole workbook: retries come ever more rarely, the wait
        // growing to 800 ms, not every 100 ms. The last two waits are judged together: an
        // attempt the machine's load made late shortens the wait after it by as much.
        const QList<qint64> attempts = book->attempts();
        QVERIFY(attempts.size() >= 5);
        const qint64 lastTwoWaits = attempts.last() - attempts.at(attempts.size() - 3);
        const qint64 span = attempts.last() - attempts.first();
        QVERIFY2(lastTwoWaits >= 1400 && attempts.size() <= span / 300 + 4,
                 qPrintable(QStringLiteral("%1 attempts in %2 ms, the last two %3 ms after the "
                                           "one before them")
                                .arg(attempts.size())
                                .arg(span)
                                .arg(lastTwoWaits)));
        // The rows are sampled all the same (about 27 in 3 s).
        QVERIFY2(sampled.last >= 20, qPrintable(QString::number(sampled.last.load())));
        book->failSaves = false;
        QTRY_VERIFY_WITH_TIMEOUT(recovered.count() == 1, 5000);
    }
    fedBefore = feeder.fed();
    QTRY_VERIFY_WITH_TIMEOUT(feeder.fed() >= fedBefore + 200, 20000);
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    feeder.stop();

    const QStringList files = rectest::recordFiles(dir.path());
    QCOMPARE(files.size(), 1);
    const QJsonArray rows = readRows(files.first());
    QList<int> times;
    for (int i = 1; i < rows.size(); ++i) {
        QVERIFY(isSample(rows.at(i)));
        times << sampleMs(rows.at(i));
    }
    QVERIFY(times.size() > 30);
    QCOMPARE(sampled.last.load(), qint64(times.size()));
    QCOMPARE(sampled.skips.load(), 0);

    // The times are those of the readings (one every 5 ms, now and then later on a loaded
    // machine): no gap beyond one and a half intervals, and no burst of copies a few
    // milliseconds apart. A reading the event loop delayed is as late in its row; that delay is
    // the test's, so it is allowed for (a few ms on an idle machine). So is the system's delay in
    // waking the sampler, which the recorder measures: a sampler held up by a save is not woken
    // late, it misses its wake-up, so that still fails here.
    const qint64 wakeLate = rec.worstSamplerWakeLateMs();
    if (wakeLate > 10) // the bounds below are wider: a pass on a starved machine says so
        QWARN(qPrintable(
            QStringLiteral("sampler woken up to %1 ms late: allowed for").arg(wakeLate)));
    const qint64 allowedGap = interval * 3 / 2 + feeder.longestLateMs() + wakeLate;
    int shortGaps = 0;
    for (int i = 1; i < times.size(); ++i) {
        const int gap = times.at(i) - times.at(i - 1);
        QVERIFY2(gap <= allowedGap,
                 qPrintable(QStringLiteral("%1 ms between rows %2 and %3 of %4 (readings up to "
                                           "%5 ms late, sampler woken up to %6 ms late)")
                                .arg(gap)
                                .arg(i + 1)
                                .arg(i + 2)
                                .arg(times.size())
                                .arg(feeder.longestLateMs())
                                .arg(wakeLate)));
        if (gap < 25)
            ++shortGaps;
    }
    QVERIFY2(shortGaps <= 2,
             qPrintable(QStringLiteral("%1 rows closer than 25 ms").arg(shortGaps)));
    const double mean = double(times.last() - times.first()) / (times.size() - 1);
    // Each row at most one late wake-up behind its due time: the mean drifts by no more.
    QVERIFY2(
        qAbs(mean - interval) <= 5.5 + wakeLate,
        qPrintable(
            QStringLiteral("mean %1 ms (sampler woken up to %2 ms late)").arg(mean).arg(wakeLate)));
}

void TstStoreDamRealData::rollsOverAfterTenThousandRows()
{
    QTemporaryDir dir;
    rectest::LogCapture log;
    Tuning tuning;
    tuning.loopPauseMs = 0;       // passes back to back,
    tuning.minIntervalMs = 0.001; // and a sample every half millisecond: 10000 rows in seconds
    StoreDamRealData rec(tuning, nullptr);
    Feeder feeder(&rec, 3, 5);
    feeder.feed();
    feeder.start();
    // Not shorter: a sampler that is always behind never sleeps, so never lets go of the lock
    // the saver and the readings need; a slow (sanitizer) build then starves them for minutes.
    rec.setSaveSpaceTimsMs(0.5);
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled, 2, 60000));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    feeder.stop();

    const QStringList files = rectest::recordFiles(dir.path());
    QCOMPARE(files.size(), 2);
    QVERIFY(files.at(0) != files.at(1));
    const QJsonObject both = rectest::readWorkbooks(files);
    const QJsonArray first =
        both.value(files.at(0)).toObject().value(QStringLiteral("rows")).toArray();
    const QJsonArray second =
        both.value(files.at(1)).toObject().value(QStringLiteral("rows")).toArray();

    QCOMPARE(first.size(), 10001);
    QCOMPARE(texts(first.at(0)), titleFor(3));
    double last = 0;
    for (int i = 1; i < first.size(); ++i) {
        QVERIFY2(isSample(first.at(i)), qPrintable(QString::number(i + 1)));
        const double v = texts(first.at(i)).value(3).toDouble();
        QVERIFY(v >= last);
        last = v;
    }
    QVERIFY(!second.isEmpty());
    QCOMPARE(texts(second.at(0)), titleFor(3));
    for (int i = 1; i < second.size(); ++i) {
        QVERIFY(isSample(second.at(i)));
        QVERIFY(texts(second.at(i)).value(3).toDouble() >= last);
    }
}

void TstStoreDamRealData::folderChangeStartsNewFileKeepingPendingRows()
{
    QTemporaryDir dirA;
    QTemporaryDir dirB;
    rectest::LogCapture log;
    StoreDamRealData rec; // batches only every 60 s: every row is pending at the change
    Feeder feeder(&rec, 2);
    feeder.feed();
    feeder.start();
    rec.setSaveSpaceTimsMs(100);
    rec.openSave(dirA.path());
    QVERIFY(log.waitFor(kTitled));
    int fedBefore = feeder.fed();
    QTRY_VERIFY(feeder.fed() >= fedBefore + 60); // a few samples
    rec.openSave(dirB.path());
    QVERIFY(log.waitFor(kTitled, 2));
    QCOMPARE(rec.getSaveDir(), dirB.path());
    fedBefore = feeder.fed();
    QTRY_VERIFY(feeder.fed() >= fedBefore + 30);
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    feeder.stop();

    const QStringList inA = rectest::recordFiles(dirA.path());
    const QStringList inB = rectest::recordFiles(dirB.path());
    QCOMPARE(inA.size(), 1);
    QCOMPARE(inB.size(), 1);
    for (const QString &file : {inA.first(), inB.first()}) {
        const QJsonArray rows = readRows(file);
        QVERIFY2(rows.size() >= 3, qPrintable(file));
        QCOMPARE(texts(rows.at(0)), titleFor(2));
        for (int i = 1; i < rows.size(); ++i)
            QVERIFY2(isSample(rows.at(i)),
                     qPrintable(QStringLiteral("%1 row %2").arg(file).arg(i + 1)));
    }
    QCOMPARE(log.count(QStringLiteral("打开存储")), 1);
}

void TstStoreDamRealData::destructionWhileRecordingLosesNothing()
{
    QTemporaryDir dir;
    rectest::LogCapture log;
    auto rec = std::make_unique<StoreDamRealData>();
    Feeder feeder(rec.get(), 4);
    feeder.feed();
    feeder.start();
    rec->setSaveSpaceTimsMs(100);
    // Rows are sampled only while recording: from the switch-on to the end of the recorder.
    QElapsedTimer switchedOn;
    switchedOn.start();
    rec->openSave(dir.path());
    QVERIFY(log.waitFor(kTitled));
    QElapsedTimer recording;
    recording.start();
    const int fedBefore = feeder.fed();
    QTRY_VERIFY(feeder.fed() >= fedBefore + 150); // about 1.5 s of readings
    feeder.stop();
    const int endedAt = QTime::currentTime().msecsSinceStartOfDay();
    const qint64 span = recording.elapsed();
    const qint64 wakeLate = rec->worstSamplerWakeLateMs();
    if (wakeLate > 10) // the bounds below are wider: a pass on a starved machine says so
        QWARN(qPrintable(
            QStringLiteral("sampler woken up to %1 ms late: allowed for").arg(wakeLate)));
    rec.reset(); // every row is still pending: the default batch comes after 60 s
    const qint64 sampling = switchedOn.elapsed();

    const QStringList order{QStringLiteral("~StoreDamRealData"), QStringLiteral("close sub thread"),
                            QStringLiteral("~close")};
    QStringList seen;
    for (const QString &line : log.lines())
        if (order.contains(line))
            seen << line;
    QCOMPARE(seen, order);

    const QStringList files = rectest::recordFiles(dir.path());
    QCOMPARE(files.size(), 1);
    const QJsonArray rows = readRows(files.first());
    QCOMPARE(texts(rows.at(0)), titleFor(4));
    const int samples = rows.size() - 1;
    // A row every 100 ms; on a starved machine, at worst one every 100 ms plus the longest
    // delay the system took to wake the sampler. At least the rows of the readings watched, at
    // most those of the whole time the recorder sampled (longer where the title is slow).
    QVERIFY2(samples >= span / (100.0 + wakeLate) - 3 && samples <= sampling / 100.0 + 2,
             qPrintable(QStringLiteral("%1 rows in %2 ms watched, %3 ms sampled (sampler "
                                       "woken up to %4 ms late)")
                            .arg(samples)
                            .arg(span)
                            .arg(sampling)
                            .arg(wakeLate)));
    QVERIFY(isSample(rows.last()));
    QVERIFY(endedAt - sampleMs(rows.last()) <= 250);
}

void TstStoreDamRealData::unwritableFolderKeepsRunningAndLogsWhy()
{
    QTemporaryDir dir;
    QVERIFY(rectest::makePlainFile(dir.filePath(QStringLiteral("afile"))));
    const QString bad = dir.filePath(QStringLiteral("afile/sub"));
    rectest::LogCapture log;
    StoreDamRealData rec;
    QSignalSpy failed(&rec, &StoreDamRealData::saveFailed_sig);
    Feeder feeder(&rec, 2);
    feeder.feed();
    feeder.start();
    rec.setSaveSpaceTimsMs(100);
    rec.openSave(bad);
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 5000);
    QVERIFY(log.waitFor(kTitled));
    const int fedBefore = feeder.fed();
    QTRY_VERIFY(feeder.fed() >= fedBefore + 30); // a few samples that cannot be written
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    const QStringList warnings = log.warnings();
    QVERIFY(!warnings.isEmpty());
    for (const QString &w : warnings) {
        QVERIFY2(w.contains(bad + QStringLiteral("/saveData")), qPrintable(w));
        QVERIFY2(w.contains(QStringLiteral("Not a directory")), qPrintable(w));
    }

    // The same recorder still records once a usable folder is chosen.
    const QString good = dir.filePath(QStringLiteral("good"));
    QVERIFY(QDir().mkpath(good));
    rec.openSave(good);
    QVERIFY(log.waitFor(kTitled, 2));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed, 2));
    feeder.stop();
    const QStringList files = rectest::recordFiles(good);
    QCOMPARE(files.size(), 1);
    const QJsonArray rows = readRows(files.first());
    QVERIFY(rows.size() >= 2);
    QCOMPARE(texts(rows.at(0)), titleFor(2));
}

void TstStoreDamRealData::fullQueueKeepsNewestRows()
{
    QTemporaryDir dir;
    QVERIFY(rectest::makePlainFile(dir.filePath(QStringLiteral("afile"))));
    rectest::LogCapture log;
    Tuning tuning;
    tuning.maxQueuedCells = 50; // ten rows of two channels
    StoreDamRealData rec(tuning, nullptr);
    QSignalSpy failed(&rec, &StoreDamRealData::saveFailed_sig);
    QSignalSpy saved(&rec, &StoreDamRealData::saveSucceeded_sig);
    Feeder feeder(&rec, 2);
    feeder.feed();
    feeder.start();
    rec.setSaveSpaceTimsMs(100);
    rec.openSave(dir.filePath(QStringLiteral("afile/sub")));
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 5000);
    const int fedBefore = feeder.fed();
    QTRY_VERIFY(feeder.fed() >= fedBefore + 200); // about twenty samples
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    const int fedAtOff = feeder.fed();
    QVERIFY(log.countStartingWith(QStringLiteral("recording: the queue of unwritten rows is full"))
            >= 1);

    const QString good = dir.filePath(QStringLiteral("good"));
    QVERIFY(QDir().mkpath(good));
    rec.openSave(good);
    QVERIFY(log.waitFor(kTitled, 2));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed, 2));
    feeder.stop();

    // The title's save carried the queue: as many rows as the bound holds, the newest ones.
    QVERIFY(saved.count() >= 2);
    QCOMPARE(saved.at(1).at(1).toLongLong(), 10);
    const QJsonArray rows = readRows(rectest::recordFiles(good).value(0));
    QVERIFY(rows.size() >= 11);
    double last = 0;
    for (int i = 1; i <= 10; ++i) {
        const double v = texts(rows.at(i)).value(3).toDouble();
        QVERIFY(v > last);
        last = v;
    }
    QVERIFY2(last >= fedAtOff - 20, qPrintable(QStringLiteral("%1 of %2").arg(last).arg(fedAtOff)));
}

void TstStoreDamRealData::rowsThatFitNowhereAreAnnounced()
{
    QTemporaryDir dir;
    QVERIFY(rectest::makePlainFile(dir.filePath(QStringLiteral("afile"))));
    // The recording folder, the home folder and the temporary folder: none can be written.
    const QString nowhere = dir.filePath(QStringLiteral("afile/sub"));
    const QByteArray home = qgetenv("HOME");
    const QByteArray tmp = qgetenv("TMPDIR");
    auto restore = qScopeGuard([&] {
        qputenv("HOME", home);
        if (tmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmp);
    });
    qputenv("HOME", QFile::encodeName(nowhere));
    qputenv("TMPDIR", QFile::encodeName(nowhere));

    rectest::LogCapture log;
    auto rec = std::make_unique<StoreDamRealData>();
    QSignalSpy failed(rec.get(), &StoreDamRealData::saveFailed_sig);
    QSignalSpy fallback(rec.get(), &StoreDamRealData::fallbackWritten_sig);
    QSignalSpy lost(rec.get(), &StoreDamRealData::rowsLost_sig);
    Feeder feeder(rec.get(), 2);
    feeder.feed();
    feeder.start();
    rec->setSaveSpaceTimsMs(100);
    QElapsedTimer recording;
    recording.start();
    rec->openSave(nowhere);
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 5000);
    const int fedBefore = feeder.fed();
    QTRY_VERIFY(feeder.fed() >= fedBefore + 50); // a few samples
    feeder.stop();
    const qint64 span = recording.elapsed();
    rec.reset();

    QVERIFY2(fallback.isEmpty(), qPrintable(fallback.value(0).value(0).toString()));
    QCOMPARE(lost.count(), 1);
    const qint64 rows = lost.first().at(0).toLongLong();
    QVERIFY2(rows >= 3 && rows <= span / 100 + 2,
             qPrintable(QStringLiteral("%1 rows in %2 ms").arg(rows).arg(span)));
    QVERIFY2(lost.first().at(1).toString().contains(QStringLiteral("Not a directory")),
             qPrintable(lost.first().at(1).toString()));
    QCOMPARE(log.countStartingWith(QStringLiteral("recording: %1 rows could not be written "
                                                  "anywhere")
                                       .arg(rows)),
             1);
}

void TstStoreDamRealData::lateFirstReadingCompletesTitle()
{
    QTemporaryDir dir;
    rectest::LogCapture log;
    StoreDamRealData rec;
    QSignalSpy saved(&rec, &StoreDamRealData::saveSucceeded_sig);
    rec.setSaveSpaceTimsMs(100);
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled));
    const QStringList files = rectest::recordFiles(dir.path());
    QCOMPARE(files.size(), 1);
    QCOMPARE(texts(readRows(files.first()).at(0)), titleFor(0));

    // The first reading arrives: the title is completed and saved at once, long before the
    // first batch of rows is due.
    const int savesBefore = saved.count();
    std::unique_ptr<DefDevInf> dev(rectest::makeDev(QStringLiteral("HV-DAM8"), {1, 2, 3}));
    rec.addRealData(dev.get());
    QTRY_VERIFY(saved.count() > savesBefore);
    QCOMPARE(saved.last().at(0).toString(), files.first());
    QCOMPARE(texts(readRows(files.first()).at(0)), titleFor(3));

    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    const QJsonArray rows = readRows(files.first());
    QCOMPARE(texts(rows.at(0)), titleFor(3));
    QVERIFY(rows.size() >= 2);
    QVERIFY(isSample(rows.at(1)));
}

void TstStoreDamRealData::ownStaleTemporaryRemovedAtStart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");
    QTest::newRow("own temporary") << ".saveData24_03_15 14_05_09_7.xlsx.1x2z9a.tmp" << true;
    QTest::newRow("own, numbered") << ".saveData24_03_15 14_05_09_7-1.xlsx.k.tmp" << true;
    QTest::newRow("record") << "saveData24_03_15 14_05_09_7.xlsx" << false;
    QTest::newRow("not hidden") << "saveData24_03_15 14_05_09_7.xlsx.1x2z9a.tmp" << false;
    QTest::newRow("other program's") << ".notes.xlsx.1x2z9a.tmp" << false;
    QTest::newRow("not an xlsx target") << ".saveData-notes.1x2z9a.tmp" << false;
    QTest::newRow("upper case random part") << ".saveData1.xlsx.ABC.tmp" << false;
    QTest::newRow("longer suffix") << ".saveData1.xlsx.1x2z9a.tmp.keep" << false;
}

void TstStoreDamRealData::ownStaleTemporaryRemovedAtStart()
{
    QFETCH(QString, name);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PK half a workbook");
    }
    rectest::LogCapture log;
    StoreDamRealData rec;
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled));
    QCOMPARE(!QFile::exists(path), removed);
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
}

void TstStoreDamRealData::workerSleepsBetweenWhatIsDue()
{
    QTemporaryDir dir;
    rectest::LogCapture log;
    StoreDamRealData rec;
    const QByteArray saver = rec.metaObject()->className();
    const QByteArray sampler = "RecordSampler";
    QTRY_VERIFY(threadSwitches(saver) > 0 && threadSwitches(sampler) > 0); // both up and seen

    // A pass every few tens of milliseconds would show as about ten switches here.
    const auto switchesOver = [&](int ms) {
        const long saverBefore = threadSwitches(saver);
        const long samplerBefore = threadSwitches(sampler);
        QTest::qWait(ms);
        return qMakePair(threadSwitches(saver) - saverBefore,
                         threadSwitches(sampler) - samplerBefore);
    };
    auto idle = switchesOver(400);
    QVERIFY2(idle.first <= 2 && idle.second <= 2,
             "the recorder kept waking up while recording was off");

    // Asleep, it still answers a switch-on at once; recording, the sampler wakes for the
    // samples and the saver only now and then.
    std::unique_ptr<DefDevInf> dev(rectest::makeDev(QStringLiteral("HV-DAM8"), {1.5f}));
    rec.addRealData(dev.get());
    rec.setSaveSpaceTimsMs(100);
    rec.openSave(dir.path());
    QVERIFY(log.waitFor(kTitled));
    const auto fast = switchesOver(400);
    QVERIFY2(fast.second >= 3, "no samples while sampling every 100 ms");
    QVERIFY2(fast.first <= 3,
             qPrintable(QStringLiteral("the saver switched %1 times in 400 ms").arg(fast.first)));
    rec.setSaveSpaceTimsMs(1000);
    const auto slow = switchesOver(1000);
    QVERIFY2(slow.second <= 3 && slow.first <= 4,
             qPrintable(QStringLiteral("%1 and %2 switches in a second of sampling every second")
                            .arg(slow.first)
                            .arg(slow.second)));
    rec.closeSave();
    QVERIFY(log.waitFor(kClosed));
    idle = switchesOver(400);
    QVERIFY2(idle.first <= 2 && idle.second <= 2,
             "the recorder kept waking up after the switch-off");
}

QTEST_GUILESS_MAIN(TstStoreDamRealData)
#include "tst_storedamrealdata.moc"
