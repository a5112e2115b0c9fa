#ifndef SIMPROCESS_H
#define SIMPROCESS_H

#include <QObject>
#include <QProcess>
#include <QStringList>

// QProcess whose child gets SIGTERM when the test process dies, so a crashed or
// aborted test never leaves a simulator behind holding ctest's output pipe open.
class SimChildProcess : public QProcess
{
    Q_OBJECT
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;
};

// Runs the module simulator (damsim) for one test and reads its stdout.
// Lives in the thread that created it; the simulator's output is only collected
// while that thread's event loop runs (waitForOutput and the QTRY_ macros spin it).
class SimProcess : public QObject
{
    Q_OBJECT
public:
    explicit SimProcess(const QStringList &args, QObject *parent = nullptr);
    ~SimProcess() override; // stop()

    // $HALVORO_DAMSIM, set by the test registration.
    static QString binaryPath();

    // Launches the simulator and waits for its ready line; false when it exits,
    // fails to start or stays silent for timeoutMs.
    bool start(int timeoutMs = 10000);
    // SIGTERM, then up to 3 s for a clean exit, then kill.
    void stop();

    quint16 tcpPort() const; // from "damsim ready tcp HOST PORT"
    QString ptyPath() const; // from "damsim ready rtu PATH"

    QStringList outputLines() const;  // every complete stdout line so far
    QStringList requestLines() const; // the "REQ ..." lines so far
    // True as soon as a line received so far (earlier ones included) contains substring.
    bool waitForOutput(const QString &substring, int timeoutMs);

    QProcess *process();

private:
    void readOutput();
    bool hasLineContaining(const QString &substring) const;

    QStringList args;
    SimChildProcess child;
    QByteArray partial;
    QStringList lines;
    quint16 readyTcpPort = 0;
    QString readyPtyPath;
};

#endif // SIMPROCESS_H
