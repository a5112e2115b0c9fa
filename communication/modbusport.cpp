#include "communication/modbusport.h"

#include "halvorolog.h"

#include <QMetaEnum>
#include <QModbusReply>
#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <climits>

namespace {

const char *const kLogTag = "modbusPort";

// How long past the client's own timeout rule the port gives up a reply the client never ends.
constexpr qint64 kOverdueMarginMs = 250;

template <typename E>
const char *enumName(E value)
{
    const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? key : "?";
}

// Errors after which the serial line is gone for good: Qt keeps raising them on every read
// notification of a hung-up device, so the client has to be taken off the line.
bool endsTheLink(QModbusDevice::Error err)
{
    return err == QModbusDevice::ConnectionError || err == QModbusDevice::ReadError;
}

} // namespace

ModbusPort::ModbusPort(QObject *parent) : QObject(parent)
{
    taskTimer = new QTimer();
    // Armed for the next moment the loop has something to do, never ticking for nothing.
    taskTimer->setSingleShot(true);
    taskTimer->setTimerType(Qt::PreciseTimer);
    connect(taskTimer, &QTimer::timeout, this, &ModbusPort::modbusTaskSer);
    requestSender = [](QModbusClient *client, qint32 rw, const QModbusDataUnit &unit,
                       int serverAddress) -> QModbusReply * {
        if (!client)
            return nullptr;
        return rw == kRead ? client->sendReadRequest(unit, serverAddress)
                           : client->sendWriteRequest(unit, serverAddress);
    };
    lastActTimer.start();
    LOG_INFO(kLogTag) << "create modbus port.";
}

ModbusPort::~ModbusPort()
{
    closePort();
    taskTimer->deleteLater();
}

void ModbusPort::setRequestSender(RequestSender sender)
{
    requestSender = std::move(sender);
}

int ModbusPort::connectPort(QString portName, int baud, uchar devId, QSerialPort::Parity parity,
                            QSerialPort::StopBits stopBits, int commTimeOver, bool enModbusTask)
{
    LOG_INFO(kLogTag) << "connectPort" << portName << baud << int(devId) << enumName(parity)
                      << enumName(stopBits) << commTimeOver;
    beginConnection();
    peer = portName;

    this->devId = devId;
    modbusDevice = new QModbusRtuSerialMaster(this);
    modbusDevice->setConnectionParameter(QModbusDevice::SerialPortNameParameter, portName);
    modbusDevice->setConnectionParameter(QModbusDevice::SerialParityParameter, parity);
    modbusDevice->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, baud);
    modbusDevice->setConnectionParameter(QModbusDevice::SerialDataBitsParameter,
                                         QSerialPort::Data8);
    modbusDevice->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, stopBits);
    modbusDevice->setTimeout(commTimeOver);
    modbusDevice->setNumberOfRetries(2);
    connect(modbusDevice, &QModbusDevice::errorOccurred, this, &ModbusPort::mbErr);

    if (!modbusDevice->connectDevice()) {
        errorText = modbusDevice->errorString();
        LOG_WARNING(kLogTag) << "init master Serial error" << errorText;
        return -1;
    }
    startTaskLoop(kConnSerial, enModbusTask);
    LOG_INFO(kLogTag) << "init master Serial successed";
    return 0;
}

int ModbusPort::connectPort(QString ip, short port, uchar devId, bool enModbusTask)
{
    LOG_INFO(kLogTag) << "connectPort" << ip << quint16(port) << int(devId);
    beginConnection();
    peer = QStringLiteral("%1:%2").arg(ip).arg(quint16(port));

    tcpHost = ip;
    // The port arrives as a signed short; above 32767 it is negative, which the client
    // rejects as an invalid address, so widen it from its 16 unsigned bits.
    tcpPort = quint16(port);
    this->devId = devId;
    if (!openTcpClient(1000, 2)) {
        LOG_WARNING(kLogTag) << "init master tcp error" << errorText;
        return -1;
    }
    startTaskLoop(kConnTcp, enModbusTask);
    LOG_INFO(kLogTag) << "init master tcp successed";
    return 0;
}

