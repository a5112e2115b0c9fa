// The simulator on a pseudo-terminal: ASCII command mode, the switch to RTU, RTU framing.
#include "tests/support/ptypair.h"
#include "tests/support/simprocess.h"
#include "tests/tools/damsim/modbusround.h"

#include <QFileInfo>
#include <QModbusRtuSerialMaster>
#include <QScopedPointer>
#include <QSerialPort>
#include <QSet>
#include <QtTest>

namespace {

constexpr int kIdentity = 0xA000;
// Each AI value takes two registers from here on, high word first: 25 is 0x41C8, 0x0000.
constexpr int kAi = 0x0200;

// The two characters are the high and low half of the address, each added to '0'. Address 0x12 is
// "12", and address 10 is "0:", since '0' + 10 is ':'.
QByteArray modeSwitchCommand(char high, char low)
{
    return QByteArray("$") + high + low + "CM_QZASCII_TO_MODBUSRTU\r\n";
}

// The Modbus CRC, worked out here independently of the simulator: start value 0xFFFF, polynomial
// 0xA001, low bit first.
quint16 crc16(const QByteArray &data)
{
    quint16 crc = 0xFFFF;
    for (char c : data) {
        // Plain char may be signed; without the cast a byte such as 0xFF would be sign-extended
        // and disturb the high half of the CRC too.
        crc ^= quint8(c);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray rtuFrame(QByteArray body)
{
    // Taken before anything is appended, because the CRC covers the body alone. It goes on the
    // wire low byte first, unlike the registers.
    const quint16 crc = crc16(body);
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    return body;
}

// Read of `count` holding registers at `start` for `unit`.
QByteArray readHoldingFrame(int unit, int start, int count)
{
    // Unit 1, start 0x100, count 1 gives 01 03 01 00 00 01, and 8 bytes in all with the CRC.
    QByteArray body;
    body.append(char(unit)).append(char(3));
    body.append(char(start >> 8)).append(char(start & 0xFF));
    body.append(char(count >> 8)).append(char(count & 0xFF));
    return rtuFrame(body);
}

// On failure the reason stays in the port's errorString(), which callers print.
// dropClosesTheLineAndExits() counts on the false return.
bool openRaw(QSerialPort &port, const QString &path)
{
    port.setPortName(path);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.setBaudRate(9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return true;
}

// Sends bytes with no Modbus client involved, then frees the line again. QSerialPort opens a port
// exclusively, so the caller must have disconnected its own client first. A failed check here
// marks the test as failed but returns only from this function.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QSerialPort port;
    QVERIFY2(openRaw(port, path), qPrintable(port.errorString()));
    QCOMPARE(port.write(bytes), qint64(bytes.size()));
    QVERIFY(port.waitForBytesWritten(1000));
    port.close();
}

// Everything that comes back within waitMs, stopping early once `expected` bytes arrived.
QByteArray exchangeRaw(QSerialPort &port, const QList<QByteArray> &chunks, int expected, int waitMs,
                       int gapMs = 0)
{
    for (const QByteArray &chunk : chunks) {
        port.write(chunk);
        port.waitForBytesWritten(1000);
        // The gap follows each chunk, the last one included, and does not count towards waitMs.
        if (gapMs)
            QTest::qWait(gapMs);
    }
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs && got.size() < expected) {
        if (port.waitForReadyRead(20))
            got += port.readAll();
    }
    // A reply that came during the last gap already sits in the port's buffer, while
    // waitForReadyRead() waits for new bytes. This read collects it.
    got += port.readAll();
    return got;
}

} // namespace

// Each test starts its own simulator, so modes, flaps and request counts do not leak from one to
// the next. Tests about registers go through Qt's Modbus client; tests about exact bytes and
// timing use a bare serial port. Just one of the two may hold the line at a time.
class TstDamsimRtu : public QObject
{
    Q_OBJECT

private slots:
    void asciiModeIgnoresFramesUntilItsCommand_data();
    void asciiModeIgnoresFramesUntilItsCommand();
    void registerMapOverRtu();
    void otherUnitsAreNotAnswered();
    void aiExceptionOverRtu();
    void silentFromTheStart();
    void framing_data();
    void framing();
    void replyFaults_data();
    void replyFaults();
    void noiseBeforeEveryReply();
    void severalUnitsShareTheLine();
    void oneUnitFlapsWhileTheOthersServe();
    void linkFollowsThePty();
    void existingSerialDevice();
    void dropClosesTheLineAndExits();
    void pacedLineTakesTheWireTime_data();
    void pacedLineTakesTheWireTime();

private:
    QModbusRtuSerialMaster *master(const QString &path, int timeoutMs = 300);
};

// Returns a connected client that the caller puts in a QScopedPointer, so that the line is
// released when the test leaves the scope. A failed connection is not reported here; it shows in
// state() or in the first request.
QModbusRtuSerialMaster *TstDamsimRtu::master(const QString &path, int timeoutMs)
{
    auto *m = new QModbusRtuSerialMaster(this);
    m->setConnectionParameter(QModbusDevice::SerialPortNameParameter, path);
    m->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, QSerialPort::Baud9600);
    m->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    m->setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
    m->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    m->setTimeout(timeoutMs);
    // One call must put exactly one frame on the line: the tests count traced requests, and an
    // expected timeout should cost timeoutMs once.
    m->setNumberOfRetries(0);
    m->connectDevice();
    return m;
}

