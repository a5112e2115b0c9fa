// ModbusPort without the simulator: request records, settings, replies in the states the real
// clients rarely hand back (through the request-sender seam), and a TCP handshake held open on
// loopback.
#include "communication/modbuslink.h"
#include "communication/modbusport.h"
#include "tests/communication/commtestutil.h"
#include "tests/support/ptypair.h"

#include <QElapsedTimer>
#include <QModbusReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

// Exercises ModbusPort's queueing, reporting and reconnecting. A test opens the port on a
// pseudo-terminal or on a listener that leaves the handshake pending, issues requests, and reads
// the outcome from mbRwFinish_sig through QSignalSpy and reportAt. Where the reply itself matters,
// HookedPort takes a sender that returns makeReply objects, so the test decides when and how each
// reply ends. Queued requests move while the event loop runs: tests that inspect the queue avoid
// spinning it, the others wait with QTRY macros or spy.wait. The metatype declaration lets MB_DATA
// travel in the QVariants a spy records.
Q_DECLARE_METATYPE(ModbusPort::MB_DATA)

namespace {

// The using-declarations give these two inherited members public access here. The subclass adds no
// state and overrides nothing, so what the tests exercise is still ModbusPort's own code.
class HookedPort : public ModbusPort
{
public:
    using ModbusPort::client;
    using ModbusPort::setRequestSender;
};

using Sender = std::function<QModbusReply *(ModbusLink *, qint32, const QModbusDataUnit &, int)>;

// A reply as a client hands it back; finished ones already carry their outcome.
QModbusReply *makeReply(const QModbusDataUnit &request, int server, bool finished,
                        QModbusDevice::Error err = QModbusDevice::NoError,
                        const QVector<quint16> &values = {})
{
    // The reply has no parent, so nothing deletes it by ownership. The tests on aborted and
    // overdue replies check that the port releases it. An unfinished reply is returned bare, for
    // the test to finish later.
    auto *reply = new QModbusReply(QModbusReply::Common, server);
    if (!finished)
        return reply;
    // setError also marks the reply finished, so this branch needs no setFinished. setResult
    // merely stores the values, which is why the other branch has to finish the reply itself.
    if (err != QModbusDevice::NoError) {
        reply->setError(err, QStringLiteral("fake"));
    } else {
        QModbusDataUnit result(request.registerType(), request.startAddress(), values);
        reply->setResult(result);
        reply->setFinished(true);
    }
    return reply;
}

// Builds a request record by hand, for use with addMbReqData, which lets a test set fields the
// public read and write calls fill in themselves. The unit holds cnt zeros because a read carries
// its length as the number of values: cnt 2 gives {0, 0}. rw is 1 for a read and 0 for a write;
// other numbers are passed to provoke a refusal.
ModbusPort::MB_DATA readRecord(int start, ushort cnt, const QString &uid, qint32 rw = 1)
{
    ModbusPort::MB_DATA d;
    d.mcuUid = uid;
    d.rw = rw;
    d.err = 0;
    d.devId = 1;
    d.unit = QModbusDataUnit(QModbusDataUnit::HoldingRegisters, start, QVector<quint16>(cnt, 0));
    d.mbPort = nullptr;
    d.userdata = nullptr;
    return d;
}

// Unpacks the signal's first argument from the i-th recorded emission. The index must be below
// spy.count(), so callers wait for the report before asking for it.
ModbusPort::MB_DATA reportAt(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<ModbusPort::MB_DATA>();
}

} // namespace

// Qt Test runs the private slots in the order declared, feeding each test the rows of the slot
// with the same name plus _data. There are no member fields: each test builds its own port and
// peers on the stack, so no row depends on what another left behind.
class TstModbusPort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void settings_data();
    void settings();
    void connectionTimeouts_data();
    void connectionTimeouts();
    void failedSerialOpenKeepsClient();

    void queuedRecords_data();
    void queuedRecords();
    void directRequestWithoutClient_data();
    void directRequestWithoutClient();

    void unsendableRequestsReportedNotSent_data();
    void unsendableRequestsReportedNotSent();
    void finishedRepliesAreReported();
    void directFinishedReplyIsReported();
    void abortedReplyReportedAsLinkLoss();
    void overdueReplyReportedAsTimeout();
    void reconnectAfterCloseWhileWaiting();
    void nestedEventLoopInReceiverKeepsOneInFlight();

    void lineBytesGoOutAsTheyAreAndHoldTheLine();
    void readOnceGivesUpAfterOneWait_data();
    void readOnceGivesUpAfterOneWait();
    void droppedReadsAreOneUnitsOnly_data();
    void droppedReadsAreOneUnitsOnly();
    void requestsWaitWhileTcpConnects();
    void tcpHandshakeOverdueReportsNotSent();
};

void TstModbusPort::initTestCase()
{
    // Registration at run time lets QSignalSpy find the type by its name in the signal's signature
    // and copy the argument. It has to happen before the first spy is made, hence here.
    qRegisterMetaType<ModbusPort::MB_DATA>();
}

