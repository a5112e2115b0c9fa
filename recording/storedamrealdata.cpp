#include "recording/storedamrealdata.h"

#include "dam/defdevinf.h"
#include "recording/csvrecovery.h"
#include "recording/excelxlsxbase.h"
#include "recording/recordbook.h"
#include "recording/recorddays.h"
#include "recording/recordrows.h"
#include "recording/safefilereplace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>

#include <pthread.h>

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
    explicit Locked(QMutex &m) : mutex(m)
    {
        mutex.lock();
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&mutex);
#endif
    }
    ~Locked()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&mutex);
#endif
        mutex.unlock();
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    QMutex &mutex;
};

constexpr double kMaxIntervalMs = 172800000; // two days
constexpr double kStaleIntervals = 1.2;
constexpr int kNameAttempts = 100;
const QString kFilePrefix = QStringLiteral("saveData");
const QString kFileSuffix = QStringLiteral(".xlsx");
using recorddays::dayOf;

QDateTime timeOf(const ExcelRow &row)
{
    const RecordSample s = RecordBook::sampleOf(row.constLast());
    return QDateTime::fromMSecsSinceEpoch(s.utcMs, Qt::OffsetFromUTC, s.utcOffsetSecs);
}

} // namespace

StoreDamRealData::StoreDamRealData(QObject *parent) : StoreDamRealData(Tuning(), nullptr, parent) {}

StoreDamRealData::StoreDamRealData(const Tuning &t, VirExcel *b, QObject *parent)
    : QThread(parent), tuning(t), book(new RecordBook(b ? b : new ExcelXlsxBase)), backend(book)
{
    qRegisterMetaType<RecordSample>();
    book->setSourceProvider([this] { return currentSource(); });
    clock.start();
    flushTimer.start();
    retryDelayMs = tuning.retryAfterMs;
    start(QThread::InheritPriority);
}

StoreDamRealData::~StoreDamRealData()
{
    qDebug() << "~StoreDamRealData";
    stopped = false;
    {
        Locked lock(requestLock);
        stopRequested = true;
        noteRequestChange();
    }
    while (!stopped && isRunning())
        QThread::msleep(10);
    wait();
    // Read after the join, this also orders the saver's last use of the back-end before the
    // delete below for ThreadSanitizer, which cannot see inside QThread::wait.
    if (!stopped)
        qWarning() << "recording thread ended without closing its file";
    qDebug() << "~close";
    delete backend;
}

void StoreDamRealData::noteRequestChange()
{
    ++requestChanges;
    samplerWake.wakeAll();
    saverWake.wakeAll();
}

void StoreDamRealData::openSave(const QString &dir)
{
    Locked lock(requestLock);
    requestedFolder = dir;
    recordingRequested = true;
    noteRequestChange();
}

void StoreDamRealData::closeSave()
{
    Locked lock(requestLock);
    if (recordingRequested)
        ++switchOffs;
    recordingRequested = false;
    noteRequestChange();
}

void StoreDamRealData::setSaveSpaceTimsMs(float ms)
{
    const double lo = tuning.minIntervalMs;
    if (std::isnan(ms) || ms < lo)
        ms = lo;
    else if (ms > kMaxIntervalMs)
        ms = kMaxIntervalMs;
    intervalMs = ms;
    // A shorter interval must not wait for the end of a pause planned for the longer one.
    Locked lock(requestLock);
    noteRequestChange();
}

double StoreDamRealData::saveSpaceTimsMs() const
{
    return intervalMs;
}

QString StoreDamRealData::getSaveDir() const
{
    Locked lock(requestLock);
    return requestedFolder;
}

void StoreDamRealData::addRealData(DefDevInf *dev)
{
    if (!dev)
        return;
    const qint64 ns = clock.nsecsElapsed();
    lastReadingNs = ns;
    const QDateTime at = wallClock();
    const ExcelRow row = recordrows::sample(*dev, at);
    RecordSample sample = RecordSample::at(at, double(ns) / 1e6);
    const int count = dev->aiCount > 0 ? dev->aiCount : 0;
    sample.ai.reserve(count);
    for (int i = 0; i < count; ++i) {
        const AiChannel *ch = i < dev->aiList.size() ? dev->aiList.at(i) : nullptr;
        sample.ai.append(ch ? ch->value : std::numeric_limits<float>::quiet_NaN());
    }
    Locked lock(latestLock);
    latestRows = ExcelRows{row};
    latestSample = std::move(sample);
    channelCount = count;
    source.module = dev->name;
    source.aiCount = count;
    source.aoCount = dev->aoCount;
    source.diCount = dev->diCount;
    source.doCount = dev->doCount;
}