void TstDamsimRtu::asciiModeIgnoresFramesUntilItsCommand_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("switches");

    QTest::newRow("address 1, its command") << 1 << modeSwitchCommand('0', '1') << true;
    QTest::newRow("address 1, command for 2") << 1 << modeSwitchCommand('0', '2') << false;
    // 18 is 0x12, so the halves are 1 and 2; the decimal digits "18" would address another module.
    QTest::newRow("address 18 is 0x12") << 18 << modeSwitchCommand('1', '2') << true;
    QTest::newRow("address 10 is '0' ':'") << 10 << modeSwitchCommand('0', ':') << true;
    QTest::newRow("address 10 in hex notation") << 10 << modeSwitchCommand('0', 'A') << false;
    // Dropping the last character leaves the carriage return but no line feed, which must not be
    // enough.
    QTest::newRow("command without line feed")
        << 1 << modeSwitchCommand('0', '1').chopped(1) << false;
    // The noise ends in "$$0", a false start of the command itself, so the search has to begin
    // again at a later '$'.
    QTest::newRow("command after noise")
        << 1 << QByteArray("\x01\x03junk$$0") + modeSwitchCommand('0', '1') << true;
}

// Asks for the same registers before and after the command. The first answer must be missing in
// each row, the second depends on whether the command was the module's own.
void TstDamsimRtu::asciiModeIgnoresFramesUntilItsCommand()
{
    QFETCH(int, address);
    QFETCH(QByteArray, command);
    QFETCH(bool, switches);

    SimProcess sim(
        {"--rtu-pty", "--addr", QString::number(address), "--ai", "1", "--ai-values", "25"});
    QVERIFY(sim.start());

    {
        QScopedPointer<QModbusRtuSerialMaster> m(master(sim.ptyPath()));
        QCOMPARE(m->state(), QModbusDevice::ConnectedState);
        const ModbusRound before =
            readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, kAi, 2, address);
        QVERIFY(before.finished);
        QCOMPARE(before.error, QModbusDevice::TimeoutError);
        // Frees the pseudo-terminal for writeRaw(), which opens it itself.
        m->disconnectDevice();
    }

    writeRaw(sim.ptyPath(), command);
    // Where no switch is expected the wait runs to its end, so it is kept short.
    QCOMPARE(sim.waitForOutput(QStringLiteral("damsim mode rtu"), switches ? 2000 : 200), switches);

    QScopedPointer<QModbusRtuSerialMaster> m(master(sim.ptyPath()));
    const ModbusRound after =
        readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, kAi, 2, address);
    QVERIFY(after.finished);
    if (switches) {
        QCOMPARE(after.error, QModbusDevice::NoError);
        // 25.0f is 0x41C80000.
        QCOMPARE(after.values, (QVector<quint16>{0x41C8, 0x0000}));
    } else {
        QCOMPARE(after.error, QModbusDevice::TimeoutError);
    }
}

