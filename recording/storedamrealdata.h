#ifndef STOREDAMREALDATA_H
#define STOREDAMREALDATA_H

#include "recording/recordformat.h"
#include "recording/virexcel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class DefDevInf;
class RecordBook;

// Records the module's analog-input readings into time-stamped .xlsx files from its own worker
// thread: samples the newest reading at the chosen interval, writes the samples in batches, starts
// a new file every 10000 rows or when the folder changes, and writes timeout rows while readings
// have stopped arriving.
//
// Formats (setRecordFormat): Text, the compatible workbook (the default); Numbers, the analysis
// layout in a workbook, with the same names and 10000 rows a file; Csv, the analysis layout as
// "saveData….csv", one file per local calendar day of a recording. Every file gets its info
// (the sheet "信息" of a Numbers workbook, else "<file>.info.json" beside it) at every save, and
// "<file>.sha256" once closed for good (roll-over, switch-off, end). See RecordBook.
//
// A row leaves the queue of pending rows only once a save of a file holding it has succeeded.
// While saves fail (folder gone, read-only, disk full) the rows stay queued, up to
// Tuning::maxQueuedCells cells, and are retried every Tuning::retryAfterMs; a switch-off or a
// roll-over keeps them for the next file. Rows that still cannot be written when the recorder
// ends go to a new file in the last folder used or, failing that, to a fallback workbook in the
// home folder or the temporary folder (fallbackWritten_sig).
//
// Threading contract:
// - Construction and destruction happen in the GUI thread. The constructor starts the worker; the
//   destructor stops it and, when recording, writes the pending rows and saves the file before it
//   returns.
// - openSave, closeSave, setSaveSpaceTimsMs, saveSpaceTimsMs, getSaveDir, addRealData,
//   setRecordFormat, recordFormat, setRecordSource and setLatestDi are called from the GUI thread.
// - run and saveTaskSer run only on the worker thread, which alone calls the back-end between
//   construction and destruction, and alone owns the state of the current file. The signals are
//   emitted from the worker thread.
// - Shared with the worker: the requested folder and on/off switch (request lock, with the
//   count of changes and the condition the worker sleeps on between passes), the newest row,
//   its sample, the digital inputs, the source and channel count (latest-row lock), the format
//   of the next recording (atomic), the pending rows (pending lock; taken before the
//   latest-row lock when both are held), and the interval, the time of the newest reading and the
//   stop flags (atomics).
class StoreDamRealData : public QThread
{
    Q_OBJECT
public:
    // Test seams. The defaults are the recorder's own behaviour.
    struct Tuning
    {
        int loopPauseMs = 500;           // longest pause between passes while recording (0: none)
        int rowsPerFile = 10000;         // sample and timeout rows before a new file is started
        int batchPendingRows = 3000;     // a batch is written when more rows than this are pending,
        qint64 batchAfterMs = 60000;     // or when more than this has passed since the last batch
        qint64 staleAfterMs = 5000;      // a reading older than this (and 1.2 intervals) is stale
        double minIntervalMs = 100;      // the sampling interval's lower bound
        qint64 retryAfterMs = 2000;      // while saves fail, the next attempt after this long
        qint64 maxQueuedCells = 2000000; // unwritten cells kept; the oldest rows go beyond it
        std::function<QDateTime()> now;  // wall clock for names and cells; must be thread-safe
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
    // Copies the block's name, channel counts and analog-input values; keeps no reference to it.
    void addRealData(DefDevInf *dev);

    // The format of the files of the next recording; one under way keeps its own until it is
    // switched off. Text by default.
    void setRecordFormat(RecordFormat format);
    RecordFormat recordFormat() const;
    // What each file's info says about the link and the program: link (RecordSource::tcpLink or
    // serialLink) and version are taken from it; the module's name and counts come from the
    // readings, the interval from setSaveSpaceTimsMs. An empty version means the application's.
    void setRecordSource(const RecordSource &source);
    // The digital inputs of the latest poll, 0 or 1 each; recorded with the sample rows from
    // the next sample on (analysis layout only).
    void setLatestDi(const QVector<quint8> &di);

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
    int latestChannels(); // takes the latest-row lock
    void writeTitle();
    void completeTitle();
    void sample();
    void queueRow(const ExcelRow &row); // worker only; takes the pending lock
    void unqueue(int count);            // the oldest rows, now saved; takes the pending lock
    qint64 pauseMs(); // until the next sample or batch is due, at most Tuning::loopPauseMs
    bool batchDue();
    bool writeBatch();
    bool saveCurrentFile(int queuedRowsInIt);
    void closeCurrentFile();
    void noteWrite(const QString &path);
    void writeLeftovers();
    int rowsPerFile() const;
    ExcelRow recordRow(const ExcelRow &text, const RecordSample &sample) const;
    RecordSource currentSource();
    bool writeQueueInto(const QString &folder, bool fallback);

    const Tuning tuning;
    RecordBook *const book;
    VirExcel *const backend; // the book
    QElapsedTimer clock;     // started once in the constructor and only read afterwards

    // request lock
    mutable QMutex requestLock;
    QString requestedFolder;
    bool recordingRequested = false;
    quint64 requestChanges = 0;    // every switch, folder or interval change, and the end
    QWaitCondition requestChanged; // signalled with each; the worker sleeps on it
    quint64 switchOffs = 0;        // closeSave calls, so that off-and-on between two passes is seen

    // latest-row lock
    QMutex latestLock;
    ExcelRows latestRows;
    RecordSample latestSample; // of the newest row
    QVector<quint8> latestDi;
    RecordSource source;
    int channelCount = 0;

    // pending lock
    QMutex pendingLock;
    ExcelRows pendingRows; // sampled and not yet in a file that was saved; oldest first
    qint64 pendingCells = 0;

    std::atomic<double> intervalMs{1000};
    std::atomic<qint64> lastReadingNs{0};   // clock time of the newest reading
    std::atomic<bool> stopRequested{false}; // set under the request lock, read anywhere
    std::atomic<bool> stopped{false};
    std::atomic<int> requestedFormat{int(RecordFormat::Text)};

    // Worker thread only.
    bool active = false;
    quint64 seenSwitchOffs = 0;
    int rowsWritten = 0; // rows of the current file that a successful save put on disk
    QElapsedTimer flushTimer;
    double sampleDueMs = 0; // clock time of the last scheduled sample
    QString folderInUse;
    QString currentFile;
    bool titleWritten = false;
    int titleChannels = 0;
    bool failing = false; // between saveFailed_sig and the next successful write
    RecordFormat format = RecordFormat::Text; // of the recording under way
    QDate fileDay;                            // local day the current file was started
    qint64 droppedRows = 0;
};

#endif // STOREDAMREALDATA_H
