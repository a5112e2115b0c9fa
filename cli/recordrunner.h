#ifndef RECORDRUNNER_H
#define RECORDRUNNER_H

#include "cli/recordoptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

class DefDevInf;
class DeviceSession;
class QTimer;
class RecordService;
class Station;

// halvoro-record's run: connect every module, record every reading as the window does, tell the
// state once a minute and whenever a module falls silent or answers again, and end (duration,
// signal, or no module left) with every row saved. The Station owns and wires the connection, the
// sessions and the recorders; this class only drives it and speaks to the terminal. Each module is
// a session of the station, tried, retried and given up on its own: one that cannot be identified
// or is lost for good never stops the others, and the run ends with exit code 1 only when none is
// left. At the end it tells how late the system woke the recorders' samplers, when that was 20 ms
// or more: rows lie that much further apart than the interval there.
//
// Threading: main thread only; the recorders' worker threads reach the station's record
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

    // Starts the first attempts and the duration's clock.
    void start();
    // Saves every sampled row, closes the links and quits the event loop with exitCode.
    void finish(int exitCode);

signals:
    // Each status line as it is printed (a service manager's status can follow it).
    void statusLine_sig(const QString &line);

private:
    struct Module
    {
        DeviceSession *session = nullptr;
        LinkSettings link;
        QString address; // the full address, which tells it from the others; fixed with its link
        int firstRetryWaitMs = 1000;
        bool givenUp = false; // not identified or lost, and not to be tried again
        bool silent = false;  // as last told in a status line
    };

    void watch(int index);
    void open(int index);
    void identified();
    void connectFailed(int index, const QString &reason);
    void retryFirstConnection(int index);
    void giveUp(int index, const QString &why);
    void stateChanged(int index);
    void checkSilence();
    void printStatus();
    QString moduleText(int index) const;
    QString statusText() const;            // the status line without its time
    qint64 worstSamplerWakeLateMs() const; // of every module's recorder, in ms
    void note(const QString &text);

    const RecordOptions opts;
    Station *st = nullptr;
    QVector<Module> modules;
    RecordService *service = nullptr;
    QTimer *statusTimer = nullptr;
    QTimer *silenceTimer = nullptr;
    QTimer *durationTimer = nullptr;
    bool recording = false;
    bool finishing = false;
    bool statusPrinted = false;
};

#endif // RECORDRUNNER_H
