#include "communication/modbusrtulink.h"

namespace {
// Above 19200 baud Modbus fixes the frame gap at 1.75 ms instead of 3.5 characters.
constexpr int kFastGapUs = 1750;
constexpr int kBitsPerChar = 11;
} // namespace

ModbusRtuLink::ModbusRtuLink(QObject *parent) : ModbusLink(parent), serial(this)
{
    silenceTimer.setSingleShot(true);
    silenceTimer.setTimerType(Qt::PreciseTimer);
    connect(&silenceTimer, &QTimer::timeout, this, &ModbusRtuLink::writeFrame);
    dropTimer.setSingleShot(true);
    connect(&dropTimer, &QTimer::timeout, this, &ModbusRtuLink::dropLine);
    connect(&serial, &QSerialPort::readyRead, this, &ModbusRtuLink::readFrame);
    connect(&serial, &QSerialPort::errorOccurred, this, &ModbusRtuLink::lineError);
}

int ModbusRtuLink::charTimeUs() const
{
    const int baud = qMax(1, serial.baudRate());
    return int(qint64(kBitsPerChar) * 1000000 / baud);
}

bool ModbusRtuLink::openLine()
{
    serial.setPortName(connectionParameter(QModbusDevice::SerialPortNameParameter).toString());
    serial.setParity(
        QSerialPort::Parity(connectionParameter(QModbusDevice::SerialParityParameter).toInt()));
    serial.setBaudRate(connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt());
    serial.setDataBits(
        QSerialPort::DataBits(connectionParameter(QModbusDevice::SerialDataBitsParameter).toInt()));
    serial.setStopBits(
        QSerialPort::StopBits(connectionParameter(QModbusDevice::SerialStopBitsParameter).toInt()));
    if (!serial.open(QIODevice::ReadWrite)) {
        setError(QModbusDevice::ConnectionError, serial.errorString());
        return false;
    }
    buffer.clear();
    lastTraffic.start();
    dropError = QModbusDevice::NoError;
    setState(QModbusDevice::ConnectedState);
    return true;
}

void ModbusRtuLink::closeLine()
{
    silenceTimer.stop();
    dropTimer.stop();
    if (serial.isOpen())
        serial.close();
    buffer.clear();
}

void ModbusRtuLink::transmit()
{
    const int gapUs = serial.baudRate() > 19200 ? kFastGapUs : (7 * charTimeUs() + 1) / 2;
    const qint64 quietUs = lastTraffic.nsecsElapsed() / 1000;
    if (quietUs >= gapUs) {
        writeFrame();
        return;
    }
    silenceTimer.start(int((gapUs - quietUs + 999) / 1000));
}

void ModbusRtuLink::writeFrame()
{
    if (!awaiting() || !serial.isOpen())
        return;
    // What came before this request answers nothing that is still awaited, a late reply to
    // an abandoned request least of all: it would fit this one's address and function.
    serial.clear(QSerialPort::Input);
    buffer.clear();
    const Pending &p = current();
    const QByteArray adu = p.raw.isEmpty() ? modbusframe::rtuAdu(p.server, p.pdu) : p.raw;
    serial.write(adu);
    lastTraffic.restart();
    // The timeout includes the request's own time on the line: the callers size it so.
    startResponseTimer();
}

void ModbusRtuLink::readFrame()
{
    buffer += serial.readAll();
    lastTraffic.restart();
    if (!awaiting() || silenceTimer.isActive())
        return;
    const Pending &p = current();
    // Nothing answers raw bytes; whatever comes meanwhile is not kept for the next request.
    if (!p.raw.isEmpty()) {
        buffer.clear();
        return;
    }
    const modbusframe::RtuFrame frame = modbusframe::findRtuFrame(buffer, p.server);
    if (frame.start < 0)
        return;
    const modbusframe::Outcome outcome = modbusframe::decodeResponse(p.pdu, p.unit, frame.pdu);
    buffer.clear();
    finish(outcome);
}

void ModbusRtuLink::lineError(QSerialPort::SerialPortError error)
{
    // Qt raises these on every read notification of a hung-up device, so the line is taken down.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (dropTimer.isActive() || state() != QModbusDevice::ConnectedState)
        return;
    dropError =
        error == QSerialPort::ReadError ? QModbusDevice::ReadError : QModbusDevice::ConnectionError;
    setError(dropError, serial.errorString());
    dropTimer.start(0);
}

void ModbusRtuLink::dropLine()
{
    const QString why = errorString();
    closeLine();
    setState(QModbusDevice::UnconnectedState);
    if (awaiting())
        fail(dropError, why);
}
