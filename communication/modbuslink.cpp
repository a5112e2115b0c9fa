/*
 * Carries a request from acceptance to its single outcome, whatever the transport. A send stores
 * the request in pending and calls the subclass's transmit(). Nothing here starts the response
 * timer, so the subclass must call startResponseTimer() for each attempt. A timeout either sends
 * the same request again or gives up, and finish() frees the link before it ends the reply.
 */
#include "communication/modbuslink.h"

#include <QModbusReply>

ModbusLink::ModbusLink(QObject *parent) : QObject(parent)
{
    responseTimer.setSingleShot(true);
    responseTimer.setTimerType(Qt::PreciseTimer);
    connect(&responseTimer, &QTimer::timeout, this, &ModbusLink::responseTimedOut);
}

bool ModbusLink::connectDevice()
{
    if (linkState != QModbusDevice::UnconnectedState)
        return false;
    // Clears an earlier failure without a signal, so error() afterwards tells of this opening.
    setError(QModbusDevice::NoError, QString());
    return openLine();
}

void ModbusLink::disconnectDevice()
{
    // The reply ends first, while state() still has its old value; stateChanged follows once the
    // line is closed.
    if (hasPending)
        fail(QModbusDevice::ReplyAbortedError, tr("The connection was closed."));
    closeLine();
    setState(QModbusDevice::UnconnectedState);
}

QVariant ModbusLink::connectionParameter(QModbusDevice::ConnectionParameter which) const
{
    return params.value(int(which));
}

void ModbusLink::setConnectionParameter(QModbusDevice::ConnectionParameter which,
                                        const QVariant &value)
{
    params.insert(int(which), value);
}

bool ModbusLink::readyToSend()
{
    if (linkState != QModbusDevice::ConnectedState) {
        setError(QModbusDevice::ConnectionError, tr("Device not connected."));
        return false;
    }
    if (hasPending) {
        setError(QModbusDevice::WriteError, tr("A request is still awaited."));
        return false;
    }
    return true;
}

QModbusReply *ModbusLink::sendRequest(qint32 rw, const QModbusDataUnit &unit, int serverAddress)
{
    if (!readyToSend())
        return nullptr;
    const QByteArray pdu = modbusframe::requestPdu(rw, unit);
    // The address is stored in a quint8, where 256 would wrap to 0.
    if (pdu.isEmpty() || serverAddress < 0 || serverAddress > 0xFF) {
        setError(QModbusDevice::ProtocolError, tr("Modbus has no request for this."));
        return nullptr;
    }
    auto *reply = new QModbusReply(QModbusReply::Common, serverAddress, this);
    // The retry count is copied here, so a caller may change it for one request and restore it
    // straight after.
    pending = Pending{reply, pdu, unit, quint8(serverAddress), retries, 0, QByteArray(), 0};
    hasPending = true;
    sendAttempt();
    return reply;
}

QModbusReply *ModbusLink::sendRaw(const QByteArray &bytes, int holdMs)
{
    if (!readyToSend())
        return nullptr;
    // Non-empty raw bytes are what marks a raw request later on, so an empty array cannot be
    // accepted.
    if (!carriesRaw() || bytes.isEmpty()) {
        setError(QModbusDevice::ProtocolError, tr("Modbus has no request for this."));
        return nullptr;
    }
    auto *reply = new QModbusReply(QModbusReply::Common, 0, this);
    pending = Pending{reply, QByteArray(), QModbusDataUnit(), 0, 0, 0, bytes, qMax(0, holdMs)};
    hasPending = true;
    sendAttempt();
    return reply;
}

void ModbusLink::startResponseTimer()
{
    // Raw bytes get no answer: the line is held for their time instead.
    responseTimer.start(pending.raw.isEmpty() ? qMax(0, timeoutMs) : pending.holdMs);
}

void ModbusLink::sendAttempt()
{
    ++pending.attempt;
    transmit();
}

void ModbusLink::responseTimedOut()
{
    if (!hasPending)
        return;
    // For raw bytes the timeout is the normal end: a default Outcome means success without values.
    if (!pending.raw.isEmpty()) {
        finish(modbusframe::Outcome());
        return;
    }
    // Nobody waits for a reply its owner has released: no point asking again.
    if (pending.reply && pending.triesLeft > 0 && mayRetry()) {
        // With 2 retries the request goes out three times: triesLeft falls from 2 to 0, and the
        // third timeout fails it.
        --pending.triesLeft;
        sendAttempt();
        return;
    }
    // Must precede fail(), which clears pending.
    gaveUp();
    fail(QModbusDevice::TimeoutError, tr("Request timeout."));
}

void ModbusLink::finish(const modbusframe::Outcome &outcome)
{
    responseTimer.stop();
    // Pending is emptied before the reply ends, so the owner can send its next request from within
    // the report.
    const QPointer<QModbusReply> reply = pending.reply;
    hasPending = false;
    pending = Pending();
    if (!reply)
        return;
    // Finishing runs the owner's report, which may close or reopen this link: nothing of the
    // link is touched after it.
    if (outcome.error == QModbusDevice::NoError) {
        reply->setResult(outcome.result);
        reply->setFinished(true);
    } else {
        // Stored first, so the exception can be read once setError() signals the owner.
        if (outcome.raw.isValid())
            reply->setRawResult(outcome.raw);
        reply->setError(outcome.error, outcome.text);
    }
}

void ModbusLink::fail(QModbusDevice::Error error, const QString &text)
{
    modbusframe::Outcome outcome;
    outcome.error = error;
    outcome.text = text;
    finish(outcome);
}

void ModbusLink::setState(QModbusDevice::State state)
{
    if (state == linkState)
        return;
    linkState = state;
    emit stateChanged(state);
}

void ModbusLink::setError(QModbusDevice::Error error, const QString &text)
{
    // Stored before the signal because receivers read errorString() in their slot, as
    // ModbusPort::mbErr does.
    lastError = error;
    lastErrorText = text;
    if (error != QModbusDevice::NoError)
        emit errorOccurred(error);
}