void TstDamsimRtu::registerMapOverRtu()
{
    SimProcess sim({"--rtu-pty", "--start-rtu", "--addr", "5", "--name", "RTU", "--ai", "2", "--di",
                    "3", "--ai-values", "-1,0.5", "--di-values", "0,1,1"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusRtuSerialMaster> m(master(sim.ptyPath(), 1000));

    const ModbusRound id =
        readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35, 5);
    QCOMPARE(id.error, QModbusDevice::NoError);
    QCOMPARE(id.values.size(), 35);
    QCOMPARE(id.values.at(1), quint16(0x4856));
    // The name is packed two characters to a register and padded with zeros: 'R' 'T' is 0x5254,
    // 'U' alone is 0x5500.
    QCOMPARE(id.values.mid(2, 3), (QVector<quint16>{0x5254, 0x5500, 0}));
    QCOMPARE(id.values.at(10), quint16(1));
    QCOMPARE(id.values.at(11), quint16(0xA00B));
    QCOMPARE(id.values.at(20), quint16(0x0200));
    QCOMPARE(id.values.at(21), quint16(0x0300));
    QCOMPARE(id.values.at(34), quint16(0xA022));

    const ModbusRound ai = readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, kAi, 4, 5);
    // -1.0f is 0xBF800000 and 0.5f is 0x3F000000, so both low words are 0.
    QCOMPARE(ai.values, (QVector<quint16>{0xBF80, 0, quint16(floatBits(0.5f) >> 16), 0}));
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::InputRegisters, 0, 3, 5).values,
             (QVector<quint16>{0, 1, 1}));

    // Bytes a cooked terminal would translate or swallow (CR, LF, XON, XOFF, DEL, NUL, ^C).
    const QVector<quint16> awkward{0x0D0A, 0x1113, 0x7F00, 0x0304};
    // Writing and reading back sends the same bytes through the terminal in both directions.
    QCOMPARE(writeHolding(m.data(), 40, awkward, 5).error, QModbusDevice::NoError);
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, 40, 4, 5).values, awkward);

    // A Modbus read may ask for at most 125 registers, so this is the first count to be refused.
    // The refusal is an exception reply, not silence.
    const ModbusRound tooMany =
        readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, 0, 126, 5);
    QCOMPARE(tooMany.error, QModbusDevice::ProtocolError);
    QCOMPARE(tooMany.exception, QModbusPdu::IllegalDataValue);
}

void TstDamsimRtu::otherUnitsAreNotAnswered()
{
    SimProcess sim({"--rtu-pty", "--start-rtu", "--addr", "5", "--trace"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusRtuSerialMaster> m(master(sim.ptyPath()));
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::InputRegisters, 0, 4, 1).error,
             QModbusDevice::TimeoutError);
    // Asked after the foreign frame, this also shows that the ignored request did not upset the
    // framing of the next one.
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::InputRegisters, 0, 4, 5).error,
             QModbusDevice::NoError);
    // Frames for another module are not requests to this one.
    QTRY_COMPARE(sim.requestLines().size(), 1);
}

void TstDamsimRtu::aiExceptionOverRtu()
{
    SimProcess sim({"--rtu-pty", "--start-rtu", "--ai-exception", "3"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusRtuSerialMaster> m(master(sim.ptyPath(), 1000));
    const ModbusRound ai = readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, kAi, 16);
    QCOMPARE(ai.error, QModbusDevice::ProtocolError);
    QCOMPARE(ai.exception, QModbusPdu::IllegalDataValue);
    // The exception is confined to the AI registers; the identity must still be readable.
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35).error,
             QModbusDevice::NoError);
}

