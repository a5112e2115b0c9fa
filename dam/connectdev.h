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

// The program's single link to the modules: the ports, the identity read, the paced polling of
// accepted modules and the announcement of every decoded report.
//
// Ports are shared: modules on the same serial line (same device, different addresses) use one
// port and are polled in turn, and modules behind one TCP address and port (different unit ids)
// use one connection. Each port keeps a list of its uses, one per module that is being identified
// or is polled on it; a port is closed and released only when its last use is given up
// (forgetPort, releaseDev), or when everything is closed. One module going leaves the others on
// its port untouched: its queued reads are taken out and nothing else of the port changes.
//
// Ownership: the ports it opens and the blocks it decodes are its children. A port goes when no
// module uses it any more and no block points at it, or when everything is closed (later, as it
// may be inside its own report); a block goes when no receiver kept it, or with this object.
// Whoever shows a block must be gone before this object is.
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

    // 0 identity read of the module at address devId queued, on a port opened for it or on the
    // port already open on that device (the mode-switch command goes out only when the line is
    // opened); -1 the port cannot be opened, the open device has other line settings, or that
    // address is already in use on it. Either way one use of the port is taken, to be given up
    // with forgetPort or, once the module is accepted, releaseDev. The port goes to *opened
    // when given (nullptr on failure).
    int addUartDev(QString portName, int baud, uchar devId, QSerialPort::Parity parity,
                   QSerialPort::StopBits stopBits, ModbusPort **opened = nullptr);
    // The same over Modbus TCP for unit id unitId: one connection per address and port, shared
    // by every unit id behind it.
    int addEthDev(QString ip, short port, uchar unitId, ModbusPort **opened = nullptr);
    // Unit id 1.
    int addEthDev(QString ip, short port, ModbusPort **opened = nullptr)
    {
        return addEthDev(ip, port, uchar(1), opened);
    }
    // Stops polling, closes every port and releases them (deferred, so it may be called from
    // inside a report). The blocks stay, without a port, for whoever still shows them.
    void closeAllDev();
    // Puts a block that was lost back to work on a port whose identity read for it has been
    // answered (the use that attempt took passes to the block), keeping the block itself, so
    // whoever holds its address simply goes on.
    void resumeDev(DefDevInf *dev, ModbusPort *port);
    // Gives up the use an attempt for address devId took of port (its identity came to nothing,
    // or it was abandoned): an identity read of it still waiting is dropped or, when already on
    // the wire, its report is swallowed. The port is closed and released when nobody else uses
    // it (deferred, so it may be called from inside that port's own report).
    void forgetPort(ModbusPort *port, quint8 devId);
    // Stops polling the accepted module dev (lost or closed) and gives up its use of its port:
    // its queued reads go, the other modules on the port go on, and the port is closed when it
    // was the last one. The block keeps its values and its port pointer (a closed port is kept
    // while a block points at it).
    void releaseDev(DefDevInf *dev);
    // releaseDev, and the block lets go of its port as closeAllDev leaves it: a module closed
    // by the user.
    void closeDev(DefDevInf *dev);
    // How many modules use port (pending identities and accepted blocks); 0 for a port that is
    // not listed.
    int portUsers(const ModbusPort *port) const;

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
        // The module's last read timed out: on a shared port it is asked once until it answers.
        bool silent = false;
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
    void logUncheckedRead(const ModbusPort::MB_DATA &rec);

    // One open port: what it was opened for and who uses it.
    struct PortShare
    {
        QString key; // "rtu:" + device, or "tcp:" + address:port
        int baud = 0;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
        QList<quint8> users; // one entry per use, by unit address
        // Identity reads of abandoned attempts already on the wire, by unit address: their
        // reports answer nobody.
        QHash<quint8, int> staleIdentity;
        // Modules that left the port while others stayed (lost or closed). One that comes back
        // is asked once, and on a serial line it may have restarted in its command mode, so it
        // is sent the mode switch again first.
        QList<quint8> left;
    };
    QHash<const ModbusPort *, PortShare> shares;

    // The open port listed under key, when one can still carry requests.
    ModbusPort *livePort(const QString &key) const;
    // Takes one use of port for devId and queues its identity read; -1 when devId already uses
    // it.
    int shareWith(ModbusPort *port, uchar devId, ModbusPort **opened);
    void listPort(ModbusPort *port, const PortShare &share);
    void releaseUnused(ModbusPort *port);
    bool pointedAt(const ModbusPort *port) const;
    void fitTimeout(ModbusPort *port);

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