void TstModbusPort::cleanup()
{
    // Objects given to deleteLater go away when an event loop handles their deferred delete.
    // Forcing that after every test function and row keeps leftovers of one port from being
    // deleted in the middle of the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TstModbusPort::settings_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("line");
    // The row index picks the entry in all three arrays, and settings() uses the same index in its
    // switch and in its expected and seen lists. A new setting must take the same position in each
    // of them.
    const char *closedLines[] = {
        "setRepeatTimes err,modbusDevice is null.", "setBaud err,modbusDevice is null.",
        "setParity err,modbusDevice is null.", "setStopBits err,modbusDevice is null."};
    const char *openLines[] = {"setRepeatTimes: 5", "setBaud: 19200", "setParity: EvenParity",
                               "setStopBits: TwoStop"};
    const char *names[] = {"setRepeatTimes", "setBaud", "setParity", "setStopBits"};
    for (int i = 0; i < 4; ++i) {
        QTest::addRow("%s closed", names[i]) << i << false << QString::fromLatin1(closedLines[i]);
        QTest::addRow("%s open", names[i]) << i << true << QString::fromLatin1(openLines[i]);
    }
}

// A setter called without a client must log one warning and do nothing else; with a client it logs
// one line that is no warning, and the value must have reached the client.
void TstModbusPort::settings()
{
    QFETCH(int, which);
    QFETCH(bool, open);
    QFETCH(QString, line);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    HookedPort port;
    if (open)
        QCOMPARE(port.connectPort(pty.slavePath(), 9600), 0);

    // Capturing begins after connectPort, whose own log lines would otherwise break the count of
    // exactly one message below.
    LogCapture log;
    switch (which) {
    case 0: port.setRepeatTimes(5); break;
    case 1: port.setBaud(19200); break;
    case 2: port.setParity(QSerialPort::EvenParity); break;
    case 3: port.setStopBits(QSerialPort::TwoStop); break;
    }
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages().first().endsWith(line), qPrintable(log.messages().first()));
    QCOMPARE(log.warnings().size(), open ? 0 : 1);

    if (open) {
        ModbusLink *c = port.client();
        const QVariant expected[] = {5, 19200, int(QSerialPort::EvenParity),
                                     int(QSerialPort::TwoStop)};
        // All four values are read back, but just the one this row changed is compared. Row 1, for
        // instance, compares the baud rate with 19200 and ignores the other three. Going through
        // toInt lets enum values and plain numbers be compared alike.
        const QVariant seen[] = {c->numberOfRetries(),
                                 c->connectionParameter(QModbusDevice::SerialBaudRateParameter),
                                 c->connectionParameter(QModbusDevice::SerialParityParameter),
                                 c->connectionParameter(QModbusDevice::SerialStopBitsParameter)};
        QCOMPARE(seen[which].toInt(), expected[which].toInt());
    }
}

void TstModbusPort::connectionTimeouts_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("connType");
    QTest::addColumn<int>("timeout");
    QTest::newRow("serial takes the wish") << false << 1 << 321;
    QTest::newRow("tcp is always 1000 ms") << true << 2 << 1000;
}

// The serial call passes 321 as its timeout and must report it back. The TCP call has no timeout
// argument and must end up with 1000. Both start with 2 retries, a figure the timing in later
// tests relies on.
void TstModbusPort::connectionTimeouts()
{
    QFETCH(bool, tcp);
    QFETCH(int, connType);
    QFETCH(int, timeout);

    PtyPair pty;
    // This listener leaves the handshake unfinished, so the TCP client is reliably still
    // connecting when its state is checked. An ordinary loopback listener could have accepted it
    // by then.
    HeldListener held;
    QVERIFY(pty.isOpen() && held.isHeld());
    ModbusPort port;
    LogCapture log;
    // The cast wraps high port numbers: 40000 arrives as 40000 - 65536 = -25536. Taken back to 16
    // unsigned bits it is 40000 again, and that is the number the client has to use.
    const int rc = tcp ? port.connectPort(QStringLiteral("127.0.0.1"), short(held.port()), 9)
                       : port.connectPort(pty.slavePath(), 9600, 9, QSerialPort::NoParity,
                                          QSerialPort::OneStop, 321);
    QCOMPARE(rc, 0);
    QCOMPARE(port.connectionType(), connType);
    QCOMPARE(port.responseTimeout(), timeout);
    QCOMPARE(port.repeatTimes(), 2);
    QCOMPARE(log.count(tcp ? "init master tcp successed" : "init master Serial successed"), 1);
    if (tcp) {
        // Ephemeral ports lie above 32767 and so arrive as a negative short; the client
        // must still be given a valid port and start connecting.
        QCOMPARE(port.clientState(), QModbusDevice::ConnectingState);
    }

    port.closePort();
    QVERIFY(!port.hasClient());
    // closePort leaves the connection type as it was.
    QCOMPARE(port.connectionType(), connType);
}

// A failed open returns -1 yet leaves the client object in place until closePort, so hasClient()
// is no sign of a usable line. The connection type stays 0, unlike the 1 or 2 of a successful
// open.
void TstModbusPort::failedSerialOpenKeepsClient()
{
    ModbusPort port;
    LogCapture log;
    QCOMPARE(port.connectPort(QStringLiteral("/dev/halvoro-no-such-tty"), 9600), -1);
    QCOMPARE(log.count("init master Serial error"), 1);
    QVERIFY(port.hasClient());
    QCOMPARE(port.connectionType(), 0);
    // The task loop never started, so the port still sends directly (and has nowhere to).
    QCOMPARE(port.readHoldingReg(nullptr, 0, 1), -1);
    port.closePort();
    QVERIFY(!port.hasClient());
}

using Op = std::function<int(ModbusPort &, void *)>;
// Lets a std::function stand in a test-data column. The void pointer is an argument, not a
// capture, because the address handed over as user data belongs to a local of the test that runs
// later.
Q_DECLARE_METATYPE(Op)