void StoreDamRealData::setRecordFormat(RecordFormat f)
{
    requestedFormat = int(f);
}

RecordFormat StoreDamRealData::recordFormat() const
{
    return RecordFormat(requestedFormat.load());
}

void StoreDamRealData::setRecordSource(const RecordSource &s)
{
    Locked lock(latestLock);
    source.link = s.link;
    source.version = s.version;
}

void StoreDamRealData::setFileTag(const QString &t)
{
    Locked lock(requestLock);
    requestedTag = t;
}

void StoreDamRealData::setLatestDi(const QVector<quint8> &di)
{
    Locked lock(latestLock);
    latestDi = di;
}

RecordSource StoreDamRealData::currentSource()
{
    RecordSource s;
    {
        Locked lock(latestLock);
        s = source;
    }
    s.intervalSeconds = intervalMs / 1000.0;
    if (s.version.isEmpty())
        s.version = QCoreApplication::applicationVersion();
    return s;
}

int StoreDamRealData::rowsPerFile() const
{
    // A CSV file holds a whole day, however many rows that is.
    return format == RecordFormat::Csv ? std::numeric_limits<int>::max() / 2 : tuning.rowsPerFile;
}

ExcelRow StoreDamRealData::recordRow(const ExcelRow &text, const RecordSample &sample) const
{
    // The sample rides at the end of the row; the book takes it off (see RecordBook).
    ExcelRow row = format == RecordFormat::Text ? text : ExcelRow();
    row.append(QVariant::fromValue(sample));
    return row;
}

void StoreDamRealData::run()
{
    std::thread sampler([this] { sampleLoop(); });
    while (!stopRequested) {
        quint64 changesSeen;
        quint64 nudgesSeen;
        {
            Locked lock(requestLock);
            changesSeen = requestChanges;
            nudgesSeen = saverNudges;
        }
        saveTaskSer();
        updateNudge();
        if (!active) {
            // Nothing is due until recording is switched on: sleep until it is, or until the
            // recorder ends, rather than waking up every pass for nothing.
            Locked lock(requestLock);
            while (!recordingRequested && !stopRequested)
                saverWake.wait(&requestLock);
        } else if (tuning.loopPauseMs > 0) {
            // Sleep until a batch or a retry is due; a request or the sampler's nudge wakes the
            // saver early, and one that came during the pass is not slept through.
            const qint64 pause = pauseMs();
            Locked lock(requestLock);
            if (pause > 0 && requestChanges == changesSeen && saverNudges == nudgesSeen
                && !stopRequested)
                saverWake.wait(&requestLock, ulong(pause));
        } else {
            QThread::yieldCurrentThread();
        }
    }
    // The sampler stops with the same flag; its last rows belong in the last save.
    sampler.join();
    if (active)
        endRecording();
    writeLeftovers();
    qDebug() << "close sub thread";
    stopped = true;
}