bool ModbusPort::openTcpClient(int timeoutMs, int retries)
{
    modbusDevice = new QModbusTcpClient(this);
    modbusDevice->setConnectionParameter(QModbusDevice::NetworkAddressParameter, tcpHost);
    modbusDevice->setConnectionParameter(QModbusDevice::NetworkPortParameter, int(tcpPort));
    modbusDevice->setTimeout(timeoutMs);
    modbusDevice->setNumberOfRetries(retries);
    // Only to keep the reason of a refused or broken connection for the report that follows.
    connect(modbusDevice, &QModbusDevice::errorOccurred, this, &ModbusPort::mbErr);
    if (!modbusDevice->connectDevice()) {
        errorText = modbusDevice->errorString();
        return false;
    }
    // connectDevice only starts the handshake; the task loop holds the queue until it ends.
    connectingTimer.start();
    connect(modbusDevice, &QModbusDevice::stateChanged, this, &ModbusPort::tcpOnStateChanged);
    return true;
}

void ModbusPort::scheduleTcpReopen()
{
    if (reopenPending || connType != kConnTcp || !qobject_cast<QModbusTcpClient *>(modbusDevice))
        return;
    // Not from inside the reply's or the client's signal: the client is still using its socket.
    // Until it runs the task loop sends nothing more on the spoilt stream.
    reopenPending = true;
    QPointer<QModbusClient> client = modbusDevice;
    QMetaObject::invokeMethod(
        this, [this, client]() { reopenTcp(client); }, Qt::QueuedConnection);
}

void ModbusPort::reopenTcp(QPointer<QModbusClient> client)
{
    reopenPending = false;
    if (!client || client != modbusDevice)
        return;
    LOG_WARNING(kLogTag) << "reopen tcp connection for a clean stream";
    const int timeoutMs = client->timeout();
    const int retries = client->numberOfRetries();
    if (curReply && reqState == ReqWaitReply) {
        // Its frame is lost with the stream; the report says so, then the new stream goes on.
        abandonReply();
        reqState = ReqReplyDone;
        curMbData.err = QModbusDevice::TimeoutError;
        errorText = tr("The reply was lost with the stream.");
        emitReport();
    }
    disconnect(client, nullptr, this, nullptr);
    client->disconnectDevice();
    client->deleteLater();
    modbusDevice = nullptr;
    if (!openTcpClient(timeoutMs, retries))
        LOG_WARNING(kLogTag) << "reopen tcp error" << errorText;
    armTask(0);
    // A client that failed to start stays in place unconnected: every request is then reported
    // unsent, as on any other broken link.
}

void ModbusPort::beginConnection()
{
    closePort();
    // Whatever state the last connection left the task loop in, a new one starts clean.
    reqState = ReqIdle;
    lastClientErr = QModbusDevice::NoError;
    linkDropPending = false;
    reopenPending = false;
    errorText.clear();
}

void ModbusPort::startTaskLoop(qint32 type, bool enTask)
{
    connType = type;
    enModbusTask = enTask;
    if (enTask) {
        taskLoopOn = true;
        armTask(0);
    }
}

void ModbusPort::armTask(qint64 inMs)
{
    if (!taskLoopOn)
        return;
    inMs = qMax<qint64>(0, inMs);
    if (taskTimer->isActive() && taskTimer->remainingTime() <= inMs)
        return;
    taskTimer->start(int(qMin<qint64>(inMs, INT_MAX)));
}

void ModbusPort::closePort()
{
    if (modbusDevice) {
        lastActTimer.restart();
        taskLoopOn = false;
        if (taskTimer->isActive())
            taskTimer->stop();
        {
            QMutexLocker locker(&mbReqMutex);
            mbReqList.clear();
        }
        // The request in flight belongs to the connection being closed: its reply is
        // aborted by the client and must not come back as a report of the next one.
        abandonReply();
        if (connType == kConnTcp)
            disconnect(modbusDevice, &QModbusDevice::stateChanged, this,
                       &ModbusPort::tcpOnStateChanged);
        disconnect(modbusDevice, &QModbusDevice::errorOccurred, this, &ModbusPort::mbErr);
        modbusDevice->disconnectDevice();
        QThread::msleep(50);
        modbusDevice->deleteLater();
        modbusDevice = nullptr;
    }
    LOG_INFO(kLogTag) << "closePort";
}

void ModbusPort::setRepeatTimes(int times)
{
    if (!modbusDevice) {
        LOG_WARNING(kLogTag) << "setRepeatTimes err,modbusDevice is null.";
        return;
    }
    modbusDevice->setNumberOfRetries(times);
    LOG_INFO(kLogTag) << "setRepeatTimes:" << times;
}

