#ifndef CONNECTDEV_H
#define CONNECTDEV_H

#include "communication/modbusport.h"
#include "dam/reading.h"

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
// Ownership: the ports it opens and the blocks it decodes are its children. A port goes when an
// attempt is forgotten or everything is closed (later, as it may be inside its own report); a
// block goes when no receiver kept it, or with this object. Whoever shows a block must be gone
// before this object is.
//
// A report finds its block by the port it came through and the unit address it answers, so
// nothing of a block travels down into the port; below the three MB_DATA signals (kept for
// receivers that want the raw report) a decoded read travels up as a Reading value.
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

    // 0 port opened and identity read queued; -1 the port cannot be opened. The port opened
    // goes to *opened when given (nullptr on failure).
    int addUartDev(QString portName, int baud, uchar devId, QSerialPort::Parity parity,
                   QSerialPort::StopBits stopBits, ModbusPort **opened = nullptr);
    // 0 connection started and identity read queued; -1 it cannot be started.
    int addEthDev(QString ip, short port, ModbusPort **opened = nullptr);
    // Stops polling, closes every port and releases them (deferred, so it may be called from
    // inside a report). The blocks stay, without a port, for whoever still shows them.
    void closeAllDev();
    // Puts a block that was lost back to work on a freshly opened port (whose identity read has
    // been answered), keeping the block itself, so whoever holds its address simply goes on.
    void resumeDev(DefDevInf *dev, ModbusPort *port);
    // Closes a port whose identity read came to nothing and releases it (deferred, so it may be
    // called from inside that port's own report). Only for ports no polled block is on.
    void forgetPort(ModbusPort *port);

    // The block of the module at unit address devId behind port: an accepted one, or (inside
    // the receivers of a successful identity report) the one that report just built.
    DefDevInf *blockOn(const ModbusPort *port, quint8 devId) const;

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

    QList<DefDevInf *> devList;   // accepted modules, in order of acceptance
    QList<ModbusPort *> portList; // ports opened by the add operations and not yet released

signals:
    void mbRwAnalysisFinish_sig(int err, ModbusPort::MB_DATA curMbData);
    void mbRwAnalysisFinish_aiVal_sig(int err, ModbusPort::MB_DATA curMbData);
    void mbRwAnalysisFinish_diVal_sig(int err, ModbusPort::MB_DATA curMbData);
    // A whole block of a polled module read and decoded (after the MB_DATA signal of the
    // same report).
    void reading_sig(const Reading &reading);
    // A read of a polled module's block failed (err as in MB_DATA); analog tells which block.
    void readFailed_sig(DefDevInf *module, bool analog, int err);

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
    // Cycle state of every accepted block still connected.
    QHash<DefDevInf *, PollCycle> cycles;
    // The block a successful identity report built, while its receivers run.
    DefDevInf *announcing = nullptr;
    QString addFailure;

    ModbusPort *openedPort(ModbusPort *port, ModbusPort **opened);
    void noteAddFailure(const ModbusPort *port);
    // The raw report, then the reading or the failure it decoded to.
    void announceBlock(DefDevInf *dev, bool analog, ModbusPort::MB_DATA &rec);
};

#endif // CONNECTDEV_H
