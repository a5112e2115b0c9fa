#ifndef MODBUSPORT_H
#define MODBUSPORT_H

#include "communication/modbusporttyped.h"

#include <QElapsedTimer>
#include <QList>
#include <QModbusDataUnit>
#include <QModbusDevice>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QVector>

#include <functional>

class ModbusLink;
class QModbusReply;
class QTimer;

// One Modbus master connection (RTU or TCP) with a FIFO request queue drained by a task timer
// armed for the next moment something is due, one request in flight at a time; every request taken
// ends in one mbRwFinish_sig report. The frames themselves are built and checked by a ModbusLink
// (communication/modbuslink.h), which also renews a spoilt TCP stream and reopens a TCP link its
// peer closed.
//
// Threading: the port, its link, its timers and every slot live in the GUI thread; reports
// reach receivers by direct call. mbReqMutex guards mbReqList while a record is appended or
// taken; isReqListEmpty() reads the queue without it (GUI thread only).
class ModbusPort : public QObject, public ModbusPortTyped<ModbusPort>
{
    Q_OBJECT
public:
    // One request and, once reported, its outcome. Travels only through direct connections.
    struct MB_DATA
    {
        QString mcuUid;
        qint32 rw;  // 1 read, 0 write, anything else cannot be sent
        qint32 err; // QModbusDevice::Error; 7 = never handed to the link
        quint8 devId;
        QVector<quint16> data;
        QModbusDataUnit unit;
        ModbusPort *mbPort;
        void *userdata;
        // Retries after a timeout: -1 the link's own count. A module already known to be silent
        // on a line others share is asked once.
        qint32 retries = -1;
        // rw kLineBytes: the bytes and how long the line is held after them.
        QByteArray lineBytes;
        qint32 holdMs = 0;
    };

    enum ReqState : quint8 { ReqIdle = 0, ReqWaitReply = 1, ReqReplyDone = 2 };
    // MB_DATA::rw
    static constexpr qint32 kWrite = 0;
    static constexpr qint32 kRead = 1;
    static constexpr qint32 kLineBytes = 2; // raw bytes on a serial line (sendLineBytes)
    // connectionType()
    static constexpr qint32 kConnNone = 0;
    static constexpr qint32 kConnSerial = 1;
    static constexpr qint32 kConnTcp = 2;

    explicit ModbusPort(QObject *parent = nullptr);
    ~ModbusPort() override;

    Q_INVOKABLE int connectPort(QString portName, int baud, uchar devId = 1,
                                QSerialPort::Parity parity = QSerialPort::NoParity,
                                QSerialPort::StopBits stopBits = QSerialPort::OneStop,
                                int commTimeOver = 500, bool enModbusTask = true);
    Q_INVOKABLE int connectPort(QString ip = QStringLiteral("192.168.1.30"), short port = 502,
                                uchar devId = 1, bool enModbusTask = true);
    Q_INVOKABLE void closePort();

    Q_INVOKABLE void setRepeatTimes(int times);
    Q_INVOKABLE void setResponseTimeout(int ms);
    Q_INVOKABLE void setBaud(int baud);
    Q_INVOKABLE void setParity(QSerialPort::Parity parity);
    Q_INVOKABLE void setStopBits(QSerialPort::StopBits stopBits);

    // General requests: queued when enModbusTask is on, otherwise sent at once. The typed ones
    // (readHoldingReg, writeCoils, ...) come from ModbusPortTyped.
    Q_INVOKABLE int readData(void *userdata, uchar devId, QModbusDataUnit::RegisterType reqType,
                             int startAddress, ushort cnt, QString mcuUid = QString());
    Q_INVOKABLE int writeData(void *userdata, uchar devId, QModbusDataUnit::RegisterType reqType,
                              int startAddress, ushort cnt, QVector<quint16> data,
                              QString mcuUid = QString());
    // Queues bytes outside Modbus (a module's command-mode text) for a serial line, which is
    // then held for holdMs; reported like a write. Queued mode only.
    int sendLineBytes(const QByteArray &bytes, int holdMs);
    // A read sent once, without the link's retries after a timeout (queued mode only).
    int readDataOnce(uchar devId, QModbusDataUnit::RegisterType reqType, int startAddress,
                     ushort cnt);
    // The device address given to the last connectPort, used by the typed requests without one.
    uchar portDevId() const { return devId; }