void ModbusPort::setResponseTimeout(int ms)
{
    if (!modbusDevice) {
        LOG_WARNING(kLogTag) << "setResponseTimeout err,modbusDevice is null.";
        return;
    }
    modbusDevice->setTimeout(ms);
    LOG_INFO(kLogTag) << "setResponseTimeout:" << ms;
}

QModbusDevice::State ModbusPort::clientState() const
{
    return modbusDevice ? modbusDevice->state() : QModbusDevice::UnconnectedState;
}

int ModbusPort::responseTimeout() const
{
    return modbusDevice ? modbusDevice->timeout() : 0;
}

int ModbusPort::repeatTimes() const
{
    return modbusDevice ? modbusDevice->numberOfRetries() : 0;
}

int ModbusPort::baudRate() const
{
    if (!modbusDevice || connType != kConnSerial)
        return 0;
    return modbusDevice->connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt();
}

void ModbusPort::setBaud(int baud)
{
    if (!modbusDevice) {
        LOG_WARNING(kLogTag) << "setBaud err,modbusDevice is null.";
        return;
    }
    modbusDevice->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, baud);
    LOG_INFO(kLogTag) << "setBaud:" << baud;
}

void ModbusPort::setParity(QSerialPort::Parity parity)
{
    if (!modbusDevice) {
        LOG_WARNING(kLogTag) << "setParity err,modbusDevice is null.";
        return;
    }
    modbusDevice->setConnectionParameter(QModbusDevice::SerialParityParameter, parity);
    LOG_INFO(kLogTag) << "setParity:" << enumName(parity);
}

void ModbusPort::setStopBits(QSerialPort::StopBits stopBits)
{
    if (!modbusDevice) {
        LOG_WARNING(kLogTag) << "setStopBits err,modbusDevice is null.";
        return;
    }
    modbusDevice->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, stopBits);
    LOG_INFO(kLogTag) << "setStopBits:" << enumName(stopBits);
}

void ModbusPort::addMbReqData(const MB_DATA &data)
{
    mbReqMutex.lock();
    mbReqList.append(data);
    mbReqMutex.unlock();
    armTask(0);
    LOG_INFO(kLogTag) << QStringLiteral("addMbReqData: rw:%1 id:%2 sAddr:%3 cnt:%4 ")
                             .arg(data.rw)
                             .arg(data.devId)
                             .arg(data.unit.startAddress())
                             .arg(data.unit.valueCount());
}

bool ModbusPort::getMbReqNewData(MB_DATA &out)
{
    QMutexLocker locker(&mbReqMutex);
    if (mbReqList.isEmpty())
        return false;
    out = mbReqList.takeFirst();
    LOG_INFO(kLogTag) << QStringLiteral("getMbReqNewData: rw:%1 id:%2 sAddr:%3 cnt:%4 ")
                             .arg(out.rw)
                             .arg(out.devId)
                             .arg(out.unit.startAddress())
                             .arg(out.unit.valueCount());
    return true;
}

bool ModbusPort::isReqListEmpty() const
{
    return mbReqList.isEmpty();
}

QModbusReply *ModbusPort::sendRequest(qint32 rw, const QModbusDataUnit &unit, int serverAddress)
{
    return requestSender ? requestSender(modbusDevice, rw, unit, serverAddress) : nullptr;
}

