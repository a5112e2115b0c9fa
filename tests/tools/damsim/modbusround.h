/*
 * Turns Qt's asynchronous Modbus requests into blocking calls that return plain values. The read
 * and write helpers each send one request and hand the reply to a common function, which waits for
 * it, copies the outcome and disposes of the reply.
 */
#ifndef MODBUSROUND_H
#define MODBUSROUND_H

#include <QModbusClient>
#include <QModbusDataUnit>
#include <QModbusReply>
#include <QSignalSpy>
#include <QVector>

#include <cstring>

// One request and its outcome, for tests that only care about what came back.
struct ModbusRound
{
    // These defaults stay when nothing came back, so check finished before trusting the error.
    QModbusDevice::Error error = QModbusDevice::UnknownError;
    QModbusPdu::ExceptionCode exception = QModbusPdu::ExtendedException;
    QVector<quint16> values;
    bool finished = false;
};

inline ModbusRound finishRound(QModbusReply *reply, int waitMs)
{
    ModbusRound round;
    // The client returns null when it could not send the request.
    if (!reply)
        return round;
    // A finished reply does not emit the signal again; waiting for it would just use up waitMs.
    if (!reply->isFinished()) {
        QSignalSpy spy(reply, &QModbusReply::finished);
        spy.wait(waitMs);
    }
    round.finished = reply->isFinished();
    if (round.finished) {
        round.error = reply->error();
        round.values = reply->result().values();
        if (round.error == QModbusDevice::ProtocolError) {
            // Read the code from the PDU's data: QModbusPdu::isException() loads the
            // function code enum holding 0x80|fc, which UBSan rejects as an invalid value.
            const QByteArray data = reply->rawResult().data();
            if (!data.isEmpty())
                round.exception = QModbusPdu::ExceptionCode(quint8(data.at(0)));
        }
    }
    reply->deleteLater();
    return round;
}

inline ModbusRound readRegisters(QModbusClient *client, QModbusDataUnit::RegisterType table,
                                 int start, int count, int unit = 1, int waitMs = 3000)
{
    return finishRound(client->sendReadRequest(QModbusDataUnit(table, start, quint16(count)), unit),
                       waitMs);
}

inline ModbusRound writeHolding(QModbusClient *client, int start, const QVector<quint16> &values,
                                int unit = 1, int waitMs = 3000)
{
    return finishRound(client->sendWriteRequest(
                           QModbusDataUnit(QModbusDataUnit::HoldingRegisters, start, values), unit),
                       waitMs);
}

// The bit pattern behind a float's two registers: 0.5f gives 0x3F000000, so 0x3F00 and 0x0000.
// memcpy avoids the undefined behaviour of reading the float through an integer pointer.
inline quint32 floatBits(float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

#endif // MODBUSROUND_H
