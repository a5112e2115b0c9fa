#ifndef STOREDAMREALDATA_H
#define STOREDAMREALDATA_H

#include "recording/recorddays.h"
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

// Records the module's analog-input readings into time-stamped .xlsx files: samples the newest
// reading at the chosen interval, writes the samples in batches, starts a new file every 10000
// rows or when the folder changes, and writes timeout rows while readings have stopped arriving.
//
// Two threads share the work so that a save, however long it takes or however often it fails,
// never delays a sample: the sampler only copies the newest reading into the queue of pending
// rows at each interval; the saver (this QThread's run) owns the files and writes the queue
// through the writer of a file (VirExcel, the seam where other record formats plug in).
//
// Formats (setRecordFormat): Text, the compatible workbook (the default); Numbers, the analysis
// layout in a workbook, with the same names and 10000 rows a file; Csv, the analysis layout as
// "saveData….csv", one file per local calendar day of a recording, each row in the file of the
// day of its own time stamp: when the day changes, the rows of the old day still pending go into
// the old file and those of the new day into the new one. Files only go forward: a closed day's
// file is never reopened, so a row stamped with an earlier day than the current file's (the clock
// set back across midnight, or rows an earlier day could not save) goes into the current file,
// after the rows sampled before it; the file's info counts the step. Rows thus keep their order
// across the files, each in exactly one. Every file gets its info
// (the sheet "信息" of a Numbers workbook, else "<file>.info.json" beside it) at every save, and
// "<file>.sha256" once closed for good (roll-over, switch-off, end). See RecordBook.
//
// A row leaves the queue of pending rows only once a save of a file holding it has succeeded.
// While saves fail (folder gone, read-only, disk full) the rows stay queued, up to
// Tuning::maxQueuedCells cells, and are retried after Tuning::retryAfterMs, the wait doubling
// with each failure up to Tuning::retryMaxMs (every attempt rewrites the whole workbook); a
// switch-off or a roll-over keeps them for the next file. Rows that still cannot be written when
// the recorder ends go to a new file in the last folder used or, failing that, to a fallback
// workbook in the home folder or the temporary folder (fallbackWritten_sig), CSV ones split into
// files by day as above; rows that fit nowhere are announced by rowsLost_sig.
//
// Threading contract:
// - Construction and destruction happen in the GUI thread. The constructor starts the saver,
//   which starts the sampler; the destructor stops both and, when recording, writes the pending
//   rows and saves the file before it returns.
// - openSave, closeSave, setSaveSpaceTimsMs, saveSpaceTimsMs, getSaveDir, addRealData,
//   setRecordFormat, recordFormat, setRecordSource, setFileTag and setLatestDi are called from the
//   GUI thread; worstSamplerWakeLateMs from any thread.
// - The saver (run, saveTaskSer) alone calls the back-end between construction and destruction
//   and alone owns the state of the current file, its format among it. The signals are emitted
//   from the saver, except rowsSampled_sig, which the sampler emits.
// - The sampler (sampleLoop) touches no file: it reads the request, the newest row, its sample
//   and the digital inputs, and appends to the pending rows, holding the request lock while it
//   samples so that no row is queued after a switch-off has been requested.
// - Shared: the requested folder, file tag and on/off switch (request lock, with the count of
// changes,
//   the saver's nudges and the two conditions the threads sleep on), the newest row, its sample,
//   the digital inputs, the source and channel count (latest-row lock), the format of the next
//   recording and the sampler's worst wake lateness (atomics), the pending rows (pending lock), and
//   the interval, the time of the newest reading, the saver's nudge threshold and the stop flags
//   (atomics). Lock order: request before pending and before latest-row; pending and latest-row are
//   never held together.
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
        qint64 retryAfterMs = 2000;      // while saves fail, the first retry after this long,
        qint64 retryMaxMs = 60000;       // each next one after twice the last wait, up to this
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
    // What the names of the next recording's files carry after their time stamp (see
    // recordformat::fileName; made of recordformat::safeNamePart pieces): the module and its
    // address when several are recorded at once. Empty (the default) for none. A recording under
    // way keeps its own until it is switched off, so its series is never split.
    void setFileTag(const QString &tag);
    // The digital inputs of the latest poll, 0 or 1 each; recorded with the sample rows from
    // the next sample on (analysis layout only).
    void setLatestDi(const QVector<quint8> &di);
    // How late the system has woken the sampler for a due sample at worst so far, in ms: from
    // the moment the sample fell due to the moment its wait returned. Only a starved machine
    // makes this more than a millisecond or two; a sampler held up by a save does not show here
    // (it never waits for one). Readable from any thread.
    qint64 worstSamplerWakeLateMs() const;

