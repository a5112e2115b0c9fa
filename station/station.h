#ifndef STATION_H
#define STATION_H

#include <QList>
#include <QObject>
#include <QString>

#include "recording/recordformat.h"

class ConnectDev;
class DeviceSession;
class RecordStatus;
class StoreDamRealData;

// What both programs run: the link to the modules (ConnectDev, which owns every port it opens
// and every block it decodes), the sessions that watch the modules, the recorder and the one-line
// record status, wired to each other once. A window or a command line shows it and drives it;
// neither builds or deletes any of these.
//
// One module is watched today; sessions() is a list so that more can join without another
// owner. Every session's readings go to the same recorder.
//
// Lifetime: created before anything that shows its objects and deleted after it, so a block
// or a port never outlives its viewers' use. The destructor closes every session, ends the
// recorder (its pending rows are saved first) and deletes the ports and blocks.
//
// Threading: GUI (main) thread only. The recorder has a worker thread of its own; its save
// signals reach the record status queued. fallbackPath() is written from that worker while
// finishRecording() waits for it, and read afterwards.
class Station : public QObject
{
    Q_OBJECT
public:
    explicit Station(QObject *parent = nullptr);
    ~Station() override;

    ConnectDev *connection() const { return conn; }
    const QList<DeviceSession *> &sessions() const { return sessionList; }
    // The module being watched (the first session).
    DeviceSession *session() const { return sessionList.first(); }
    // Null once finishRecording() has run.
    StoreDamRealData *recorder() const { return store; }
    RecordStatus *recordStatus() const { return status; }

    // Switches recording on into folder, sampling every intervalMs, in the format chosen last.
    void startRecording(const QString &folder, double intervalMs);
    // The layout of the next recording's files (the text workbook unless told otherwise).
    void setRecordFormat(RecordFormat format);
    void stopRecording();

    // Closes every session (polling stops; the ports stay until the station goes, since this
    // may run inside one of their reports).
    void closeSessions();
    // Saves every pending row and ends the recorder; later calls do nothing. Returns the
    // workbook the rows that could not be saved where they belonged went to, or empty.
    QString finishRecording();
    QString fallbackPath() const { return fallback; }
    qint64 fallbackRows() const { return fallbackRowCount; }
    // Rows that could be written nowhere when the recorder ended, and why; 0 when none.
    qint64 lostRows() const { return lostRowCount; }
    QString lostReason() const { return lostWhy; }

private:
    ConnectDev *conn = nullptr;
    QList<DeviceSession *> sessionList;
    StoreDamRealData *store = nullptr;
    RecordStatus *status = nullptr;
    QString fallback;
    qint64 fallbackRowCount = 0;
    qint64 lostRowCount = 0;
    QString lostWhy;
    double recordIntervalMs = 1000;

    // What every record file says of its module and link, from the session's settings.
    void updateRecordSource();
};

#endif // STATION_H
