#ifndef RECORDSTATUS_H
#define RECORDSTATUS_H

#include <QDateTime>
#include <QObject>
#include <QString>

// What the recording is doing, told in one line: the current file, the rows sampled and the rows
// saved since recording was switched on, and the time of the last successful save, or that saving
// is failing. Fed by the recorder's sample and save signals.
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
    // The rows sampled since recording was switched on (the recorder's count).
    void rowsSampled(qint64 rows);
    void saveSucceeded(const QString &path, qint64 rows, const QDateTime &at);
    void saveFailed(const QString &path, const QString &folder, const QString &reason);
    void saveRecovered(const QString &path);
    void fallbackWritten(const QString &path, qint64 rows);

signals:
    void changed_sig();

private:
    bool recording = false;
    bool failing = false;
    QString filePath;
    QString savedFile; // the file rowsInFile counts
    qint64 rowsInFile = 0;
    // Rows of this recording's earlier files, so that a roll-over does not make the saved count
    // drop below the sampled one.
    qint64 rowsInEarlierFiles = 0;
    qint64 sampledRows = 0;
    QDateTime savedAt;
    QString failReason;
    QString fallbackPath;
    qint64 fallbackRows = 0;
};

#endif // RECORDSTATUS_H
