// The simulator over Modbus TCP, read back with Qt's own client.
#include "tests/support/simprocess.h"
#include "tests/tools/damsim/modbusround.h"

#include <QElapsedTimer>
#include <QModbusTcpClient>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// First of the 35 identity registers, 0xA000 to 0xA022. The trace test expects the same address in
// decimal, 40960.
constexpr int kIdentity = 0xA000;
// First register of the analog inputs. Each channel takes two registers, high word first, so
// channel i starts at 0x0200 + 2 * i; with 8 channels the block ends at 0x020F.
constexpr int kAi = 0x0200;

// A plain socket, for what Qt's hides: whether the peer closed (FIN) or reset (RST).
struct RawTcp
{
    // Owned by this object and closed in the destructor. It is -1 when the socket could not be
    // made or connected, so callers check it before exchange().
    int fd = -1;

    explicit RawTcp(quint16 port)
    {
        // SOCK_CLOEXEC keeps the descriptor out of child processes. A simulator started while this
        // link is open would otherwise inherit a copy, which would keep the connection alive after
        // close().
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connect() blocks, so the constructor returns with either an established connection or fd
        // == -1, and there is no half-open state to handle.
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawTcp()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice, the second time perhaps hitting a number
    // already reused by something else.
    RawTcp(const RawTcp &) = delete;
    RawTcp &operator=(const RawTcp &) = delete;

    // Sends request and reads until `expected` bytes came, the stream ended or timeoutMs.
    QByteArray exchange(const QByteArray &request, int expected, int timeoutMs)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return. Without it SIGPIPE
        // would end the whole test program instead of failing one comparison. A failed or short
        // send gives an empty array.
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            return {};
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        // The loop stops as soon as enough bytes are in and does not read on to the end of the
        // stream. That leaves a FIN or RST that follows the reply for endOfStream() to find.
        while (got.size() < expected && clock.elapsed() < timeoutMs) {
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 20 ms so the overall timeout is checked again even when nothing
            // arrives. A failed poll() is also just retried until the time is up.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[512];
            // A read may return more than is still missing, so the result can be longer than
            // expected. Callers compare the part they care about.
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero is the end of the stream and a negative value an error. Both end the exchange
            // with the bytes collected so far, and the short result makes the caller's comparison
            // fail.
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
        return got;
    }

    // 0 when the stream ends (FIN), the errno when it fails (RST: ECONNRESET), -1 when
    // neither happens within timeoutMs or more bytes arrive.
    int endOfStream(int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        // poll() also wakes for a hang-up or an error although only POLLIN is asked for, so a
        // reset is noticed at once and not after the timeout.
        if (::poll(&p, 1, timeoutMs) <= 0)
            return -1;
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        // A single byte is enough to tell the cases apart: n == 0 gives 0, n < 0 gives the errno,
        // and n == 1 means the peer was still sending, which counts as no end at all.
        return n == 0 ? 0 : n < 0 ? errno : -1;
    }
};

// The module name in an identity block (registers 2..9, two characters each).
QString nameOf(const QVector<quint16> &identity)
{
    QByteArray name;
    // The high byte is the first character: 0x4856 becomes 'H' then 'V'. The check against size()
    // makes the empty vector of a failed read give an empty name instead of an out-of-range
    // access.
    for (int k = 2; k < 10 && k < identity.size(); ++k)
        name.append(char(identity.at(k) >> 8)).append(char(identity.at(k) & 0xFF));
    return QString::fromLatin1(name.constData()); // up to the first NUL
}

// Joins register pairs into floats, high word first: 0x3FC0, 0x0000 gives the bits 0x3FC00000,
// which is 1.5. An odd register at the end is ignored.
QVector<float> floatsOf(const QVector<quint16> &regs)
{
    QVector<float> out;
    for (int i = 0; i + 1 < regs.size(); i += 2) {
        const quint32 bits = (quint32(regs.at(i)) << 16) | regs.at(i + 1);
        float f;
        // Copies the bit pattern. A cast would convert the integer's value, and reading it through
        // a float pointer would break the aliasing rules.
        std::memcpy(&f, &bits, sizeof f);
        out << f;
    }
    return out;
}

} // namespace

// Each test starts its own simulator with the options it needs, so no test depends on another's
// state or on the order of the slots. A slot named like a test plus _data fills the table whose
// rows QFETCH reads, and Qt Test runs the test once per row. QVERIFY and QCOMPARE return from the
// function on failure, so cleanup rests on the destructors of the simulator and the scoped client
// pointers. Most tests talk through Qt's Modbus client; those that check raw frames or how a
// connection ends use plain sockets.
class TstDamsimTcp : public QObject
{
    Q_OBJECT

private slots:
    void identityBlock_data();
    void identityBlock();
    void constantAiFloats_data();
    void constantAiFloats();
    void waveformsMoveWithinTheirBand();
    void diStates_data();
    void diStates();
    void holdingWriteThenRead();
    void protectedBlocksRefuseWrites_data();
    void protectedBlocksRefuseWrites();
    void readLimitIs125Registers();
    void aiException_data();
    void aiException();
    void silentFromTheStart();
    void silentAfterSomeTime();
    void delayBeforeReply();
    void dropClosesAndExits();
    void flapRefusesThenServesAgainAsAnotherModule();
    void traceLinesUseTheMonotonicClock();
    void servesSeveralClients();
    void sigtermExitsCleanly();
    void frameFaults_data();
    void frameFaults();
    void closesOrResetsAfterEveryNthReply_data();
    void closesOrResetsAfterEveryNthReply();
    void identityReadClosesConnection_data();
    void identityReadClosesConnection();
    void severalUnitsBehindOneListener();
    void faultsOnlyForTheirUnits_data();
    void faultsOnlyForTheirUnits();
    void wholeRackFlapsAsOne();

private:
    // Returns a new client in whatever state it reached, so a failed connection shows in state()
    // or in the first read. Callers hold it in a QScopedPointer declared after the SimProcess,
    // which destroys the client before the simulator.
    QModbusTcpClient *connectTo(SimProcess &sim, int timeoutMs = 300, int retries = 0);
};