signals:
    // All are emitted from a worker thread; connect with the default (queued) connection.
    // After every sample (from the sampler thread): the sample and timeout rows queued since
    // recording was last switched on, whether or not they are saved yet.
    void rowsSampled_sig(qint64 rowsThisRecording);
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
    // When the recorder ends: this many sampled rows could be written nowhere (the recording
    // folder, the home folder and the temporary folder all refused them) and are gone; reason is
    // the system's word on the last attempt. Emitted at most once, after any fallbackWritten_sig,
    // and never when every row was written.
    void rowsLost_sig(qint64 rows, const QString &reason);

protected:
    void run() override; // the saver

private slots:
    void saveTaskSer();

private:
    QDateTime wallClock() const;
    double nowMs() const;
    void noteRequestChange(); // under the request lock
    // Sampler thread.
    void sampleLoop();
    void takeSample(double now, double interval); // under the request lock
    void noteWakeLateness(double lateMs);
    // Saver thread.
    void startNewFile(const QString &requestedFolder);
    void endRecording();
    bool newDayDue();      // CSV: a later day than the current file's has begun
    int firstOfLaterDay(); // the first pending row of a later day, or -1; pending lock
    bool laterDayQueued(); // the same without a look at each row; pending lock
    int rowsForCurrentFile(int count) const; // of the oldest count pending; under pending lock
    void createFile(const QString &folder);
    int latestChannels(); // takes the latest-row lock
    void writeTitle();
    void completeTitle();
    int queueRow(const ExcelRow &row); // takes the pending lock; the rows now pending
    void unqueue(int count);           // the oldest rows, now saved; takes the pending lock
    int pendingCount();
    qint64 pauseMs(); // until the next batch or retry is due, at most Tuning::loopPauseMs
    void updateNudge();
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
    QString requestedTag;
    bool recordingRequested = false;
    quint64 requestChanges = 0; // every switch, folder or interval change, and the end
    quint64 switchOffs = 0;     // closeSave calls, so that off-and-on between two passes is seen
    quint64 saverNudges = 0;    // the sampler asking for a batch
    QWaitCondition samplerWake; // request changes
    QWaitCondition saverWake;   // request changes and nudges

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
    recorddays::DayTally pendingDays; // of pendingRows
    qint64 droppedRows = 0;

    // Sampler thread only.
    qint64 sampledRows = 0;

    std::atomic<double> intervalMs{1000};
    std::atomic<qint64> lastReadingNs{0};   // clock time of the newest reading
    std::atomic<int> nudgeAtPending{0};     // the sampler nudges the saver at this many rows
    std::atomic<bool> stopRequested{false}; // set under the request lock, read anywhere
    std::atomic<bool> stopped{false};
    std::atomic<int> requestedFormat{int(RecordFormat::Text)};
    std::atomic<qint64> worstWakeLateMs{0}; // written by the sampler only

    // Saver thread only.
    bool active = false;
    quint64 seenSwitchOffs = 0;
    int rowsWritten = 0; // rows of the current file that a successful save put on disk
    QElapsedTimer flushTimer;
    QString folderInUse;
    QString currentFile;
    bool titleWritten = false;
    int titleChannels = 0;
    bool failing = false; // between saveFailed_sig and the next successful write
    RecordFormat format = RecordFormat::Text; // of the recording under way
    QString tag;                              // of the recording under way
    qint64 fileDay = 0; // local day (RecordSample::localDay) of the current file's name
    qint64 retryDelayMs = 0;
};

#endif // STOREDAMREALDATA_H