void TstModbusPort::queuedRecords_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<int>("rw");
    QTest::addColumn<int>("devId");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("start");
    QTest::addColumn<QVector<quint16>>("values");

    using U = QModbusDataUnit;
    const QString uid = QStringLiteral("uid-1");
    // Turns the register type into an int, so the column needs no metatype for that enum. The
    // parameter order here is the column order above, and newRow depends on it.
    auto row = [](const char *name, Op op, int rw, int devId, U::RegisterType type, int start,
                  const QVector<quint16> &values) {
        QTest::newRow(name) << op << rw << devId << int(type) << start << values;
    };
    // Reads are expected to carry as many zeros as values asked for, so z3 and z8 double as the
    // expected counts. three is one longer than the count of 2 it is used with, to show that the
    // surplus is cut off.
    const QVector<quint16> z3(3, 0), z8(8, 0), three{11, 22, 33}, two{11, 22}, bits{1, 0, 1};

    row(
        "readHoldingReg addr",
        [=](ModbusPort &p, void *u) { return p.readHoldingReg(u, 7, 0x10, 3, uid); }, 1, 7,
        U::HoldingRegisters, 0x10, z3);
    // Without a device address the call must use the one given to connectPort, which is 5 in
    // queuedRecords. The explicit rows use 7 or 3, so a mix-up of the two overloads shows in
    // devId.
    row(
        "readHoldingReg port addr",
        [=](ModbusPort &p, void *u) { return p.readHoldingReg(u, 0x10, 3, uid); }, 1, 5,
        U::HoldingRegisters, 0x10, z3);
    row(
        "readInputReg addr",
        [=](ModbusPort &p, void *u) { return p.readInputReg(u, 7, 0, 3, uid); }, 1, 7,
        U::InputRegisters, 0, z3);
    row(
        "readInputReg port addr",
        [=](ModbusPort &p, void *u) { return p.readInputReg(u, 0, 3, uid); }, 1, 5,
        U::InputRegisters, 0, z3);
    // Start address before device address in these two.
    row(
        "readCoils addr", [=](ModbusPort &p, void *u) { return p.readCoils(u, 100, 3, 8, uid); }, 1,
        3, U::Coils, 100, z8);
    row(
        "readCoils port addr", [=](ModbusPort &p, void *u) { return p.readCoils(u, 100, 8, uid); },
        1, 5, U::Coils, 100, z8);
    row(
        "readDiscreteIn addr",
        [=](ModbusPort &p, void *u) { return p.readDiscreteIn(u, 100, 3, 8, uid); }, 1, 3,
        U::DiscreteInputs, 100, z8);
    row(
        "readDiscreteIn port addr",
        [=](ModbusPort &p, void *u) { return p.readDiscreteIn(u, 100, 8, uid); }, 1, 5,
        U::DiscreteInputs, 100, z8);
    // Given {11, 22, 33} with a count of 2, the record must hold {11, 22}: the count decides, not
    // the length of the vector.
    row(
        "writeHoldingReg takes cnt values",
        [=](ModbusPort &p, void *u) { return p.writeHoldingReg(u, 7, 0x300, 2, three, uid); }, 0, 7,
        U::HoldingRegisters, 0x300, two);
    row(
        "writeHoldingReg port addr",
        [=](ModbusPort &p, void *u) { return p.writeHoldingReg(u, 0x300, 2, three, uid); }, 0, 5,
        U::HoldingRegisters, 0x300, two);
    row(
        "writeCoils addr",
        [=](ModbusPort &p, void *u) { return p.writeCoils(u, 7, 4, 3, bits, uid); }, 0, 7, U::Coils,
        4, bits);
    row(
        "writeCoils port addr",
        [=](ModbusPort &p, void *u) { return p.writeCoils(u, 4, 3, bits, uid); }, 0, 5, U::Coils, 4,
        bits);
    // Input registers and discrete inputs are read-only in Modbus. These rows and the two for
    // writeDiscreteIn check the queued record alone, and nothing is sent for them.
    row(
        "writeInputReg addr",
        [=](ModbusPort &p, void *u) { return p.writeInputReg(u, 7, 1, 2, two, uid); }, 0, 7,
        U::InputRegisters, 1, two);
    row(
        "writeInputReg port addr",
        [=](ModbusPort &p, void *u) { return p.writeInputReg(u, 1, 2, two, uid); }, 0, 5,
        U::InputRegisters, 1, two);
    row(
        "writeDiscreteIn addr",
        [=](ModbusPort &p, void *u) { return p.writeDiscreteIn(u, 7, 1, 2, two, uid); }, 0, 7,
        U::DiscreteInputs, 1, two);
    row(
        "writeDiscreteIn port addr",
        [=](ModbusPort &p, void *u) { return p.writeDiscreteIn(u, 1, 2, two, uid); }, 0, 5,
        U::DiscreteInputs, 1, two);
}