void StoreDamRealData::sampleLoop()
{
    // Named so that it can be told apart from the saver in a list of threads.
    pthread_setname_np(pthread_self(), "RecordSampler");
    bool sampling = false;
    double dueMs = 0; // clock time of the last scheduled sample
    Locked lock(requestLock);
    quint64 countedOffs = switchOffs;
    while (!stopRequested) {
        if (!recordingRequested) {
            sampling = false;
            samplerWake.wait(&requestLock);
            continue;
        }
        // Off and on again while this thread slept is a new recording all the same.
        if (!sampling || countedOffs != switchOffs) {
            countedOffs = switchOffs;
            sampledRows = 0;
        }
        const double interval = intervalMs;
        const double now = nowMs();
        if (!sampling) {
            // The first sample as soon as recording is switched on.
            sampling = true;
            dueMs = now - interval;
        }
        if (now - dueMs >= interval) {
            // The next sample is due one interval after this one was due, not after it was
            // taken, so the time a pass takes does not stretch the interval. Should the sampler
            // itself be held up (only a starved machine does that: it never waits for a save),
            // one sample stands for the missed ones rather than a burst of copies.
            dueMs += interval;
            if (now - dueMs >= interval)
                dueMs += std::floor((now - dueMs) / interval) * interval;
            takeSample(now, interval);
        }
        const double nextDueMs = dueMs + interval;
        const double waitMs = nextDueMs - nowMs();
        if (waitMs > 0) {
            QDeadlineTimer until(Qt::PreciseTimer);
            until.setPreciseRemainingTime(0, qint64(waitMs * 1e6), Qt::PreciseTimer);
            samplerWake.wait(&requestLock, until);
            // The wait returns with the request lock taken again. That counts in the lateness,
            // but the saver holds this lock only to copy the request or to sleep on it, never
            // across file work, so what is measured is the system's delay in waking this thread
            // and not a save's. A save that held the sampler up would do so in queueRow, after
            // this, and on a pass that does not wait at all.
            noteWakeLateness(nowMs() - nextDueMs);
        }
    }
}

void StoreDamRealData::noteWakeLateness(double lateMs)
{
    const qint64 late = qint64(std::ceil(lateMs));
    if (late > worstWakeLateMs.load(std::memory_order_relaxed))
        worstWakeLateMs.store(late, std::memory_order_relaxed);
}

qint64 StoreDamRealData::worstSamplerWakeLateMs() const
{
    return worstWakeLateMs.load(std::memory_order_relaxed);
}

void StoreDamRealData::takeSample(double now, double interval)
{
    const double age = now - double(lastReadingNs.load()) / 1e6;
    int pending = 0;
    qint64 queued = 0;
    if (age > double(tuning.staleAfterMs) && age > kStaleIntervals * interval) {
        const QDateTime at = wallClock();
        RecordSample timeout = RecordSample::at(at, now);
        timeout.timeout = true;
        pending = queueRow(recordRow(recordrows::timeout(at), timeout));
        queued = 1;
    } else {
        ExcelRows latest;
        RecordSample sample;
        {
            Locked lock(latestLock);
            latest = latestRows;
            sample = latestSample;
            sample.di = latestDi;
        }
        // Nothing before the first reading. The latest row stays in place, so the same
        // reading is sampled again at the next interval unless a newer one has arrived.
        for (const ExcelRow &row : qAsConst(latest))
            pending = queueRow(recordRow(row, sample));
        queued = latest.size();
    }
    if (queued > 0) {
        sampledRows += queued;
        emit rowsSampled_sig(sampledRows);
    }
    if (pending > 0 && pending >= nudgeAtPending.load()) {
        ++saverNudges;
        saverWake.wakeAll();
    }
}

void StoreDamRealData::saveTaskSer()
{
    // One consistent view of the request for the whole pass.
    bool requested;
    QString folder;
    QString nextTag;
    quint64 offs;
    {
        Locked lock(requestLock);
        requested = recordingRequested;
        folder = requestedFolder;
        nextTag = requestedTag;
        offs = switchOffs;
    }

    // Switched off, or off and on again between two passes: either way this recording ends
    // here, so that a switch-on starts a new file.
    if (active && (!requested || offs != seenSwitchOffs)) {
        endRecording();
        active = false;
        qDebug() << "关闭存储";
    }
    seenSwitchOffs = offs;
    if (!requested)
        return;

    if (!active) {
        // Rows still queued from an earlier recording that could not be saved stay queued:
        // they go into this recording's first file.
        active = true;
        qDebug() << "打开存储";
        format = RecordFormat(requestedFormat.load());
        tag = nextTag;
        fileDay = recorddays::kNoDay;
        book->beginRecording(format);
        startNewFile(folder);
    } else if ((!folder.isEmpty() && folder != folderInUse) || rowsWritten >= rowsPerFile()
               || newDayDue()) {
        startNewFile(folder);
    }

    if (!titleWritten)
        writeTitle();
    else
        completeTitle();
    if (batchDue())
        writeBatch();
}

QDateTime StoreDamRealData::wallClock() const
{
    return tuning.now ? tuning.now() : QDateTime::currentDateTime();
}

