#ifndef STATION_H
#define STATION_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include "recording/recordformat.h"

class ConnectDev;
class DeviceSession;
class RecordStatus;
class StoreDamRealData;

// What both programs run: the link to the modules (ConnectDev, which owns every port it opens
// and every block it decodes), the sessions that watch the modules, a recorder for each of them
// and the one-line record status, wired to each other once. A window or a command line shows it
// and drives it; neither builds or deletes any of these.
//
// Modules join (addSession) and leave (removeSession) while the station runs; there is always at
// least one session, the first module's. Each session's readings go to a recorder of its own, so
// every module gets a file series of its own; recording is switched on and off, and its format
// chosen, for every module at once, and a module that joins while recording records too. The one
// record status hears every recorder.
//
// Lifetime: created before anything that shows its objects and deleted after it, so a block
// or a port never outlives its viewers' use. The destructor closes every session, ends the
// recorders (their pending rows are saved first) and deletes the ports and blocks.
//
// Threading: GUI (main) thread only. Each recorder has a worker thread of its own; its save
// signals reach the record status queued. The fallback and lost-row figures are written from
// those workers while a recorder's end waits for them, and read afterwards.
class Station : public QObject
{
    Q_OBJECT
public:
    explicit Station(QObject *parent = nullptr);
    ~Station() override;

    ConnectDev *connection() const { return conn; }
    // Never empty; the first module's session comes first.
    const QList<DeviceSession *> &sessions() const { return sessionList; }
    DeviceSession *session() const { return sessionList.first(); }
    // A new module's session, not yet opened, wired to a recorder of its own.
    DeviceSession *addSession();
    // Closes that module alone; its recorder saves its pending rows and ends, and the session is
    // deleted later. The last session is only closed: sessions() is never empty.
    void removeSession(DeviceSession *session);

    // The first module's recorder; null once finishRecording() has run.
    StoreDamRealData *recorder() const { return recorderOf(session()); }
    // That module's recorder; null for a session not of this station or once recording ended.
    StoreDamRealData *recorderOf(DeviceSession *session) const { return recorders.value(session); }
    RecordStatus *recordStatus() const { return status; }

    // Switches recording on into folder, sampling every intervalMs, in the format chosen last.
    void startRecording(const QString &folder, double intervalMs);
    // The layout of the next recording's files (the text workbook unless told otherwise).
    void setRecordFormat(RecordFormat format);
    void stopRecording();

    // Closes every session (polling stops; the ports stay until the station goes, since this
    // may run inside one of their reports).
    void closeSessions();
    // Saves every pending row and ends every recorder; later calls do nothing. Returns the
    // workbook the rows that could not be saved where they belonged went to, or empty.
    QString finishRecording();
    // The first such workbook and the rows of all of them (one per module that had any).
    QString fallbackPath() const { return fallbackPaths.value(0); }
    QStringList allFallbackPaths() const { return fallbackPaths; }
    qint64 fallbackRows() const { return fallbackRowCount; }
    // Rows that could be written nowhere when the recorders ended, and why; 0 when none.
    qint64 lostRows() const { return lostRowCount; }
    QString lostReason() const { return lostWhy; }

signals:
    void sessionAdded_sig(DeviceSession *session);
    // Emitted before the session is handed to deleteLater.
    void sessionRemoved_sig(DeviceSession *session);

private:
    DeviceSession *createSession();
    StoreDamRealData *createRecorder();
    void endRecorder(StoreDamRealData *store);
    // What every record file of that module says of it and its link, from the session's settings.
    void updateRecordSource(DeviceSession *session);
    DeviceSession *sessionOf(const void *module) const;

    ConnectDev *conn = nullptr;
    QList<DeviceSession *> sessionList;
    QHash<DeviceSession *, StoreDamRealData *> recorders;
    RecordStatus *status = nullptr;
    QStringList fallbackPaths;
    qint64 fallbackRowCount = 0;
    qint64 lostRowCount = 0;
    QString lostWhy;
    double recordIntervalMs = 1000;
    RecordFormat recordFormat = RecordFormat::Text;
    QString recordFolder; // while recording
    bool finished = false;
};

#endif // STATION_H