QModbusTcpClient *TstDamsimTcp::connectTo(SimProcess &sim, int timeoutMs, int retries)
{
    // The parent is only a fallback owner. When a caller's scoped pointer deletes the client
    // first, QObject takes it off the parent's list, so it is not deleted twice.
    auto *client = new QModbusTcpClient(this);
    client->setConnectionParameter(QModbusDevice::NetworkAddressParameter,
                                   QStringLiteral("127.0.0.1"));
    client->setConnectionParameter(QModbusDevice::NetworkPortParameter, sim.tcpPort());
    client->setTimeout(timeoutMs);
    // With the default of no retries one read sends one request. The silent test relies on this
    // when it expects exactly one traced line after a timeout.
    client->setNumberOfRetries(retries);
    client->connectDevice();
    // Polls for up to about 3 s, and qWait runs the event loop the connection needs to make
    // progress. A refused connection does not end the loop early, so connecting to a closed port
    // costs the full 3 s.
    for (int i = 0; i < 300 && client->state() != QModbusDevice::ConnectedState; ++i)
        QTest::qWait(10);
    return client;
}

void TstDamsimTcp::identityBlock_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVector<quint16>>("nameRegs");
    QTest::addColumn<quint16>("manufacturer");
    QTest::addColumn<quint16>("infoFormat");
    QTest::addColumn<quint16>("aiAo");
    QTest::addColumn<quint16>("diDo");

    // The registers spell "HV-DAM8", with 0x38 ('8') in a high byte and zeros after it. 0x0800 is
    // 8 AI and 0 AO, 0x0400 is 4 DI and 0 DO: two counts share a register, the first in the high
    // byte.
    QTest::newRow("defaults") << QStringList()
                              << QVector<quint16>{0x4856, 0x2D44, 0x414D, 0x3800, 0, 0, 0, 0}
                              << quint16(0x4856) << quint16(1) << quint16(0x0800)
                              << quint16(0x0400);
    // Sixteen characters fill all eight name registers with no NUL left over. 255 is the largest
    // count a byte holds, and the four different counts would expose swapped bytes or registers:
    // 255 and 1 give 0xFF01, 2 and 3 give 0x0203.
    QTest::newRow("full name, every count, foreign family, format 2")
        << QStringList{"--name",         "ABCDEFGHIJKLMNOP",
                       "--ai",           "255",
                       "--ao",           "1",
                       "--di",           "2",
                       "--do",           "3",
                       "--manufacturer", "0x1234",
                       "--info-format",  "2"}
        << QVector<quint16>{0x4142, 0x4344, 0x4546, 0x4748, 0x494A, 0x4B4C, 0x4D4E, 0x4F50}
        << quint16(0x1234) << quint16(2) << quint16(0xFF01) << quint16(0x0203);
    // One character lands in the high byte (0x58 is 'X') with the low byte zero. The manufacturer
    // is read as hexadecimal even without 0x.
    QTest::newRow("odd-length name, hex without prefix")
        << QStringList{"--name", "X", "--ai", "0", "--di", "0", "--manufacturer", "abcd"}
        << QVector<quint16>{0x5800, 0, 0, 0, 0, 0, 0, 0} << quint16(0xABCD) << quint16(1)
        << quint16(0) << quint16(0);
}

void TstDamsimTcp::identityBlock()
{
    QFETCH(QStringList, args);
    QFETCH(QVector<quint16>, nameRegs);
    QFETCH(quint16, manufacturer);
    QFETCH(quint16, infoFormat);
    QFETCH(quint16, aiAo);
    QFETCH(quint16, diDo);

    // Port 0 lets the system pick a free port, which sim.tcpPort() then supplies, so simulators of
    // parallel test runs do not collide.
    SimProcess sim(QStringList{"--tcp", "127.0.0.1:0"} + args);
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    QCOMPARE(client->state(), QModbusDevice::ConnectedState);

    const ModbusRound r =
        readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35);
    QCOMPARE(r.error, QModbusDevice::NoError);
    QCOMPARE(r.values.size(), 35);
    QCOMPARE(r.values.at(1), manufacturer);
    // Registers 2 to 9 are compared raw, so the padding after a short name has to be zero as well.
    QCOMPARE(r.values.mid(2, 8), nameRegs);
    QCOMPARE(r.values.at(10), infoFormat);
    QCOMPARE(r.values.at(20), aiAo);
    QCOMPARE(r.values.at(21), diDo);
    // Every info register holds 0xA000 + its offset, so word order and offsets are checkable.
    for (int k : {0,  11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23,
                  24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34})
        QCOMPARE(r.values.at(k), quint16(0xA000 + k));
}

