#ifndef MODBUSFRAME_H
#define MODBUSFRAME_H

#include <QByteArray>
#include <QModbusDataUnit>
#include <QModbusDevice>
#include <QModbusPdu>
#include <QString>

// The Modbus frames a master sends and the checks its replies must pass: pure functions, no I/O.
// A reply is taken only when everything in it fits the request it answers; Qt's clients hide
// the MBAP header and accept any function code they can decode, which let foreign frames
// through as values.
namespace modbusframe {

// The request PDU (function code and data) for a read (rw 1) or write (rw 0) of unit; empty when
// Modbus has no such request (writes to input registers or discrete inputs, no values, a count
// that does not fit the frame). One register or coil is written with the single-write function.
QByteArray requestPdu(qint32 rw, const QModbusDataUnit &unit);

// The size a response PDU starting at pdu[0] must have, from its function code and (for reads)
// its byte count: 0 while too few bytes are there to tell, -1 for a function no reply carries.
int responsePduSize(const char *pdu, int available);

// A reply's outcome: NoError with the values read, or the error the reply stands for.
struct Outcome
{
    QModbusDevice::Error error = QModbusDevice::NoError;
    QString text;
    QModbusDataUnit result;
    // Set for an exception reply only: the function code with bit 7 and the one-byte code.
    QModbusResponse raw;
};

// Checks a complete response PDU against the request PDU it answers and decodes it: the function
// code (or its exception), the byte count and the PDU's size, the echoed address and quantity of
// a write.
Outcome decodeResponse(const QByteArray &request, const QModbusDataUnit &unit,
                       const QByteArray &response);

quint16 crc16(const char *data, int size);

QByteArray tcpAdu(quint16 transactionId, quint8 unitId, const QByteArray &pdu);
QByteArray rtuAdu(quint8 address, const QByteArray &pdu);

// One MBAP frame cut from the front of a TCP stream.
struct TcpFrame
{
    enum Kind {
        NeedMore, // wait for more bytes
        Frame,    // consumed bytes hold one frame as its MBAP length bounds it
        Broken    // no frame can be cut: the stream is out of step
    } kind = NeedMore;
    int consumed = 0;
    quint16 transactionId = 0;
    quint16 protocolId = 0;
    quint8 unitId = 0;
    QByteArray pdu;
    QString why; // for Broken, and for a Frame whose length disagrees with its PDU
    bool lengthAgrees = true;
};
TcpFrame cutTcpFrame(const QByteArray &stream);

// The first frame in an RTU buffer whose address is the one asked, whose function code is one a
// reply can carry and whose CRC fits; bytes before it are line noise. start < 0: none yet.
struct RtuFrame
{
    int start = -1;
    int size = 0;
    QByteArray pdu;
};
RtuFrame findRtuFrame(const QByteArray &buffer, quint8 address);

} // namespace modbusframe

#endif // MODBUSFRAME_H
