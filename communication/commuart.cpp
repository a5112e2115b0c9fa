#include "communication/commuart.h"

#include <QThread>

CommUart::CommUart(QObject *parent) : QObject(parent) {}

QByteArray CommUart::modeSwitchCommand(uchar addr)
{
    QByteArray cmd;
    cmd.reserve(28);
    cmd.append('$');
    // The module reads each nibble as an offset from '0', so 10..15 become ':'..'?'.
    cmd.append(char('0' + ((addr >> 4) & 0x0F)));
    cmd.append(char('0' + (addr & 0x0F)));
    cmd.append("CM_QZASCII_TO_MODBUSRTU");
    cmd.append("\r\n");
    return cmd;
}

int CommUart::modeSwitchSleepMs(int baud)
{
    // 28 bytes of 11 bit times, plus a margin for the module to act on it. A rate that
    // makes no sense is timed as the 9600 the line falls back to.
    if (baud <= 0)
        baud = 9600;
    return 308000 / baud + 20;
}

int CommUart::sendAsciiToModbusRtu(QString portName, int baud, uchar addr,
                                   QSerialPort::Parity parity, QSerialPort::StopBits stopBits)
{
    auto *port = new QSerialPort();
    port->setPortName(portName);
    if (!port->open(QIODevice::WriteOnly)) {
        delete port;
        return -1;
    }

    int lineRate = 9600;
    switch (baud) {
    case 1200:
    case 2400:
    case 4800:
    case 9600:
    case 19200:
    case 38400:
    case 57600:
    case 115200: lineRate = baud; break;
    default: break;
    }
    port->setBaudRate(lineRate, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(parity);
    port->setStopBits(stopBits);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setReadBufferSize(4096);

    port->write(modeSwitchCommand(addr));
    port->flush();
    port->waitForBytesWritten(1);
    // Timed from the requested rate, also when the line fell back to 9600.
    QThread::msleep(modeSwitchSleepMs(baud));

    port->close();
    delete port;
    return 0;
}
