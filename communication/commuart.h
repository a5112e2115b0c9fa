#ifndef COMMUART_H
#define COMMUART_H

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// Serial-line utilities used before a Modbus RTU connection is opened. Runs in the caller's
// thread and blocks it for the transmission time of the command.
class CommUart : public QObject
{
    Q_OBJECT
public:
    explicit CommUart(QObject *parent = nullptr);

    // Switches a module still in its ASCII command mode to Modbus RTU.
    // 0 sent, -1 the port could not be opened.
    static int sendAsciiToModbusRtu(QString portName, int baud, uchar addr,
                                    QSerialPort::Parity parity, QSerialPort::StopBits stopBits);

    // The 28-byte command for a module address (exposed so it can be checked without a wire).
    static QByteArray modeSwitchCommand(uchar addr);
    // The blocking pause after sending, in ms, for the requested rate.
    static int modeSwitchSleepMs(int baud);
};

#endif // COMMUART_H