void ModbusPort::modbusTaskSer()
{
    if (reqState == ReqWaitReply) {
        // A reply the client never finishes (a line that vanished under it) must not hold
        // the queue for ever.
        if (replyWaitTimer.isValid() && replyWaitTimer.elapsed() > replyWaitLimitMs) {
            LOG_WARNING(kLogTag) << QStringLiteral("modbusTaskSer: reply overdue after %1 ms")
                                        .arg(replyWaitTimer.elapsed());
            abandonReply();
            reqState = ReqReplyDone;
            curMbData.err = QModbusDevice::TimeoutError;
            errorText = tr("No reply within %1 ms.").arg(replyWaitTimer.elapsed());
            scheduleTcpReopen();
            emitReport();
            return;
        }
        armTask(replyWaitLimitMs - replyWaitTimer.elapsed() + 1);
        return;
    }
    if (reqState == ReqReplyDone) {
        reqState = ReqIdle;
        QThread::msleep(2);
    }
    if (!modbusDevice) {
        LOG_WARNING(kLogTag) << "modbusTaskSer: modbusDevice is null";
        return;
    }
    if (reopenPending)
        return;
    if (modbusDevice->state() == QModbusDevice::ConnectingState) {
        // Qt refuses requests until the handshake is done, so they wait in the queue; a
        // handshake that outlasts a request's own timeout ends them as not sent.
        if (!connectingTimer.isValid())
            connectingTimer.start();
        const qint64 limit =
            qint64(modbusDevice->timeout()) * (modbusDevice->numberOfRetries() + 1);
        if (connectingTimer.elapsed() > limit)
            reportWaitingWhileConnecting();
        else if (!mbReqList.isEmpty())
            armTask(limit - connectingTimer.elapsed() + 1); // or sooner, when it connects
        return;
    }

    if (!getMbReqNewData(curMbData))
        return;
    ++takeSeq;
    if (modbusDevice->state() == QModbusDevice::UnconnectedState) {
        // The client would refuse it and overwrite the reason the link went down with its
        // own "not connected", so the request is reported unsent without asking it.
        lastActTimer.restart();
        LOG_WARNING(kLogTag) << "modbusTaskSer: read Write response error";
        mbSendButNotReply();
        return;
    }

    QModbusReply *reply = nullptr;
    const QModbusDataUnit &unit = curMbData.unit;
    if (curMbData.rw == kRead) {
        LOG_INFO(kLogTag) << QStringLiteral("send MB READ:id%1,sAddr%2,cnt%3")
                                 .arg(curMbData.devId)
                                 .arg(unit.startAddress())
                                 .arg(unit.valueCount());
        reply = sendRequest(kRead, unit, curMbData.devId);
    } else if (curMbData.rw == kWrite) {
        reply = sendRequest(kWrite, unit, curMbData.devId);
        LOG_INFO(kLogTag) << QStringLiteral("send MB WRITE:id%1,sAddr%2,cnt%3,")
                                 .arg(curMbData.devId)
                                 .arg(unit.startAddress())
                                 .arg(unit.valueCount());
    } else {
        lastActTimer.restart();
        LOG_WARNING(kLogTag) << "modbusTaskSer: read Write response error";
        mbSendButNotReply();
        return;
    }
    lastActTimer.restart();
    if (!reply) {
        LOG_WARNING(kLogTag) << "modbusTaskSer: read Write response error";
        mbSendButNotReply();
        return;
    }
    LOG_INFO(kLogTag)
        << QStringLiteral("modbusTaskSer: read Write reply:%1").arg(reply->errorString());
    reqState = ReqWaitReply;
    // Just past the client's own limit: a TCP client that holds part of a frame never ends the
    // reply itself, and the stream must be renewed within about one timeout.
    replyWaitLimitMs = modbusDevice ? qint64(modbusDevice->timeout())
                                              * (qMax(0, modbusDevice->numberOfRetries()) + 1)
                                          + kOverdueMarginMs
                                    : kOverdueMarginMs;
    replyWaitTimer.start();
    armTask(replyWaitLimitMs + 1);
    watchReply(reply);
}

void ModbusPort::reportWaitingWhileConnecting()
{
    // Only what waits now: a receiver may queue again from inside its report.
    int waiting = mbReqList.size();
    while (waiting-- > 0 && modbusDevice && reqState == ReqIdle && getMbReqNewData(curMbData)) {
        ++takeSeq;
        lastActTimer.restart();
        LOG_WARNING(kLogTag) << "modbusTaskSer: read Write response error";
        mbSendButNotReply();
    }
}

void ModbusPort::watchReply(QModbusReply *reply)
{
    if (reply->isFinished()) {
        // Finished before we could listen: report it now, as if its signal had come.
        completeReply(reply);
        return;
    }
    curReply = reply;
    connect(reply, &QModbusReply::finished, this, &ModbusPort::rwFinishCb);
}

void ModbusPort::detachReply(QModbusReply *reply)
{
    disconnect(reply, &QModbusReply::finished, this, &ModbusPort::rwFinishCb);
}

// The reply in flight is given up: it will never be reported through rwFinishCb.
void ModbusPort::abandonReply()
{
    if (!curReply)
        return;
    detachReply(curReply);
    curReply->deleteLater();
    curReply = nullptr;
}

