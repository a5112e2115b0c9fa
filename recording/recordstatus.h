#ifndef RECORDSTATUS_H
#define RECORDSTATUS_H

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

// What the recording is doing, told in one line: the current file (with several modules, how
// many files and the latest), the rows sampled and the rows
// saved since recording was switched on, and the time of the last successful save, or that saving
// is failing. Fed by the sample and save signals of one recorder or several (one per module): the
// rows are counted per recorder, told apart by the signal's sender, and summed up.
//
// Threading: lives in the GUI (main) thread. The recorder emits its save signals from its worker
// thread; connect them with the default (queued) connection, so every slot here runs in the
// owner's thread and no state is shared.
class RecordStatus : public QObject
{
    Q_OBJECT
public:
    explicit RecordStatus(QObject *parent = nullptr);

    // Switched on when a folder has been handed to the recorder, off when recording stops.
    void setRecording(bool on);

    // Empty while not recording.
    QString text() const;

public slots:
    // The rows the sending recorder sampled since recording was switched on.
    void rowsSampled(qint64 count);
    void saveSucceeded(const QString &path, qint64 rowsInFile, const QDateTime &at);
    void saveFailed(const QString &path, const QString &folder, const QString &reason);
    void saveRecovered(const QString &path);
    void fallbackWritten(const QString &path, qint64 rows);

signals:
    void changed_sig();

private:
    bool recording = false;
    bool failing = false;
    QString filePath;
    struct Rows
    {
        QString savedFile; // the file inFile counts
        qint64 inFile = 0;
        // Rows of this recording's earlier files, so that a roll-over does not make the saved
        // count drop below the sampled one.
        qint64 inEarlierFiles = 0;
        qint64 sampled = 0;
    };
    // Per recorder (the sender; null for a direct call), since switch-on.
    QHash<const QObject *, Rows> rows;
    QDateTime savedAt;
    QString failReason;
    QString fallbackPath;
    qint64 fallbackRows = 0;
};

#endif // RECORDSTATUS_H