double StoreDamRealData::nowMs() const
{
    return double(clock.nsecsElapsed()) / 1e6;
}

void StoreDamRealData::startNewFile(const QString &requestedFolder)
{
    // Rows sampled for the old file belong in it, below the rows already there; left pending
    // they would land in the next file above its title.
    closeCurrentFile();
    qDebug() << "create new excel.";
    createFile(requestedFolder);
}

void StoreDamRealData::endRecording()
{
    closeCurrentFile();
    // Rows of a later day than the last file's, sampled between midnight and the switch-off,
    // get their own day's file now rather than a place in the next recording's first file.
    // Every file made here is of a later day than the one before, so this ends; a failed save
    // leaves the rows queued, as any failure does. That rests on the rows themselves, which
    // createFile names the file after, so they are looked at here too rather than the tally;
    // once a switch-off, the look costs nothing that matters.
    while (format == RecordFormat::Csv && !failing && firstOfLaterDay() >= 0) {
        createFile(QString());
        if (currentFile.isEmpty())
            break;
        writeTitle();
        closeCurrentFile();
    }
}

bool StoreDamRealData::newDayDue()
{
    if (format != RecordFormat::Csv)
        return false;
    // Only forward: a clock set back across midnight starts no file (see rowsForCurrentFile).
    return dayOf(wallClock()) > fileDay || laterDayQueued();
}

int StoreDamRealData::firstOfLaterDay()
{
    Locked lock(pendingLock);
    const int count = int(pendingRows.size());
    const int later = recorddays::firstOfLaterDay(pendingRows, fileDay, count);
    return later < count ? later : -1;
}

bool StoreDamRealData::laterDayQueued()
{
    // Asked at every pass: the tally answers at once where a look at each pending row would hold
    // the sampler up for the whole queue, which grows large while saves fail.
    Locked lock(pendingLock);
    return pendingDays.latest() > fileDay;
}

int StoreDamRealData::rowsForCurrentFile(int count) const
{
    // Under the pending lock. The first row of a later day than the CSV file's ends the file's
    // share: it and every row after it wait for the next day's file, rows of an earlier day
    // among them too (see the class comment), so that no row overtakes another.
    if (format != RecordFormat::Csv)
        return count;
    return recorddays::firstOfLaterDay(pendingRows, fileDay, count);
}

void StoreDamRealData::createFile(const QString &folder)
{
    if (!folder.isEmpty())
        folderInUse = folder;
    if (folderInUse.isEmpty()) {
        // Never fall back to a path at the root of the file system.
        qDebug() << "no folder to record into";
        return;
    }
    // A crash in the middle of a save leaves the back-end's hidden temporary behind.
    for (const QString &suffix : {kFileSuffix, QStringLiteral(".json"), QStringLiteral(".sha256")})
        if (const int stale = safefile::removeStaleTemporaries(folderInUse, kFilePrefix, suffix))
            qDebug() << "removed" << stale << "stale temporary files in" << folderInUse;
    // Whatever the format of this recording: a CSV file a crash left open is closed for good
    // before anything else is written beside it.
    csvrecovery::closeLeftFiles(folderInUse);

    QDateTime stamp = wallClock();
    if (format == RecordFormat::Csv) {
        // Rows of a day the clock no longer shows (it was set back after they were sampled):
        // the file is named after the first of them, so that its name tells their day.
        Locked lock(pendingLock);
        const int later = rowsForCurrentFile(int(pendingRows.size()));
        if (later < pendingRows.size() && dayOf(pendingRows.at(later)) > dayOf(stamp))
            stamp = timeOf(pendingRows.at(later));
    }
    // A name already taken (two files in one millisecond, or a file left from earlier) gets a
    // suffix: a record file is never overwritten.
    for (int n = 0; n < kNameAttempts; ++n) {
        const QString path = recordformat::fileName(folderInUse, stamp, n, format, tag);
        qDebug() << path;
        if (backend->createFile(path)) {
            fileDay = dayOf(stamp);
            titleWritten = false;
            titleChannels = 0;
            rowsWritten = 0;
            currentFile = path;
            // Switching on into a folder that cannot be written is reported at once.
            noteWrite(path);
            return;
        }
    }
}