void TstDamsimTcp::constantAiFloats_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVector<float>>("expected");

    QTest::newRow("examples") << QStringList{"--ai", "2", "--ai-values", "25,-1"}
                              << QVector<float>{25.0f, -1.0f};
    QTest::newRow("channels past the list read 0")
        << QStringList{"--ai", "4", "--ai-values", "1.5"} << QVector<float>{1.5f, 0.0f, 0.0f, 0.0f};
    // Values whose bit patterns are easily lost: the sign of zero, the largest float, the smallest
    // denormal (1e-45 rounds to it) and NaN.
    QTest::newRow("extremes") << QStringList{"--ai", "5", "--ai-values",
                                             "-0,3.4028235e38,1e-45,-123.456,nan"}
                              << QVector<float>{-0.0f, std::numeric_limits<float>::max(),
                                                std::numeric_limits<float>::denorm_min(), -123.456f,
                                                std::numeric_limits<float>::quiet_NaN()};
    // Surplus values are accepted and the simulator still starts. Only the one channel's two
    // registers are read back.
    QTest::newRow("more values than channels")
        << QStringList{"--ai", "1", "--ai-values", "7,8,9"} << QVector<float>{7.0f};
}

void TstDamsimTcp::constantAiFloats()
{
    QFETCH(QStringList, args);
    QFETCH(QVector<float>, expected);

    SimProcess sim(QStringList{"--tcp", "127.0.0.1:0"} + args);
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    const ModbusRound r =
        readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi, 2 * expected.size());
    QCOMPARE(r.error, QModbusDevice::NoError);
    QCOMPARE(r.values.size(), 2 * expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const quint32 got = (quint32(r.values.at(2 * i)) << 16) | r.values.at(2 * i + 1);
        // Compares bits, not floats: -0 equals 0 and NaN equals nothing, so a float comparison
        // could not tell these rows apart. Hexadecimal text makes a mismatch readable in the log.
        QCOMPARE(QString::number(got, 16), QString::number(floatBits(expected.at(i)), 16));
    }
}

void TstDamsimTcp::waveformsMoveWithinTheirBand()
{
    // Without --ai-values the channels move. Nine of them take the index past 7, so the last
    // channel wraps round to the centre of the first.
    SimProcess sim({"--tcp", "127.0.0.1:0", "--ai", "9"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));

    // Reads all nine channels in one request, 18 registers. It returns an empty vector on failure,
    // because the checking macros contain a bare return and cannot stand in a lambda that returns
    // a value; the size checks after each call report it.
    auto sample = [&]() {
        QVector<float> values;
        const ModbusRound r =
            readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi, 18);
        if (r.error != QModbusDevice::NoError || r.values.size() != 18)
            return values;
        for (int i = 0; i < 9; ++i) {
            const quint32 bits = (quint32(r.values.at(2 * i)) << 16) | r.values.at(2 * i + 1);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            values << f;
        }
        return values;
    };
    const QVector<float> first = sample();
    QCOMPARE(first.size(), 9);
    QTest::qWait(300); // the curves move slowly: 20 s and longer periods
    const QVector<float> second = sample();
    QCOMPARE(second.size(), 9);
    for (int i = 0; i < 9; ++i) {
        // Inside the display's default 0..20, each channel in its own band around 3 + 2*(i mod 8).
        const float centre = 3.0f + 2.0f * (i % 8);
        for (float v : {first.at(i), second.at(i)}) {
            QVERIFY2(v >= 0.0f && v <= 20.0f, qPrintable(QString("ch%1 %2").arg(i).arg(v)));
            // The band is 2.5 to either side, so channel 7 stays within 14.5 to 19.5. The extra
            // 0.001 absorbs float rounding at the edges.
            QVERIFY2(std::fabs(v - centre) <= 2.5f + 1e-3f,
                     qPrintable(QString("ch%1 %2").arg(i).arg(v)));
        }
        // Exact inequality is meant: after 300 ms of a slow curve the change may be tiny, but a
        // frozen channel would return the same bits.
        QVERIFY2(first.at(i) != second.at(i),
                 qPrintable(QString("channel %1 did not move").arg(i)));
    }
}

void TstDamsimTcp::diStates_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVector<quint16>>("expected");

    QTest::newRow("default alternates")
        << QStringList{"--di", "5"} << QVector<quint16>{1, 0, 1, 0, 1};
    // A state is passed on as given, so 7 stays 7 and is not reduced to 1. The fourth input has no
    // value in the list and reads 0.
    QTest::newRow("given, short list")
        << QStringList{"--di", "4", "--di-values", "0,1,7"} << QVector<quint16>{0, 1, 7, 0};
}

void TstDamsimTcp::diStates()
{
    QFETCH(QStringList, args);
    QFETCH(QVector<quint16>, expected);

    SimProcess sim(QStringList{"--tcp", "127.0.0.1:0"} + args);
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    const ModbusRound r =
        readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, expected.size());
    QCOMPARE(r.error, QModbusDevice::NoError);
    QCOMPARE(r.values, expected);
}

void TstDamsimTcp::holdingWriteThenRead()
{
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));

    // 0xFFFF goes to 0x1001 first, so the second write has something to replace and its effect can
    // be seen.
    QCOMPARE(writeHolding(client.data(), 0x1000, {0x1234, 0xFFFF, 0}).error,
             QModbusDevice::NoError);
    QCOMPARE(writeHolding(client.data(), 0x1001, {0x00AB}).error,
             QModbusDevice::NoError); // single-register form
    // Starts one register early and ends one late. 0x0FFF and 0x1003 must still be 0, which shows
    // that the writes did not spill over; 0x1001 holds 0x00AB from the second write.
    const ModbusRound r =
        readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, 0x0FFF, 5);
    QCOMPARE(r.error, QModbusDevice::NoError);
    QCOMPARE(r.values, (QVector<quint16>{0, 0x1234, 0x00AB, 0, 0}));
}

