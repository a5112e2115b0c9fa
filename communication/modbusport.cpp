#include "communication/modbusport.h"

#include "communication/modbusrtulink.h"
#include "communication/modbustcplink.h"
#include "halvorolog.h"

#include <QMetaEnum>
#include <QModbusReply>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

const char *const kLogTag = "modbusPort";

// How long past the link's own timeout rule the port gives up a reply that never ends.
constexpr qint64 kOverdueMarginMs = 250;

template <typename E>
const char *enumName(E value)
{
    const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? key : "?";
}

} // namespace

ModbusPort::ModbusPort(QObject *parent) : QObject(parent)
{
    taskTimer = new QTimer();
    // Armed for the next moment the loop has something to do, never ticking for nothing.
    taskTimer->setSingleShot(true);
    taskTimer->setTimerType(Qt::PreciseTimer);
    connect(taskTimer, &QTimer::timeout, this, &ModbusPort::modbusTaskSer);
    requestSender = [](ModbusLink *link, qint32 rw, const QModbusDataUnit &unit,
                       int serverAddress) -> QModbusReply * {
        return link ? link->sendRequest(rw, unit, serverAddress) : nullptr;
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
    beginConnection(new ModbusRtuLink(this));
    peer = portName;
    this->devId = devId;
    link->setConnectionParameter(QModbusDevice::SerialPortNameParameter, portName);
    link->setConnectionParameter(QModbusDevice::SerialParityParameter, parity);
    link->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, baud);
    link->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    link->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, stopBits);
    link->setTimeout(commTimeOver);
    link->setNumberOfRetries(2);
    if (!link->connectDevice()) {
        errorText = link->errorString();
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
    beginConnection(new ModbusTcpLink(this));
    peer = QStringLiteral("%1:%2").arg(ip).arg(quint16(port));
    this->devId = devId;
    link->setConnectionParameter(QModbusDevice::NetworkAddressParameter, ip);
    // The port arrives as a signed short; above 32767 it is negative, so widen it from its 16
    // unsigned bits.
    link->setConnectionParameter(QModbusDevice::NetworkPortParameter, int(quint16(port)));
    link->setTimeout(1000);
    link->setNumberOfRetries(2);
    // The queue waits while the link connects (and reconnects).
    connect(link, &ModbusLink::stateChanged, this, &ModbusPort::tcpOnStateChanged);
    if (!link->connectDevice()) {
        errorText = link->errorString();
        LOG_WARNING(kLogTag) << "init master tcp error" << errorText;
        return -1;
    }
    startTaskLoop(kConnTcp, enModbusTask);
    LOG_INFO(kLogTag) << "init master tcp successed";
    return 0;
}

void ModbusPort::beginConnection(ModbusLink *newLink)
{
    closePort();
    // Whatever the last connection left behind, a new one starts clean.
    lastClientErr = QModbusDevice::NoError;
    errorText.clear();
    link = newLink;
    // Only to keep the reason of a refused or broken link for the report that follows.
    connect(link, &ModbusLink::errorOccurred, this, &ModbusPort::mbErr);
}

void ModbusPort::startTaskLoop(qint32 type, bool enTask)
{
    connType = type;
    phase = enTask ? Phase::Idle : Phase::Direct;
    armTask(0);
}

bool ModbusPort::queueServed() const
{
    return phase == Phase::Idle || phase == Phase::WaitReply || phase == Phase::Reporting;
}

quint8 ModbusPort::requestState() const
{
    switch (phase) {
    case Phase::WaitReply: return ReqWaitReply;
    case Phase::Reporting: return ReqReplyDone;
    default: return ReqIdle;
    }
}

void ModbusPort::armTask(qint64 inMs)
{
    if (!queueServed())
        return;
    inMs = qMax<qint64>(0, inMs);
    if (taskTimer->isActive() && taskTimer->remainingTime() <= inMs)
        return;
    taskTimer->start(int(qMin<qint64>(inMs, INT_MAX)));
}