void ModbusPort::logReplyFailure(QModbusDevice::Error err, const QModbusDataUnit &unit)
{
    LOG_WARNING(kLogTag) << QStringLiteral("rwFinishCb reply status:%1 cnt:%2,sAddr:%3\n")
                                .arg(int(err))
                                .arg(unit.valueCount())
                                .arg(unit.startAddress());
}

void ModbusPort::rwFinishCb()
{
    auto *reply = qobject_cast<QModbusReply *>(sender());
    reqState = ReqReplyDone;
    if (!reply) {
        LOG_WARNING(kLogTag) << "uncheck err";
        return;
    }
    completeReply(reply);
}

void ModbusPort::completeReply(QModbusReply *reply)
{
    reqState = ReqReplyDone;
    detachReply(reply);
    if (curReply == reply)
        curReply = nullptr;

    const QModbusDataUnit result = reply->result();
    const QModbusDevice::Error error = reply->error();
    curMbData.err = error;

    if (error == QModbusDevice::ReplyAbortedError) {
        LOG_WARNING(kLogTag) << tr("rwFinishCb:ReplyAbortedError");
        // The port detaches every reply it gives up itself before the client can abort it, so
        // an abort arriving here is the link going down under the request (a TCP peer closing
        // or resetting). Reported as a connection error: a report with 7 means "never sent".
        curMbData.err = QModbusDevice::ConnectionError;
    }
    if (curMbData.err == QModbusDevice::NoError && curMbData.rw == kRead
        && !replyMatchesRequest(result, curMbData.unit)) {
        // A frame of another request kind or size is a peer fault, never values.
        curMbData.err = QModbusDevice::ProtocolError;
        errorText = tr("The reply does not match the request: function %1, %2 registers.")
                        .arg(int(reply->rawResult().functionCode()))
                        .arg(result.valueCount());
    } else if (curMbData.err != QModbusDevice::NoError) {
        errorText = reply->errorString();
    }
    // No valid frame came back: whatever the stream still holds would be taken for the next
    // replies, so the next request goes out on a fresh connection.
    // An exception reply carries one data byte, its code. QModbusPdu::isException() is not
    // asked: Qt stores an exception's function code sign-extended, outside the enum's range.
    const bool exceptionReply =
        error == QModbusDevice::ProtocolError && reply->rawResult().dataSize() == 1;
    if (error == QModbusDevice::TimeoutError
        || (error == QModbusDevice::ProtocolError && !exceptionReply))
        scheduleTcpReopen();
    if (curMbData.err != QModbusDevice::NoError) {
        logReplyFailure(QModbusDevice::Error(curMbData.err), result);
    } else if (curMbData.rw == kRead) {
        curMbData.data.clear();
        const int count = int(result.valueCount());
        curMbData.data.reserve(count);
        for (int i = 0; i < count; ++i)
            curMbData.data.append(result.value(i));
        LOG_INFO(kLogTag) << QStringLiteral("rwFinishCb read cnt:%1,sAddr:%2,")
                                 .arg(result.valueCount())
                                 .arg(result.startAddress());
    } else {
        LOG_INFO(kLogTag) << QStringLiteral("rwFinishCb write cnt:%1,sAddr:%2\n")
                                 .arg(result.valueCount())
                                 .arg(result.startAddress());
    }
    emitReport();
    reply->deleteLater();
}

bool ModbusPort::replyMatchesRequest(const QModbusDataUnit &result, const QModbusDataUnit &request)
{
    // Qt takes the register type from the reply's function code and the count from its byte
    // count; the unit id and protocol id of a TCP reply are not visible through its client.
    return result.registerType() == request.registerType()
           && result.valueCount() == request.valueCount();
}

void ModbusPort::emitReport()
{
    curMbData.mbPort = this;
    lastActTimer.restart();
    LOG_INFO(kLogTag) << "emit mbRwFinish_sig";
    const quint32 seq = takeSeq;
    emit mbRwFinish_sig(curMbData);
    // The quiet time before the next poll counts from the end of the report too: receivers may
    // take a while (or be preempted), and the pause must hold from every point of the report.
    lastActTimer.restart();
    // A receiver that runs a nested event loop (a message box) lets the task loop send the
    // next request meanwhile; that request's wait must survive the return to here.
    if (seq == takeSeq)
        reqState = ReqIdle;
    armTask(0);
}

