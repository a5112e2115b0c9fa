#ifndef RECORDRUNNER_H
#define RECORDRUNNER_H

#include "cli/recordoptions.h"

#include <QElapsedTimer>
#include <QObject>

class DefDevInf;
class QTimer;
class RecordService;
class Station;

// halvoro-record's run: connect, record every reading as the window does, tell the state once a
// minute, and end (duration, signal, or a module that is gone for good) with every row saved.
// The Station owns and wires the connection, the session and the recorder; this class only
// drives it and speaks to the terminal.
//
// Threading: main thread only; the recorder's worker thread reaches the station's record
// status through queued save signals.
class RecordRunner : public QObject
{
    Q_OBJECT
public:
    // Exit code when sampled rows could be written nowhere.
    static constexpr int kExitRowsLost = 3;

    explicit RecordRunner(const RecordOptions &opts, QObject *parent = nullptr);
    ~RecordRunner() override;

    Station *station() const { return st; }

    // Starts the first attempt and the duration's clock.
    void start();
    // Saves every sampled row, closes the link and quits the event loop with exitCode.
    void finish(int exitCode);

signals:
    // Each status line as it is printed (a service manager's status can follow it).
    void statusLine_sig(const QString &line);

private:
    void identified(DefDevInf *dev);
    void connectFailed(const QString &reason);
    void retryFirstConnection();
    void stateChanged();
    void printStatus();
    QString statusText() const; // the status line without its time
    void note(const QString &text);

    const RecordOptions opts;
    Station *st = nullptr;
    RecordService *service = nullptr;
    QTimer *statusTimer = nullptr;
    QTimer *durationTimer = nullptr;
    int firstRetryWaitMs = 1000;
    bool finishing = false;
    bool statusPrinted = false;
};

#endif // RECORDRUNNER_H