int StoreDamRealData::latestChannels()
{
    Locked lock(latestLock);
    return channelCount;
}

void StoreDamRealData::writeTitle()
{
    const int channels = latestChannels();
    backend->insertRows(1, 1, ExcelRows{recordrows::title(channels)});
    titleWritten = true;
    titleChannels = channels;
    // Saved together with any rows still queued, so those reach the disk with the title.
    writeBatch();
    qDebug() << "添加标题";
}

void StoreDamRealData::completeTitle()
{
    // Recording switched on before the first reading: the title lacks its channel headers. The
    // workbook is rewritten whole at every save, so they are added in place.
    if (titleChannels > 0 || currentFile.isEmpty())
        return;
    const int channels = latestChannels();
    if (channels <= 0)
        return;
    backend->insertRows(1, 1, ExcelRows{recordrows::title(channels)});
    titleChannels = channels;
    saveCurrentFile(0);
}

int StoreDamRealData::queueRow(const ExcelRow &row)
{
    qint64 dropped = 0;
    qint64 droppedSoFar = 0;
    int pending = 0;
    {
        Locked lock(pendingLock);
        pendingRows.append(row);
        pendingCells += RecordBook::cellsOf(row);
        pendingDays.add(row);
        while (pendingCells > tuning.maxQueuedCells && pendingRows.size() > 1) {
            pendingCells -= RecordBook::cellsOf(pendingRows.first());
            pendingDays.remove(pendingRows.first());
            pendingRows.removeFirst();
            ++dropped;
        }
        droppedRows += dropped;
        droppedSoFar = droppedRows;
        pending = int(pendingRows.size());
    }
    if (dropped && (droppedSoFar == dropped || droppedSoFar % 10000 < dropped))
        qWarning() << "recording: the queue of unwritten rows is full;" << droppedSoFar
                   << "oldest rows dropped so far";
    return pending;
}

void StoreDamRealData::unqueue(int count)
{
    Locked lock(pendingLock);
    for (int i = 0; i < count; ++i) {
        pendingCells -= RecordBook::cellsOf(pendingRows.at(i));
        pendingDays.remove(pendingRows.at(i));
    }
    pendingRows.erase(pendingRows.begin(), pendingRows.begin() + count);
}

int StoreDamRealData::pendingCount()
{
    Locked lock(pendingLock);
    return int(pendingRows.size());
}

qint64 StoreDamRealData::pauseMs()
{
    const qint64 batchAfter = failing ? retryDelayMs : tuning.batchAfterMs + 1;
    return std::min<qint64>(tuning.loopPauseMs,
                            std::max<qint64>(0, batchAfter - flushTimer.elapsed()));
}

void StoreDamRealData::updateNudge()
{
    // While saves fail, retries keep their own pace: more rows do not make one more likely to
    // succeed.
    if (failing || !active) {
        nudgeAtPending = INT_MAX;
        return;
    }
    nudgeAtPending =
        std::max(1, std::min(tuning.batchPendingRows + 1, rowsPerFile() - rowsWritten));
}

bool StoreDamRealData::batchDue()
{
    // While saves fail, every attempt rewrites the whole workbook: retry ever more rarely.
    if (failing)
        return flushTimer.elapsed() >= retryDelayMs;
    const int pending = pendingCount();
    return pending > tuning.batchPendingRows || flushTimer.elapsed() > tuning.batchAfterMs
           || rowsWritten + pending >= rowsPerFile();
}

bool StoreDamRealData::writeBatch()
{
    flushTimer.restart();
    QElapsedTimer cost;
    cost.start();
    ExcelRows rows;
    {
        // Only what fits in this file; the rest waits for the next one. A retry after a failed
        // save puts the same rows at the same places again. Copied out, so the sampler never
        // waits for the back-end.
        Locked lock(pendingLock);
        const int count = rowsForCurrentFile(
            std::min<int>(pendingRows.size(), std::max(0, rowsPerFile() - rowsWritten)));
        rows = pendingRows.mid(0, count);
    }
    backend->insertRows(rowsWritten + 2, 1, rows);
    qDebug() << "insert excel cost" << cost.elapsed();
    const bool ok = saveCurrentFile(int(rows.size()));
    qDebug() << "save excel cost" << cost.elapsed();
    return ok;
}

