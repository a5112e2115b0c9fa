#ifndef STOREDAMREALDATA_H
#define STOREDAMREALDATA_H

#include "recording/virexcel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class DefDevInf;

// Records the module's analog-input readings into time-stamped .xlsx files from its own worker
// thread: samples the newest reading at the chosen interval, writes the samples in batches, starts
// a new file every 10000 rows or when the folder changes, and writes timeout rows while readings
// have stopped arriving.
//
// Threading contract:
// - Construction and destruction happen in the GUI thread. The constructor starts the worker; the
//   destructor stops it and, when recording, writes the pending rows and saves the file before it
//   returns.
// - openSave, closeSave, setSaveSpaceTimsMs, saveSpaceTimsMs, getSaveDir and addRealData are
//   called from the GUI thread.
// - run and saveTaskSer run only on the worker thread, which alone calls the back-end between
//   construction and destruction, and alone owns the state of the current file.
// - Shared with the worker: the requested folder and on/off switch (request lock), the newest row
//   and channel count (latest-row lock), the pending rows (pending lock; taken before the
//   latest-row lock when both are held), and the interval, the time of the newest reading and the
//   stop flags (atomics).
class StoreDamRealData : public QThread
{
    Q_OBJECT
public:
    // Test seams. The defaults are the recorder's own behaviour.
    struct Tuning
    {
        int loopPauseMs = 25;           // pause between two worker passes
        int rowsPerFile = 10000;        // sample and timeout rows before a new file is started
        int batchPendingRows = 3000;    // a batch is written when more rows than this are pending,
        qint64 batchAfterMs = 60000;    // or when more than this has passed since the last batch
        qint64 staleAfterMs = 5000;     // a reading older than this (and 1.2 intervals) is stale
        double minIntervalMs = 100;     // the sampling interval's lower bound
        std::function<QDateTime()> now; // wall clock for names and cells; must be thread-safe
    };

    explicit StoreDamRealData(QObject *parent = nullptr);
    // Takes ownership of backend (nullptr: a new ExcelXlsxBase).
    StoreDamRealData(const Tuning &tuning, VirExcel *backend, QObject *parent = nullptr);
    ~StoreDamRealData() override;

    // Switches recording on into that folder (a changed folder while on starts a new file).
    void openSave(const QString &dir);
    void closeSave();
    // Clamped to 100 .. 172800000 ms.
    void setSaveSpaceTimsMs(float ms);
    double saveSpaceTimsMs() const;
    QString getSaveDir() const;
    // Copies the block's name and analog-input values; keeps no reference to it.
    void addRealData(DefDevInf *dev);

signals:
    // All four are emitted from the worker thread; connect with the default (queued) connection.
    // Every successful write of the current file: its path, the sample and timeout rows it now
    // holds (the title not counted) and when it was written.
    void saveSucceeded_sig(const QString &filePath, qint64 rowsInFile, const QDateTime &savedAt);
    // The first failed write of a failure episode (later failures of the same episode are not
    // announced): the file, its folder and the system's reason.
    void saveFailed_sig(const QString &filePath, const QString &folder, const QString &reason);
    // The first successful write after saveFailed_sig; the episode is over.
    void saveRecovered_sig(const QString &filePath);
    // Rows that could not be written anywhere else went to this workbook, in the home or the
    // temporary folder, when the recorder ended.
    void fallbackWritten_sig(const QString &path, qint64 rows);

protected:
    void run() override;

private slots:
    void saveTaskSer();

private:
    QDateTime wallClock() const;
    double nowMs() const;
    void startNewFile(const QString &requestedFolder);
    void createFile(const QString &folder);
    void writeTitle();
    void sample();
    void closeCurrentFile();
    void flushPendingInto(); // pending rows after the rows written; pending lock held by caller

    const Tuning tuning_;
    VirExcel *const backend_;
    QElapsedTimer clock_; // started once in the constructor and only read afterwards

    // request lock
    mutable QMutex requestLock_;
    QString requestedFolder_;
    bool recordingRequested_ = false;
    quint64 switchOffs_ = 0; // closeSave calls, so that off-and-on between two passes is seen

    // latest-row lock
    QMutex latestLock_;
    ExcelRows latestRows_;
    int channelCount_ = 0;

    // pending lock
    QMutex pendingLock_;
    ExcelRows pendingRows_;

    std::atomic<double> intervalMs_{1000};
    std::atomic<qint64> lastReadingNs_{0}; // clock_ time of the newest reading
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> stopped_{false};

    // Worker thread only.
    bool active_ = false;
    quint64 seenSwitchOffs_ = 0;
    int rowsWritten_ = 0;
    QElapsedTimer flushTimer_;
    double sampleDueMs_ = 0; // clock_ time of the last scheduled sample
    QString folderInUse_;
    QString currentFile_;
    bool titleWritten_ = false;
};

#endif // STOREDAMREALDATA_H