void TstDamsimRtu::silentFromTheStart()
{
    SimProcess sim({"--rtu-pty", "--start-rtu", "--silent-after", "0", "--trace"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusRtuSerialMaster> m(master(sim.ptyPath()));
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35).error,
             QModbusDevice::TimeoutError);
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::TimeoutError);
    // The requests are read and traced although nothing is answered, which tells silence from a
    // dead process. QTRY_COMPARE spins the event loop that delivers the trace lines.
    QTRY_COMPARE(sim.requestLines().size(), 2);
}

void TstDamsimRtu::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("replies");

    const QByteArray good = readHoldingFrame(1, 0x100, 1);
    QByteArray badCrc = good;
    // Flipping some bits of the last byte spoils the CRC and leaves the length as it was.
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x55);
    const QByteArray foreign = readHoldingFrame(2, 0x100, 1);

    QTest::newRow("one frame") << QList<QByteArray>{good} << 0 << 1;
    // The 15 ms pause must not be taken for the end of the frame, in contrast to the 250 ms of the
    // last row.
    QTest::newRow("frame split across writes")
        << QList<QByteArray>{good.left(3), good.mid(3)} << 15 << 1;
    QTest::newRow("two frames in one write") << QList<QByteArray>{good + good} << 0 << 2;
    // The noise looks like the start of a read for unit 1, so the simulator has to find the real
    // frame behind bytes that seemed to be one.
    QTest::newRow("noise before the frame")
        << QList<QByteArray>{QByteArray("\x01\x03\xff", 3) + good} << 0 << 1;
    QTest::newRow("bad CRC, then a good frame") << QList<QByteArray>{badCrc, good} << 0 << 1;
    QTest::newRow("bad CRC only") << QList<QByteArray>{badCrc} << 0 << 0;
    // Both frames arrive in one write, so skipping the foreign one must not swallow the one after
    // it.
    QTest::newRow("foreign frame, then ours") << QList<QByteArray>{foreign + good} << 0 << 1;
    // In RTU mode the command is noise like any other and must neither be answered nor hold up the
    // frame behind it.
    QTest::newRow("mode-switch command again, then a frame")
        << QList<QByteArray>{modeSwitchCommand('0', '1') + good} << 0 << 1;
    // After 250 ms the five leftover bytes must have been dropped, and the complete frame that
    // follows gets the single reply.
    QTest::newRow("truncated frame goes stale")
        << QList<QByteArray>{good.left(5), good} << 250 << 1;
}

void TstDamsimRtu::framing()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, gapMs);
    QFETCH(int, replies);

    SimProcess sim({"--rtu-pty", "--start-rtu", "--trace"});
    QVERIFY(sim.start());
    QSerialPort port;
    QVERIFY2(openRaw(port, sim.ptyPath()), qPrintable(port.errorString()));

    // Reply to a read of one register at 0x100 (which holds 0): 01 03 02 00 00 + CRC.
    const QByteArray reply = rtuFrame(QByteArray("\x01\x03\x02\x00\x00", 5));
    // With no reply expected, the length of one is still asked for. A length of 0 would end the
    // exchange at once and miss an answer that should not be there.
    const QByteArray got =
        exchangeRaw(port, chunks, reply.size() * qMax(replies, 1), replies ? 2000 : 400, gapMs);
    QCOMPARE(got.toHex(), reply.repeated(replies).toHex());
    // Frames that were refused must not be traced as requests either, so the count equals the
    // number of replies.
    QTRY_COMPARE(sim.requestLines().size(), replies);
}

