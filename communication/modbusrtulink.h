#ifndef MODBUSRTULINK_H
#define MODBUSRTULINK_H

#include "communication/modbuslink.h"

#include <QElapsedTimer>
#include <QSerialPort>

// Modbus RTU on a serial line. A reply is the first frame in what arrives whose address is the
// request's, whose function code a reply can carry and whose CRC fits: bytes before it (an
// RS-485 adapter's turnaround glitch, noise) are skipped. A request leaves only after 3.5
// characters of silence on the line, with whatever arrived before it discarded.
// A line that hangs up (a pulled adapter) is closed by the link itself.
class ModbusRtuLink : public ModbusLink
{
    Q_OBJECT
public:
    explicit ModbusRtuLink(QObject *parent = nullptr);

protected:
    bool openLine() override;
    void closeLine() override;
    void transmit() override;
    bool carriesRaw() const override { return true; }

private:
    void writeFrame();
    void readFrame();
    void lineError(QSerialPort::SerialPortError error);
    void dropLine();
    int charTimeUs() const;

    QSerialPort serial;
    QByteArray buffer;
    QElapsedTimer lastTraffic; // since a byte last crossed the line
    QTimer silenceTimer;       // holds a request until the line has been quiet long enough
    QTimer dropTimer;          // closes a hung-up line from the event loop, not its own signal
    QModbusDevice::Error dropError = QModbusDevice::NoError;
};

#endif // MODBUSRTULINK_H