void ModbusPort::closePort()
{
    if (link) {
        lastActTimer.restart();
        if (phase != Phase::Direct)
            phase = Phase::Held;
        if (taskTimer->isActive())
            taskTimer->stop();
        {
            QMutexLocker locker(&mbReqMutex);
            mbReqList.clear();
        }
        // The request in flight belongs to the connection being closed: its reply must not
        // come back as a report of the next one.
        abandonReply();
        disconnect(link, nullptr, this, nullptr);
        link->disconnectDevice();
        QThread::msleep(50);
        link->deleteLater();
        link = nullptr;
    }
    LOG_INFO(kLogTag) << "closePort";
}

void ModbusPort::setRepeatTimes(int times)
{
    if (!link) {
        LOG_WARNING(kLogTag) << "setRepeatTimes err,modbusDevice is null.";
        return;
    }
    link->setNumberOfRetries(times);
    LOG_INFO(kLogTag) << "setRepeatTimes:" << times;
}

void ModbusPort::setResponseTimeout(int ms)
{
    if (!link) {
        LOG_WARNING(kLogTag) << "setResponseTimeout err,modbusDevice is null.";
        return;
    }
    link->setTimeout(ms);
    LOG_INFO(kLogTag) << "setResponseTimeout:" << ms;
}

QModbusDevice::State ModbusPort::clientState() const
{
    return link ? link->state() : QModbusDevice::UnconnectedState;
}

int ModbusPort::responseTimeout() const
{
    return link ? link->timeout() : 0;
}

int ModbusPort::repeatTimes() const
{
    return link ? link->numberOfRetries() : 0;
}

int ModbusPort::baudRate() const
{
    if (!link || connType != kConnSerial)
        return 0;
    return link->connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt();
}

void ModbusPort::setBaud(int baud)
{
    if (!link) {
        LOG_WARNING(kLogTag) << "setBaud err,modbusDevice is null.";
        return;
    }
    link->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, baud);
    LOG_INFO(kLogTag) << "setBaud:" << baud;
}

void ModbusPort::setParity(QSerialPort::Parity parity)
{
    if (!link) {
        LOG_WARNING(kLogTag) << "setParity err,modbusDevice is null.";
        return;
    }
    link->setConnectionParameter(QModbusDevice::SerialParityParameter, parity);
    LOG_INFO(kLogTag) << "setParity:" << enumName(parity);
}

void ModbusPort::setStopBits(QSerialPort::StopBits stopBits)
{
    if (!link) {
        LOG_WARNING(kLogTag) << "setStopBits err,modbusDevice is null.";
        return;
    }
    link->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, stopBits);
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

int ModbusPort::dropQueuedReads(quint8 unit, int startAddress)
{
    QMutexLocker locker(&mbReqMutex);
    const int before = mbReqList.size();
    mbReqList.erase(std::remove_if(mbReqList.begin(), mbReqList.end(),
                                   [&](const MB_DATA &d) {
                                       return d.rw == kRead && d.devId == unit
                                              && (startAddress < 0
                                                  || d.unit.startAddress() == startAddress);
                                   }),
                    mbReqList.end());
    return before - mbReqList.size();
}

bool ModbusPort::awaitsRead(quint8 unit, int startAddress) const
{
    return phase == Phase::WaitReply && curMbData.rw == kRead && curMbData.devId == unit
           && curMbData.unit.startAddress() == startAddress;
}

QModbusReply *ModbusPort::sendRequest(qint32 rw, const QModbusDataUnit &unit, int serverAddress)
{
    if (!requestSender)
        return nullptr;
    // The link takes its count of retries when the request is handed over.
    if (!link || curMbData.retries < 0 || phase == Phase::Direct)
        return requestSender(link, rw, unit, serverAddress);
    const int usual = link->numberOfRetries();
    link->setNumberOfRetries(curMbData.retries);
    QModbusReply *reply = requestSender(link, rw, unit, serverAddress);
    if (link)
        link->setNumberOfRetries(usual);
    return reply;
}