void TstDamsimRtu::replyFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    // Unit 1 holds AI 25 and -1; its identity starts 0xA000, family "HV", name "HV".
    const QByteArray ai = readHoldingFrame(1, kAi, 4);
    // Byte count 8, then 25 as 41C80000 and -1 as BF800000.
    const QByteArray values = QByteArray::fromHex("0841c80000bf800000");
    const QByteArray identity = readHoldingFrame(1, kIdentity, 3);
    // Byte count 6 for three registers: 0xA000, then "HV" twice.
    const QByteArray identityValues = QByteArray::fromHex("06a00048564856");

    QTest::newRow("clean") << QStringList() << ai << rtuFrame("\x01\x03" + values);
    // The reply to a register write, function 0x10: start 0x0200 and count 4, with no values,
    // although a read was asked for.
    QTest::newRow("write echo") << QStringList{"--echo-write-reply"} << ai
                                << rtuFrame(QByteArray::fromHex("011002000004"));
    // The CRC is worked out over the wrong unit id, so the frame is intact and the id is its one
    // fault.
    QTest::newRow("wrong unit id")
        << QStringList{"--wrong-unit-id"} << ai << rtuFrame("\x02\x03" + values);
    QTest::newRow("wrong unit id leaves the identity")
        << QStringList{"--wrong-unit-id"} << identity << rtuFrame("\x01\x03" + identityValues);
    QTest::newRow("identity from the wrong unit")
        << QStringList{"--wrong-unit-id-on-identity"} << identity
        << rtuFrame("\x02\x03" + identityValues);
    QTest::newRow("identity fault leaves AI")
        << QStringList{"--wrong-unit-id-on-identity"} << ai << rtuFrame("\x01\x03" + values);
    // The zero byte is built by count because a "\0" literal would be taken for an empty string.
    // Stray bytes stand in front of the frame and are not part of its CRC.
    QTest::newRow("stray 00") << QStringList{"--stray-byte", "00"} << ai
                              << QByteArray(1, '\0') + rtuFrame("\x01\x03" + values);
    QTest::newRow("stray FF before an identity reply")
        << QStringList{"--stray-byte", "ff"} << identity
        << "\xff" + rtuFrame("\x01\x03" + identityValues);
    QTest::newRow("several stray bytes")
        << QStringList{"--stray-byte", "00FF13"} << ai
        << QByteArray::fromHex("00ff13") + rtuFrame("\x01\x03" + values);
    // 0x83 is function 3 with the high bit set, which marks an exception; the code 2 follows.
    QTest::newRow("stray byte before an exception")
        << QStringList{"--stray-byte", "FF", "--ai-exception", "2"} << ai
        << "\xff" + rtuFrame(QByteArray::fromHex("018302"));
    QTest::newRow("stray byte before a faulty reply")
        << QStringList{"--stray-byte", "00", "--wrong-unit-id"} << ai
        << QByteArray(1, '\0') + rtuFrame("\x02\x03" + values);
}

void TstDamsimRtu::replyFaults()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);

    SimProcess sim(QStringList{"--rtu-pty", "--start-rtu", "--ai", "2", "--ai-values", "25,-1"}
                   + args);
    QVERIFY(sim.start());
    QSerialPort port;
    QVERIFY2(openRaw(port, sim.ptyPath()), qPrintable(port.errorString()));
    // Twice: a steady fault spoils every reply of its kind. The wait past the expected
    // length catches any byte too many.
    for (int round = 0; round < 2; ++round)
        QCOMPARE(exchangeRaw(port, {request}, expected.size() + 1, 300).toHex(), expected.toHex());
}

