#ifndef MODBUSPORT_H
#define MODBUSPORT_H

#include <QElapsedTimer>
#include <QList>
#include <QModbusClient>
#include <QModbusDataUnit>
#include <QModbusDevice>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QVector>

#include <functional>

class QModbusReply;
class QTimer;

// One Modbus master connection (RTU or TCP) with a FIFO request queue drained by a task timer
// armed for the next moment something is due, one request in flight at a time; every request taken
// ends in one mbRwFinish_sig report.
//
// Threading: the port, its client, its timers and every slot live in the GUI thread; reports
// reach receivers by direct call. mbReqMutex guards mbReqList while a record is appended or
// taken; isReqListEmpty() reads the queue without it (GUI thread only).
class ModbusPort : public QObject
{
    Q_OBJECT
public:
    // One request and, once reported, its outcome. Travels only through direct connections.
    struct MB_DATA
    {
        QString mcuUid;
        qint32 rw;  // 1 read, 0 write, anything else cannot be sent
        qint32 err; // QModbusDevice::Error; 7 = never handed to the client
        quint8 devId;
        QVector<quint16> data;
        QModbusDataUnit unit;
        ModbusPort *mbPort;
        void *userdata;
    };

    enum ReqState : quint8 { ReqIdle = 0, ReqWaitReply = 1, ReqReplyDone = 2 };
    // MB_DATA::rw
    static constexpr qint32 kWrite = 0;
    static constexpr qint32 kRead = 1;
    // connectionType()
    static constexpr qint32 kConnNone = 0;
    static constexpr qint32 kConnSerial = 1;
    static constexpr qint32 kConnTcp = 2;

    // Whether a successful read's result is the answer to request: same register type (the
    // function code) and the count asked for.
    static bool replyMatchesRequest(const QModbusDataUnit &result, const QModbusDataUnit &request);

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

    // General requests: queued when enModbusTask is on, otherwise sent at once.
    Q_INVOKABLE int readData(void *userdata, uchar devId, QModbusDataUnit::RegisterType reqType,
                             int startAddress, ushort cnt, QString mcuUid = QString());
    Q_INVOKABLE int writeData(void *userdata, uchar devId, QModbusDataUnit::RegisterType reqType,
                              int startAddress, ushort cnt, QVector<quint16> data,
                              QString mcuUid = QString());

    // Typed requests; the overloads without an address use the port's devId.
    Q_INVOKABLE int readHoldingReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                                   QString mcuUid = QString());
    Q_INVOKABLE int readHoldingReg(void *userdata, int startAddress, ushort cnt,
                                   QString mcuUid = QString());
    Q_INVOKABLE int readInputReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                                 QString mcuUid = QString());
    Q_INVOKABLE int readInputReg(void *userdata, int startAddress, ushort cnt,
                                 QString mcuUid = QString());
    // Note the order: start address before device address in these two.
    Q_INVOKABLE int readCoils(void *userdata, int startAddress, uchar devId, ushort cnt,
                              QString mcuUid = QString());
    Q_INVOKABLE int readCoils(void *userdata, int startAddress, ushort cnt,
                              QString mcuUid = QString());
    Q_INVOKABLE int readDiscreteIn(void *userdata, int startAddress, uchar devId, ushort cnt,
                                   QString mcuUid = QString());
    Q_INVOKABLE int readDiscreteIn(void *userdata, int startAddress, ushort cnt,
                                   QString mcuUid = QString());
    Q_INVOKABLE int writeHoldingReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                                    QVector<quint16> data, QString mcuUid = QString());
    Q_INVOKABLE int writeHoldingReg(void *userdata, int startAddress, ushort cnt,
                                    QVector<quint16> data, QString mcuUid = QString());
    Q_INVOKABLE int writeInputReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                                  QVector<quint16> data, QString mcuUid = QString());
    Q_INVOKABLE int writeInputReg(void *userdata, int startAddress, ushort cnt,
                                  QVector<quint16> data, QString mcuUid = QString());
    Q_INVOKABLE int writeCoils(void *userdata, uchar devId, int startAddress, ushort cnt,
                               QVector<quint16> data, QString mcuUid = QString());
    Q_INVOKABLE int writeCoils(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                               QString mcuUid = QString());
    Q_INVOKABLE int writeDiscreteIn(void *userdata, uchar devId, int startAddress, ushort cnt,
                                    QVector<quint16> data, QString mcuUid = QString());
    Q_INVOKABLE int writeDiscreteIn(void *userdata, int startAddress, ushort cnt,
                                    QVector<quint16> data, QString mcuUid = QString());

    void addMbReqData(const MB_DATA &data);
    bool getMbReqNewData(MB_DATA &out);
    bool isReqListEmpty() const;

    // Read-only views for callers and tests; the state itself stays private.
    quint8 requestState() const { return reqState; }
    int connectionType() const { return connType; }
    bool hasClient() const { return modbusDevice != nullptr; }
    QModbusDevice::State clientState() const;
    // The client's response timeout and retries (0 without a client).
    int responseTimeout() const;
    int repeatTimes() const;
    // The serial line's baud rate (0 without a serial client).
    int baudRate() const;
    // What the port reaches: the serial device, or "address:port" for TCP.
    QString peerName() const { return peer; }
    // Why the last open or the last failed report failed, in the client's words where it gave
    // any; kept across closePort so a receiver can still quote it after closing the port.
    QString lastErrorText() const { return errorText; }

    QElapsedTimer lastActTimer;