void TstDamsimTcp::protectedBlocksRefuseWrites_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");

    QTest::newRow("identity start") << kIdentity << 1;
    QTest::newRow("identity last register") << kIdentity + 34 << 1;
    // Covers 0x01FF, which is ordinary memory, and 0x0200, which is protected. One protected
    // register is enough to refuse the whole write.
    QTest::newRow("overlapping AI from below") << kAi - 1 << 2;
    // Eight channels take 16 registers, so the last one is at offset 15.
    QTest::newRow("last AI register") << kAi + 15 << 1;
}

void TstDamsimTcp::protectedBlocksRefuseWrites()
{
    QFETCH(int, start);
    QFETCH(int, count);

    SimProcess sim({"--tcp", "127.0.0.1:0", "--ai", "8", "--ai-values", "5"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    const ModbusRound w = writeHolding(client.data(), start, QVector<quint16>(count, 0x5555));
    QCOMPARE(w.error, QModbusDevice::ProtocolError);
    QCOMPARE(w.exception, QModbusPdu::IllegalDataAddress);
    // Just past both blocks is ordinary memory.
    QCOMPARE(writeHolding(client.data(), kAi + 16, {1}).error, QModbusDevice::NoError);
    QCOMPARE(writeHolding(client.data(), kIdentity + 35, {1}).error, QModbusDevice::NoError);
    // The refused write must leave the block untouched. Channel 0 still reads 5.0, whose bits
    // 0x40A00000 arrive as 0x40A0 and 0, not as 0x5555.
    const ModbusRound r = readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi, 2);
    QCOMPARE(r.values, (QVector<quint16>{quint16(floatBits(5.0f) >> 16), 0}));
}

void TstDamsimTcp::readLimitIs125Registers()
{
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    // 125 registers are 250 data bytes. With the function code and the byte count that makes 252,
    // which still fits the 253 bytes of a Modbus PDU.
    const ModbusRound ok = readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, 0, 125);
    QCOMPARE(ok.error, QModbusDevice::NoError);
    QCOMPARE(ok.values.size(), 125);
    const ModbusRound tooMany =
        readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, 0, 126);
    // ProtocolError means that an exception reply came back, so the request is answered and
    // refused rather than ignored.
    QCOMPARE(tooMany.error, QModbusDevice::ProtocolError);
    QCOMPARE(tooMany.exception, QModbusPdu::IllegalDataValue);
}

void TstDamsimTcp::aiException_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");

    // The code is optional after --ai-exception and can follow as a separate argument or after an
    // equals sign.
    QTest::newRow("default code") << QStringList{"--ai-exception"} << 4;
    QTest::newRow("given code") << QStringList{"--ai-exception", "2"} << 2;
    QTest::newRow("given code, = form") << QStringList{"--ai-exception=6"} << 6;
}

void TstDamsimTcp::aiException()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);

    SimProcess sim(QStringList{"--tcp", "127.0.0.1:0", "--ai", "2", "--ai-values", "1,2"} + args);
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    const ModbusRound ai = readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi, 4);
    QCOMPARE(ai.error, QModbusDevice::ProtocolError);
    QCOMPARE(int(ai.exception), code);
    // Two channels end at offset 3, so a read that touches only the last register must fail too,
    // not just one that starts at the beginning of the block.
    const ModbusRound lastChannel =
        readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi + 3, 1);
    QCOMPARE(int(lastChannel.exception), code);
    // Only the AI block fails: identity and DI still answer.
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35).error,
             QModbusDevice::NoError);
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);
    // Offset 4 is the first register past the two channels and is answered normally, which pins
    // the end of the failing range.
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi + 4, 2).error,
             QModbusDevice::NoError);
}

void TstDamsimTcp::silentFromTheStart()
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--silent-after", "0", "--trace"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    // The last argument, 2000 ms, is well above the client's own 300 ms timeout, so the client's
    // TimeoutError is what the round ends with.
    const ModbusRound r =
        readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35, 1, 2000);
    QVERIFY(r.finished);
    QCOMPARE(r.error, QModbusDevice::TimeoutError);
    // Heard, not answered, and the connection stays up.
    QTRY_COMPARE(sim.requestLines().size(), 1);
    QCOMPARE(client->state(), QModbusDevice::ConnectedState);
    QVERIFY(!sim.outputLines().contains(QStringLiteral("damsim client closed")));
}

void TstDamsimTcp::silentAfterSomeTime()
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--silent-after", "0.3"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim silent"), 2000));
    // The bound lies 50 ms under the 0.3 s asked for, because the clock starts only after the
    // simulator is up and the client connected.
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    const ModbusRound late =
        readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4, 1, 2000);
    QCOMPARE(late.error, QModbusDevice::TimeoutError);
    QCOMPARE(client->state(), QModbusDevice::ConnectedState);
}

