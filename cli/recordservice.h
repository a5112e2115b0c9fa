#ifndef RECORDSERVICE_H
#define RECORDSERVICE_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class DeviceSession;
class Station;
class SdNotifier;
class StatusFile;
class StoreDamRealData;

// What halvoro-record tells those who supervise it, and the folder it keeps: systemd through the
// notify protocol (SdNotifier), other monitors through the status file, and the record files past
// --keep-days deleted after each file is closed (and once when recording starts, for the files of
// earlier runs). Fed by every module's session and recorder: ready once recording runs and any
// module's readings arrive, the watchdog fed by any module's readings (one module's outage must
// not get the others restarted; the status line and file tell it), saving failing while any
// recorder's saves fail.
//
// Threading: main thread only. The recorder's save signals come from its worker thread and are
// connected queued.
class RecordService : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString outDir;
        QString statusFile; // empty: none
        int keepDays = 0;   // 0: keep everything
    };

    // Every session of the station (and its recorder) as they are now; addresses name them in
    // the status file, one each, when there are several. statusLine: the run's status line as it
    // would be printed now, without its time.
    RecordService(const Options &opts, Station *station, const QStringList &addresses,
                  std::function<QString()> statusLine, QObject *parent = nullptr);

    // The module is identified and the recorder has its folder.
    void recordingStarted();
    // The status line changed or was printed.
    void statusChanged();
    // The run is ending: systemd hears it now, before the last rows are saved.
    void stopping();
    // The recorder is gone and its last file closed.
    void stopped();

signals:
    // A line for the program's output (a deleted file).
    void note_sig(const QString &text);

private:
    void linkChanged(int index);
    void fileSaved(int index, const QString &path, qint64 rows, const QDateTime &at);
    void savingFails(int index, bool fails);
    void sweep();
    void readyIfConnected();

    const Options opts;
    QList<DeviceSession *> sessions;
    const std::function<QString()> statusLine;
    SdNotifier *notifier = nullptr;
    StatusFile *statusFile = nullptr;
    QHash<int, QString> currentFiles; // each module's; others' are never old enough to go
    QString currentFile;              // of the last save, whichever module's
    QSet<int> failing;                // modules whose saves fail
    bool recording = false;
    bool ending = false; // stopping() was called: closing the link is no news
};

#endif // RECORDSERVICE_H