signals:
    void mbRwFinish_sig(ModbusPort::MB_DATA curMbData);

protected:
    // The client itself, for tests that watch its life; everything else goes through the port.
    QModbusClient *client() const { return modbusDevice; }

    // Hands one request to the client and returns its reply (null when refused). The default
    // sends through modbusDevice; tests substitute one to produce replies the real clients
    // rarely hand back, such as one that is already finished.
    using RequestSender = std::function<QModbusReply *(
        QModbusClient *client, qint32 rw, const QModbusDataUnit &unit, int serverAddress)>;
    void setRequestSender(RequestSender sender);

private slots:
    void modbusTaskSer();
    void rwFinishCb();
    void mbSendButNotReply();
    void mbErr(QModbusDevice::Error err);
    void tcpOnStateChanged(QModbusDevice::State state);

private:
    QModbusClient *modbusDevice = nullptr;
    quint8 devId = 0;
    qint32 connType = 0;
    QList<MB_DATA> mbReqList;
    MB_DATA curMbData;
    quint8 reqState = ReqIdle;
    QMutex mbReqMutex;
    QTimer *taskTimer = nullptr;
    bool enModbusTask = false;
    bool taskLoopOn = false; // the queue is served (task loop started and the port not closed)

    int submitRequest(void *userdata, uchar devId, qint32 rw, const QModbusDataUnit &unit,
                      const QString &mcuUid);
    QModbusReply *sendRequest(qint32 rw, const QModbusDataUnit &unit, int serverAddress);
    void watchReply(QModbusReply *reply);
    void completeReply(QModbusReply *reply);
    void detachReply(QModbusReply *reply);
    void abandonReply();
    void logReplyFailure(QModbusDevice::Error err, const QModbusDataUnit &unit);
    void beginConnection();
    // Runs modbusTaskSer in inMs (or sooner when already due sooner).
    void armTask(qint64 inMs);
    void startTaskLoop(qint32 type, bool enTask);
    void emitReport();
    void reportWaitingWhileConnecting();
    void dropLostLink(QPointer<QModbusClient> client, QModbusDevice::Error err);
    bool openTcpClient(int timeoutMs, int retries);
    void scheduleTcpReopen();
    void reopenTcp(QPointer<QModbusClient> client);

    RequestSender requestSender;
    QPointer<QModbusReply> curReply; // the reply the task loop waits for
    QElapsedTimer replyWaitTimer;    // since curReply was handed back
    qint64 replyWaitLimitMs = 0;     // past this the reply is given up as timed out
    QElapsedTimer connectingTimer;   // since the TCP client began connecting
    quint32 takeSeq = 0;             // counts requests taken, to spot sends nested in a report
    QModbusDevice::Error lastClientErr = QModbusDevice::NoError;
    bool linkDropPending = false;
    QString peer;
    QString errorText;
    QString tcpHost;
    quint16 tcpPort = 0;
    bool reopenPending = false;
};

#endif // MODBUSPORT_H
