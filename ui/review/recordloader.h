#ifndef RECORDLOADER_H
#define RECORDLOADER_H

#include "review/recordseries.h"
#include "ui/chart/charthistory.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>

class QThread;
class QThreadPool;

// One curve of a review: an analog input, or a digital input drawn as steps.
struct ReviewCurve
{
    QString name; // "CH3", "DI0"; with several modules "HV-DAM8 · CH3"
    bool digital = false;
    std::shared_ptr<ChartHistory> history; // x: seconds since ReviewData::origin
};

// What a finished load hands over: the curves of every series on one time axis.
struct ReviewData
{
    QString title;    // the series, as the window is titled after it
    QDateTime origin; // x = 0, the first row of all series (UTC)
    QVector<ReviewCurve> curves;
    QStringList problems; // "<file>: <reason>" for every file not read whole
    int files = 0;
    qint64 rows = 0;
};

// Reads record series into chart histories off the GUI thread. Files are read several at a
// time (each into a buffer of its own) and taken into the histories in time order, so a week
// costs what its summaries cost, however many rows it has. The readers leave a core to the
// GUI thread, which would otherwise wait its turn behind them and stall the window.
//
// Threading: created and driven on the GUI thread. The worker thread owns everything it builds
// until finished_sig; progress_sig and finished_sig are queued to the loader's thread. The
// cancel flag is the only thing both threads touch.
class RecordLoader : public QObject
{
    Q_OBJECT
public:
    explicit RecordLoader(QObject *parent = nullptr);
    // Cancels a load that still runs and waits for its worker.
    ~RecordLoader() override;

    // Reads every series the path leads to (see RecordSeriesFinder::find); finding them opens
    // each file, so that too happens on the worker.
    void start(const QString &path);
    void cancel();
    bool isRunning() const;
    // The finished load's curves; null before finished_sig or after a cancel.
    std::shared_ptr<ReviewData> result() const { return data; }

    // A gap longer than this many seconds between two rows ends the curve there.
    static constexpr qint32 kGapSeconds = 2;

signals:
    // The curves the load will hand over, as soon as the first file of every series names them
    // (not at all when one of those cannot be read).
    void curves_sig(const QStringList &names, const QVector<bool> &digital);
    void progress_sig(int filesRead, int filesTotal, qint64 rowsRead);
    void finished_sig(bool cancelled);

private:
    void run(const QString &path);

    QThread *worker = nullptr;
    QThreadPool *readers;
    std::atomic_bool cancelFlag{false};
    std::shared_ptr<ReviewData> data;
    std::shared_ptr<ReviewData> building;
};

#endif // RECORDLOADER_H