void ModbusPort::modbusTaskSer()
{
    if (phase == Phase::WaitReply) {
        // A reply that never ends (a substituted one, or a link gone wrong) must not hold the
        // queue for ever.
        if (replyWaitTimer.isValid() && replyWaitTimer.elapsed() > replyWaitLimitMs) {
            LOG_WARNING(kLogTag) << QStringLiteral("modbusTaskSer: reply overdue after %1 ms")
                                        .arg(replyWaitTimer.elapsed());
            abandonReply();
            curMbData.err = QModbusDevice::TimeoutError;
            errorText = tr("No reply within %1 ms.").arg(replyWaitTimer.elapsed());
            emitReport();
            return;
        }
        armTask(replyWaitLimitMs - replyWaitTimer.elapsed() + 1);
        return;
    }
    // Phase::Reporting here means a receiver runs an event loop inside its report: the queue
    // goes on being served under it.
    if (link->state() == QModbusDevice::ConnectingState) {
        // Requests wait for the handshake; one that outlasts a request's own timeout ends
        // them as not sent.
        const qint64 limit = qint64(link->timeout()) * (link->numberOfRetries() + 1);
        if (connectingTimer.elapsed() > limit)
            reportWaitingWhileConnecting();
        else if (!mbReqList.isEmpty())
            armTask(limit - connectingTimer.elapsed() + 1); // or sooner, when it connects
        return;
    }
    if (!getMbReqNewData(curMbData))
        return;
    ++takeSeq;
    if (link->state() == QModbusDevice::UnconnectedState) {
        // The link would refuse it and overwrite the reason it went down with its own "not
        // connected", so the request is reported unsent without asking it.
        lastActTimer.restart();
        LOG_WARNING(kLogTag) << "modbusTaskSer: read Write response error";
        mbSendButNotReply();
        return;
    }
    sendNext();
}

void ModbusPort::sendNext()
{
    QModbusReply *reply = nullptr;
    const QModbusDataUnit &unit = curMbData.unit;
    if (curMbData.rw == kRead) {
        LOG_INFO(kLogTag) << QStringLiteral("send MB READ:id%1,sAddr%2,cnt%3")
                                 .arg(curMbData.devId)
                                 .arg(unit.startAddress())
                                 .arg(unit.valueCount());
        reply = sendRequest(kRead, unit, curMbData.devId);
    } else if (curMbData.rw == kLineBytes) {
        LOG_INFO(kLogTag) << "send line bytes:" << curMbData.lineBytes.size();
        reply = link ? link->sendRaw(curMbData.lineBytes, curMbData.holdMs) : nullptr;
    } else if (curMbData.rw == kWrite) {
        reply = sendRequest(kWrite, unit, curMbData.devId);
        LOG_INFO(kLogTag) << QStringLiteral("send MB WRITE:id%1,sAddr%2,cnt%3,")
                                 .arg(curMbData.devId)
                                 .arg(unit.startAddress())
                                 .arg(unit.valueCount());
    }
    lastActTimer.restart();
    if (!reply) {
        LOG_WARNING(kLogTag) << "modbusTaskSer: read Write response error";
        mbSendButNotReply();
        return;
    }
    phase = Phase::WaitReply;
    // Just past the link's own limit.
    replyWaitLimitMs =
        qint64(link ? link->timeout() : 0) * (qMax(0, repeatTimes()) + 1) + kOverdueMarginMs;
    replyWaitTimer.start();
    armTask(replyWaitLimitMs + 1);
    watchReply(reply);
}