    void addMbReqData(const MB_DATA &data);
    bool getMbReqNewData(MB_DATA &out);
    bool isReqListEmpty() const;
    // Takes the queued reads of unit devId (only those at startAddress when it is not -1) out of
    // the queue; they are never sent nor reported. Returns how many went. On a line several
    // modules share, one module's requests go without touching the others'.
    int dropQueuedReads(quint8 devId, int startAddress = -1);
    // True while a read of unit devId at startAddress is on the wire awaiting its reply.
    bool awaitsRead(quint8 devId, int startAddress) const;

    // Read-only views for callers and tests; the state itself stays private.
    quint8 requestState() const;
    int connectionType() const { return connType; }
    bool hasClient() const { return link != nullptr; }
    QModbusDevice::State clientState() const;
    // The link's response timeout and retries (0 without a link).
    int responseTimeout() const;
    int repeatTimes() const;
    // The serial line's baud rate (0 without a serial link).
    int baudRate() const;
    // What the port reaches: the serial device, or "address:port" for TCP.
    QString peerName() const { return peer; }
    // Why the last open or the last failed report failed, in the link's words where it gave
    // any; kept across closePort so a receiver can still quote it after closing the port.
    QString lastErrorText() const { return errorText; }

    QElapsedTimer lastActTimer;

signals:
    void mbRwFinish_sig(ModbusPort::MB_DATA curMbData);

protected:
    // The link itself, for tests that watch its life; everything else goes through the port.
    ModbusLink *client() const { return link; }

    // Hands one request to the link and returns its reply (null when refused). The default
    // sends through the port's link; tests substitute one to produce replies the real links
    // rarely hand back, such as one that never finishes.
    using RequestSender = std::function<QModbusReply *(
        ModbusLink *link, qint32 rw, const QModbusDataUnit &unit, int serverAddress)>;
    void setRequestSender(RequestSender sender);

private slots:
    void modbusTaskSer();
    void mbSendButNotReply();
    void mbErr(QModbusDevice::Error err);
    void tcpOnStateChanged(QModbusDevice::State state);

private:
    // Where the task loop stands; one value, so no two of them can hold at once.
    enum class Phase : quint8 {
        Direct,    // requests are sent at once (no task loop)
        Held,      // queued mode, but the port is closed: requests wait for the next connection
        Idle,      // the loop serves the queue
        WaitReply, // one request is in flight
        Reporting  // its report is being emitted
    };

    ModbusLink *link = nullptr;
    quint8 devId = 0;
    qint32 connType = 0;
    QList<MB_DATA> mbReqList;
    MB_DATA curMbData;
    Phase phase = Phase::Direct;
    QMutex mbReqMutex;
    QTimer *taskTimer = nullptr;

    // A request record as the queue takes it: not yet reported, no port filled in.
    static MB_DATA queuedRecord(qint32 rw, uchar devId, void *userdata);
    int submitRequest(void *userdata, uchar devId, qint32 rw, const QModbusDataUnit &unit,
                      const QString &mcuUid, qint32 retries = -1);
    QModbusReply *sendRequest(qint32 rw, const QModbusDataUnit &unit, int serverAddress);
    void sendNext();
    void watchReply(QModbusReply *reply);
    void completeReply(QModbusReply *reply);
    void abandonReply();
    void logReplyFailure(QModbusDevice::Error err, const QModbusDataUnit &unit);
    void beginConnection(ModbusLink *newLink);
    bool queueServed() const;
    // Runs modbusTaskSer in inMs (or sooner when already due sooner).
    void armTask(qint64 inMs);
    void startTaskLoop(qint32 type, bool enTask);
    void emitReport();
    void reportWaitingWhileConnecting();

    RequestSender requestSender;
    QPointer<QModbusReply> curReply; // the reply the task loop waits for
    QElapsedTimer replyWaitTimer;    // since curReply was handed back
    qint64 replyWaitLimitMs = 0;     // past this the reply is given up as timed out
    QElapsedTimer connectingTimer;   // since the TCP link last began connecting
    quint32 takeSeq = 0;             // counts requests taken, to spot sends nested in a report
    QModbusDevice::Error lastClientErr = QModbusDevice::NoError;
    QString peer;
    QString errorText;
};

#endif // MODBUSPORT_H