void ModbusPort::mbSendButNotReply()
{
    curMbData.err = QModbusDevice::ReplyAbortedError;
    // The client's own reason (a refused or dropped link) says more than "not sent".
    if (modbusDevice && modbusDevice->error() != QModbusDevice::NoError)
        errorText = modbusDevice->errorString();
    else if (errorText.isEmpty())
        errorText = tr("The request could not be sent.");
    emitReport();
}

void ModbusPort::mbErr(QModbusDevice::Error err)
{
    // A hung-up line raises the same error at the rate of the event loop; one line per change.
    if (err != lastClientErr) {
        lastClientErr = err;
        LOG_WARNING(kLogTag) << QStringLiteral("mbErr: %1").arg(int(err));
    }
    if (modbusDevice && err != QModbusDevice::NoError)
        errorText = modbusDevice->errorString();
    // A TCP client closes its socket itself; only a serial line has to be taken off by hand.
    if (qobject_cast<QModbusTcpClient *>(modbusDevice))
        return;
    // A refused request or a failed open raises ConnectionError too; only a link that was up
    // can be lost.
    if (!endsTheLink(err) || linkDropPending || !modbusDevice
        || modbusDevice->state() != QModbusDevice::ConnectedState)
        return;
    // Not from inside the client's own signal: it is still working on its serial port.
    linkDropPending = true;
    QPointer<QModbusClient> client = modbusDevice;
    QMetaObject::invokeMethod(
        this, [this, client, err]() { dropLostLink(client, err); }, Qt::QueuedConnection);
}

void ModbusPort::dropLostLink(QPointer<QModbusClient> client, QModbusDevice::Error err)
{
    linkDropPending = false;
    if (!client || client != modbusDevice)
        return;
    const bool wasWaiting = curReply && reqState == ReqWaitReply;
    abandonReply();
    // Left in place but unconnected, the client refuses every later request, so each one
    // still ends in a report.
    client->disconnectDevice();
    if (wasWaiting) {
        reqState = ReqReplyDone;
        curMbData.err = err;
        logReplyFailure(err, curMbData.unit);
        emitReport();
    }
}

void ModbusPort::tcpOnStateChanged(QModbusDevice::State state)
{
    LOG_INFO(kLogTag) << "tcpOnStateChanged" << enumName(state);
    if (state == QModbusDevice::ConnectingState)
        connectingTimer.start();
    // Requests held while connecting can go (or be reported unsent) now.
    armTask(0);
}

int ModbusPort::readData(void *userdata, uchar devId, QModbusDataUnit::RegisterType reqType,
                         int startAddress, ushort cnt, QString mcuUid)
{
    LOG_INFO(kLogTag) << QStringLiteral("req readData,dev:%1,type:%2,sAddr:%3,cnt:%4.")
                             .arg(devId)
                             .arg(int(reqType))
                             .arg(startAddress)
                             .arg(cnt);
    const QModbusDataUnit unit(reqType, startAddress, QVector<quint16>(cnt, 0));
    return submitRequest(userdata, devId, kRead, unit, mcuUid);
}

int ModbusPort::writeData(void *userdata, uchar devId, QModbusDataUnit::RegisterType reqType,
                          int startAddress, ushort cnt, QVector<quint16> data, QString mcuUid)
{
    LOG_INFO(kLogTag) << QStringLiteral("req writeData,dev:%1,type:%2,sAddr:%3,cnt:%4")
                             .arg(devId)
                             .arg(int(reqType))
                             .arg(startAddress)
                             .arg(cnt);
    // The caller owes at least cnt values; a short vector is padded rather than overrun.
    QVector<quint16> values = data.mid(0, cnt);
    values.resize(cnt);
    const QModbusDataUnit unit(reqType, startAddress, values);
    return submitRequest(userdata, devId, kWrite, unit, mcuUid);
}