void TstModbusPort::queuedRecords()
{
    QFETCH(Op, op);
    QFETCH(int, rw);
    QFETCH(int, devId);
    QFETCH(int, type);
    QFETCH(int, start);
    QFETCH(QVector<quint16>, values);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    ModbusPort port;
    LogCapture log;
    // An open port with its task loop started puts requests in the queue, where the test can pick
    // them up. Without a connection the same calls would try to send directly and return -1.
    QCOMPARE(port.connectPort(pty.slavePath(), 9600, 5), 0);

    // No event loop runs here, so the task loop cannot take the record before we do.
    int tag = 0;
    QCOMPARE(op(port, &tag), 0);
    QVERIFY(!port.isReqListEmpty());
    ModbusPort::MB_DATA rec;
    // Taking the record also removes it from the queue, as the check on the next line shows. The
    // test thereby stands in for the task loop.
    QVERIFY(port.getMbReqNewData(rec));
    QVERIFY(port.isReqListEmpty());

    QCOMPARE(rec.rw, rw);
    QCOMPARE(int(rec.devId), devId);
    QCOMPARE(int(rec.unit.registerType()), type);
    QCOMPARE(rec.unit.startAddress(), start);
    QCOMPARE(int(rec.unit.valueCount()), values.size());
    QCOMPARE(rec.unit.values(), values);
    // The caller's pointer must come through unchanged, since it is how a receiver ties a report
    // back to its request.
    QCOMPARE(rec.userdata, static_cast<void *>(&tag));
    QCOMPARE(rec.mcuUid, QStringLiteral("uid-1"));
    QVERIFY(rec.data.isEmpty());
    QCOMPARE(log.count(QStringLiteral("addMbReqData: rw:%1 id:%2 sAddr:%3 cnt:%4 ")
                           .arg(rw)
                           .arg(devId)
                           .arg(start)
                           .arg(values.size())),
             1);
}

namespace {

// Everything the master side of pty received while the event loop ran until done() or
// timeoutMs, with the time each chunk came.
struct Heard
{
    QByteArray bytes;
    // The second number is the running total, not the size of the chunk. The first entry whose
    // total exceeds n therefore tells when byte n + 1 had arrived.
    QVector<QPair<qint64, int>> chunks; // ms since start, size after the chunk
};
// done() is checked between passes, so the pass in which the awaited report comes in still drains
// the bytes that came with it. The result may run a few milliseconds past timeoutMs.
Heard listen(PtyPair &pty, const std::function<bool()> &done, int timeoutMs)
{
    Heard heard;
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        // Waiting through qWait keeps the event loop turning, and the port's timers and serial
        // writes depend on that. A plain sleep would leave the line silent.
        QTest::qWait(2);
        const QByteArray chunk = pty.drainMaster(0, 5);
        if (!chunk.isEmpty()) {
            heard.bytes += chunk;
            heard.chunks.append({clock.elapsed(), heard.bytes.size()});
        }
    }
    return heard;
}

} // namespace

// Queues raw bytes with a hold time and a register read right behind them. The bytes must come out
// unaltered and first, and the read's frame may follow only after the hold has passed.
void TstModbusPort::lineBytesGoOutAsTheyAreAndHoldTheLine()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    ModbusPort port;
    QCOMPARE(port.connectPort(pty.slavePath(), 115200, 3), 0);
    QSignalSpy reports(&port, &ModbusPort::mbRwFinish_sig);
    const QByteArray command("$03CM_QZASCII_TO_MODBUSRTU\r\n");
    constexpr int kHoldMs = 150;
    QCOMPARE(port.sendLineBytes(command, kHoldMs), 0);
    QCOMPARE(port.readHoldingReg(nullptr, uchar(3), 0x10, ushort(2)), 0);

    // An RTU read request: one byte each for address and function, two each for start, count and
    // CRC.
    const int frameBytes = 8;
    // done never says yes, so this listens for the full 1150 ms. That leaves a second after the
    // hold for the read to appear.
    const Heard heard = listen(
        pty, [&]() { return false; }, kHoldMs + 1000);
    // Nobody answers, so the read may have been sent again meanwhile.
    QVERIFY2(heard.bytes.size() >= command.size() + frameBytes, heard.bytes.toHex().constData());
    QCOMPARE(heard.bytes.left(command.size()), command);
    // Device address 3, then function 3, read holding registers.
    QCOMPARE(heard.bytes.mid(command.size(), 2), QByteArray::fromHex("0303"));

    // The bytes are reported as sent, with nothing read; the read waits out the hold.
    QVERIFY(reports.count() >= 1);
    const ModbusPort::MB_DATA first = reportAt(reports, 0);
    QCOMPARE(first.rw, ModbusPort::kLineBytes);
    QCOMPARE(first.err, int(QModbusDevice::NoError));
    QVERIFY(first.data.isEmpty());
    qint64 commandAt = -1;
    qint64 frameAt = -1;
    // The command is 28 bytes long. With totals of 20, 28 and 36, commandAt is the time of the
    // second chunk and frameAt that of the third. If read and command came in one chunk both times
    // would be equal, and the check on the hold would fail.
    for (const auto &c : heard.chunks) {
        if (commandAt < 0 && c.second >= command.size())
            commandAt = c.first;
        if (frameAt < 0 && c.second > command.size())
            frameAt = c.first;
    }
    // Seen through a 2 ms poll, so a little early at worst.
    QVERIFY2(
        frameAt - commandAt >= kHoldMs - 5,
        qPrintable(QStringLiteral("command at %1 ms, read at %2 ms").arg(commandAt).arg(frameAt)));
}

// The expected frames are the first sending plus the retries: 1 + 0 for a single attempt, 1 + 2
// with the two retries a fresh connection has.
void TstModbusPort::readOnceGivesUpAfterOneWait_data()
{
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("frames");
    QTest::newRow("read once") << true << 1;
    QTest::newRow("read with the link's retries") << false << 3;
}

