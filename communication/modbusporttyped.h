#ifndef MODBUSPORTTYPED_H
#define MODBUSPORTTYPED_H

#include <QModbusDataUnit>
#include <QString>
#include <QVector>

// A typed request is a pair of overloads that only fix the register type: one with a device
// address, one with the port's own (Port::portDevId()). The pairs differ in nothing but name and
// type, so one definition writes them all; `first, second` are the two address parameters in the
// order that request's callers give them.
#define HALVORO_TYPED_READ(name, type, first, second)                                              \
    int name(void *userdata, first, second, ushort cnt, QString mcuUid = QString())                \
    {                                                                                              \
        return port().readData(userdata, devId, type, startAddress, cnt, mcuUid);                  \
    }                                                                                              \
    int name(void *userdata, int startAddress, ushort cnt, QString mcuUid = QString())             \
    {                                                                                              \
        return port().readData(userdata, port().portDevId(), type, startAddress, cnt, mcuUid);     \
    }
#define HALVORO_TYPED_WRITE(name, type)                                                            \
    int name(void *userdata, uchar devId, int startAddress, ushort cnt, QVector<quint16> data,     \
             QString mcuUid = QString())                                                           \
    {                                                                                              \
        return port().writeData(userdata, devId, type, startAddress, cnt, data, mcuUid);           \
    }                                                                                              \
    int name(void *userdata, int startAddress, ushort cnt, QVector<quint16> data,                  \
             QString mcuUid = QString())                                                           \
    {                                                                                              \
        return port().writeData(userdata, port().portDevId(), type, startAddress, cnt, data,       \
                                mcuUid);                                                           \
    }

// The sixteen typed requests of a Modbus port, handed on to the port's readData/writeData. Mixed
// into the port so callers keep calling them on it.
template <typename Port>
class ModbusPortTyped
{
    using U = QModbusDataUnit;

public:
    HALVORO_TYPED_READ(readHoldingReg, U::HoldingRegisters, uchar devId, int startAddress)
    HALVORO_TYPED_READ(readInputReg, U::InputRegisters, uchar devId, int startAddress)
    // Note the order: start address before device address in these two.
    HALVORO_TYPED_READ(readCoils, U::Coils, int startAddress, uchar devId)
    HALVORO_TYPED_READ(readDiscreteIn, U::DiscreteInputs, int startAddress, uchar devId)

    HALVORO_TYPED_WRITE(writeHoldingReg, U::HoldingRegisters)
    HALVORO_TYPED_WRITE(writeInputReg, U::InputRegisters)
    HALVORO_TYPED_WRITE(writeCoils, U::Coils)
    HALVORO_TYPED_WRITE(writeDiscreteIn, U::DiscreteInputs)

private:
    Port &port() { return static_cast<Port &>(*this); }
};

#undef HALVORO_TYPED_READ
#undef HALVORO_TYPED_WRITE

#endif // MODBUSPORTTYPED_H