// Queued mode hands the request to the task loop; direct mode sends it at once and reports
// through the same completion path.
int ModbusPort::submitRequest(void *userdata, uchar devId, qint32 rw, const QModbusDataUnit &unit,
                              const QString &mcuUid)
{
    if (enModbusTask) {
        MB_DATA req;
        req.mcuUid = mcuUid;
        req.rw = rw;
        req.err = QModbusDevice::NoError;
        req.devId = devId;
        req.unit = unit;
        req.mbPort = nullptr;
        req.userdata = userdata;
        addMbReqData(req);
        return 0;
    }

    curMbData.unit = unit;
    curMbData.rw = rw;
    curMbData.devId = devId;
    curMbData.userdata = userdata;
    QModbusReply *reply = sendRequest(rw, unit, devId);
    if (!reply) {
        if (rw == kRead)
            LOG_WARNING(kLogTag) << "Write response error" << reply;
        else
            LOG_WARNING(kLogTag) << "writeData error:" << reply;
        return -1;
    }
    watchReply(reply);
    return 0;
}

int ModbusPort::readHoldingReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                               QString mcuUid)
{
    return readData(userdata, devId, QModbusDataUnit::HoldingRegisters, startAddress, cnt, mcuUid);
}

int ModbusPort::readHoldingReg(void *userdata, int startAddress, ushort cnt, QString mcuUid)
{
    return readData(userdata, devId, QModbusDataUnit::HoldingRegisters, startAddress, cnt, mcuUid);
}

int ModbusPort::readInputReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                             QString mcuUid)
{
    return readData(userdata, devId, QModbusDataUnit::InputRegisters, startAddress, cnt, mcuUid);
}

int ModbusPort::readInputReg(void *userdata, int startAddress, ushort cnt, QString mcuUid)
{
    return readData(userdata, devId, QModbusDataUnit::InputRegisters, startAddress, cnt, mcuUid);
}

int ModbusPort::readCoils(void *userdata, int startAddress, uchar devId, ushort cnt, QString mcuUid)
{
    return readData(userdata, devId, QModbusDataUnit::Coils, startAddress, cnt, mcuUid);
}

int ModbusPort::readCoils(void *userdata, int startAddress, ushort cnt, QString mcuUid)
{
    return readData(userdata, devId, QModbusDataUnit::Coils, startAddress, cnt, mcuUid);
}

int ModbusPort::readDiscreteIn(void *userdata, int startAddress, uchar devId, ushort cnt,
                               QString mcuUid)
{
    return readData(userdata, devId, QModbusDataUnit::DiscreteInputs, startAddress, cnt, mcuUid);
}

int ModbusPort::readDiscreteIn(void *userdata, int startAddress, ushort cnt, QString mcuUid)
{
    return readData(userdata, devId, QModbusDataUnit::DiscreteInputs, startAddress, cnt, mcuUid);
}

int ModbusPort::writeHoldingReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                                QVector<quint16> data, QString mcuUid)
{
    return writeData(userdata, devId, QModbusDataUnit::HoldingRegisters, startAddress, cnt, data,
                     mcuUid);
}

int ModbusPort::writeHoldingReg(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                                QString mcuUid)
{
    return writeData(userdata, devId, QModbusDataUnit::HoldingRegisters, startAddress, cnt, data,
                     mcuUid);
}

int ModbusPort::writeInputReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                              QVector<quint16> data, QString mcuUid)
{
    return writeData(userdata, devId, QModbusDataUnit::InputRegisters, startAddress, cnt, data,
                     mcuUid);
}

int ModbusPort::writeInputReg(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                              QString mcuUid)
{
    return writeData(userdata, devId, QModbusDataUnit::InputRegisters, startAddress, cnt, data,
                     mcuUid);
}

int ModbusPort::writeCoils(void *userdata, uchar devId, int startAddress, ushort cnt,
                           QVector<quint16> data, QString mcuUid)
{
    return writeData(userdata, devId, QModbusDataUnit::Coils, startAddress, cnt, data, mcuUid);
}

int ModbusPort::writeCoils(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                           QString mcuUid)
{
    return writeData(userdata, devId, QModbusDataUnit::Coils, startAddress, cnt, data, mcuUid);
}

int ModbusPort::writeDiscreteIn(void *userdata, uchar devId, int startAddress, ushort cnt,
                                QVector<quint16> data, QString mcuUid)
{
    return writeData(userdata, devId, QModbusDataUnit::DiscreteInputs, startAddress, cnt, data,
                     mcuUid);
}

int ModbusPort::writeDiscreteIn(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                                QString mcuUid)
{
    return writeData(userdata, devId, QModbusDataUnit::DiscreteInputs, startAddress, cnt, data,
                     mcuUid);
}