void TstModbusPort::readOnceGivesUpAfterOneWait()
{
    QFETCH(bool, once);
    QFETCH(int, frames);
    PtyPair pty;
    QVERIFY(pty.isOpen());
    ModbusPort port;
    QCOMPARE(port.connectPort(pty.slavePath(), 115200, 4, QSerialPort::NoParity,
                              QSerialPort::OneStop, 100),
             0);
    QSignalSpy reports(&port, &ModbusPort::mbRwFinish_sig);
    const int rc = once ? port.readDataOnce(4, QModbusDataUnit::HoldingRegisters, 0x20, 1)
                        : port.readData(nullptr, 4, QModbusDataUnit::HoldingRegisters, 0x20, 1);
    QCOMPARE(rc, 0);
    // Listening stops at the first report, which comes after the last attempt has timed out, so
    // the byte count covers all sendings: 8 bytes for the single read, 24 with retries.
    const Heard heard = listen(
        pty, [&]() { return reports.count() >= 1; }, 3000);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reportAt(reports, 0).err, int(QModbusDevice::TimeoutError));
    // Every sending is the same 8-byte frame; nobody answers any.
    QCOMPARE(heard.bytes.size(), 8 * frames);
    // The link's own count is left as it was for the requests after.
    QCOMPARE(port.repeatTimes(), 2);
}

// Each entry in left reads device@start, in queue order. The reads go in as 1@16, 2@16, 1@32,
// 2@32, followed by the line bytes, whose record has device 0 and start -1 and so shows up as
// 0@-1.
void TstModbusPort::droppedReadsAreOneUnitsOnly_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("start"); // -1: every read of the unit
    QTest::addColumn<QStringList>("left");
    QTest::newRow("unit 1, every read") << 1 << -1 << QStringList{"2@16", "2@32", "0@-1"};
    QTest::newRow("unit 1, at 32 only") << 1 << 32 << QStringList{"1@16", "2@16", "2@32", "0@-1"};
    QTest::newRow("unit 3, none queued")
        << 3 << -1 << QStringList{"1@16", "2@16", "1@32", "2@32", "0@-1"};
}

void TstModbusPort::droppedReadsAreOneUnitsOnly()
{
    QFETCH(int, unit);
    QFETCH(int, start);
    QFETCH(QStringList, left);
    PtyPair pty;
    QVERIFY(pty.isOpen());
    ModbusPort port;
    QCOMPARE(port.connectPort(pty.slavePath(), 115200, 1), 0);
    // No event loop runs here, so everything stays queued.
    for (int at : {16, 32}) {
        for (int u : {1, 2})
            QCOMPARE(port.readData(nullptr, uchar(u), QModbusDataUnit::HoldingRegisters, at, 1), 0);
    }
    // Line bytes are no read of anyone's.
    QCOMPARE(port.sendLineBytes("x", 0), 0);
    const int dropped = port.dropQueuedReads(quint8(unit), start);
    // Five records were queued, four reads and the line bytes. In the first row three remain, so
    // two must have been dropped. In the last row all five remain and the result is 0.
    QCOMPARE(dropped, 5 - left.size());
    QStringList queued;
    ModbusPort::MB_DATA rec;
    while (port.getMbReqNewData(rec))
        queued << QStringLiteral("%1@%2").arg(rec.devId).arg(rec.unit.startAddress());
    QCOMPARE(queued, left);
    // By now the queue has been emptied and nothing was ever sent, so no read of this unit can be
    // pending.
    QVERIFY(!port.awaitsRead(quint8(unit), 16));
}

void TstModbusPort::directRequestWithoutClient_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("line");
    QTest::newRow("read") << false << QStringLiteral("Write response error QObject(0x0)");
    QTest::newRow("write") << true << QStringLiteral("writeData error: QObject(0x0)");
}

// A port that was never connected has no task loop, so the call goes straight to sending and fails
// there. The caller learns of it from the return value -1 and one warning. No report is emitted
// and nothing stays queued, so code that waits for the signal alone would wait forever.
void TstModbusPort::directRequestWithoutClient()
{
    QFETCH(bool, write);
    QFETCH(QString, line);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    const int rc =
        write ? port.writeHoldingReg(nullptr, 0, 1, {7}) : port.readHoldingReg(nullptr, 0, 1);
    QCOMPARE(rc, -1);
    QCOMPARE(log.warnings().size(), 1);
    QVERIFY2(log.warnings().first().endsWith(line), qPrintable(log.warnings().first()));
    QVERIFY(port.isReqListEmpty());
    QCOMPARE(spy.count(), 0);
}

void TstModbusPort::unsendableRequestsReportedNotSent_data()
{
    QTest::addColumn<int>("rw");
    QTest::addColumn<bool>("clientRefuses");
    QTest::addColumn<int>("senderCalls");
    QTest::newRow("rw neither read nor write") << 3 << false << 0;
    QTest::newRow("client hands back no reply") << 1 << true << 1;
}

