#include "dam/connectdev.h"

#include "communication/commuart.h"
#include "dam/damregisters.h"
#include "dam/defdevinf.h"
#include "dam/serialnames.h"
#include "halvorolog.h"

#include <QDateTime>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>

namespace {

const char *const kLogTag = "ConnectDev";

constexpr int kAiStart = DamRegisters::kAiStart;
constexpr int kDiStart = DamRegisters::kDiStart;
constexpr int kIdentityStart = DamRegisters::kIdentityStart;
constexpr int kIdentityCount = DamRegisters::kIdentityCount;

// A port gets a new cycle only after this much quiet time since it last sent, reported or
// closed, so every module sees at least 60 ms between the end of one cycle and the next.
constexpr qint64 kPortQuietMs = 59;
// With modules listed but none due, the polling still looks at them this often.
constexpr qint64 kRecheckMs = 250;

} // namespace

ConnectDev::ConnectDev(QObject *parent) : QObject(parent)
{
    pollTimer = new QTimer;
    // Armed for the moment the next port becomes ready rather than ticking: an idle program
    // must not wake up for nothing.
    pollTimer->setSingleShot(true);
    pollTimer->setTimerType(Qt::PreciseTimer);
    connect(pollTimer, &QTimer::timeout, this, &ConnectDev::connectDevTaskSer);
}

ConnectDev::~ConnectDev()
{
    delete pollTimer;
    pollTimer = nullptr;
    // The ports go before the lists and the cycles their reports would reach.
    const QList<ModbusPort *> ports =
        findChildren<ModbusPort *>(QString(), Qt::FindDirectChildrenOnly);
    for (ModbusPort *port : ports) {
        disconnect(port, nullptr, this, nullptr);
        delete port;
    }
}

int ConnectDev::serialTimeoutMs(int baud, int exchangeBytes)
{
    constexpr int kBaseMs = 500;
    constexpr int kMarginMs = 200;
    // From 9600 baud up the longest exchange (301 ms at 9600) still leaves about 200 ms of the
    // 500 ms the connection has always used; only slower lines need a longer wait.
    if (baud <= 0 || baud >= 9600)
        return kBaseMs;
    const qint64 wireMs = (qint64(exchangeBytes) * 11 * 1000 + baud - 1) / baud;
    return int(std::max<qint64>(kBaseMs, kMarginMs + wireMs));
}

ModbusPort *ConnectDev::openedPort(ModbusPort *port, ModbusPort **opened)
{
    if (opened)
        *opened = port;
    if (!port)
        return nullptr;
    portList.append(port);
    connect(port, &ModbusPort::mbRwFinish_sig, this, &ConnectDev::mbRwFinish_slot);
    return port;
}

void ConnectDev::listPort(ModbusPort *port, const PortShare &share)
{
    shares.insert(port, share);
}

ModbusPort *ConnectDev::livePort(const QString &key) const
{
    for (ModbusPort *port : portList) {
        const auto it = shares.constFind(port);
        if (it == shares.constEnd() || it->key != key || !port->hasClient())
            continue;
        // A hung-up serial line stays down; a TCP link renews itself, so it is shared as it is.
        if (port->connectionType() == ModbusPort::kConnSerial
            && port->clientState() == QModbusDevice::UnconnectedState)
            continue;
        return port;
    }
    return nullptr;
}

int ConnectDev::shareWith(ModbusPort *port, uchar devId, ModbusPort **opened)
{
    PortShare &share = shares[port];
    if (share.users.contains(devId)) {
        addFailure = QStringLiteral("%1: %2").arg(port->peerName(),
                                                  tr("地址 %1 的设备已连接").arg(int(devId)));
        LOG_WARNING(kLogTag) << "cannot add" << addFailure;
        if (opened)
            *opened = nullptr;
        return -1;
    }
    if (opened)
        *opened = port;
    if (port->connectionType() == ModbusPort::kConnSerial && share.left.contains(devId))
        port->sendLineBytes(CommUart::modeSwitchCommand(devId),
                            CommUart::modeSwitchSleepMs(share.baud));
    // A module asked back on a port others use (a retry after a loss) costs them one wait when
    // it does not answer, not one per retry; a module added anew gets the usual retries.
    if (share.users.isEmpty() || !share.left.contains(devId))
        port->readHoldingReg(nullptr, devId, kIdentityStart, ushort(kIdentityCount), QString());
    else
        port->readDataOnce(devId, QModbusDataUnit::HoldingRegisters, kIdentityStart,
                           ushort(kIdentityCount));
    share.users.append(devId);
    return 0;
}

