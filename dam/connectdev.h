#ifndef CONNECTDEV_H
#define CONNECTDEV_H

#include "communication/modbusport.h"

#include <QHash>
#include <QList>
#include <QModbusDataUnit>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QVector>

#include <algorithm>

class DefDevInf;
class QTimer;

// The program's single link to the modules: one ModbusPort per module, the identity read, the
// paced polling of accepted modules and the announcement of every decoded report.
//
// Threading: GUI thread only. The polling timer, the ports' task timers and every report run
// there; each port's mbRwFinish_sig reaches mbRwFinish_slot by direct call, and the three
// analysis signals reach their receivers by direct call too, so a receiver runs inside the
// report's call chain (and may close the reporting port there). MB_DATA is not a registered
// meta-type: never connect these signals across threads or with a queued connection.
class ConnectDev : public QObject
{
    Q_OBJECT
public:
    explicit ConnectDev(QObject *parent = nullptr);
    ~ConnectDev() override;

    // 0 port opened and identity read queued; -1 the port cannot be opened.
    int addUartDev(QString portName, int baud, uchar devId, QSerialPort::Parity parity,
                   QSerialPort::StopBits stopBits);
    // 0 connection started and identity read queued; -1 it cannot be started.
    int addEthDev(QString ip, short port);
    void closeAllDev();
    // Puts a block that was lost back to work on a freshly opened port (whose identity read has
    // been answered), keeping the block itself, so whoever holds its address simply goes on.
    void resumeDev(DefDevInf *dev, ModbusPort *port);
    // Closes a port whose identity read came to nothing and releases it (deferred, so it may be
    // called from inside that port's own report). Only for ports no block was ever built on:
    // the others are kept, since whoever holds a block may still reach its port.
    void forgetPort(ModbusPort *port);

    // Identity outcomes besides the read's own QModbusDevice::Error codes.
    static constexpr int kErrOtherFamily = -1;
    static constexpr int kErrUnsupportedFormat = -2;

    // Why the last add operation returned -1: the device or address and the reason.
    QString addFailureText() const { return addFailure; }
    // Why an identity read reported err failed: the device or address and the reason. Call it
    // from the receiver of mbRwAnalysisFinish_sig, before the reporting port is reused.
    QString identityFailureText(int err, const ModbusPort::MB_DATA &rec) const;

    // The serial response timeout for an exchange of exchangeBytes on the wire at baud
    // (11 bit times per character): at least 500 ms, and 200 ms more than the exchange takes.
    static int serialTimeoutMs(int baud, int exchangeBytes);
    // The longest exchange any module can cause: an 8-byte read request and a reply of 125
    // registers (address, function, byte count, 250 data bytes, CRC).
    static constexpr int kLongestExchangeBytes = 8 + 5 + 2 * 125;
    // Modbus allows at most 125 registers per read; AI reads stay on whole channels.
    static constexpr int kMaxAiRegsPerRead = 124;
    static constexpr int kMaxDiRegsPerRead = 125;

    QList<DefDevInf *> devList;   // accepted modules, in order of acceptance; not owning
    QList<ModbusPort *> portList; // ports opened by the add operations; not owning

signals:
    void mbRwAnalysisFinish_sig(int err, ModbusPort::MB_DATA curMbData);
    void mbRwAnalysisFinish_aiVal_sig(int err, ModbusPort::MB_DATA curMbData);
    void mbRwAnalysisFinish_diVal_sig(int err, ModbusPort::MB_DATA curMbData);

private slots:
    void mbRwFinish_slot(ModbusPort::MB_DATA curMbData);
    void connectDevTaskSer();

private:
    // One block of a module (its AI or its DI registers) read in parts of at most perRead
    // registers, in address order. A block that fits one read is a single part and needs no
    // assembly.
    struct BlockRead
    {
        QModbusDataUnit::RegisterType type = QModbusDataUnit::Invalid;
        int start = 0;
        int total = 0; // registers of the whole block
        int perRead = 1;
        int part = -1;         // the part awaited; -1 when no read of this block is running
        QVector<quint16> regs; // the parts received so far (split blocks only)
        QModbusDataUnit unit;  // the whole block, as announced (split blocks only)

        bool split() const { return total > perRead; }
        int partCount() const { return (total + perRead - 1) / perRead; }
        int partLength(int p) const { return std::min(perRead, total - p * perRead); }
        // The part that starts at address, or -1 when no part does.
        int partOf(int address) const;
    };
    // One module's polling cycle in progress.
    struct PollCycle
    {
        BlockRead ai;
        BlockRead di;
    };
    enum class PartResult { Ignored, Pending, Complete };

    PollCycle &cycleFor(DefDevInf *dev);
    static bool portIdle(const ModbusPort *port);
    bool portReady(ModbusPort *port) const;
    void armPoll();
    void pollBlock(DefDevInf *dev);
    void queuePart(DefDevInf *dev, BlockRead &read, int part);
    // Takes one report of a split block: queues the next part, or completes the cycle with the
    // whole block (or the error that ended it) in rec.
    PartResult takePart(DefDevInf *dev, BlockRead &read, ModbusPort::MB_DATA &rec,
                        const char *what);
    void identityReport(ModbusPort *port, ModbusPort::MB_DATA &rec);
    void aiReport(DefDevInf *dev, PollCycle &cycle, ModbusPort::MB_DATA &rec);
    void diReport(DefDevInf *dev, PollCycle &cycle, ModbusPort::MB_DATA &rec);
    void fitTimeoutToModule(DefDevInf *dev);
    void logUncheckedRead(const ModbusPort::MB_DATA &rec);

    QTimer *pollTimer = nullptr;
    // Cycle state of every accepted block still connected (and of any block found in devList).
    // A report whose userdata is in neither is never decoded: it is not known to be a block.
    QHash<DefDevInf *, PollCycle> cycles;
    QString addFailure;

    void noteAddFailure(const ModbusPort *port);
};

#endif // CONNECTDEV_H