void ModbusPort::reportWaitingWhileConnecting()
{
    // Only what waits now: a receiver may queue again from inside its report.
    int waiting = mbReqList.size();
    while (waiting-- > 0 && link && phase == Phase::Idle && getMbReqNewData(curMbData)) {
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
    connect(reply, &QModbusReply::finished, this, [this, reply]() { completeReply(reply); });
}

// The reply in flight is given up: it will never be reported.
void ModbusPort::abandonReply()
{
    if (!curReply)
        return;
    disconnect(curReply, nullptr, this, nullptr);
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

void ModbusPort::completeReply(QModbusReply *reply)
{
    disconnect(reply, nullptr, this, nullptr);
    if (curReply == reply)
        curReply = nullptr;

    const QModbusDataUnit result = reply->result();
    curMbData.err = reply->error();
    if (curMbData.err == QModbusDevice::ReplyAbortedError) {
        LOG_WARNING(kLogTag) << tr("rwFinishCb:ReplyAbortedError");
        // The port gives up every reply itself before its link can abort it, so an abort
        // arriving here is the link going down under the request (a TCP peer closing or
        // resetting). Reported as a connection error: a report with 7 means "never sent".
        curMbData.err = QModbusDevice::ConnectionError;
    }
    if (curMbData.err != QModbusDevice::NoError) {
        errorText = reply->errorString();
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

void ModbusPort::emitReport()
{
    curMbData.mbPort = this;
    if (queueServed())
        phase = Phase::Reporting;
    lastActTimer.restart();
    LOG_INFO(kLogTag) << "emit mbRwFinish_sig";
    const quint32 seq = takeSeq;
    emit mbRwFinish_sig(curMbData);
    // The quiet time before the next poll counts from the end of the report too: receivers may
    // take a while (or be preempted), and the pause must hold from every point of the report.
    lastActTimer.restart();
    // A receiver that runs a nested event loop lets the task loop send the next request
    // meanwhile; that request's wait must survive the return to here. A receiver that closed
    // or reopened the port has set the phase itself.
    if (seq == takeSeq && phase == Phase::Reporting)
        phase = Phase::Idle;
    armTask(0);
}

void ModbusPort::mbSendButNotReply()
{
    curMbData.err = QModbusDevice::ReplyAbortedError;
    // The link's own reason (a refused or dropped link) says more than "not sent".
    if (link && link->error() != QModbusDevice::NoError)
        errorText = link->errorString();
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
    if (link && err != QModbusDevice::NoError)
        errorText = link->errorString();
}

void ModbusPort::tcpOnStateChanged(QModbusDevice::State state)
{
    LOG_INFO(kLogTag) << "tcpOnStateChanged" << enumName(state);
    if (state == QModbusDevice::ConnectingState)
        connectingTimer.start();
    else if (state == QModbusDevice::ConnectedState)
        lastClientErr = QModbusDevice::NoError; // the next loss is logged again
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

ModbusPort::MB_DATA ModbusPort::queuedRecord(qint32 rw, uchar devId, void *userdata)
{
    MB_DATA req;
    req.rw = rw;
    req.err = QModbusDevice::NoError;
    req.devId = devId;
    req.mbPort = nullptr;
    req.userdata = userdata;
    return req;
}

int ModbusPort::sendLineBytes(const QByteArray &bytes, int holdMs)
{
    if (phase == Phase::Direct)
        return -1;
    MB_DATA req = queuedRecord(kLineBytes, 0, nullptr);
    req.lineBytes = bytes;
    req.holdMs = holdMs;
    addMbReqData(req);
    return 0;
}

int ModbusPort::readDataOnce(uchar unit, QModbusDataUnit::RegisterType reqType, int startAddress,
                             ushort cnt)
{
    const QModbusDataUnit request(reqType, startAddress, QVector<quint16>(cnt, 0));
    return submitRequest(nullptr, unit, kRead, request, QString(), 0);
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
                              const QString &mcuUid, qint32 retries)
{
    if (phase != Phase::Direct) {
        MB_DATA req = queuedRecord(rw, devId, userdata);
        req.retries = retries;
        req.mcuUid = mcuUid;
        req.unit = unit;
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