int ConnectDev::addUartDev(QString portName, int baud, uchar devId, QSerialPort::Parity parity,
                           QSerialPort::StopBits stopBits, ModbusPort **opened)
{
    PortShare share;
    share.key = QStringLiteral("rtu:") + portName;
    share.baud = baud;
    share.parity = parity;
    share.stopBits = stopBits;
    if (ModbusPort *port = livePort(share.key)) {
        const PortShare &open = shares[port];
        if (open.baud != baud || open.parity != parity || open.stopBits != stopBits) {
            addFailure = QStringLiteral("%1: %2").arg(
                portName,
                tr("此串口已用其他设置打开（%1）")
                    .arg(serialnames::lineSettingsText(open.baud, open.parity, open.stopBits)));
            LOG_WARNING(kLogTag) << "cannot add" << addFailure;
            openedPort(nullptr, opened);
            return -1;
        }
        // Not known yet either: the identity may be the longest exchange on a slow line.
        const int identityTimeout = serialTimeoutMs(baud, kLongestExchangeBytes);
        if (port->responseTimeout() < identityTimeout)
            port->setResponseTimeout(identityTimeout);
        return shareWith(port, devId, opened);
    }

    // A module still in its ASCII command mode ignores Modbus until told to switch; one that
    // already speaks RTU ignores the command, so the result does not matter. Once per line: the
    // command switches every module on it.
    CommUart::sendAsciiToModbusRtu(portName, baud, devId, parity, stopBits);

    auto *port = new ModbusPort(this);
    // The module is not known yet, so wait long enough for the longest reply any module sends.
    const int commTimeOver = serialTimeoutMs(baud, kLongestExchangeBytes);
    if (port->connectPort(portName, baud, devId, parity, stopBits, commTimeOver, true) != 0) {
        noteAddFailure(port);
        port->deleteLater();
        openedPort(nullptr, opened);
        return -1;
    }
    openedPort(port, opened);
    listPort(port, share);
    return shareWith(port, devId, opened);
}

int ConnectDev::addEthDev(QString ip, short port, uchar unitId, ModbusPort **opened)
{
    PortShare share;
    share.key = QStringLiteral("tcp:%1:%2").arg(ip).arg(quint16(port));
    if (ModbusPort *open = livePort(share.key))
        return shareWith(open, unitId, opened);

    auto *mbPort = new ModbusPort(this);
    if (mbPort->connectPort(ip, port, unitId, true) != 0) {
        noteAddFailure(mbPort);
        mbPort->deleteLater();
        openedPort(nullptr, opened);
        return -1;
    }
    openedPort(mbPort, opened);
    listPort(mbPort, share);
    return shareWith(mbPort, unitId, opened);
}

bool ConnectDev::pointedAt(const ModbusPort *port) const
{
    const QList<DefDevInf *> blocks =
        findChildren<DefDevInf *>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(blocks.begin(), blocks.end(),
                       [port](const DefDevInf *dev) { return dev->port == port; });
}

void ConnectDev::releaseUnused(ModbusPort *port)
{
    const auto it = shares.find(port);
    if (it == shares.end() || !it->users.isEmpty())
        return;
    shares.erase(it);
    portList.removeAll(port);
    port->closePort();
    // A lost block still names its port (closed) until it is resumed on another.
    if (!pointedAt(port))
        port->deleteLater();
}

int ConnectDev::portUsers(const ModbusPort *port) const
{
    const auto it = shares.constFind(port);
    return it == shares.constEnd() ? 0 : it->users.size();
}

void ConnectDev::resumeDev(DefDevInf *dev, ModbusPort *port)
{
    if (dev->port != port && (devList.contains(dev) || cycles.contains(dev)))
        releaseDev(dev);
    ModbusPort *before = dev->port;
    dev->port = port;
    dev->valid = true;
    if (shares.contains(port))
        shares[port].left.removeAll(dev->devId);
    // The cycle that failed may have left a part awaited on the old port.
    cycles.remove(dev);
    cycleFor(dev);
    fitTimeout(port);
    if (!devList.contains(dev))
        devList.append(dev);
    // The port the module was lost on goes once nobody uses it or points at it.
    if (before && before != port && !shares.contains(before) && !pointedAt(before))
        before->deleteLater();
    armPoll();
}