// A request that cannot be sent must still be reported, with its record handed back intact, and
// must not stop the queue.
void TstModbusPort::unsendableRequestsReportedNotSent()
{
    QFETCH(int, rw);
    QFETCH(bool, clientRefuses);
    QFETCH(int, senderCalls);

    PtyPair pty;
    HookedPort port;
    int calls = 0;
    port.setRequestSender([&](ModbusLink *, qint32, const QModbusDataUnit &u, int server) {
        ++calls;
        // Refuses the first call alone, so in that row the second request gets through. In the row
        // with rw 3 the port must reject the record before asking the sender, and the first call
        // already belongs to the second request.
        if (clientRefuses && calls == 1)
            return static_cast<QModbusReply *>(nullptr);
        return makeReply(u, server, true, QModbusDevice::NoError, {1});
    });
    QCOMPARE(port.connectPort(pty.slavePath(), 9600), 0);
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;

    int tag = 0;
    ModbusPort::MB_DATA req = readRecord(0x40, 1, QStringLiteral("bad"), rw);
    req.userdata = &tag;
    // The report must carry this 42 back: a request that was never sent keeps the data it came
    // with.
    req.data = {42};
    port.addMbReqData(req);
    port.addMbReqData(readRecord(0x41, 1, QStringLiteral("next")));

    QTRY_COMPARE(spy.count(), 2);
    const ModbusPort::MB_DATA bad = reportAt(spy, 0);
    QCOMPARE(bad.err, int(QModbusDevice::ReplyAbortedError));
    QCOMPARE(bad.mcuUid, QStringLiteral("bad"));
    QCOMPARE(bad.mbPort, static_cast<ModbusPort *>(&port));
    QCOMPARE(bad.userdata, static_cast<void *>(&tag));
    QCOMPARE(bad.data, QVector<quint16>({42}));
    // One call always belongs to the second request. That makes 0 + 1 for the bad rw and 1 + 1 for
    // the refusing client.
    QCOMPARE(calls, senderCalls + 1);
    QCOMPARE(log.count("modbusTaskSer: read Write response error"), 1);
    // The loop goes on with the next request.
    QCOMPARE(reportAt(spy, 1).mcuUid, QStringLiteral("next"));
    QCOMPARE(reportAt(spy, 1).err, int(QModbusDevice::NoError));
}

// These replies are finished before the port sees them, so their finished signal has already gone
// by. The port has to look at their state itself, or the first would hold up the queue.
void TstModbusPort::finishedRepliesAreReported()
{
    PtyPair pty;
    HookedPort port;
    int calls = 0;
    port.setRequestSender([&](ModbusLink *, qint32 rw, const QModbusDataUnit &u, int server) {
        ++calls;
        // The start address picks the outcome: 0x20 fails with a timeout. Other reads return their
        // own address and 2, and writes return the values sent, so each report can be matched to
        // its request.
        if (u.startAddress() == 0x20)
            return makeReply(u, server, true, QModbusDevice::TimeoutError);
        return makeReply(u, server, true, QModbusDevice::NoError,
                         rw == 1 ? QVector<quint16>{quint16(u.startAddress()), 2} : u.values());
    });
    QCOMPARE(port.connectPort(pty.slavePath(), 9600), 0);
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;

    port.addMbReqData(readRecord(0x10, 2, QStringLiteral("a")));
    port.addMbReqData(readRecord(0x20, 2, QStringLiteral("b")));
    QCOMPARE(port.writeHoldingReg(nullptr, 0x30, 1, {9}, QStringLiteral("c")), 0);
    port.addMbReqData(readRecord(0x40, 2, QStringLiteral("d")));

    QTRY_COMPARE(spy.count(), 4);
    QCOMPARE(calls, 4);
    QCOMPARE(reportAt(spy, 0).mcuUid, QStringLiteral("a"));
    QCOMPARE(reportAt(spy, 0).err, 0);
    QCOMPARE(reportAt(spy, 0).data, QVector<quint16>({0x10, 2}));
    QCOMPARE(reportAt(spy, 1).mcuUid, QStringLiteral("b"));
    QCOMPARE(reportAt(spy, 1).err, int(QModbusDevice::TimeoutError));
    QVERIFY(reportAt(spy, 1).data.isEmpty());
    QCOMPARE(reportAt(spy, 2).mcuUid, QStringLiteral("c"));
    QCOMPARE(reportAt(spy, 2).err, 0);
    QCOMPARE(reportAt(spy, 3).data, QVector<quint16>({0x40, 2}));
    QCOMPARE(port.requestState(), quint8(ModbusPort::ReqIdle));
    QCOMPARE(log.count("emit mbRwFinish_sig"), 4);
}

void TstModbusPort::directFinishedReplyIsReported()
{
    PtyPair pty;
    HookedPort port;
    port.setRequestSender([](ModbusLink *, qint32, const QModbusDataUnit &u, int server) {
        return makeReply(u, server, true, QModbusDevice::NoError, {5, 6, 7});
    });
    // The closing false opens the port without its task loop, so requests are sent from inside the
    // call instead of being queued.
    QCOMPARE(port.connectPort(pty.slavePath(), 9600, 1, QSerialPort::NoParity, QSerialPort::OneStop,
                              500, false),
             0);
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    int tag = 0;
    QCOMPARE(port.readInputReg(&tag, 4, 3), 0);
    // Reported before the call returns: there is no signal left to wait for.
    QCOMPARE(spy.count(), 1);
    const ModbusPort::MB_DATA rep = reportAt(spy, 0);
    QCOMPARE(rep.err, 0);
    QCOMPARE(rep.data, QVector<quint16>({5, 6, 7}));
    QCOMPARE(rep.unit.registerType(), QModbusDataUnit::InputRegisters);
    QCOMPARE(rep.unit.startAddress(), 4);
    QCOMPARE(rep.userdata, static_cast<void *>(&tag));
    QVERIFY(port.isReqListEmpty());
}

