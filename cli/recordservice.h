#ifndef RECORDSERVICE_H
#define RECORDSERVICE_H

#include <QObject>
#include <QString>

#include <functional>

class DeviceSession;
class SdNotifier;
class StatusFile;
class StoreDamRealData;

// What halvoro-record tells those who supervise it, and the folder it keeps: systemd through the
// notify protocol (SdNotifier), other monitors through the status file, and the record files past
// --keep-days deleted after each file is closed (and once when recording starts, for the files of
// earlier runs). Fed by the session's and the recorder's signals.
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

    // statusLine: the run's status line as it would be printed now, without its time.
    RecordService(const Options &opts, DeviceSession *session, StoreDamRealData *recorder,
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
    void linkChanged();
    void fileSaved(const QString &path, qint64 rows, const QDateTime &at);
    void sweep();
    void readyIfConnected();

    const Options opts;
    DeviceSession *const session;
    const std::function<QString()> statusLine;
    SdNotifier *notifier = nullptr;
    StatusFile *statusFile = nullptr;
    QString currentFile;
    bool recording = false;
    bool ending = false; // stopping() was called: closing the link is no news
};

#endif // RECORDSERVICE_H