void TstDamsimTcp::delayBeforeReply()
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--delay-ms", "200"});
    QVERIFY(sim.start());
    // The client's timeout is raised from 300 to 1000 ms, which leaves ample room above the 200 ms
    // delay on a busy machine.
    QScopedPointer<QModbusTcpClient> client(connectTo(sim, 1000));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);
    // Allows 5 ms for timer rounding. There is no upper bound, since a loaded machine may take
    // longer.
    QVERIFY2(clock.elapsed() >= 195, qPrintable(QString::number(clock.elapsed())));
}

void TstDamsimTcp::dropClosesAndExits()
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--drop-after", "0.3"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);
    // Still serving before the time is up.
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);

    // The simulator must end by itself with exit code 0; this test does not stop it. QProcess
    // would report death by a signal as CrashExit.
    QTRY_COMPARE_WITH_TIMEOUT(sim.process()->state(), QProcess::NotRunning, 3000);
    QCOMPARE(sim.process()->exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process()->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QModbusDevice::UnconnectedState, 3000);

    // The listener went too: a new client cannot connect.
    QScopedPointer<QModbusTcpClient> late(connectTo(sim));
    // connectTo() has already waited its full 3 s here. ConnectionError then tells a refused
    // connection from a client that is merely still trying.
    QTRY_COMPARE_WITH_TIMEOUT(late->state(), QModbusDevice::UnconnectedState, 3000);
    QCOMPARE(late->error(), QModbusDevice::ConnectionError);
}

void TstDamsimTcp::flapRefusesThenServesAgainAsAnotherModule()
{
    // Up for 5 s, down for 2 s. After the first gap the simulator has to come back with the name
    // and AI count given by the --flap options.
    SimProcess sim({"--tcp", "127.0.0.1:0", "--name", "HV-DAM8", "--flap", "5,2", "--flap-name",
                    "HV-OTHER", "--flap-ai", "3"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);

    // Up for 5 s each time: long enough for a connect and a read on a machine that builds and
    // runs the whole suite at once (2 s was not, once).
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim flap down"), 8000));
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QModbusDevice::UnconnectedState, 3000);
    // Built by hand because connectTo() would wait 3 s for a refused connection, longer than the 2
    // s the listener is down.
    QModbusTcpClient refused;
    refused.setConnectionParameter(QModbusDevice::NetworkAddressParameter,
                                   QStringLiteral("127.0.0.1"));
    refused.setConnectionParameter(QModbusDevice::NetworkPortParameter, sim.tcpPort());
    // Attached before connectDevice(), so an error raised straight away is not missed.
    QSignalSpy refusedErrors(&refused, &QModbusDevice::errorOccurred);
    refused.connectDevice();
    QVERIFY(refusedErrors.wait(1000));
    QCOMPARE(refused.error(), QModbusDevice::ConnectionError);
    // Shows that the refusal fell inside the down period. Otherwise the result would say nothing
    // about the listener having been closed.
    QVERIFY(!sim.outputLines().contains(QStringLiteral("damsim flap up")));

    QVERIFY(sim.waitForOutput(QStringLiteral("damsim flap up"), 5000));
    QScopedPointer<QModbusTcpClient> back(connectTo(sim));
    // Refused here means the simulator said "up" before its listener was back.
    QCOMPARE(back->state(), QModbusDevice::ConnectedState);
    const ModbusRound id =
        readRegisters(back.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35);
    QCOMPARE(id.error, QModbusDevice::NoError);
    // Both names start with "HV", so this register alone does not tell the modules apart. Register
    // 4 does: "TH" from HV-OTHER against "AM" from HV-DAM8.
    QCOMPARE(id.values.at(2), quint16(('H' << 8) | 'V'));
    QCOMPARE(id.values.at(4), quint16(('T' << 8) | 'H'));
    QCOMPARE(id.values.at(20), quint16(0x0300)); // 3 AI, 0 AO
    QCOMPARE(sim.process()->state(), QProcess::Running);
}

void TstDamsimTcp::traceLinesUseTheMonotonicClock()
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--trace"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    QElapsedTimer clock;
    clock.start();
    // Gives the moment the timer was started, in milliseconds of the system's monotonic clock on
    // Linux. That is the scale the trace uses, so values from the two processes can be compared.
    const qint64 before = clock.msecsSinceReference();
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35).error,
             QModbusDevice::NoError);
    QCOMPARE(writeHolding(client.data(), 300, {1, 2}).error, QModbusDevice::NoError);
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4).error,
             QModbusDevice::NoError);
    // Restarted only to read the clock again, since msecsSinceReference() reports the start time
    // and not the present.
    clock.start();
    const qint64 after = clock.msecsSinceReference();
    QTRY_COMPARE(sim.requestLines().size(), 3);

    // The time is in milliseconds with three decimals. The anchored end also checks that no unit
    // is appended when --units is not given.
    const QRegularExpression format(
        QStringLiteral("^REQ fc=(\\d+) addr=(\\d+) cnt=(\\d+) t=(\\d+\\.\\d{3})$"));
    // One line per request in the order sent: function code, address and count. Two values go out
    // as function 16, write multiple registers.
    const QStringList expected{"3 40960 35", "16 300 2", "4 0 4"};
    double previous = 0;
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch m = format.match(sim.requestLines().at(i));
        QVERIFY2(m.hasMatch(), qPrintable(sim.requestLines().at(i)));
        QCOMPARE(m.captured(1) + ' ' + m.captured(2) + ' ' + m.captured(3), expected.at(i));
        const double t = m.captured(4).toDouble();
        // One millisecond of slack on either side, because before and after are whole milliseconds
        // while the trace has finer steps.
        QVERIFY2(t >= before - 1 && t <= after + 1,
                 qPrintable(QString("%1 not in [%2, %3]").arg(t).arg(before).arg(after)));
        QVERIFY(t >= previous);
        previous = t;
    }
}

