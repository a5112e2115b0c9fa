#ifndef DEVICESESSION_H
#define DEVICESESSION_H

#include "communication/modbusport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>

class ConnectDev;
class DefDevInf;
class QTimer;

// Where a module is reached: the same settings open the first connection and every reconnect.
struct LinkSettings
{
    enum class Kind { Tcp, Serial };
    Kind kind = Kind::Tcp;
    QString host;          // Tcp
    quint16 tcpPort = 502; // Tcp
    QString portName;      // Serial
    int baud = 9600;
    uchar devId = 1;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // The address or device a user recognises the link by.
    QString where() const { return kind == Kind::Tcp ? host : portName; }
};

// One module's connection as the user sees it: the attempt, the accepted module, the rule that
// declares it lost, and the automatic reconnect that brings the same block back to life.
//
// The loss rule: an analog-input read failing more than lostAfterMs after the last good one
// means lost. A module without analog inputs is judged by its digital-input reads instead.
// After a loss (with auto-reconnect on) the session reopens the link with the same settings on a
// fresh port, waiting 1, 2, 4 ... up to 30 s between attempts, and takes the module back only
// when its identity matches the lost one; the block keeps its address, so whoever shows or
// records it simply goes on.
//
// Threading: GUI (main) thread only. It listens to ConnectDev's direct signals, so its slots run
// inside a port's report and its own signals reach receivers inside that chain too; a receiver
// may open a modal box there, and the retry timer keeps running in that box's event loop.
class DeviceSession : public QObject
{
    Q_OBJECT
public:
    struct Tuning
    {
        qint64 lostAfterMs = 10000;
        int firstRetryMs = 1000;
        int maxRetryMs = 30000;
        // An attempt whose identity has not been answered by then is given up and retried.
        int attemptTimeoutMs = 15000;
    };

    enum class State {
        Idle,       // nothing open
        Connecting, // first identity read pending
        Connected,  // module accepted and polled
        Lost,       // declared lost; retrying when isRetrying()
    };
    Q_ENUM(State)

    explicit DeviceSession(ConnectDev *conn, QObject *parent = nullptr);
    DeviceSession(ConnectDev *conn, const Tuning &tuning, QObject *parent = nullptr);
    ~DeviceSession() override;

    // Starts an attempt; a pending one is abandoned first. The result is the add operation's:
    // 0 started (the outcome follows as identified_sig or connectFailed_sig), -1 not opened.
    int open(const LinkSettings &settings, bool autoReconnect);
    // Stops everything: pending attempt, retries, polling. Back to Idle.
    void close();

    State state() const { return st; }
    DefDevInf *device() const { return dev; }
    const LinkSettings &settings() const { return link; }
    bool isRetrying() const;
    int retryAttempt() const { return attempt; } // the attempt waited for or running, from 1
    qint64 msToNextRetry() const;                // -1 when no retry is scheduled
    // Why the retries stopped after a loss; empty while they go on or never ran.
    QString retryStopReason() const { return stopReason; }
    // Everything the link's status line is made of.
    struct LinkView
    {
        State state = State::Idle;
        QString name;  // the module's
        QString where; // the address or device
        bool retrying = false;
        qint64 msToNextRetry = -1; // -1 while an attempt runs
        int attempt = 0;
        QString stopReason;
    };
    LinkView linkView() const;
    // "已连接 HV-DAM8 · 127.0.0.1", "连接丢失 · 12 s 后重试（第 3 次）", "未连接", ...
    static QString linkText(const LinkView &view);
    QString linkText() const { return linkText(linkView()); }

    // The device or address and the reason of the last connectFailed_sig.
    QString failureText() const { return failure; }

signals:
    void stateChanged_sig();
    void identified_sig(DefDevInf *dev);
    void connectFailed_sig(int err);
    // Every successful analog-input read of the connected module.
    void aiValues_sig(DefDevInf *dev);
    void lost_sig();
    void reconnected_sig(DefDevInf *dev);
    // The link came back with another module; retries have stopped.
    void otherModule_sig(const QString &name);

private slots:
    void identityReport(int err, ModbusPort::MB_DATA rec);
    void aiReport(int err, ModbusPort::MB_DATA rec);
    void diReport(int err, ModbusPort::MB_DATA rec);
    void retryNow();
    void attemptOverdue();

private:
    // The module answers on this port: the loss clock and the retry schedule start over.
    void linkUp(ModbusPort *port);
    void resetRetries();
    void judge(int err);
    void declareLost();
    void scheduleRetry();
    void retryIdentity(int err, const ModbusPort::MB_DATA &rec);
    void giveUpRetrying(const QString &reason);
    void closeAttempt(QPointer<ModbusPort> &port);
    void forgetRetryPort();
    int startAttempt();
    void setState(State s);
    bool sameModule(const DefDevInf *fresh) const;

    ConnectDev *const conn;
    const Tuning tuning;
    LinkSettings link;
    bool autoReconnect = false;
    State st = State::Idle;
    DefDevInf *dev = nullptr;
    QElapsedTimer okTimer; // since the module last answered a judged read
    // The first attempt's port, the accepted module's port, and the port of a running retry.
    // Only reports from these are acted on.
    QPointer<ModbusPort> attemptPort;
    QPointer<ModbusPort> connectedPort;
    QPointer<ModbusPort> retryPort;
    QTimer *retryTimer = nullptr;
    QTimer *overdueTimer = nullptr;
    int attempt = 0;
    int nextWaitMs = 0;
    QString stopReason;
    QString failure;
};

#endif // DEVICESESSION_H