void TstModbusPort::abortedReplyReportedAsLinkLoss()
{
    PtyPair pty;
    HookedPort port;
    // QPointer turns null when the reply is deleted, which is how the last line of the test sees
    // that the port has released it.
    QPointer<QModbusReply> pending;
    int calls = 0;
    port.setRequestSender([&](ModbusLink *, qint32, const QModbusDataUnit &u, int server) {
        ++calls;
        if (calls == 1)
            return (pending = makeReply(u, server, false)).data();
        return makeReply(u, server, true, QModbusDevice::NoError, {1});
    });
    QCOMPARE(port.connectPort(pty.slavePath(), 9600), 0);
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;

    port.addMbReqData(readRecord(0x10, 1, QStringLiteral("aborted")));
    port.addMbReqData(readRecord(0x11, 1, QStringLiteral("next")));
    QTRY_COMPARE(port.requestState(), quint8(ModbusPort::ReqWaitReply));
    QVERIFY(pending);
    // While the first reply is open nothing may be reported, and the second request must not reach
    // the sender, hence the single call checked next.
    QVERIFY(!spy.wait(100));
    QCOMPARE(calls, 1);

    // Only the link going down aborts a reply the port still waits for.
    pending->setError(QModbusDevice::ReplyAbortedError, QStringLiteral("connection closed"));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(reportAt(spy, 0).mcuUid, QStringLiteral("aborted"));
    // An abort after sending is reported as ConnectionError. ReplyAbortedError is what the port
    // reports for requests that never went out, so a receiver can tell the two cases apart.
    QCOMPARE(reportAt(spy, 0).err, int(QModbusDevice::ConnectionError));
    QCOMPARE(reportAt(spy, 1).mcuUid, QStringLiteral("next"));
    QCOMPARE(reportAt(spy, 1).err, int(QModbusDevice::NoError));
    QCOMPARE(port.lastErrorText(), QStringLiteral("connection closed"));
    QCOMPARE(calls, 2);
    QCOMPARE(log.count("rwFinishCb:ReplyAbortedError"), 1);
    QTRY_VERIFY(!pending); // released
}

void TstModbusPort::overdueReplyReportedAsTimeout()
{
    PtyPair pty;
    HookedPort port;
    QPointer<QModbusReply> stuck;
    int calls = 0;
    port.setRequestSender([&](ModbusLink *, qint32, const QModbusDataUnit &u, int server) {
        ++calls;
        if (calls == 1)
            return (stuck = makeReply(u, server, false)).data();
        return makeReply(u, server, true, QModbusDevice::NoError, {1});
    });
    QCOMPARE(port.connectPort(pty.slavePath(), 9600, 1, QSerialPort::NoParity, QSerialPort::OneStop,
                              200),
             0);
    // Without this the default of 2 retries would apply and the limit would be 200 x 3 + 250 = 850
    // ms.
    port.setRepeatTimes(0);
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;

    QElapsedTimer timer;
    timer.start();
    port.addMbReqData(readRecord(0x10, 1, QStringLiteral("stuck")));
    port.addMbReqData(readRecord(0x11, 1, QStringLiteral("next")));

    // 200 ms x (0 retries + 1) + 250 ms of grace: the client's own limit comes first.
    QVERIFY(spy.wait(5000));
    const qint64 took = timer.elapsed();
    // The lower bound shows that the port did not give up before its limit of 450 ms. The upper
    // one leaves about a second for a slow machine.
    QVERIFY2(took >= 450 && took < 1500, qPrintable(QString::number(took)));
    QCOMPARE(reportAt(spy, 0).mcuUid, QStringLiteral("stuck"));
    QCOMPARE(reportAt(spy, 0).err, int(QModbusDevice::TimeoutError));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(reportAt(spy, 1).mcuUid, QStringLiteral("next"));
    QCOMPARE(reportAt(spy, 1).err, 0);

    // The abandoned reply is released; had it finished late, it would not report again.
    QTRY_VERIFY(!stuck);
    QVERIFY(!spy.wait(100));
    QCOMPARE(spy.count(), 2);
}

void TstModbusPort::reconnectAfterCloseWhileWaiting()
{
    PtyPair pty;
    HookedPort port;
    QPointer<QModbusReply> stuck;
    // Shared with the sender by reference: requests stay unanswered until the test sets this,
    // which it does after closing the first connection.
    bool answer = false;
    port.setRequestSender([&](ModbusLink *, qint32, const QModbusDataUnit &u, int server) {
        if (!answer)
            return (stuck = makeReply(u, server, false)).data();
        return makeReply(u, server, true, QModbusDevice::NoError, {77});
    });
    QCOMPARE(port.connectPort(pty.slavePath(), 9600), 0);
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);

    port.addMbReqData(readRecord(0x10, 1, QStringLiteral("lost")));
    QTRY_COMPARE(port.requestState(), quint8(ModbusPort::ReqWaitReply));
    port.closePort();
    // closePort must not have deleted the reply on the spot, since the next step finishes it late
    // to show that the port no longer listens to it.
    QVERIFY(stuck);
    // A reply of the closed connection finishing late is no report.
    stuck->setError(QModbusDevice::TimeoutError, QStringLiteral("late"));

    answer = true;
    QCOMPARE(port.connectPort(pty.slavePath(), 9600), 0);
    // The wait left over from the lost request has to be cleared on reconnecting. Otherwise the
    // port would hold back the new request for a reply that can no longer count.
    QCOMPARE(port.requestState(), quint8(ModbusPort::ReqIdle));
    port.addMbReqData(readRecord(0x11, 1, QStringLiteral("again")));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(reportAt(spy, 0).mcuUid, QStringLiteral("again"));
    QCOMPARE(reportAt(spy, 0).data, QVector<quint16>({77}));
    QVERIFY(!spy.wait(50));
}