void TstDamsimTcp::servesSeveralClients()
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--ai", "1", "--ai-values", "2.5"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> a(connectTo(sim));
    QScopedPointer<QModbusTcpClient> b(connectTo(sim));
    QCOMPARE(a->state(), QModbusDevice::ConnectedState);
    QCOMPARE(b->state(), QModbusDevice::ConnectedState);
    // Both outstanding at once.
    QModbusReply *ra =
        a->sendReadRequest(QModbusDataUnit(QModbusDataUnit::HoldingRegisters, kAi, 2), 1);
    QModbusReply *rb =
        b->sendReadRequest(QModbusDataUnit(QModbusDataUnit::HoldingRegisters, kAi, 2), 7);
    const ModbusRound first = finishRound(ra, 3000);
    const ModbusRound second = finishRound(rb, 3000);
    // 2.5 is 0x40200000, so the registers are 0x4020 and 0.
    const QVector<quint16> bits{quint16(floatBits(2.5f) >> 16), 0};
    QCOMPARE(first.error, QModbusDevice::NoError);
    QCOMPARE(first.values, bits);
    QCOMPARE(second.error, QModbusDevice::NoError);
    QCOMPARE(second.values, bits);

    a->disconnectDevice();
    QVERIFY(sim.waitForOutput(QStringLiteral("damsim client closed"), 3000));
    // The second client keeps being served after the first has left.
    QCOMPARE(readRegisters(b.data(), QModbusDataUnit::HoldingRegisters, kAi, 2).values, bits);
}

void TstDamsimTcp::sigtermExitsCleanly()
{
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    QCOMPARE(client->state(), QModbusDevice::ConnectedState);
    QElapsedTimer clock;
    clock.start();
    sim.stop();
    // The time covers the whole of stop(), so a simulator that reacts slowly to being asked to end
    // fails here even if it exits properly afterwards.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(sim.process()->exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process()->exitCode(), 0);
}

void TstDamsimTcp::frameFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("total");       // bytes that arrive for the request
    QTest::addColumn<QByteArray>("head"); // what they start with
    QTest::addColumn<QByteArray>("next"); // then this request is answered cleanly

    // Transaction 0x1234, unit 1: read 4 holding registers at 0x0200 (AI), or the identity.
    const QByteArray ai = QByteArray::fromHex("123400000006010302000004");
    const QByteArray identity = QByteArray::fromHex("1234000000060103a0000023");
    // First nine bytes of a proper AI reply. The length 0x000b is 11: unit, function, byte count
    // and 8 data bytes. With the 6 bytes before it the frame is 17 long.
    const QByteArray clean = QByteArray::fromHex("12340000000b010308");

    QTest::newRow("clean") << QStringList() << ai << 17 << clean << ai;
    // Seven extra bytes follow the complete reply, 17 + 7 = 24. The frame's own header stays
    // correct.
    QTest::newRow("garbage after the reply")
        << QStringList{"--garbage-after-reply", "1"} << ai << 24 << clean << ai;
    // The option takes the reply's number and the length to claim, here the first reply and 0.
    // Only the header changes; all 17 bytes still arrive.
    QTest::newRow("MBAP length 0") << QStringList{"--mbap-length", "1:0"} << ai << 17
                                   << QByteArray::fromHex("123400000000010308") << ai;
    QTest::newRow("MBAP length 65535") << QStringList{"--mbap-length", "1:65535"} << ai << 17
                                       << QByteArray::fromHex("12340000ffff010308") << ai;
    // Cut after the function code: 7 header bytes and one more. The length still claims 11, so a
    // client is left waiting for the rest.
    QTest::newRow("truncated") << QStringList{"--truncate-reply", "1"} << ai << 8
                               << QByteArray::fromHex("12340000000b0103") << ai;
    // The byte count says 0x1c, 28, while 8 data bytes follow and the length field still says 11.
    QTest::newRow("byte count too large") << QStringList{"--byte-count-too-large", "1"} << ai << 17
                                          << QByteArray::fromHex("12340000000b01031c") << ai;
    // The faults of every AI reply leave the identity read alone.
    QTest::newRow("wrong function") << QStringList{"--wrong-function"} << ai << 17
                                    << QByteArray::fromHex("12340000000b010408") << identity;
    // Two registers too many, and consistently so: byte count 12, length 15, 21 bytes in all. Only
    // a comparison with the request reveals it.
    QTest::newRow("wrong count") << QStringList{"--wrong-count"} << ai << 21
                                 << QByteArray::fromHex("12340000000f01030c") << identity;
    // The read is answered as if it had been a write of several registers: function 0x10 with the
    // requested address and count, 12 bytes.
    QTest::newRow("write echo") << QStringList{"--echo-write-reply"} << ai << 12
                                << QByteArray::fromHex("123400000006011002000004") << identity;
    QTest::newRow("wrong unit id") << QStringList{"--wrong-unit-id"} << ai << 17
                                   << QByteArray::fromHex("12340000000b020308") << identity;
    // The reply normally carries the unit id plus one. For 255 that does not fit a byte and the
    // reply carries 1, so its first nine bytes equal those of a proper reply to unit 1.
    QTest::newRow("wrong unit id, 255 answers as 1")
        << QStringList{"--wrong-unit-id"} << QByteArray::fromHex("123400000006ff0302000004") << 17
        << clean << identity;
    QTest::newRow("wrong protocol id") << QStringList{"--wrong-protocol-id"} << ai << 17
                                       << QByteArray::fromHex("12340001000b010308") << identity;
    QTest::newRow("MBAP length short") << QStringList{"--mbap-length-off", "-1"} << ai << 17
                                       << QByteArray::fromHex("12340000000a010308") << identity;
    QTest::newRow("MBAP length long") << QStringList{"--mbap-length-off", "+1"} << ai << 17
                                      << QByteArray::fromHex("12340000000c010308") << identity;
    // 11 - 255 would be negative. The field is held at 0 and does not wrap round to a large
    // length.
    QTest::newRow("MBAP length far off") << QStringList{"--mbap-length-off", "-255"} << ai << 17
                                         << QByteArray::fromHex("123400000000010308") << identity;
    // ... and the identity fault leaves the AI read alone.
    QTest::newRow("identity from the wrong unit")
        << QStringList{"--wrong-unit-id-on-identity"} << identity << 79
        << QByteArray::fromHex("123400000049020346") << ai;
}

