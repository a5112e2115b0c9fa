/*
 * Builds Modbus request PDUs, frames them for TCP or RTU, cuts replies out of received bytes and
 * checks them against the request. A request goes from requestPdu() to tcpAdu() or rtuAdu(); the
 * reply comes through cutTcpFrame() or findRtuFrame() and then decodeResponse(), which needs the
 * same request PDU and unit again. Both cutters and the decoder take a reply's expected size from
 * responsePduSize(), so a new function code has to be added there as well. No state is kept
 * between calls, and the buffers passed in are not changed.
 */
#include "communication/modbusframe.h"

#include <QCoreApplication>

namespace modbusframe {

namespace {

constexpr quint8 kReadCoils = 0x01;
constexpr quint8 kReadDiscrete = 0x02;
constexpr quint8 kReadHolding = 0x03;
constexpr quint8 kReadInput = 0x04;
constexpr quint8 kWriteCoil = 0x05;
constexpr quint8 kWriteRegister = 0x06;
constexpr quint8 kWriteCoils = 0x0F;
constexpr quint8 kWriteRegisters = 0x10;
// Set on top of the asked function code in an exception reply: 0x83 answers 0x03.
constexpr quint8 kExceptionBit = 0x80;
// Unit id, function code and the largest PDU data a 256-byte RTU frame leaves room for.
constexpr int kMaxMbapLength = 1 + 253;

void put16(QByteArray &out, int value)
{
    // High byte first, as Modbus sends its fields: 0x1234 becomes 12 34. Bits above the lowest 16
    // are dropped.
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

int get16(const char *p)
{
    // The casts stop a byte above 0x7F from being sign-extended where char is signed; FF 01 has to
    // give 0xFF01.
    return (quint8(p[0]) << 8) | quint8(p[1]);
}

bool isRead(quint8 fc)
{
    return fc >= kReadCoils && fc <= kReadInput;
}

bool isWrite(quint8 fc)
{
    return fc == kWriteCoil || fc == kWriteRegister || fc == kWriteCoils || fc == kWriteRegisters;
}

quint8 readFunction(QModbusDataUnit::RegisterType type)
{
    switch (type) {
    case QModbusDataUnit::Coils: return kReadCoils;
    case QModbusDataUnit::DiscreteInputs: return kReadDiscrete;
    case QModbusDataUnit::HoldingRegisters: return kReadHolding;
    case QModbusDataUnit::InputRegisters: return kReadInput;
    // 0 stands for a type that cannot be read, and requestPdu() turns it into an empty PDU.
    default: return 0;
    }
}

QByteArray writePdu(const QModbusDataUnit &unit)
{
    const int count = int(unit.valueCount());
    QByteArray pdu;
    if (unit.registerType() == QModbusDataUnit::Coils) {
        // Rounded up to whole bytes: 10 coils take 2. The byte count has to fit one byte, so 2040
        // coils pass and 2041 give an empty PDU.
        const int bytes = (count + 7) / 8;
        if (bytes > 0xFF)
            return {};
        if (count == 1) {
            pdu.append(char(kWriteCoil));
            put16(pdu, unit.startAddress());
            // Modbus switches a single coil on with 0xFF00, not with 1.
            put16(pdu, unit.value(0) ? 0xFF00 : 0x0000);
            return pdu;
        }
        pdu.append(char(kWriteCoils));
        put16(pdu, unit.startAddress());
        put16(pdu, count);
        pdu.append(char(bytes));
        // Coils are packed from the lowest bit up: i = 9 lands in byte 1, bit 1. Unused bits of
        // the last byte stay 0.
        QByteArray bits(bytes, '\0');
        for (int i = 0; i < count; ++i)
            if (unit.value(i))
                bits[i / 8] = char(quint8(bits[i / 8]) | (1 << (i % 8)));
        return pdu + bits;
    }
    // Only coils and holding registers can be written. The byte count limits registers to 127, as
    // 128 would need 256 bytes.
    if (unit.registerType() != QModbusDataUnit::HoldingRegisters || 2 * count > 0xFF)
        return {};
    if (count == 1) {
        pdu.append(char(kWriteRegister));
        put16(pdu, unit.startAddress());
        put16(pdu, unit.value(0));
        return pdu;
    }
    pdu.append(char(kWriteRegisters));
    put16(pdu, unit.startAddress());
    put16(pdu, count);
    pdu.append(char(2 * count));
    for (int i = 0; i < count; ++i)
        put16(pdu, unit.value(i));
    return pdu;
}

Outcome mismatch(const QString &text)
{
    Outcome out;
    out.error = QModbusDevice::ProtocolError;
    out.text = text;
    return out;
}

QVector<quint16> decodeValues(quint8 fc, const char *data, int count)
{
    // decodeResponse() has matched the byte count with count before this, so no index runs past
    // the data. For coils, a byte 0x05 gives 1, 0, 1 and then zeros.
    QVector<quint16> values(count);
    for (int i = 0; i < count; ++i) {
        if (fc == kReadHolding || fc == kReadInput)
            values[i] = quint16(get16(data + 2 * i));
        else
            values[i] = (quint8(data[i / 8]) >> (i % 8)) & 1;
    }
    return values;
}

} // namespace

QByteArray requestPdu(qint32 rw, const QModbusDataUnit &unit)
{
    // rw is 1 for a read and 0 for a write. An empty PDU means the request cannot be expressed;
    // callers have to test for it, since decodeResponse() reads the request's first byte.
    const int count = int(unit.valueCount());
    if (count < 1 || count > 0xFFFF || unit.startAddress() < 0 || unit.startAddress() > 0xFFFF)
        return {};
    if (rw == 0)
        return writePdu(unit);
    if (rw != 1)
        return {};
    const quint8 fc = readFunction(unit.registerType());
    if (!fc)
        return {};
    QByteArray pdu(1, char(fc));
    put16(pdu, unit.startAddress());
    put16(pdu, count);
    return pdu;
}

int responsePduSize(const char *pdu, int available)
{
    // Returns 0 while too few bytes are here to tell, -1 for a function code not handled, else the
    // full size, which may exceed available. An exception such as 83 02 gives 2, a write echo 5,
    // and a read starting 03 04 gives 2 + 4 = 6.
    if (available < 1)
        return 0;
    const quint8 fc = quint8(pdu[0]);
    if (fc & kExceptionBit)
        return isRead(fc & ~kExceptionBit) || isWrite(fc & ~kExceptionBit) ? 2 : -1;
    if (isWrite(fc))
        return 5;
    if (!isRead(fc))
        return -1;
    return available < 2 ? 0 : 2 + quint8(pdu[1]);
}

Outcome decodeResponse(const QByteArray &request, const QModbusDataUnit &unit,
                       const QByteArray &response)
{
    const quint8 asked = quint8(request.at(0));
    // An empty reply counts as function 0, which requestPdu() never produces, so it ends as a
    // mismatch.
    const quint8 fc = response.isEmpty() ? 0 : quint8(response.at(0));
    // An exception of another length fails the next test instead, because its code differs from
    // the one asked.
    if (fc == (asked | kExceptionBit) && response.size() == 2) {
        Outcome out;
        out.error = QModbusDevice::ProtocolError;
        out.raw = QModbusResponse(QModbusPdu::FunctionCode(fc), response.mid(1));
        out.text = QCoreApplication::translate("ModbusPort", "Modbus exception %1 to function %2.")
                       .arg(quint8(response.at(1)))
                       .arg(asked);
        return out;
    }
    if (fc != asked)
        return mismatch(
            QCoreApplication::translate(
                "ModbusPort",
                "The reply does not match the request: function %1 answers function %2.")
                .arg(fc)
                .arg(asked));
    // This also guards the reads below: a read reply of one byte gives 0 here and is refused, so
    // byte 1 exists afterwards.
    const int size = responsePduSize(response.constData(), response.size());
    if (size != response.size())
        return mismatch(QCoreApplication::translate(
                            "ModbusPort", "The reply's byte count disagrees with its %1 bytes.")
                            .arg(response.size()));

    Outcome out;
    if (isWrite(fc)) {
        // The echo names the address and the quantity (or the single value) written.
        if (response.mid(1, 4) != request.mid(1, 4))
            return mismatch(QCoreApplication::translate(
                "ModbusPort", "The reply does not match the request: another write echoed."));
        // The echo of a multiple write carries no values, so the result is the unit as it was
        // sent.
        out.result = unit;
        return out;
    }
    const int count = int(unit.valueCount());
    // The size test above only shows that the reply agrees with itself; this ties it to the
    // request. 3 registers need 6 bytes, 10 coils 2.
    const int wanted = (fc == kReadHolding || fc == kReadInput) ? 2 * count : (count + 7) / 8;
    if (quint8(response.at(1)) != wanted)
        return mismatch(
            QCoreApplication::translate(
                "ModbusPort", "The reply does not match the request: %1 bytes for %2 values.")
                .arg(quint8(response.at(1)))
                .arg(count));
    // A read reply does not name its address, so type and start come from the request.
    out.result = QModbusDataUnit(unit.registerType(), unit.startAddress(),
                                 decodeValues(fc, response.constData() + 2, count));
    return out;
}

quint16 crc16(const char *data, int size)
{
    // The CRC of Modbus RTU: it starts at 0xFFFF and shifts right with the reflected polynomial
    // 0xA001. The cast below keeps a byte above 0x7F from also flipping the high half.
    quint16 crc = 0xFFFF;
    for (int i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray tcpAdu(quint16 transactionId, quint8 unitId, const QByteArray &pdu)
{
    QByteArray adu;
    adu.reserve(7 + pdu.size());
    put16(adu, transactionId);
    put16(adu, 0);
    // The length counts the unit id and the PDU, not the six bytes up to here: a 5-byte PDU gives
    // 6.
    put16(adu, 1 + pdu.size());
    adu.append(char(unitId));
    return adu + pdu;
}

QByteArray rtuAdu(quint8 address, const QByteArray &pdu)
{
    QByteArray adu(1, char(address));
    adu += pdu;
    const quint16 crc = crc16(adu.constData(), adu.size());
    // Low byte first, unlike the other 16-bit fields; findRtuFrame() compares in the same order.
    adu.append(char(crc & 0xFF));
    adu.append(char(crc >> 8));
    return adu;
}

TcpFrame cutTcpFrame(const QByteArray &stream)
{
    TcpFrame frame;
    if (stream.size() < 7)
        return frame;
    const char *p = stream.constData();
    // The length counts from the unit id at offset 6, so a frame takes 6 + length bytes, of which
    // length - 1 are PDU. It is at least 2, for the unit id and a function code.
    const int length = get16(p + 4);
    if (length < 2 || length > kMaxMbapLength) {
        frame.kind = TcpFrame::Broken;
        frame.why =
            QCoreApplication::translate("ModbusPort", "MBAP length %1 is no frame.").arg(length);
        return frame;
    }
    // The PDU tells its own size after a byte or two: a length that promises more than that
    // would hold the reply until the timeout and then spoil the next one.
    const int own = responsePduSize(p + 7, stream.size() - 7);
    // A write echo of 5 bytes under a length of 9 is refused here, without waiting for 3 bytes
    // that may not come.
    if (own > 0 && 1 + own < length) {
        frame.kind = TcpFrame::Broken;
        frame.why = QCoreApplication::translate("ModbusPort",
                                                "MBAP length %1 disagrees with a PDU of %2 bytes.")
                        .arg(length)
                        .arg(own);
        return frame;
    }
    if (stream.size() < 6 + length)
        return frame;
    frame.kind = TcpFrame::Frame;
    frame.consumed = 6 + length;
    frame.transactionId = quint16(get16(p));
    frame.protocolId = quint16(get16(p + 2));
    frame.unitId = quint8(p[6]);
    frame.pdu = stream.mid(7, length - 1);
    // Only a length that is too short gets here, such as 5 for a PDU that tells 6 bytes and so
    // needs 7. The frame is still cut by its length and only marked. If own is 0 or -1 the PDU
    // cannot tell its size, and decodeResponse() has to judge it.
    if (own > 0 && 1 + own != length) {
        frame.lengthAgrees = false;
        frame.why = QCoreApplication::translate("ModbusPort",
                                                "MBAP length %1 disagrees with a PDU of %2 bytes.")
                        .arg(length)
                        .arg(own);
    }
    return frame;
}

RtuFrame findRtuFrame(const QByteArray &buffer, quint8 address)
{
    const char *p = buffer.constData();
    const int n = buffer.size();
    // RTU has no length field, so each offset is tried until address, size and CRC all fit; stray
    // bytes before the reply are skipped this way. Fewer than 4 bytes cannot hold an address, a
    // PDU byte and the CRC.
    for (int start = 0; start + 4 <= n; ++start) {
        if (quint8(p[start]) != address)
            continue;
        const int own = responsePduSize(p + start + 1, n - start - 1);
        if (own <= 0)
            continue;
        const int size = 1 + own + 2;
        // Goes on instead of giving up: a stray byte equal to the address can promise more than
        // has arrived while a complete frame follows it.
        if (start + size > n)
            continue;
        // The CRC covers the address and the PDU, everything but its own two bytes.
        const quint16 crc = crc16(p + start, size - 2);
        if (quint8(p[start + size - 2]) != (crc & 0xFF)
            || quint8(p[start + size - 1]) != (crc >> 8))
            continue;
        RtuFrame frame;
        frame.start = start;
        frame.size = size;
        frame.pdu = buffer.mid(start + 1, own);
        return frame;
    }
    return {};
}

} // namespace modbusframe
