#include "communication/modbustcplink.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
// The first reopen after a loss comes almost at once; a peer still away is asked less often.
constexpr int kFirstBackoffMs = 50;
constexpr int kMaxBackoffMs = 500;
} // namespace

ModbusTcpLink::ModbusTcpLink(QObject *parent) : ModbusLink(parent)
{
    reopenTimer.setSingleShot(true);
    connect(&reopenTimer, &QTimer::timeout, this, &ModbusTcpLink::reopen);
}

bool ModbusTcpLink::openLine()
{
    const QString host = connectionParameter(QModbusDevice::NetworkAddressParameter).toString();
    const int port = connectionParameter(QModbusDevice::NetworkPortParameter).toInt();
    if (host.isEmpty() || port <= 0 || port > 0xFFFF) {
        setError(QModbusDevice::ConnectionError, tr("Invalid host address or port."));
        return false;
    }
    backoffMs = 0;
    reopen();
    return true;
}

void ModbusTcpLink::closeLine()
{
    reopenTimer.stop();
    backoffMs = 0;
    if (socket) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
    stream.clear();
}

void ModbusTcpLink::reopen()
{
    if (socket) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    stream.clear();
    heardSinceGaveUp = false;
    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::stateChanged, this, &ModbusTcpLink::socketStateChanged);
    connect(socket, &QTcpSocket::readyRead, this, &ModbusTcpLink::readFrames);
    setState(QModbusDevice::ConnectingState);
    socket->connectToHost(
        connectionParameter(QModbusDevice::NetworkAddressParameter).toString(),
        quint16(connectionParameter(QModbusDevice::NetworkPortParameter).toInt()));
}

void ModbusTcpLink::reopenAfter(int delayMs, QModbusDevice::State meanwhile)
{
    if (socket)
        disconnect(socket, nullptr, this, nullptr);
    stream.clear();
    setState(meanwhile);
    reopenTimer.start(delayMs);
}

void ModbusTcpLink::socketStateChanged()
{
    const QAbstractSocket::SocketState s = socket->state();
    if (s == QAbstractSocket::ConnectedState) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        backoffMs = kFirstBackoffMs;
        setState(QModbusDevice::ConnectedState);
        return;
    }
    if (s != QAbstractSocket::UnconnectedState)
        return;
    QTcpSocket *lost = socket;
    const QString why = lost->errorString();
    disconnect(lost, nullptr, this, nullptr);
    stream.clear();
    setError(QModbusDevice::ConnectionError, why);
    setState(QModbusDevice::UnconnectedState);
    if (awaiting())
        fail(QModbusDevice::ReplyAbortedError, why);
    // The report of that request may have closed or reopened the link itself.
    if (socket != lost || state() != QModbusDevice::UnconnectedState)
        return;
    if (backoffMs > 0) {
        reopenAfter(backoffMs, QModbusDevice::UnconnectedState);
        backoffMs = qMin(2 * backoffMs, kMaxBackoffMs);
    }
}

void ModbusTcpLink::transmit()
{
    const quint16 id = ++nextId;
    const Pending &p = current();
    if (p.attempt == 1)
        attemptIds.clear();
    attemptIds.append(id);
    socket->write(modbusframe::tcpAdu(id, p.server, p.pdu));
    startResponseTimer();
}

bool ModbusTcpLink::mayRetry() const
{
    // A frame half received would be read as the start of the next reply.
    return stream.isEmpty();
}

void ModbusTcpLink::gaveUp()
{
    // Several units may share this connection: while another answers on it, renewing it would
    // only cut that unit's exchange short. A connection nothing came in on is renewed, in case it
    // is dead without the peer having closed it; so is one holding part of a frame, which would
    // be read as the start of the next reply.
    if (heardSinceGaveUp && stream.isEmpty()) {
        heardSinceGaveUp = false;
        return;
    }
    reopenAfter(0, QModbusDevice::ConnectingState);
}

void ModbusTcpLink::readFrames()
{
    stream += socket->readAll();
    while (awaiting() && !stream.isEmpty()) {
        const modbusframe::TcpFrame frame = modbusframe::cutTcpFrame(stream);
        if (frame.kind == modbusframe::TcpFrame::NeedMore)
            return;
        if (frame.kind == modbusframe::TcpFrame::Broken) {
            frameFault(frame.why, true);
            return;
        }
        stream.remove(0, frame.consumed);
        heardSinceGaveUp = true;
        // The late answer of a request already given up on: its length bounded it, so the stream
        // is still in step, and the awaited reply may follow it.
        if (!attemptIds.contains(frame.transactionId))
            continue;
        const Pending &p = current();
        QString fault;
        if (frame.protocolId != 0)
            fault = tr("Protocol id %1 is not Modbus.").arg(frame.protocolId);
        else if (frame.unitId != p.server)
            fault = tr("Unit id %1 answers a request to unit %2.").arg(frame.unitId).arg(p.server);
        else if (!frame.lengthAgrees)
            fault = frame.why;
        if (!fault.isEmpty()) {
            // Bytes behind the frame mean its length did not bound it.
            frameFault(fault, !stream.isEmpty());
            return;
        }
        const modbusframe::Outcome outcome = modbusframe::decodeResponse(p.pdu, p.unit, frame.pdu);
        if (outcome.error != QModbusDevice::NoError && !outcome.raw.isValid()
            && !stream.isEmpty()) {
            frameFault(outcome.text, true);
            return;
        }
        attemptIds.clear();
        finish(outcome);
        return;
    }
}

void ModbusTcpLink::frameFault(const QString &text, bool outOfStep)
{
    attemptIds.clear();
    if (outOfStep)
        reopenAfter(0, QModbusDevice::ConnectingState);
    fail(QModbusDevice::ProtocolError, text);
}