void TstDamsimRtu::noiseBeforeEveryReply()
{
    SimProcess sim({"--rtu-pty", "--start-rtu", "--stray-byte", "noise"});
    QVERIFY(sim.start());
    QSerialPort port;
    QVERIFY2(openRaw(port, sim.ptyPath()), qPrintable(port.errorString()));
    const QByteArray reply = rtuFrame(QByteArray("\x01\x03\x02\x00\x00", 5));
    QSet<QByteArray> noises;
    for (int round = 0; round < 6; ++round) {
        // Four bytes more than the reply is one more than the longest noise allowed, so each round
        // listens for the full 300 ms and a fourth noise byte would be seen.
        const QByteArray got =
            exchangeRaw(port, {readHoldingFrame(1, 0x100, 1)}, reply.size() + 4, 300);
        QVERIFY2(got.endsWith(reply), qPrintable(got.toHex()));
        const int stray = got.size() - reply.size();
        QVERIFY2(stray >= 1 && stray <= 3, qPrintable(got.toHex()));
        noises.insert(got.left(stray));
    }
    // Noise may repeat by chance, so it is enough that the six rounds do not all match.
    QVERIFY2(noises.size() > 1, "the same noise before every reply");
}

void TstDamsimRtu::severalUnitsShareTheLine()
{
    SimProcess sim({"--rtu-pty", "--units", "1,2,3", "--ai", "1", "--ai-values", "25", "--trace"});
    QVERIFY(sim.start());
    QSerialPort port;
    QVERIFY2(openRaw(port, sim.ptyPath()), qPrintable(port.errorString()));

    // One command, for any of them, switches the whole line.
    QVERIFY(exchangeRaw(port, {modeSwitchCommand('0', '2')}, 1, 100).isEmpty());
    // The simulator was started without --start-rtu, so frames sent before this line would still
    // be ignored.
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim mode rtu"), 2000));
    for (int unit : {1, 2, 3}) {
        // Each answers its own frames with its own name and values, and only it answers.
        const QByteArray name = QByteArray("HV-DAM8-") + char('0' + unit) + '\0';
        // The name "HV-DAM8-1" and its zero byte fill five registers. With 0xA000 and 0x4856 in
        // front that makes seven, or 14 bytes, hence the 0E byte count.
        const QByteArray identity =
            rtuFrame(QByteArray(1, char(unit)) + QByteArray::fromHex("030ea0004856") + name);
        QCOMPARE(exchangeRaw(port, {readHoldingFrame(unit, kIdentity, 7)}, identity.size() + 1, 300)
                     .toHex(),
                 identity.toHex());
        // Units 1, 2 and 3 hold 25, 125 and 225, so an answer from the wrong unit shows in its
        // values as well as its id.
        const quint32 bits = floatBits(25.0f + 100.0f * float(unit - 1));
        QByteArray ai = QByteArray(1, char(unit)) + QByteArray::fromHex("0304");
        ai.append(char(bits >> 24))
            .append(char(bits >> 16))
            .append(char(bits >> 8))
            .append(char(bits));
        QCOMPARE(exchangeRaw(port, {readHoldingFrame(unit, kAi, 2)}, ai.size() + 3, 300).toHex(),
                 rtuFrame(ai).toHex());
    }
    // Unit 4 is not on the line: no answer, and no trace line in the count below.
    QVERIFY(exchangeRaw(port, {readHoldingFrame(4, kAi, 2)}, 1, 300).isEmpty());
    // Two requests for each of the three units.
    QTRY_COMPARE(sim.requestLines().size(), 6);
    QVERIFY(sim.requestLines().at(5).endsWith(" unit=3"));
}

