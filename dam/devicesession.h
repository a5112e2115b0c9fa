#ifndef DEVICESESSION_H
#define DEVICESESSION_H

#include "communication/modbusport.h"
#include "dam/reading.h"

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
    // The module's address on the serial line, or its unit id behind the TCP address (1 for a
    // module of its own). Modules on one device, or behind one address and port, share a port.
    uchar devId = 1;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // The address or device a user recognises the link by.
    QString where() const { return kind == Kind::Tcp ? host : portName; }
};

// One module's connection as the user sees it: the attempt, the accepted module, the rule that
// declares it lost, and the automatic reconnect that brings the same block back to life.
//
// Connected means readings arrive: after the identity is answered the session stays Connecting
// (or, on a reconnect, Lost with the attempt still running) until the first good read.
// The loss rule: an analog-input read failing more than lostAfterMs after the last good one
// (or the identity answer) means lost; on a reconnect that is one more failed attempt. A module
// without analog inputs is judged by its digital-input reads instead. After a loss (with
// auto-reconnect on) the session reopens the link with the same settings on a fresh port, waiting
// 1, 2, 4 ... up to 30 s between attempts, and takes the module back only when its identity matches
// the lost one; the block keeps its address, so whoever shows or records it simply goes on.
//
// Several sessions may share one ConnectDev and, through it, one port: each acts only on the
// reports of its own module (its port and address), and a loss, a retry or a close gives up only
// this module's use of the port. A module lost on a port that still serves others is retried
// there (identity reads between the others' cycles); when the whole line goes, every module on it
// is lost by its own failing reads and the last one out closes the port, so retries open a fresh
// one.
//
// Threading: GUI (main) thread only. It listens to ConnectDev's direct signals, so its slots run
// inside a port's report and its own signals reach receivers inside that chain too; a receiver
// must not run a nested event loop there (open boxes with open(), or post them).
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
        Connecting, // first identity read pending, or answered and no reading yet
        Connected,  // module accepted and its readings arrive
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
    // Whether a loss is followed by automatic reconnect attempts ("断线自动重连").
    bool autoReconnects() const { return autoReconnect; }
    // Since the module last answered a read the loss rule judges (its analog inputs, or its
    // digital inputs when it has none) or its identity: what "no response" is measured by.
    qint64 msSinceAnswer() const { return okTimer.elapsed(); }
    // A connected module that has not answered for longer than this is silent: both programs
    // read "无响应 · N s" for it until the loss rule takes over.
    static constexpr qint64 kSilentAfterMs = 2000;
    bool isSilent() const { return st == State::Connected && msSinceAnswer() > kSilentAfterMs; }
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
    // The identity was answered; Connected follows with the first reading.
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
    void readingReport(const Reading &reading);
    void failureReport(DefDevInf *module, bool analog, int err);
    void retryNow();
    void attemptOverdue();

private:
    // The module's identity was answered on this port: the loss clock starts over and the
    // first reading is awaited.
    void awaitUpOn(ModbusPort *port);
    bool judges(const DefDevInf *module, bool analog) const;
    void resetRetries();
    void judge(int err);
    void declareLost();
    void scheduleRetry();
    void retryIdentity(int err, const ModbusPort::MB_DATA &rec);
    void giveUpRetrying(const QString &reason);
    // Gives up the use an attempt took of its port.
    void closeAttempt(QPointer<ModbusPort> &port);
    int startAttempt(ModbusPort **port);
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
    bool awaitingReading = false; // identity answered on connectedPort, no reading since
    QTimer *retryTimer = nullptr;
    QTimer *overdueTimer = nullptr;
    int attempt = 0;
    int nextWaitMs = 0;
    QString stopReason;
    QString failure;
};

#endif // DEVICESESSION_H