void ConnectDev::forgetPort(ModbusPort *port, quint8 devId)
{
    if (!port)
        return;
    const auto it = shares.find(port);
    if (it == shares.end())
        return;
    const int use = it->users.indexOf(devId);
    if (use >= 0)
        it->users.removeAt(use);
    if (!it->users.isEmpty() && port->dropQueuedReads(devId, kIdentityStart) == 0
        && port->awaitsRead(devId, kIdentityStart))
        ++it->staleIdentity[devId];
    releaseUnused(port);
}

void ConnectDev::releaseDev(DefDevInf *dev)
{
    if (!dev)
        return;
    const bool polled = devList.removeAll(dev) > 0;
    const bool cycling = cycles.remove(dev) > 0;
    ModbusPort *port = dev->port;
    const auto it = port ? shares.find(port) : shares.end();
    if ((!polled && !cycling) || it == shares.end())
        return;
    const int use = it->users.indexOf(dev->devId);
    if (use >= 0)
        it->users.removeAt(use);
    if (!it->left.contains(dev->devId))
        it->left.append(dev->devId);
    // The others on the line must not wait for the reads of a module that is gone.
    if (!it->users.isEmpty()) {
        port->dropQueuedReads(dev->devId);
        fitTimeout(port);
    }
    releaseUnused(port);
}

void ConnectDev::closeDev(DefDevInf *dev)
{
    if (!dev)
        return;
    releaseDev(dev);
    dev->valid = false;
    ModbusPort *port = dev->port;
    dev->port = nullptr;
    if (port && !shares.contains(port) && !pointedAt(port))
        port->deleteLater();
}

void ConnectDev::noteAddFailure(const ModbusPort *port)
{
    addFailure = QStringLiteral("%1: %2").arg(port->peerName(), port->lastErrorText());
    LOG_WARNING(kLogTag) << "cannot open" << addFailure;
}

QString ConnectDev::identityFailureText(int err, const ModbusPort::MB_DATA &rec) const
{
    QString reason;
    if (err == kErrUnsupportedFormat)
        reason = tr("不支持的设备信息格式");
    else if (err == kErrOtherFamily)
        reason = tr("不是本系列的设备");
    else if (rec.mbPort)
        reason = rec.mbPort->lastErrorText();
    if (reason.isEmpty())
        reason = tr("Modbus error %1").arg(err);
    return rec.mbPort ? QStringLiteral("%1: %2").arg(rec.mbPort->peerName(), reason) : reason;
}

DefDevInf *ConnectDev::blockOn(const ModbusPort *port, quint8 devId) const
{
    if (!port)
        return nullptr;
    if (announcing && announcing->port == port && announcing->devId == devId)
        return announcing;
    for (DefDevInf *dev : devList) {
        if (dev->port == port && dev->devId == devId)
            return dev;
    }
    for (auto it = cycles.keyBegin(); it != cycles.keyEnd(); ++it) {
        if ((*it)->port == port && (*it)->devId == devId)
            return *it;
    }
    return nullptr;
}

void ConnectDev::closeAllDev()
{
    for (DefDevInf *dev : qAsConst(devList))
        dev->valid = false;
    // Lost blocks too: no block may point at a port that goes.
    const QList<DefDevInf *> blocks =
        findChildren<DefDevInf *>(QString(), Qt::FindDirectChildrenOnly);
    for (DefDevInf *dev : blocks)
        dev->port = nullptr;
    devList.clear();
    cycles.clear();
    shares.clear();
    const QList<ModbusPort *> ports = portList;
    portList.clear();
    for (ModbusPort *port : ports) {
        port->closePort();
        port->deleteLater();
    }
}

bool ConnectDev::portIdle(const ModbusPort *port)
{
    // An empty queue alone does not mean the last cycle is over: its final read may still be
    // in flight, and a slow reply would then be followed at once by the next cycle.
    return port->isReqListEmpty() && port->requestState() != ModbusPort::ReqWaitReply;
}

bool ConnectDev::portReady(ModbusPort *port) const
{
    return portIdle(port) && port->lastActTimer.elapsed() > kPortQuietMs;
}

