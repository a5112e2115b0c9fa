#ifndef MODBUSPORTTYPED_H
#define MODBUSPORTTYPED_H

#include <QModbusDataUnit>
#include <QString>
#include <QVector>

// The sixteen typed requests of a Modbus port: each fixes the register type and hands on to the
// port's readData/writeData; the overloads without an address use the port's own device
// address (Port::portDevId()). Mixed into the port so callers keep calling them on it.
template <typename Port>
class ModbusPortTyped
{
    using U = QModbusDataUnit;

public:
    int readHoldingReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                       QString mcuUid = QString())
    {
        return port().readData(userdata, devId, U::HoldingRegisters, startAddress, cnt, mcuUid);
    }
    int readHoldingReg(void *userdata, int startAddress, ushort cnt, QString mcuUid = QString())
    {
        return readHoldingReg(userdata, port().portDevId(), startAddress, cnt, mcuUid);
    }
    int readInputReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                     QString mcuUid = QString())
    {
        return port().readData(userdata, devId, U::InputRegisters, startAddress, cnt, mcuUid);
    }
    int readInputReg(void *userdata, int startAddress, ushort cnt, QString mcuUid = QString())
    {
        return readInputReg(userdata, port().portDevId(), startAddress, cnt, mcuUid);
    }
    // Note the order: start address before device address in these two.
    int readCoils(void *userdata, int startAddress, uchar devId, ushort cnt,
                  QString mcuUid = QString())
    {
        return port().readData(userdata, devId, U::Coils, startAddress, cnt, mcuUid);
    }
    int readCoils(void *userdata, int startAddress, ushort cnt, QString mcuUid = QString())
    {
        return readCoils(userdata, startAddress, port().portDevId(), cnt, mcuUid);
    }
    int readDiscreteIn(void *userdata, int startAddress, uchar devId, ushort cnt,
                       QString mcuUid = QString())
    {
        return port().readData(userdata, devId, U::DiscreteInputs, startAddress, cnt, mcuUid);
    }
    int readDiscreteIn(void *userdata, int startAddress, ushort cnt, QString mcuUid = QString())
    {
        return readDiscreteIn(userdata, startAddress, port().portDevId(), cnt, mcuUid);
    }

    int writeHoldingReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                        QVector<quint16> data, QString mcuUid = QString())
    {
        return port().writeData(userdata, devId, U::HoldingRegisters, startAddress, cnt, data,
                                mcuUid);
    }
    int writeHoldingReg(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                        QString mcuUid = QString())
    {
        return writeHoldingReg(userdata, port().portDevId(), startAddress, cnt, data, mcuUid);
    }
    int writeInputReg(void *userdata, uchar devId, int startAddress, ushort cnt,
                      QVector<quint16> data, QString mcuUid = QString())
    {
        return port().writeData(userdata, devId, U::InputRegisters, startAddress, cnt, data,
                                mcuUid);
    }
    int writeInputReg(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                      QString mcuUid = QString())
    {
        return writeInputReg(userdata, port().portDevId(), startAddress, cnt, data, mcuUid);
    }
    int writeCoils(void *userdata, uchar devId, int startAddress, ushort cnt, QVector<quint16> data,
                   QString mcuUid = QString())
    {
        return port().writeData(userdata, devId, U::Coils, startAddress, cnt, data, mcuUid);
    }
    int writeCoils(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                   QString mcuUid = QString())
    {
        return writeCoils(userdata, port().portDevId(), startAddress, cnt, data, mcuUid);
    }
    int writeDiscreteIn(void *userdata, uchar devId, int startAddress, ushort cnt,
                        QVector<quint16> data, QString mcuUid = QString())
    {
        return port().writeData(userdata, devId, U::DiscreteInputs, startAddress, cnt, data,
                                mcuUid);
    }
    int writeDiscreteIn(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,
                        QString mcuUid = QString())
    {
        return writeDiscreteIn(userdata, port().portDevId(), startAddress, cnt, data, mcuUid);
    }

private:
    Port &port() { return static_cast<Port &>(*this); }
};

#endif // MODBUSPORTTYPED_H