bool StoreDamRealData::saveCurrentFile(int queuedRowsInIt)
{
    if (currentFile.isEmpty())
        return false;
    backend->save();
    const bool ok = backend->lastWriteError().isEmpty();
    if (ok && queuedRowsInIt > 0) {
        unqueue(queuedRowsInIt);
        rowsWritten += queuedRowsInIt;
    }
    noteWrite(currentFile);
    return ok;
}

void StoreDamRealData::closeCurrentFile()
{
    if (!currentFile.isEmpty() && titleWritten)
        writeBatch();
    backend->close();
    currentFile.clear();
}

void StoreDamRealData::noteWrite(const QString &path)
{
    const QString reason = backend->lastWriteError();
    if (reason.isEmpty()) {
        retryDelayMs = tuning.retryAfterMs;
        if (failing) {
            failing = false;
            qDebug() << "recording saves again" << path;
            emit saveRecovered_sig(path);
        }
        emit saveSucceeded_sig(path, rowsWritten, wallClock());
        return;
    }
    if (failing) {
        retryDelayMs = std::min(std::max<qint64>(1, retryDelayMs) * 2,
                                std::max(tuning.retryAfterMs, tuning.retryMaxMs));
        return;
    }
    failing = true;
    retryDelayMs = tuning.retryAfterMs;
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    qWarning() << "recording cannot save" << path << "in" << folder << ":" << reason;
    emit saveFailed_sig(path, folder, reason);
}

void StoreDamRealData::writeLeftovers()
{
    if (pendingCount() == 0)
        return;
    // A new file where the user was recording, if that folder works again; else a fallback.
    if (!folderInUse.isEmpty() && writeQueueInto(folderInUse, false))
        return;
    for (const QString &folder : {QDir::homePath(), QDir::tempPath()}) {
        // Qt gives an empty temporary path when $TMPDIR names no folder; that is no folder to
        // write into, least of all the root of the file system.
        if (!folder.isEmpty() && writeQueueInto(folder, true))
            return;
    }
    qint64 lost;
    {
        Locked lock(pendingLock);
        lost = pendingRows.size();
        pendingRows.clear();
        pendingCells = 0;
        pendingDays.clear();
    }
    QString reason = backend->lastWriteError();
    if (reason.isEmpty())
        reason = QStringLiteral("no file could be created");
    qWarning().noquote() << "recording:" << lost << "rows could not be written anywhere:" << reason;
    emit rowsLost_sig(lost, reason);
}

bool StoreDamRealData::writeQueueInto(const QString &folder, bool fallback)
{
    const int channels = latestChannels();
    for (;;) {
        ExcelRows chunk;
        {
            Locked lock(pendingLock);
            if (pendingRows.isEmpty())
                return true;
            chunk = pendingRows.mid(0, std::max(1, tuning.rowsPerFile));
        }
        QDateTime stamp = wallClock();
        if (format == RecordFormat::Csv) {
            // One file a day here too, as createFile and rowsForCurrentFile make them: named
            // after the clock, or after its first row when that is of a later day, and ending
            // before the first row of a day later than its own.
            if (dayOf(chunk.first()) > dayOf(stamp))
                stamp = timeOf(chunk.first());
            chunk = chunk.mid(0, recorddays::firstOfLaterDay(chunk, dayOf(stamp), chunk.size()));
        }
        QString path;
        for (int n = 0; n < kNameAttempts && path.isEmpty(); ++n) {
            const QString candidate = recordformat::fileName(folder, stamp, n, format, tag);
            if (backend->createFile(candidate))
                path = candidate;
        }
        if (path.isEmpty())
            return false;
        backend->insertRows(1, 1, ExcelRows{recordrows::title(channels)});
        backend->insertRows(2, 1, chunk);
        backend->save();
        const QString reason = backend->lastWriteError();
        backend->close();
        if (!reason.isEmpty())
            return false;
        unqueue(int(chunk.size()));
        if (fallback) {
            qWarning().noquote() << "recording: rows that could not be saved were written to"
                                 << path;
            emit fallbackWritten_sig(path, chunk.size());
        } else {
            emit saveSucceeded_sig(path, chunk.size(), wallClock());
        }
    }
}