void ConnectDev::connectDevTaskSer()
{
    if (devList.isEmpty())
        return;
    QVarLengthArray<ModbusPort *, 8> readyPorts;
    const QList<DefDevInf *> blocks = devList;
    for (DefDevInf *dev : blocks) {
        if (!dev->valid || !dev->port)
            continue;
        if (!readyPorts.contains(dev->port)) {
            if (!portReady(dev->port))
                continue;
            readyPorts.append(dev->port);
        }
        pollBlock(dev);
    }
    armPoll();
}

void ConnectDev::armPoll()
{
    // A port with a read queued or in flight is due again only after its report, which calls
    // here; an idle one when its quiet time is over.
    qint64 due = -1;
    for (const DefDevInf *dev : qAsConst(devList)) {
        ModbusPort *port = dev->port;
        if (!dev->valid || !port || !portIdle(port))
            continue;
        // One millisecond beyond the quiet time: the report that armed this ends a little later.
        const qint64 in = std::max<qint64>(0, kPortQuietMs + 2 - port->lastActTimer.elapsed());
        due = due < 0 ? in : std::min(due, in);
    }
    // A block made valid again from outside says nothing: look again now and then.
    if (due < 0 && !devList.isEmpty())
        due = kRecheckMs;
    if (due < 0 || (pollTimer->isActive() && pollTimer->remainingTime() <= due))
        return;
    pollTimer->start(int(due));
}

int ConnectDev::BlockRead::partOf(int address) const
{
    const int offset = address - start;
    if (offset < 0 || offset >= total || offset % perRead != 0)
        return -1;
    return offset / perRead;
}

ConnectDev::PollCycle &ConnectDev::cycleFor(DefDevInf *dev)
{
    auto it = cycles.find(dev);
    if (it != cycles.end())
        return *it;
    PollCycle cycle;
    auto setUp = [](BlockRead &read, QModbusDataUnit::RegisterType type, int start, int total,
                    int perRead) {
        read.type = type;
        read.start = start;
        read.total = total;
        read.perRead = perRead;
        // Assembly buffers only for blocks read in parts, sized once for the block's lifetime.
        if (read.split()) {
            read.regs.resize(total);
            read.unit = QModbusDataUnit(type, start, quint16(total));
        }
    };
    setUp(cycle.ai, QModbusDataUnit::HoldingRegisters, kAiStart, 2 * dev->aiCount,
          kMaxAiRegsPerRead);
    setUp(cycle.di, QModbusDataUnit::InputRegisters, kDiStart, dev->diCount, kMaxDiRegsPerRead);
    return *cycles.insert(dev, cycle);
}

void ConnectDev::pollBlock(DefDevInf *dev)
{
    PollCycle &cycle = cycleFor(dev);
    if (dev->aiCount > 0)
        queuePart(dev, cycle.ai, 0);
    if (dev->diCount > 0)
        queuePart(dev, cycle.di, 0);
}

void ConnectDev::queuePart(DefDevInf *dev, BlockRead &read, int part)
{
    read.part = part;
    const int start = read.start + part * read.perRead;
    const ushort count = ushort(read.partLength(part));
    // Its retries would be the other modules' wait.
    const auto cycle = cycles.constFind(dev);
    if (cycle != cycles.constEnd() && cycle->silent && portUsers(dev->port) > 1)
        dev->port->readDataOnce(dev->devId, read.type, start, count);
    else
        dev->port->readData(nullptr, dev->devId, read.type, start, count, QString());
}