void TstDamsimRtu::oneUnitFlapsWhileTheOthersServe()
{
    // Unit 2 is down from 3 s to 4 s after the first request, then up for 3 s again: room
    // for the steps after its return on a loaded machine.
    SimProcess sim({"--rtu-pty", "--units", "1,2,3", "--flap", "3,1", "--fault-units", "2"});
    QVERIFY(sim.start());
    // The command for unit 1 takes units 2 and 3 into RTU with it.
    writeRaw(sim.ptyPath(), modeSwitchCommand('0', '1'));
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim mode rtu"), 2000));
    QScopedPointer<QModbusRtuSerialMaster> m(master(sim.ptyPath()));
    auto answers = [&m](int unit) {
        return readRegisters(m.data(), QModbusDataUnit::InputRegisters, 0, 4, unit).error
               == QModbusDevice::NoError;
    };
    QVERIFY(answers(2));
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim flap down unit 2"), 5000));
    // This waits out the client's 300 ms timeout, well inside the second that unit 2 stays down.
    QVERIFY(!answers(2));
    QVERIFY(answers(1));
    QVERIFY(answers(3));

    // Back as after a reboot: in ASCII mode until the command comes again, while the others
    // went on in RTU.
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim flap up unit 2"), 5000));
    // The unit is up again, so the missing answer now comes from its ASCII mode and not from the
    // outage.
    QVERIFY(!answers(2));
    QVERIFY(answers(3));
    // writeRaw() needs the line to itself. The disconnect also matters further on, because
    // master() opens the line again before reset() deletes the old client.
    m->disconnectDevice();
    writeRaw(sim.ptyPath(), modeSwitchCommand('0', '2'));
    m.reset(master(sim.ptyPath()));
    QVERIFY(answers(2));
    // The second command must leave the units that were already in RTU mode as they were.
    QVERIFY(answers(1));
}

void TstDamsimRtu::linkFollowsThePty()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyDAM"));
    SimProcess sim({"--rtu-pty", "--start-rtu", "--link", link});
    QVERIFY(sim.start());
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.ptyPath());

    // Opened through the link, as a program given a fixed device name would do it.
    QScopedPointer<QModbusRtuSerialMaster> m(master(link));
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);
    m->disconnectDevice();

    // Stopped here and not by the destructor, so that the result can be looked at. Exit code 0
    // shows that the simulator handled SIGTERM and ended by itself.
    sim.stop();
    QCOMPARE(sim.process()->exitCode(), 0);
    // isSymLink() looks at the link itself. exists() follows it, and would report a dangling link
    // as gone.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TstDamsimRtu::existingSerialDevice()
{
    // The far end of a pseudo-terminal stands in for a serial adapter.
    PtyPair line;
    QVERIFY(line.isOpen());
    SimProcess sim({"--rtu-dev", line.slavePath(), "--baud", "19200", "--parity", "E", "--addr",
                    "7", "--ai", "1", "--ai-values", "-1"});
    QVERIFY(sim.start());
    // The ready line names the given device, so ptyPath() works for both serial transports.
    QCOMPARE(sim.ptyPath(), line.slavePath());

    const QByteArray request = readHoldingFrame(7, kAi, 2);
    line.writeMaster(request);
    QVERIFY(line.readMaster(1, 300).isEmpty()); // still in ASCII command mode

    line.writeMaster(modeSwitchCommand('0', '7'));
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim mode rtu"), 2000));
    line.writeMaster(request);
    // The length is given because the frame contains zero bytes, at which a plain literal would be
    // cut off.
    const QByteArray expected = rtuFrame(QByteArray("\x07\x03\x04\xbf\x80\x00\x00", 7));
    QCOMPARE(line.readMaster(expected.size(), 2000).toHex(), expected.toHex());
}

