#ifndef RECORDRUNNER_H
#define RECORDRUNNER_H

#include "cli/recordoptions.h"

#include <QList>
#include <QObject>
#include <QPointer>

class ConnectDev;
class DefDevInf;
class DeviceSession;
class QTimer;
class RecordService;
class RecordStatus;
class StoreDamRealData;

// halvoro-record's run: connect, record every reading as the window does, tell the state once a
// minute, and end (duration, signal, or a module that is gone for good) with every row saved.
//
// Threading: main thread only; the recorder's worker thread reaches it through queued save
// signals (into RecordStatus).
class RecordRunner : public QObject
{
    Q_OBJECT
public:
    explicit RecordRunner(const RecordOptions &opts, QObject *parent = nullptr);
    ~RecordRunner() override;

    void start();
    // Saves every sampled row, closes the link and quits the event loop with exitCode.
    void finish(int exitCode);

private:
    void identified(DefDevInf *dev);
    void connectFailed(const QString &reason);
    void retryFirstConnection();
    void printStatus();
    QString statusLine() const;
    void note(const QString &text);
    void keepPortsForRelease();

    const RecordOptions opts;
    ConnectDev *conn = nullptr;
    DeviceSession *session = nullptr;
    StoreDamRealData *recorder = nullptr;
    RecordStatus *status = nullptr;
    RecordService *service = nullptr;
    QTimer *statusTimer = nullptr;
    QTimer *durationTimer = nullptr;
    int firstRetryWaitMs = 1000;
    bool finishing = false;
    QList<QPointer<ModbusPort>> portsToRelease;
};

#endif // RECORDRUNNER_H