void ConnectDev::mbRwFinish_slot(ModbusPort::MB_DATA curMbData)
{
    ModbusPort *port = qobject_cast<ModbusPort *>(sender());
    if (!port)
        port = curMbData.mbPort;
    // Whatever the report was, the ports' readiness may have changed.
    struct Rearm
    {
        ConnectDev *cd;
        ~Rearm() { cd->armPoll(); }
    } rearm{this};
    LOG_INFO(kLogTag) << "slot slotMbOriRwFinishCb";

    const quint16 start = quint16(curMbData.unit.startAddress());
    const quint16 count = quint16(curMbData.unit.valueCount());
    // Built inside the log statement, so a level that is off costs no formatting per report.
    auto text = [&]() {
        return QStringLiteral("mbFinishCb err:%1 devId%2 rw%3 startAddr%4 regcnt%5")
            .arg(curMbData.err)
            .arg(curMbData.devId)
            .arg(curMbData.rw)
            .arg(start)
            .arg(count);
    };
    if (curMbData.err != 0)
        LOG_WARNING(kLogTag) << "" << text();
    else
        LOG_INFO(kLogTag) << "" << text();

    if (curMbData.rw == ModbusPort::kWrite) {
        LOG_INFO(kLogTag) << "uncheck write addr:" << start << " cnt:" << count;
        return;
    }
    if (curMbData.rw != ModbusPort::kRead)
        return;

    if (start == kIdentityStart) {
        identityReport(port, curMbData);
        return;
    }
    DefDevInf *dev = blockOn(port, curMbData.devId);
    if (dev) {
        PollCycle &cycle = cycleFor(dev);
        if (cycle.ai.partOf(start) >= 0) {
            aiReport(dev, cycle, curMbData);
            return;
        }
        if (cycle.di.partOf(start) >= 0) {
            diReport(dev, cycle, curMbData);
            return;
        }
    } else if (start == kDiStart) {
        // DI states are announced without being stored, so there is nothing to decode into.
        emit mbRwAnalysisFinish_diVal_sig(curMbData.err, curMbData);
        return;
    }
    logUncheckedRead(curMbData);
}

void ConnectDev::logUncheckedRead(const ModbusPort::MB_DATA &rec)
{
    LOG_INFO(kLogTag) << "uncheck read addr:" << quint16(rec.unit.startAddress())
                      << " cnt:" << quint16(rec.unit.valueCount());
}

void ConnectDev::identityReport(ModbusPort *port, ModbusPort::MB_DATA &rec)
{
    if (rec.unit.valueCount() != kIdentityCount)
        return;
    const auto share = shares.find(port);
    if (share != shares.end() && share->staleIdentity.value(rec.devId) > 0) {
        if (--share->staleIdentity[rec.devId] == 0)
            share->staleIdentity.remove(rec.devId);
        LOG_INFO(kLogTag) << "identity of an abandoned attempt, unit" << rec.devId;
        return;
    }
    if (rec.err != 0) {
        emit mbRwAnalysisFinish_sig(rec.err, rec);
        return;
    }
    DevInfDecode::IdentityVerdict verdict = DevInfDecode::IdentityVerdict::TooShort;
    DefDevInf *dev = DevInfDecode::decodeIdentity(rec.data, rec.devId, port, &verdict);
    switch (verdict) {
    case DevInfDecode::IdentityVerdict::TooShort:
        LOG_WARNING(kLogTag) << "identity reply too short:" << rec.data.size();
        rec.err = QModbusDevice::ProtocolError;
        emit mbRwAnalysisFinish_sig(rec.err, rec);
        return;
    case DevInfDecode::IdentityVerdict::OtherFamily:
        emit mbRwAnalysisFinish_sig(kErrOtherFamily, rec);
        return;
    case DevInfDecode::IdentityVerdict::NotAccepted:
        LOG_WARNING(kLogTag) << "identity not accepted, infoFormat:"
                             << rec.data.at(DamRegisters::kOffInfoFormat);
        // Closed here as well, so the serial device is free again whoever receives this; a port
        // other modules still use stays.
        if (port && portUsers(port) <= 1)
            port->closePort();
        emit mbRwAnalysisFinish_sig(kErrUnsupportedFormat, rec);
        return;
    case DevInfDecode::IdentityVerdict::Accepted: break;
    }

    dev->setParent(this);
    cycleFor(dev);
    fitTimeout(port);
    if (shares.contains(port))
        shares[port].left.removeAll(rec.devId);

    announcing = dev;
    emit mbRwAnalysisFinish_sig(0, rec);
    announcing = nullptr;
    // A receiver may decline the block (an abandoned attempt, or a reconnect that hands the
    // port to the block it had before); such a block is never polled, and nobody kept it.
    if (dev->valid) {
        devList.append(dev);
    } else {
        cycles.remove(dev);
        dev->deleteLater();
    }
}