void TstDamsimRtu::dropClosesTheLineAndExits()
{
    SimProcess sim({"--rtu-pty", "--start-rtu", "--drop-after", "0.2"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusRtuSerialMaster> m(master(sim.ptyPath()));
    QCOMPARE(readRegisters(m.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);
    // The macro spins the event loop, which QProcess needs to notice that the child has ended.
    QTRY_COMPARE_WITH_TIMEOUT(sim.process()->state(), QProcess::NotRunning, 3000);
    QCOMPARE(sim.process()->exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process()->exitCode(), 0);
    QVERIFY(sim.outputLines().contains(QStringLiteral("damsim drop")));
    // The pseudo-terminal is gone with its master: nobody can open it afresh.
    QSerialPort again;
    QVERIFY(!openRaw(again, sim.ptyPath()));
}

void TstDamsimRtu::pacedLineTakesTheWireTime_data()
{
    QTest::addColumn<QStringList>("lineArgs");
    QTest::addColumn<bool>("paced");
    QTest::addColumn<double>("charMs"); // bit times per character over the baud rate

    // Start bit, 8 data bits and stop bit make 10 bit times, about 1.04 ms per character at 9600
    // baud.
    QTest::newRow("9600 8N1") << QStringList{"--baud", "9600"} << true << 10 * 1000.0 / 9600;
    QTest::newRow("9600 8E1, parity adds a bit")
        << QStringList{"--baud", "9600", "--parity", "E"} << true << 11 * 1000.0 / 9600;
    QTest::newRow("19200 8N2, a second stop bit")
        << QStringList{"--baud", "19200", "--stop", "2"} << true << 11 * 1000.0 / 19200;
    // The character time is still needed here, as the measure the unpaced reply has to beat.
    QTest::newRow("without the option, at once")
        << QStringList{"--baud", "9600"} << false << 10 * 1000.0 / 9600;
}

void TstDamsimRtu::pacedLineTakesTheWireTime()
{
    QFETCH(QStringList, lineArgs);
    QFETCH(bool, paced);
    QFETCH(double, charMs);

    SimProcess sim(QStringList{"--rtu-pty", "--start-rtu"}
                   << lineArgs << (paced ? QStringList{"--pace-line"} : QStringList{}));
    QVERIFY(sim.start());
    QSerialPort port;
    QVERIFY2(openRaw(port, sim.ptyPath()), qPrintable(port.errorString()));

    // The longest read there is: 125 registers, a reply of 255 bytes.
    const QByteArray request = readHoldingFrame(1, 0, 125);
    // Unit, function, byte count and two CRC bytes around 125 registers of two bytes: 255.
    constexpr int kReplyBytes = 5 + 2 * 125;
    // Before its first byte: the request's characters and the 3.5 that end it.
    const double leadMs = (request.size() + 3.5) * charMs;
    // At 9600 8N1 the 8 request bytes and the pause take about 12 ms and the reply about 266 ms,
    // some 278 ms together.
    const double wireMs = leadMs + kReplyBytes * charMs;

    QElapsedTimer clock;
    // Started before the write, so the measured time is never shorter than what the line really
    // had, and the check for early bytes cannot fail a correct simulator.
    clock.start();
    port.write(request);
    QVERIFY(port.waitForBytesWritten(1000));
    QByteArray got;
    double lastMs = 0;
    while (got.size() < kReplyBytes && clock.elapsed() < 3000) {
        if (!port.waitForReadyRead(20))
            continue;
        got += port.readAll();
        // Read after the bytes were taken, so they had all arrived by this time.
        lastMs = double(clock.nsecsElapsed()) / 1e6;
        // No byte ahead of its time on the line: at every read, at most what the line could
        // have carried since the request went out.
        if (paced)
            QVERIFY2(
                leadMs + got.size() * charMs <= lastMs + 0.01,
                qPrintable(QStringLiteral("%1 bytes after %2 ms").arg(got.size()).arg(lastMs)));
    }
    QCOMPARE(got.size(), kReplyBytes);
    // 0xFA is 250, the byte count of 125 registers.
    QCOMPARE(got.left(3).toHex(), QByteArray("0103fa"));
    if (paced) {
        // And not much later than the line allows, with room for a loaded machine.
        QVERIFY2(lastMs < wireMs + 150,
                 qPrintable(QStringLiteral("%1 ms of %2").arg(lastMs).arg(wireMs)));
    } else {
        // Half the wire time, about 139 ms here, leaves room for a slow machine and is still out
        // of reach for a paced line.
        QVERIFY2(lastMs < wireMs / 2, qPrintable(QStringLiteral("%1 ms").arg(lastMs)));
    }
}

QTEST_MAIN(TstDamsimRtu)
#include "tst_damsim_rtu.moc"
