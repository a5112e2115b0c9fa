#include "recording/storedamrealdata.h"

#include "dam/defdevinf.h"
#include "recording/excelxlsxbase.h"

#include <QDebug>
#include <QDir>

#include <cmath>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace {

// QMutexLocker, plus a word to ThreadSanitizer: Qt's mutexes work inside a library it cannot see
// into, so without it every access under these locks would look unsynchronised.
class Locked
{
public:
    explicit Locked(QMutex &m) : m_(m)
    {
        m_.lock();
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&m_);
#endif
    }
    ~Locked()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&m_);
#endif
        m_.unlock();
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    QMutex &m_;
};

constexpr double kMaxIntervalMs = 172800000; // two days
constexpr double kStaleIntervals = 1.2;
constexpr int kNameAttempts = 100;

// Milliseconds without leading zeros (7 ms -> "7"), as file names and timeout rows carry them.
// Qt 5.15's "z" renders a fraction of the second instead (7 ms -> "007", 200 ms -> "2").
QString plainMs(const QDateTime &t)
{
    return QString::number(t.time().msec());
}

} // namespace

StoreDamRealData::StoreDamRealData(QObject *parent) : StoreDamRealData(Tuning(), nullptr, parent) {}

StoreDamRealData::StoreDamRealData(const Tuning &tuning, VirExcel *backend, QObject *parent)
    : QThread(parent), tuning_(tuning), backend_(backend ? backend : new ExcelXlsxBase)
{
    clock_.start();
    flushTimer_.start();
    start(QThread::InheritPriority);
}

StoreDamRealData::~StoreDamRealData()
{
    qDebug() << "~StoreDamRealData";
    stopped_ = false;
    stopRequested_ = true;
    while (!stopped_ && isRunning())
        QThread::msleep(10);
    wait();
    // Read after the join, this also orders the worker's last use of the back-end before the
    // delete below for ThreadSanitizer, which cannot see inside QThread::wait.
    if (!stopped_)
        qWarning() << "recording thread ended without closing its file";
    qDebug() << "~close";
    delete backend_;
}

void StoreDamRealData::openSave(const QString &dir)
{
    Locked lock(requestLock_);
    requestedFolder_ = dir;
    recordingRequested_ = true;
}

void StoreDamRealData::closeSave()
{
    Locked lock(requestLock_);
    if (recordingRequested_)
        ++switchOffs_;
    recordingRequested_ = false;
}

void StoreDamRealData::setSaveSpaceTimsMs(float ms)
{
    const double lo = tuning_.minIntervalMs;
    if (std::isnan(ms) || ms < lo)
        ms = lo;
    else if (ms > kMaxIntervalMs)
        ms = kMaxIntervalMs;
    intervalMs_ = ms;
}

double StoreDamRealData::saveSpaceTimsMs() const
{
    return intervalMs_;
}

QString StoreDamRealData::getSaveDir() const
{
    Locked lock(requestLock_);
    return requestedFolder_;
}

void StoreDamRealData::addRealData(DefDevInf *dev)
{
    if (!dev)
        return;
    lastReadingNs_ = clock_.nsecsElapsed();

    const QDateTime now = wallClock();
    ExcelRow row;
    const int count = dev->aiCount > 0 ? dev->aiCount : 0;
    row.reserve(3 + count);
    row << dev->name << QString(QLatin1Char(' ') + now.toString(QStringLiteral("yy-MM-dd")))
        << QString(QLatin1Char(' ') + now.toString(QStringLiteral("hh:mm:ss zzz")));
    for (int i = 0; i < count; ++i) {
        const AiChannel *ch = i < dev->aiList.size() ? dev->aiList.at(i) : nullptr;
        // A channel the block does not hold keeps its column, empty.
        row << (ch ? QString::number(double(ch->value), 'f', 3) : QString());
    }

    Locked lock(latestLock_);
    latestRows_ = ExcelRows{row};
    channelCount_ = count;
}

void StoreDamRealData::run()
{
    while (!stopRequested_) {
        saveTaskSer();
        if (tuning_.loopPauseMs > 0)
            QThread::msleep(ulong(tuning_.loopPauseMs));
        else
            QThread::yieldCurrentThread();
    }
    closeCurrentFile();
    qDebug() << "close sub thread";
    stopped_ = true;
}

void StoreDamRealData::saveTaskSer()
{
    // One consistent view of the request for the whole pass.
    bool requested;
    QString folder;
    quint64 switchOffs;
    {
        Locked lock(requestLock_);
        requested = recordingRequested_;
        folder = requestedFolder_;
        switchOffs = switchOffs_;
    }

    // Switched off, or off and on again between two passes: either way this recording ends
    // here, so that a switch-on starts a new file.
    if (active_ && (!requested || switchOffs != seenSwitchOffs_)) {
        closeCurrentFile();
        active_ = false;
        qDebug() << "关闭存储";
    }
    seenSwitchOffs_ = switchOffs;
    if (!requested)
        return;

    if (!active_) {
        {
            Locked lock(pendingLock_);
            active_ = true;
            pendingRows_.clear();
        }
        qDebug() << "打开存储";
        startNewFile(folder);
    } else if ((!folder.isEmpty() && folder != folderInUse_)
               || rowsWritten_ >= tuning_.rowsPerFile) {
        startNewFile(folder);
    }

    if (!titleWritten_)
        writeTitle();
    sample();
}