void ConnectDev::fitTimeout(ModbusPort *port)
{
    if (!port || port->connectionType() != ModbusPort::kConnSerial || !port->hasClient())
        return;
    // The longest reply of any module polled on the line.
    int longestReply = 0;
    for (auto it = cycles.keyBegin(); it != cycles.keyEnd(); ++it) {
        const DefDevInf *dev = *it;
        if (dev->port != port)
            continue;
        if (dev->aiCount > 0)
            longestReply =
                std::max(longestReply, 5 + 2 * std::min(2 * int(dev->aiCount), kMaxAiRegsPerRead));
        if (dev->diCount > 0)
            longestReply =
                std::max(longestReply, 5 + 2 * std::min(int(dev->diCount), kMaxDiRegsPerRead));
    }
    if (longestReply == 0)
        return;
    const int timeoutMs = serialTimeoutMs(port->baudRate(), 8 + longestReply);
    if (port->responseTimeout() != timeoutMs) {
        LOG_INFO(kLogTag) << "response timeout for" << port->peerName() << ":" << timeoutMs;
        port->setResponseTimeout(timeoutMs);
    }
}

ConnectDev::PartResult ConnectDev::takePart(DefDevInf *dev, BlockRead &read,
                                            ModbusPort::MB_DATA &rec, const char *what)
{
    const int part = read.partOf(rec.unit.startAddress());
    if (part != read.part) {
        LOG_WARNING(kLogTag) << what << "part out of cycle:" << part << "awaited" << read.part;
        return PartResult::Ignored;
    }
    const int len = read.partLength(part);
    if (rec.err == 0 && rec.data.size() < len) {
        LOG_WARNING(kLogTag) << what << "reply too short:" << rec.data.size() << "of" << len;
        rec.err = QModbusDevice::ProtocolError;
    }
    if (rec.err == 0) {
        std::copy(rec.data.constBegin(), rec.data.constBegin() + len,
                  read.regs.begin() + part * read.perRead);
        if (part + 1 < read.partCount()) {
            queuePart(dev, read, part + 1);
            return PartResult::Pending;
        }
        rec.data = read.regs;
    }
    // One announcement per cycle, for the whole block, as if it had been one read; a failed
    // part ends the cycle.
    read.part = -1;
    rec.unit = read.unit;
    return PartResult::Complete;
}

void ConnectDev::aiReport(DefDevInf *dev, PollCycle &cycle, ModbusPort::MB_DATA &rec)
{
    if (!cycle.ai.split())
        cycle.ai.part = -1;
    else if (takePart(dev, cycle.ai, rec, "AI") != PartResult::Complete)
        return;
    // A module that did not answer will not answer the rest of its cycle either: on a line
    // shared with others, its waits would be theirs.
    if (rec.err == QModbusDevice::TimeoutError && cycle.di.part >= 0) {
        dev->port->dropQueuedReads(dev->devId, kDiStart);
        cycle.di.part = -1;
    }
    // A failed read leaves every value as it was.
    if (rec.err == 0 && !DevInfDecode::decodeAiValues(rec.data, dev)) {
        LOG_WARNING(kLogTag) << "AI reply too short:" << rec.data.size() << "of" << cycle.ai.total;
        rec.err = QModbusDevice::ProtocolError;
    }
    announceBlock(dev, true, rec);
}

void ConnectDev::diReport(DefDevInf *dev, PollCycle &cycle, ModbusPort::MB_DATA &rec)
{
    if (!cycle.di.split())
        cycle.di.part = -1;
    else if (takePart(dev, cycle.di, rec, "DI") != PartResult::Complete)
        return;
    // The real outcome: a module without analog inputs is judged by these reads.
    announceBlock(dev, false, rec);
}

void ConnectDev::announceBlock(DefDevInf *dev, bool analog, ModbusPort::MB_DATA &rec)
{
    if (PollCycle *cycle = cycles.contains(dev) ? &cycles[dev] : nullptr)
        cycle->silent = rec.err == QModbusDevice::TimeoutError || (cycle->silent && rec.err != 0);
    if (analog)
        emit mbRwAnalysisFinish_aiVal_sig(rec.err, rec);
    else
        emit mbRwAnalysisFinish_diVal_sig(rec.err, rec);
    // A receiver of the raw report may have closed everything, the block's cycle with it.
    if (!cycles.contains(dev))
        return;
    if (rec.err != 0) {
        emit readFailed_sig(dev, analog, rec.err);
        return;
    }
    Reading reading;
    reading.module = dev;
    reading.at = QDateTime::currentDateTime();
    if (analog) {
        reading.ai.reserve(dev->aiList.size());
        for (const AiChannel *ch : qAsConst(dev->aiList))
            reading.ai.append(ch->value);
    } else {
        reading.di = rec.data;
    }
    emit reading_sig(reading);
}