void TstDamsimTcp::frameFaults()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(int, total);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, next);
    SimProcess sim(QStringList{"--tcp", "127.0.0.1:0"} + args);
    QVERIFY(sim.start());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), sim.tcpPort());
    QVERIFY(socket.waitForConnected(3000));

    socket.write(request);
    QTRY_VERIFY(socket.bytesAvailable() >= total);
    // The result is ignored on purpose: for a correct total the wait simply runs out. Surplus
    // bytes are caught by the size comparison that follows.
    socket.waitForReadyRead(150); // anything beyond the expected bytes would show here
    const QByteArray got = socket.readAll();
    QCOMPARE(got.size(), total);
    QCOMPARE(got.left(head.size()).toHex(), head.toHex());

    // A numbered fault spoils one reply, a steady one only its kind of read.
    QByteArray again = next;
    // Changes the transaction id from 0x1234 to 0x1235, so the second reply cannot be mistaken for
    // a late part of the first.
    again[1] = char(0x35);
    // The two requests differ in their register count: the AI read ends in 0004, the identity read
    // in 0023.
    const bool nextIsAi = next.endsWith(QByteArray::fromHex("0004"));
    const QByteArray cleanHead =
        QByteArray::fromHex(nextIsAi ? "12350000000b010308" : "123500000049010346");
    socket.write(again);
    QTRY_VERIFY(socket.bytesAvailable() >= (nextIsAi ? 17 : 79));
    // Uses the same connection as before, so this also shows that the spoilt reply did not end the
    // link.
    QCOMPARE(socket.readAll().left(9).toHex(), cleanHead.toHex());
}

void TstDamsimTcp::closesOrResetsAfterEveryNthReply_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("every");
    QTest::addColumn<bool>("reset");

    QTest::newRow("close after each reply")
        << QStringList{"--close-after-replies", "1"} << 1 << false;
    QTest::newRow("close after every second")
        << QStringList{"--close-after-replies", "2"} << 2 << false;
    QTest::newRow("reset after every second") << QStringList{"--reset-every", "2"} << 2 << true;
    QTest::newRow("reset after every third") << QStringList{"--reset-every", "3"} << 3 << true;
}

void TstDamsimTcp::closesOrResetsAfterEveryNthReply()
{
    QFETCH(QStringList, args);
    QFETCH(int, every);
    QFETCH(bool, reset);
    SimProcess sim(QStringList{"--tcp", "127.0.0.1:0"} + args);
    QVERIFY(sim.start());

    // The count is per connection, and the listener stays: each new connection gets `every`.
    for (int connection = 0; connection < 2; ++connection) {
        RawTcp link(sim.tcpPort());
        // A failed connection on the second pass would mean that the listener went away together
        // with the first connection.
        QVERIFY2(link.fd >= 0, strerror(errno));
        // Every reply up to the last must arrive whole. A connection that ends too early gives an
        // empty or short reply here, and one that ends too late gives -1 from endOfStream().
        for (int k = 0; k < every; ++k) {
            const QByteArray reply =
                link.exchange(QByteArray::fromHex("123400000006010302000004"), 17, 3000);
            QCOMPARE(reply.left(9).toHex(), QByteArray("12340000000b010308"));
        }
        // FIN reads as the end of the stream, RST as a reset.
        QCOMPARE(link.endOfStream(3000), reset ? ECONNRESET : 0);
    }
}

void TstDamsimTcp::identityReadClosesConnection_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("close") << "--close-on-identity";
    QTest::newRow("reset") << "--reset-on-identity";
}

void TstDamsimTcp::identityReadClosesConnection()
{
    QFETCH(QString, option);
    SimProcess sim({"--tcp", "127.0.0.1:0", option});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    // Other reads are answered as usual.
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi, 2).error,
             QModbusDevice::NoError);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), sim.tcpPort());
    QVERIFY(socket.waitForConnected(3000));
    socket.write(QByteArray::fromHex("0001000000060103a0000023"));
    // The socket goes to UnconnectedState for a close and for a reset alike, so one check serves
    // both rows.
    QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    // The identity request gets no reply bytes at all; the connection ends in place of an answer.
    QCOMPARE(socket.bytesAvailable(), qint64(0));
    QVERIFY(sim.waitForOutput("damsim client closed", 1000));
}