QDateTime StoreDamRealData::wallClock() const
{
    return tuning_.now ? tuning_.now() : QDateTime::currentDateTime();
}

double StoreDamRealData::nowMs() const
{
    return double(clock_.nsecsElapsed()) / 1e6;
}

void StoreDamRealData::startNewFile(const QString &requestedFolder)
{
    // Rows sampled for the old file belong in it, below the rows already there; left pending
    // they would land in the next file above its title.
    closeCurrentFile();
    qDebug() << "create new excel.";
    createFile(requestedFolder);
}

void StoreDamRealData::createFile(const QString &folder)
{
    if (!folder.isEmpty())
        folderInUse_ = folder;
    if (folderInUse_.isEmpty()) {
        // Never fall back to a path at the root of the file system.
        qDebug() << "no folder to record into";
        return;
    }

    const QDateTime stamp = wallClock();
    const QString stem = folderInUse_ + QLatin1String("/saveData")
                         + stamp.toString(QStringLiteral("yy_MM_dd hh_mm_ss_")) + plainMs(stamp);
    // A name already taken (two files in one millisecond, or a file left from earlier) gets a
    // suffix: a record file is never overwritten.
    for (int n = 0; n < kNameAttempts; ++n) {
        const QString path =
            QDir::toNativeSeparators(stem + (n ? QLatin1Char('-') + QString::number(n) : QString())
                                     + QLatin1String(".xlsx"));
        qDebug() << path;
        if (backend_->createFile(path)) {
            titleWritten_ = false;
            rowsWritten_ = 0;
            currentFile_ = path;
            return;
        }
    }
}

void StoreDamRealData::writeTitle()
{
    int channels;
    {
        Locked lock(latestLock_);
        channels = channelCount_;
    }
    ExcelRow title;
    title.reserve(3 + channels);
    title << QStringLiteral("设备") << QStringLiteral("日期") << QStringLiteral("时间");
    for (int i = 0; i < channels; ++i)
        title << QString(QStringLiteral("通道") + QString::number(i));

    {
        Locked lock(pendingLock_);
        // The title goes first; any rows still pending follow it, counted as written.
        pendingRows_.prepend(title);
        backend_->insertRows(1, 1, pendingRows_);
        rowsWritten_ += pendingRows_.size() - 1;
        pendingRows_.clear();
    }
    titleWritten_ = true;
    if (!currentFile_.isEmpty())
        backend_->saveAs(currentFile_);
    flushTimer_.restart();
    qDebug() << "添加标题";
}

void StoreDamRealData::sample()
{
    const double interval = intervalMs_;
    const double now = nowMs();
    if (now - sampleDueMs_ >= interval) {
        // The next sample is due one interval after this one was due, not after it was taken,
        // so the pass period does not stretch the interval. After a stall (a long save) one
        // sample stands for all missed ones.
        if (interval > 0) {
            sampleDueMs_ += interval;
            if (now - sampleDueMs_ >= interval)
                sampleDueMs_ += std::floor((now - sampleDueMs_) / interval) * interval;
        } else {
            sampleDueMs_ = now;
        }

        const double age = now - double(lastReadingNs_.load()) / 1e6;
        if (age > double(tuning_.staleAfterMs) && age > kStaleIntervals * interval) {
            const QDateTime stamp = wallClock();
            ExcelRow row;
            row << tr("超时")
                << QString(QLatin1Char('\'') + stamp.toString(QStringLiteral("yy-MM-dd")))
                << QString(QLatin1Char('\'') + stamp.toString(QStringLiteral("hh:mm:ss."))
                           + plainMs(stamp));
            Locked lock(pendingLock_);
            pendingRows_.append(row);
        } else {
            Locked pending(pendingLock_);
            Locked latest(latestLock_);
            pendingRows_.append(latestRows_);
        }
    }

    int pendingCount;
    {
        Locked lock(pendingLock_);
        pendingCount = pendingRows_.size();
    }
    if (pendingCount > tuning_.batchPendingRows || flushTimer_.elapsed() > tuning_.batchAfterMs
        || rowsWritten_ + pendingCount >= tuning_.rowsPerFile) {
        flushTimer_.restart();
        QElapsedTimer cost;
        cost.start();
        {
            Locked lock(pendingLock_);
            flushPendingInto();
        }
        qDebug() << "insert excel cost" << cost.elapsed();
        backend_->save();
        qDebug() << "save excel cost" << cost.elapsed();
    }
}

void StoreDamRealData::flushPendingInto()
{
    backend_->insertRows(rowsWritten_ + 2, 1, pendingRows_);
    rowsWritten_ += pendingRows_.size();
    pendingRows_.clear();
}

void StoreDamRealData::closeCurrentFile()
{
    if (!currentFile_.isEmpty() && titleWritten_) {
        {
            Locked lock(pendingLock_);
            if (!pendingRows_.isEmpty())
                flushPendingInto();
        }
        backend_->save();
    }
    backend_->close();
    currentFile_.clear();
}