void TstModbusPort::nestedEventLoopInReceiverKeepsOneInFlight()
{
    PtyPair pty;
    HookedPort port;
    QList<QPointer<QModbusReply>> pending;
    port.setRequestSender([&](ModbusLink *, qint32, const QModbusDataUnit &u, int server) {
        QModbusReply *r = makeReply(u, server, false);
        // The result is stored now but the reply stays unfinished, so the test can complete it
        // later with setFinished alone.
        r->setResult(QModbusDataUnit(u.registerType(), u.startAddress(),
                                     QVector<quint16>{quint16(u.startAddress())}));
        pending << r;
        return r;
    });
    QCOMPARE(port.connectPort(pty.slavePath(), 9600), 0);
    QStringList reported;
    // Like a warning box shown from inside a report: the task loop keeps ticking under it.
    connect(&port, &ModbusPort::mbRwFinish_sig, this, [&](ModbusPort::MB_DATA d) {
        reported << d.mcuUid;
        if (d.mcuUid == QLatin1String("A"))
            QTRY_COMPARE(pending.size(), 2);
    });

    port.addMbReqData(readRecord(0x10, 1, QStringLiteral("A")));
    port.addMbReqData(readRecord(0x11, 1, QStringLiteral("B")));
    port.addMbReqData(readRecord(0x12, 1, QStringLiteral("C")));
    QTRY_COMPARE(pending.size(), 1);
    pending[0]->setFinished(true);
    QTRY_COMPARE(reported, QStringList{"A"});

    // B went out under the nested loop and is still awaited: C must wait for it.
    QCOMPARE(port.requestState(), quint8(ModbusPort::ReqWaitReply));
    // Created after A's report, so the 100 ms of silence refer to B and C alone.
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    QVERIFY(!spy.wait(100));
    QCOMPARE(pending.size(), 2);
    pending[1]->setFinished(true);
    // Finishing B frees the port, and just then may C be sent. Reports therefore keep the order of
    // the queue even though B was sent from within A's report.
    QTRY_COMPARE(pending.size(), 3);
    pending[2]->setFinished(true);
    QTRY_COMPARE(reported, (QStringList{"A", "B", "C"}));
}

void TstModbusPort::requestsWaitWhileTcpConnects()
{
    HeldListener held;
    QVERIFY(held.isHeld());
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QCOMPARE(port.connectPort(QStringLiteral("127.0.0.1"), short(held.port()), 1), 0);
    QCOMPARE(port.readHoldingReg(nullptr, 0x200, 2, QStringLiteral("first")), 0);

    // Well past the first ticks: still connecting, nothing taken, nothing reported.
    QVERIFY(!spy.wait(300));
    QCOMPARE(port.clientState(), QModbusDevice::ConnectingState);
    QVERIFY(!port.isReqListEmpty());

    // Room in the accept queue: the client's SYN retransmit (about 1 s in) gets through.
    held.release();
    QTcpSocket *accepted = nullptr;
    // The condition is evaluated again and again. It takes a connection when there is one, and
    // once accepted is set the left side ends the evaluation, so no second connection is taken.
    QTRY_VERIFY_WITH_TIMEOUT(accepted || (accepted = held.takeConnection()), 5000);
    std::unique_ptr<QTcpSocket> peer(accepted);
    QTRY_COMPARE(port.clientState(), QModbusDevice::ConnectedState);
    // A read request over TCP has 12 bytes: 7 of MBAP header and 5 of function, start and count.
    QTRY_VERIFY(peer->bytesAvailable() >= 12);
    const QByteArray req = peer->read(12);
    // From offset 6 on: unit 1, function 3, start 0x0200, count 2. fromHex skips the space in the
    // string.
    QCOMPARE(req.mid(6), QByteArray::fromHex("0103020000 02"));
    // The first four bytes, transaction and protocol id, are echoed so that the client can match
    // the reply. The length 7 that follows counts unit, function, byte count and four data bytes.
    QByteArray resp = req.left(4);
    resp += QByteArray::fromHex("0007 01 03 04 3fc0 0000");
    peer->write(resp);

    QVERIFY(spy.wait(3000));
    const ModbusPort::MB_DATA rep = reportAt(spy, 0);
    QCOMPARE(rep.mcuUid, QStringLiteral("first"));
    QCOMPARE(rep.err, 0);
    QCOMPARE(rep.data, QVector<quint16>({0x3fc0, 0x0000}));
}

// When the handshake takes too long, every waiting request is reported as not sent, in queue
// order, and the queue is emptied. The port does not give up on the link: it is still connecting
// afterwards and idle, ready for new requests.
void TstModbusPort::tcpHandshakeOverdueReportsNotSent()
{
    HeldListener held;
    QVERIFY(held.isHeld());
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(port.connectPort(QStringLiteral("127.0.0.1"), short(held.port()), 1), 0);
    const QStringList uids{"a", "b", "c"};
    for (const QString &uid : uids)
        QCOMPARE(port.readHoldingReg(nullptr, 0x200, 2, uid), 0);

    // 1000 ms x (2 retries + 1) without a finished handshake.
    QVERIFY(spy.wait(6000));
    QVERIFY2(timer.elapsed() >= 3000, qPrintable(QString::number(timer.elapsed())));
    QTRY_COMPARE(spy.count(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(reportAt(spy, i).mcuUid, uids.at(i));
        QCOMPARE(reportAt(spy, i).err, int(QModbusDevice::ReplyAbortedError));
    }
    QCOMPARE(port.clientState(), QModbusDevice::ConnectingState);
    QVERIFY(port.isReqListEmpty());
    QCOMPARE(port.requestState(), quint8(ModbusPort::ReqIdle));
}

// The main function sets up a QCoreApplication, giving timers, sockets and the serial port their
// event loop without needing a display.
QTEST_GUILESS_MAIN(TstModbusPort)
#include "tst_modbusport.moc"