void TstDamsimTcp::severalUnitsBehindOneListener()
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--units", "3,1,17", "--ai", "2", "--ai-values",
                    "1.5,-2", "--name", "ABCDEFGHIJKLMNOP", "--trace"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));

    // In the order given: names by unit id, values 100 apart, DI alternating from another end.
    const QList<int> units{3, 1, 17};
    // The suffix replaces the end of a full 16-character name: "-3" leaves 14 letters, "-17" only
    // 13.
    const QStringList names{"ABCDEFGHIJKLMN-3", "ABCDEFGHIJKLMN-1", "ABCDEFGHIJKLM-17"};
    for (int k = 0; k < units.size(); ++k) {
        const int unit = units.at(k);
        const ModbusRound id =
            readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kIdentity, 35, unit);
        QCOMPARE(id.error, QModbusDevice::NoError);
        QCOMPARE(nameOf(id.values), names.at(k));
        const ModbusRound ai =
            readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi, 4, unit);
        // The offset goes by position: unit 3 has 1.5 and -2, unit 1 has 101.5 and 98, unit 17 has
        // 201.5 and 198. These values are exact in a float, so plain equality works.
        QCOMPARE(floatsOf(ai.values), (QVector<float>{1.5f + 100 * k, -2.0f + 100 * k}));
        const ModbusRound di =
            readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4, unit);
        QCOMPARE(di.values,
                 k % 2 ? (QVector<quint16>{0, 1, 0, 1}) : (QVector<quint16>{1, 0, 1, 0}));
    }
    // A unit id it does not serve goes unanswered, and the link stays.
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4, 2).error,
             QModbusDevice::TimeoutError);
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4, 17).error,
             QModbusDevice::NoError);
    // One connection carried all the reads, including the one that timed out; a reconnect would
    // have raised the count.
    QCOMPARE(sim.outputLines().count("damsim client connected"), 1);
    // With several units each trace line names the one addressed, after the fields a lone module
    // prints.
    QVERIFY(sim.requestLines().last().endsWith(" unit=17"));
}

void TstDamsimTcp::faultsOnlyForTheirUnits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("waitFor"); // a line that starts the fault; empty: from the start
    QTest::addColumn<QModbusDevice::Error>("faulty");

    QTest::newRow("silent") << QStringList{"--silent-after", "0", "--fault-units", "2"} << QString()
                            << QModbusDevice::TimeoutError;
    QTest::newRow("AI exception") << QStringList{"--ai-exception", "--fault-units", "2"}
                                  << QString() << QModbusDevice::ProtocolError;
    // Down for 30 s, so the unit cannot return during the test. With neighbours still up the fault
    // shows as silence, not as a closed link, hence the timeout.
    QTest::newRow("flap") << QStringList{"--flap", "0.5,30", "--fault-units", "2"}
                          << QStringLiteral("damsim flap down unit 2")
                          << QModbusDevice::TimeoutError;
}

void TstDamsimTcp::faultsOnlyForTheirUnits()
{
    QFETCH(QStringList, args);
    QFETCH(QString, waitFor);
    QFETCH(QModbusDevice::Error, faulty);
    SimProcess sim(QStringList{"--tcp", "127.0.0.1:0", "--units", "1,2,3"} + args);
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    // Makes sure the link works before the fault is awaited, so a later failure can be put down to
    // the fault.
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4, 1).error,
             QModbusDevice::NoError);
    if (!waitFor.isEmpty())
        QVERIFY(sim.waitForOutput(waitFor, 5000));

    // Reads the AI block because --ai-exception affects nothing else. Unit 3 comes after the
    // failing unit 2 and shows that the link still serves requests.
    for (int unit : {1, 2, 3}) {
        const ModbusRound ai =
            readRegisters(client.data(), QModbusDataUnit::HoldingRegisters, kAi, 4, unit);
        QCOMPARE(ai.error, unit == 2 ? faulty : QModbusDevice::NoError);
    }
    // One module failing does not end the link the others share.
    QCOMPARE(client->state(), QModbusDevice::ConnectedState);
    QCOMPARE(sim.outputLines().count("damsim client connected"), 1);
    QVERIFY(!sim.outputLines().contains("damsim client closed"));
}

void TstDamsimTcp::wholeRackFlapsAsOne()
{
    // No --fault-units: every unit is down at once, so the link and the listener go as for
    // a lone module.
    SimProcess sim({"--tcp", "127.0.0.1:0", "--units", "1,2", "--flap", "0.5,30"});
    QVERIFY(sim.start());
    QScopedPointer<QModbusTcpClient> client(connectTo(sim));
    QCOMPARE(readRegisters(client.data(), QModbusDataUnit::InputRegisters, 0, 4, 2).error,
             QModbusDevice::NoError);
    // Each unit reports going down on its own line. Both are awaited before the link is checked,
    // since the link goes only when no unit is left.
    QVERIFY(sim.waitForOutput("damsim flap down unit 1", 5000));
    QVERIFY(sim.waitForOutput("damsim flap down unit 2", 5000));
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QModbusDevice::UnconnectedState, 3000);
}

// Supplies main(), which runs the private slots as tests. The class is declared in a .cpp file, so
// the moc output has to be included below it for Q_OBJECT to link.
QTEST_MAIN(TstDamsimTcp)
#include "tst_damsim_tcp.moc"
