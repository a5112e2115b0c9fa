#include "dam/defdevinf.h"
#include "recording/storedamrealdata.h"
#include "tests/recording/recordingtestutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

enum class Outage { FolderMoved, FolderGone, ReadOnly, DiskFull };
enum class During { SwitchOff, RollOver, Destruction };
Q_DECLARE_METATYPE(Outage)
Q_DECLARE_METATYPE(During)

// Saves that fail while the recorder runs: every sampled row must still end up in a workbook,
// in the recording folder or in a fallback workbook, and the failure must be announced.
namespace {

using Tuning = StoreDamRealData::Tuning;

const QString kSaveFailed = QStringLiteral("ExcelXlsxBase: cannot save workbook");

// Milliseconds of the day of a sample row's time cell (" hh:mm:ss zzz"), or -1.
int rowMs(const QJsonArray &row)
{
    const QString cell = row.at(2).toArray().at(0).toString();
    const QTime t = QTime::fromString(cell.mid(1), QStringLiteral("hh:mm:ss zzz"));
    return t.isValid() ? t.msecsSinceStartOfDay() : -1;
}

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// A mount namespace of our own keeps the tmpfs and the bind mounts away from everyone else. Root
// may make one at once; anyone else first makes a user namespace in which they are root (which
// the kernel only allows while the process has one thread, hence before Qt starts). Empty on
// success, else why not.
QString enterMountNamespace()
{
    QString why;
    if (::unshare(CLONE_NEWNS) != 0) {
        why = QStringLiteral("unshare(CLONE_NEWNS): ") + QString::fromLocal8Bit(strerror(errno));
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray gid = QByteArray::number(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return why + QStringLiteral("; unshare(CLONE_NEWUSER | CLONE_NEWNS): ")
                   + QString::fromLocal8Bit(strerror(errno));
        if (!writeProcFile("/proc/self/uid_map", "0 " + uid + " 1")
            || !writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/gid_map", "0 " + gid + " 1"))
            return why + QStringLiteral("; cannot map the user into a user namespace");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("cannot make the mounts private: ")
               + QString::fromLocal8Bit(strerror(errno));
    return QString();
}

// The flags a remount of the bind mount at path must repeat: the kernel refuses to drop the ones
// inherited from the mount it came from (and, in a user namespace, any locked one).
unsigned long kept(const QByteArray &path)
{
    struct statvfs st
    {
    };
    if (::statvfs(path.constData(), &st) != 0)
        return 0;
    unsigned long flags = 0;
    const QList<QPair<unsigned long, unsigned long>> map{
        {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    for (const auto &m : map)
        if (st.f_flag & m.first)
            flags |= m.second;
    return flags;
}

bool runCommand(const char *what, int rc)
{
    if (rc != 0)
        qWarning("%s: %s", what, strerror(errno));
    return rc == 0;
}

// The kernel refuses to make a mount read-only while a file on it is open for writing (EBUSY):
// the recorder may be in the middle of a save just then, the longer the slower the build. So it
// is tried again until no save holds the folder.
bool remountReadOnly(const QByteArray &path)
{
    int rc = -1;
    int error = 0;
    const bool settled = QTest::qWaitFor(
        [&] {
            rc = ::mount(nullptr, path.constData(), nullptr,
                         MS_REMOUNT | MS_BIND | MS_RDONLY | kept(path), nullptr);
            error = errno;
            return rc == 0 || error != EBUSY;
        },
        10000);
    if (!settled || rc != 0)
        qWarning("read-only: %s", strerror(error));
    return rc == 0;
}

} // namespace

class TstRecordingOutage : public QObject
{
    Q_OBJECT
public:
    explicit TstRecordingOutage(const QString &noMounts) : noMounts(noMounts) {}

private slots:
    void everySampledRowIsKept_data();
    void everySampledRowIsKept();
    void fullTemporaryFolderKeepsTheRecord();

private:
    // Why mounts cannot be made here; empty when they can.
    const QString noMounts;
};

// Without mounts the cases that need them cannot run: skipped on a developer's machine, a
// failure in continuous integration, where a silent skip would hide half the table.
#define REQUIRE_MOUNTS()                                                                           \
    do {                                                                                           \
        if (!noMounts.isEmpty()) {                                                                 \
            if (qgetenv("CI") == "true")                                                           \
                QFAIL(qPrintable(QStringLiteral("no mount namespace: ") + noMounts));              \
            QSKIP(qPrintable(QStringLiteral("no mount namespace: ") + noMounts));                  \
        }                                                                                          \
    } while (false)

void TstRecordingOutage::everySampledRowIsKept_data()
{
    QTest::addColumn<Outage>("outage");
    QTest::addColumn<During>("during");
    const QList<QPair<const char *, Outage>> outages{
        {"folder moved away and back", Outage::FolderMoved},
        {"folder gone for good", Outage::FolderGone},
        {"read-only", Outage::ReadOnly},
        {"disk full", Outage::DiskFull}};
    const QList<QPair<const char *, During>> events{{"switch-off", During::SwitchOff},
                                                    {"roll-over", During::RollOver},
                                                    {"destruction", During::Destruction}};
    for (const auto &o : outages) {
        for (const auto &e : events)
            QTest::addRow("%s, %s", o.first, e.first) << o.second << e.second;
    }
}

void TstRecordingOutage::everySampledRowIsKept()
{
    QFETCH(Outage, outage);
    QFETCH(During, during);
    const bool needsMount = outage == Outage::ReadOnly || outage == Outage::DiskFull;
    if (needsMount)
        REQUIRE_MOUNTS();

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("rec"));
    const QString away = root.filePath(QStringLiteral("rec.away"));
    const QString home = root.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    const QByteArray folderPath = QFile::encodeName(folder);
    const QString filler = QDir(folder).filePath(QStringLiteral("filler"));
    if (outage == Outage::ReadOnly)
        QVERIFY(runCommand("bind", ::mount(folderPath, folderPath, nullptr, MS_BIND, nullptr)));
    if (outage == Outage::DiskFull)
        QVERIFY(runCommand("tmpfs", ::mount("tmpfs", folderPath, "tmpfs", 0, "size=1m")));
    auto unmount = qScopeGuard([&] {
        if (needsMount)
            ::umount2(folderPath, MNT_DETACH);
    });

    auto breakFolder = [&] {
        switch (outage) {
        case Outage::FolderMoved:
        case Outage::FolderGone: return QDir().rename(folder, away);
        case Outage::ReadOnly: return remountReadOnly(folderPath);
        case Outage::DiskFull: {
            QFile f(filler);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            const QByteArray block(4096, 'x');
            while (f.write(block) == block.size() && f.flush()) {
            }
            return true;
        }
        }
        return false;
    };
    auto mendFolder = [&] {
        switch (outage) {
        case Outage::FolderMoved: return QDir().rename(away, folder);
        case Outage::FolderGone: return true; // stays gone
        case Outage::ReadOnly:
            return runCommand("read-write",
                              ::mount(nullptr, folderPath, nullptr,
                                      MS_REMOUNT | MS_BIND | kept(folderPath), nullptr));
        case Outage::DiskFull: return QFile::remove(filler);
        }
        return false;
    };

    rectest::LogCapture log;
    Tuning tuning;
    tuning.batchAfterMs = 200; // several saves before the outage
    tuning.retryAfterMs = 150;
    tuning.retryMaxMs = 300;
    tuning.rowsPerFile = 20; // a roll-over falls due within the outage
    tuning.minIntervalMs = 50;
    auto rec = std::make_unique<StoreDamRealData>(tuning, nullptr);
    QSignalSpy succeeded(rec.get(), &StoreDamRealData::saveSucceeded_sig);
    QSignalSpy failed(rec.get(), &StoreDamRealData::saveFailed_sig);
    QSignalSpy recovered(rec.get(), &StoreDamRealData::saveRecovered_sig);
    QSignalSpy fallback(rec.get(), &StoreDamRealData::fallbackWritten_sig);
    QSignalSpy lost(rec.get(), &StoreDamRealData::rowsLost_sig);
    rectest::Feeder feeder(rec.get(), 2);
    feeder.start();
    rec->setSaveSpaceTimsMs(50);
    const int startedMs = QTime::currentTime().msecsSinceStartOfDay();
    rec->openSave(folder);
    QTRY_VERIFY_WITH_TIMEOUT(succeeded.count() >= 4, 10000);

    QVERIFY(breakFolder());
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 5000);
    const QList<QVariant> failure = failed.first();
    QVERIFY2(failure.at(0).toString().startsWith(folder + QStringLiteral("/saveData")),
             qPrintable(failure.at(0).toString()));
    QCOMPARE(failure.at(1).toString(), folder);
    QVERIFY(!failure.at(2).toString().isEmpty());

    // Far more rows than one file holds pile up while every retry fails.
    const int failuresSoFar = log.countStartingWith(kSaveFailed);
    QTRY_VERIFY_WITH_TIMEOUT(log.countStartingWith(kSaveFailed) >= failuresSoFar + 8, 15000);

    int endedMs = 0;
    switch (during) {
    case During::SwitchOff:
        // The end is the switch-off itself: the wait for the log line that follows is no part
        // of the recording and may be long on a starved machine.
        endedMs = QTime::currentTime().msecsSinceStartOfDay();
        rec->closeSave();
        QVERIFY(log.waitFor(QStringLiteral("关闭存储")));
        feeder.stop();
        QVERIFY(mendFolder());
        break;
    case During::RollOver:
        QVERIFY(mendFolder());
        if (outage != Outage::FolderGone) {
            QTRY_VERIFY_WITH_TIMEOUT(recovered.count() >= 1, 5000);
            QCOMPARE(recovered.first().at(0).toString().left(folder.size()), folder);
        }
        endedMs = QTime::currentTime().msecsSinceStartOfDay();
        rec->closeSave();
        QVERIFY(log.waitFor(QStringLiteral("关闭存储")));
        feeder.stop();
        break;
    case During::Destruction:
        endedMs = QTime::currentTime().msecsSinceStartOfDay();
        feeder.stop();
        break;
    }
    const qint64 wakeLate = rec->worstSamplerWakeLateMs();
    if (wakeLate > 10) // the bounds below are wider: a pass on a starved machine says so
        QWARN(qPrintable(
            QStringLiteral("sampler woken up to %1 ms late: allowed for").arg(wakeLate)));
    rec.reset();
    if (during == During::Destruction)
        QVERIFY(mendFolder());

    QCOMPARE(failed.count(), 1);
    QVERIFY(lost.isEmpty());
    const bool toFallback = outage == Outage::FolderGone || during == During::Destruction;
    QCOMPARE(fallback.isEmpty(), !toFallback);
    QCOMPARE(rectest::recordFiles(home).isEmpty(), !toFallback);
    qint64 fallbackRows = 0;
    for (const QList<QVariant> &f : qAsConst(fallback)) {
        QVERIFY(f.at(0).toString().startsWith(home + QStringLiteral("/saveData")));
        fallbackRows += f.at(1).toLongLong();
    }

    // Every workbook anywhere: a title, at most a file's worth of rows; together the rows run
    // from the start of recording to its end without a hole.
    const QStringList files = rectest::recordFiles(outage == Outage::FolderGone ? away : folder)
                              + rectest::recordFiles(home);
    const QJsonObject books = rectest::readWorkbooks(files);
    QList<int> times;
    qint64 rowsInHome = 0;
    for (const QString &file : files) {
        const QJsonArray rows =
            books.value(file).toObject().value(QStringLiteral("rows")).toArray();
        QVERIFY2(!rows.isEmpty(), qPrintable(file));
        QCOMPARE(rows.first().toArray().size(), 5); // 设备 日期 时间 通道0 通道1
        QVERIFY2(rows.size() - 1 <= tuning.rowsPerFile, qPrintable(file));
        for (int i = 1; i < rows.size(); ++i) {
            const int ms = rowMs(rows.at(i).toArray());
            QVERIFY2(ms >= 0, qPrintable(QStringLiteral("%1 row %2").arg(file).arg(i + 1)));
            times << ms;
        }
        if (file.startsWith(home))
            rowsInHome += rows.size() - 1;
    }
    QCOMPARE(rowsInHome, fallbackRows);
    std::sort(times.begin(), times.end());
    QVERIFY2(
        times.size() > 2 * tuning.rowsPerFile,
        qPrintable(
            QStringLiteral("%1 rows in %2").arg(times.size()).arg(files.join(QLatin1Char(',')))));
    QVERIFY2(times.first() - startedMs < 1000, qPrintable(QString::number(times.first())));
    // One row every 50 ms, each the newest of readings 10 ms apart: a gap of two and a half
    // intervals means rows are missing, between two rows or before the end. A reading the event
    // loop delayed is as late in its row; that delay is the test's, so it is allowed for. So is
    // the system's delay in waking the sampler, which the recorder measures; a sampler held up
    // by a save is not woken late but misses its wake-up, and still fails here.
    const qint64 allowedGap = 125 + feeder.longestLateMs() + wakeLate;
    QVERIFY2(endedMs - times.last() <= allowedGap,
             qPrintable(QStringLiteral("the last row %1 ms before the end (readings up to %2 ms "
                                       "late, sampler woken up to %3 ms late)")
                            .arg(endedMs - times.last())
                            .arg(feeder.longestLateMs())
                            .arg(wakeLate)));
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) <= allowedGap,
                 qPrintable(QStringLiteral("no rows between %1 and %2 ms of the day (readings up "
                                           "to %3 ms late, sampler woken up to %4 ms late)")
                                .arg(times.at(i - 1))
                                .arg(times.at(i))
                                .arg(feeder.longestLateMs())
                                .arg(wakeLate)));
}

void TstRecordingOutage::fullTemporaryFolderKeepsTheRecord()
{
    REQUIRE_MOUNTS();
    // /tmp full for the whole recording; the record folder on a roomy disk of its own.
    const QByteArray folder = "/tmp/rec";
    QVERIFY(runCommand("tmpfs on /tmp", ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=256k")));
    auto unmount = qScopeGuard([&] {
        ::umount2(folder.constData(), MNT_DETACH);
        ::umount2("/tmp", MNT_DETACH);
    });
    QVERIFY(QDir().mkpath(QString::fromLatin1(folder)));
    QVERIFY(runCommand("tmpfs on the record folder",
                       ::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64m")));
    const QByteArray tmpdir = qgetenv("TMPDIR");
    auto restore = qScopeGuard([&] {
        if (tmpdir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdir);
    });
    qputenv("TMPDIR", "/tmp");
    {
        QFile filler(QStringLiteral("/tmp/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

    rectest::LogCapture log;
    Tuning tuning;
    tuning.batchAfterMs = 200;
    tuning.minIntervalMs = 50;
    auto rec = std::make_unique<StoreDamRealData>(tuning, nullptr);
    QSignalSpy succeeded(rec.get(), &StoreDamRealData::saveSucceeded_sig);
    QSignalSpy failed(rec.get(), &StoreDamRealData::saveFailed_sig);
    // Enough channels that every temporary part of a save is far larger than what /tmp holds.
    rectest::Feeder feeder(rec.get(), 64);
    feeder.start();
    rec->setSaveSpaceTimsMs(50);
    rec->openSave(QString::fromLatin1(folder));
    QTRY_VERIFY_WITH_TIMEOUT(succeeded.count() >= 8, 20000);
    rec->closeSave();
    QVERIFY(log.waitFor(QStringLiteral("关闭存储")));
    feeder.stop();
    rec.reset();

    QCOMPARE(failed.count(), 0);
    // Read back in this mount namespace, which the reader inherits.
    const QStringList files = rectest::recordFiles(QString::fromLatin1(folder));
    QCOMPARE(files.size(), 1);
    QString failure;
    const QJsonObject book = rectest::readWorkbook(files.first(), &failure);
    QVERIFY2(failure.isEmpty() && !book.contains(QStringLiteral("error")),
             qPrintable(failure + book.value(QStringLiteral("error")).toString()));
    const QJsonArray rows = book.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size() - 1, succeeded.last().at(1).toLongLong());
    QVERIFY(rows.size() > 20);
    QCOMPARE(rows.first().toArray().size(), 3 + 64);
    for (int i = 1; i < rows.size(); ++i)
        QVERIFY2(rowMs(rows.at(i).toArray()) >= 0, qPrintable(QString::number(i + 1)));
}

int main(int argc, char *argv[])
{
    const QString noMounts = enterMountNamespace(); // while the process has one thread
    QCoreApplication app(argc, argv);
    TstRecordingOutage test(noMounts);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_recordingoutage.moc"
