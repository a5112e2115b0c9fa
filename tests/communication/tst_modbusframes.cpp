// ModbusPort against peers that answer with frames a module should never send, over loopback TCP
// and a pseudo-terminal in RTU: every reply must fit the request it answers, bytes before an RTU
// reply are skipped, and a TCP link its peer closes comes back at once.
#include "communication/modbusport.h"
#include "tests/communication/commtestutil.h"
#include "tests/support/ptypair.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(ModbusPort::MB_DATA)

namespace {

const QVector<quint16> kAiWords{0x3fc0, 0x0000, 0xc000, 0x0000};

ModbusPort::MB_DATA reportAt(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<ModbusPort::MB_DATA>();
}

quint16 transactionOf(const QByteArray &request)
{
    return quint16((quint8(request[0]) << 8) | quint8(request[1]));
}

quint8 unitOf(const QByteArray &request)
{
    return quint8(request[6]);
}

int countOf(const QByteArray &request)
{
    return (quint8(request[10]) << 8) | quint8(request[11]);
}

// As many words as the request asks for: the given ones first, then counting up.
QVector<quint16> wordsFor(const QByteArray &request, const QVector<quint16> &first = {})
{
    QVector<quint16> values = first.mid(0, countOf(request));
    for (int i = values.size(); i < countOf(request); ++i)
        values << quint16(i + 1);
    return values;
}

// The reply a sound module gives to a register read.
QByteArray soundReply(const QByteArray &request, const QVector<quint16> &first = {})
{
    const QByteArray pdu = registerReplyPdu(quint8(request[7]), wordsFor(request, first));
    return mbapFrame(transactionOf(request), 0, 1 + pdu.size(), unitOf(request), pdu);
}

// How the first reply is spoilt; every later one is sound.
enum class Fault {
    None,
    EchoOfWrite, // a function-16 echo of the address and count
    WrongUnit,   // unit id + 1
    WrongProtocol,
    LengthShort, // MBAP length two bytes short of the PDU
    LengthLong,  // MBAP length two bytes beyond it
    LateAnswer,  // a whole frame answering an earlier transaction, other values, before the reply
};

QByteArray spoiltReply(const QByteArray &request, Fault fault)
{
    const quint16 tid = transactionOf(request);
    const quint8 unit = unitOf(request);
    const QByteArray pdu = registerReplyPdu(quint8(request[7]), wordsFor(request, kAiWords));
    switch (fault) {
    case Fault::None: return soundReply(request, kAiWords);
    case Fault::EchoOfWrite: {
        const QByteArray echo = QByteArray(1, char(0x10)) + request.mid(8, 4);
        return mbapFrame(tid, 0, 1 + echo.size(), unit, echo);
    }
    case Fault::WrongUnit: return mbapFrame(tid, 0, 1 + pdu.size(), quint8(unit + 1), pdu);
    case Fault::WrongProtocol: return mbapFrame(tid, 1, 1 + pdu.size(), unit, pdu);
    case Fault::LengthShort: return mbapFrame(tid, 0, 1 + pdu.size() - 2, unit, pdu);
    case Fault::LengthLong: return mbapFrame(tid, 0, 1 + pdu.size() + 2, unit, pdu);
    case Fault::LateAnswer: {
        const QByteArray stale = registerReplyPdu(quint8(request[7]), wordsFor(request));
        return mbapFrame(quint16(tid - 1), 0, 1 + stale.size(), unit, stale)
               + soundReply(request, kAiWords);
    }
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Fault)
using PortOp = std::function<int(ModbusPort &)>;
Q_DECLARE_METATYPE(PortOp)
Q_DECLARE_METATYPE(RawTcpPeer::Drop)

class TstModbusFrames : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void tcpReplyMustFitItsRequest_data();
    void tcpReplyMustFitItsRequest();
    void rtuReplyFoundBehindStrayBytes_data();
    void rtuReplyFoundBehindStrayBytes();
    void bitTablesOnTheWire_data();
    void bitTablesOnTheWire();

    void tcpLinkClosedByPeerReopensAtOnce_data();
    void tcpLinkClosedByPeerReopensAtOnce();
    void tcpPeerAwayForSecondsCostsAboutThat();
};

void TstModbusFrames::initTestCase()
{
    qRegisterMetaType<ModbusPort::MB_DATA>();
}

void TstModbusFrames::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TstModbusFrames::tcpReplyMustFitItsRequest_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("err");

    const int ok = int(QModbusDevice::NoError), bad = int(QModbusDevice::ProtocolError);
    QTest::newRow("sound reply") << Fault::None << 0x0200 << 4 << ok;
    QTest::newRow("function-16 echo to an AI read") << Fault::EchoOfWrite << 0x0200 << 4 << bad;
    QTest::newRow("wrong unit id") << Fault::WrongUnit << 0x0200 << 4 << bad;
    QTest::newRow("identity block from the wrong unit id")
        << Fault::WrongUnit << 0xA000 << 35 << bad;
    QTest::newRow("wrong protocol id") << Fault::WrongProtocol << 0x0200 << 4 << bad;
    QTest::newRow("MBAP length short") << Fault::LengthShort << 0x0200 << 4 << bad;
    QTest::newRow("MBAP length long") << Fault::LengthLong << 0x0200 << 4 << bad;
    // A unit that answers after its request was given up on: the stale frame is passed over.
    QTest::newRow("late answer before the reply") << Fault::LateAnswer << 0x0200 << 4 << ok;
}

void TstModbusFrames::tcpReplyMustFitItsRequest()
{
    QFETCH(Fault, fault);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(int, err);

    RawTcpPeer peer([fault](const QByteArray &request, int nth) {
        return nth == 1 ? spoiltReply(request, fault) : soundReply(request);
    });
    QVERIFY(peer.listen());
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QCOMPARE(port.connectPort(QStringLiteral("127.0.0.1"), short(peer.port()), 1), 0);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(port.readHoldingReg(nullptr, start, ushort(count), QStringLiteral("first")), 0);
    QVERIFY(spy.wait(5000));
    const ModbusPort::MB_DATA first = reportAt(spy, 0);
    QCOMPARE(first.err, err);
    if (err == int(QModbusDevice::NoError)) {
        QCOMPARE(first.data, kAiWords.mid(0, count));
    } else {
        QVERIFY(first.data.isEmpty());
        // Told at once, not after waiting out the timeout for more of a frame.
        QVERIFY2(clock.elapsed() < 900, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!port.lastErrorText().isEmpty());
    }

    // Whatever the spoilt frame left in the stream, the next reply is read as sent.
    QCOMPARE(port.readHoldingReg(nullptr, start, ushort(count), QStringLiteral("next")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
    const ModbusPort::MB_DATA next = reportAt(spy, 1);
    QCOMPARE(next.err, int(QModbusDevice::NoError));
    QCOMPARE(next.data.size(), count);
    QCOMPARE(next.data.constLast(), quint16(count));
    QCOMPARE(peer.requests(), 2);
    // A sound exchange, a late answer passed over included, never renews the connection.
    if (err == int(QModbusDevice::NoError))
        QCOMPARE(peer.connections(), 1);
}

void TstModbusFrames::rtuReplyFoundBehindStrayBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("separate"); // the stray bytes come in a write of their own
    QTest::addColumn<bool>("echo");     // a function-16 echo comes instead of the block

    QTest::newRow("nothing before") << QByteArray() << false << false;
    QTest::newRow("0x00 on turnaround") << QByteArray::fromHex("00") << true << false;
    QTest::newRow("0xFF on turnaround") << QByteArray::fromHex("ff") << true << false;
    QTest::newRow("0x00 in the same burst") << QByteArray::fromHex("00") << false << false;
    QTest::newRow("noise") << QByteArray::fromHex("13a5e0") << false << false;
    // Starts like a frame of this address; its CRC cannot fit.
    QTest::newRow("noise with the module's address")
        << QByteArray::fromHex("0103ff") << false << false;
    // A sound frame of another kind: never values.
    QTest::newRow("function-16 echo instead") << QByteArray() << false << true;
}

void TstModbusFrames::rtuReplyFoundBehindStrayBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, separate);
    QFETCH(bool, echo);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    QCOMPARE(port.connectPort(pty.slavePath(), 9600, 1, QSerialPort::NoParity, QSerialPort::OneStop,
                              500),
             0);
    port.setRepeatTimes(0);

    // The identity read a connection starts with.
    QCOMPARE(port.readHoldingReg(nullptr, 0xA000, 35), 0);
    QByteArray request;
    QTRY_VERIFY_WITH_TIMEOUT((request += pty.readMaster(1, 5)).size() >= 8, 3000);
    QCOMPARE(request, withCrc(QByteArray::fromHex("0103a0000023")));

    QVector<quint16> identity(35);
    for (int i = 0; i < identity.size(); ++i)
        identity[i] = quint16(0x4800 + i);
    const QByteArray reply = echo ? withCrc(QByteArray::fromHex("0110a0000023"))
                                  : withCrc(QByteArray(1, 1) + registerReplyPdu(3, identity));
    if (separate) {
        pty.writeMaster(before);
        QTest::qWait(2); // the turnaround glitch, then the module's own frame
        pty.writeMaster(reply);
    } else {
        pty.writeMaster(before + reply);
    }

    QVERIFY(spy.wait(3000));
    const ModbusPort::MB_DATA rep = reportAt(spy, 0);
    if (echo) {
        QCOMPARE(rep.err, int(QModbusDevice::ProtocolError));
        QVERIFY(rep.data.isEmpty());
    } else {
        QCOMPARE(rep.err, int(QModbusDevice::NoError));
        QCOMPARE(rep.data, identity);
    }
}

void TstModbusFrames::bitTablesOnTheWire_data()
{
    QTest::addColumn<PortOp>("op");
    QTest::addColumn<QByteArray>("requestPdu");
    QTest::addColumn<QByteArray>("replyPdu");
    QTest::addColumn<int>("err");
    QTest::addColumn<QVector<quint16>>("values");

    const PortOp readCoils = [](ModbusPort &p) { return p.readCoils(nullptr, 100, 10); };
    const PortOp readDiscrete = [](ModbusPort &p) { return p.readDiscreteIn(nullptr, 100, 10); };
    const PortOp writeOne = [](ModbusPort &p) { return p.writeCoils(nullptr, 4, 1, {1}); };
    const PortOp writeThree = [](ModbusPort &p) { return p.writeCoils(nullptr, 4, 3, {1, 0, 1}); };
    const QByteArray hex[] = {"010064000a", "01023501",       "020064000a", "02023501",
                              "050004ff00", "0f000400030105", "0f00040003", "0f00040002"};
    QByteArray b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = QByteArray::fromHex(hex[i]);
    // Bits travel low bit first: 0x35 0x01 is 1,0,1,0,1,1,0,0 then 1,0.
    const QVector<quint16> bits{1, 0, 1, 0, 1, 1, 0, 0, 1, 0}, none;
    const int ok = int(QModbusDevice::NoError), bad = int(QModbusDevice::ProtocolError);
    QTest::newRow("read coils") << readCoils << b[0] << b[1] << ok << bits;
    QTest::newRow("read discrete inputs") << readDiscrete << b[2] << b[3] << ok << bits;
    QTest::newRow("write one coil") << writeOne << b[4] << b[4] << ok << none;
    QTest::newRow("write coils") << writeThree << b[5] << b[6] << ok << none;
    QTest::newRow("write coils, echo of another count")
        << writeThree << b[5] << b[7] << bad << none;
}

void TstModbusFrames::bitTablesOnTheWire()
{
    QFETCH(PortOp, op);
    QFETCH(QByteArray, requestPdu);
    QFETCH(QByteArray, replyPdu);
    QFETCH(int, err);
    QFETCH(QVector<quint16>, values);

    QByteArray seen;
    RawTcpPeer peer([&](const QByteArray &request, int) {
        seen = request.mid(7);
        return mbapFrame(transactionOf(request), 0, 1 + replyPdu.size(), unitOf(request), replyPdu);
    });
    QVERIFY(peer.listen());
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    QCOMPARE(port.connectPort(QStringLiteral("127.0.0.1"), short(peer.port()), 1), 0);
    QCOMPARE(op(port), 0);
    QVERIFY(spy.wait(5000));
    QCOMPARE(seen.toHex(), requestPdu.toHex());
    const ModbusPort::MB_DATA rep = reportAt(spy, 0);
    QCOMPARE(rep.err, err);
    QCOMPARE(rep.data, values);
}

void TstModbusFrames::tcpLinkClosedByPeerReopensAtOnce_data()
{
    QTest::addColumn<RawTcpPeer::Drop>("how");
    QTest::newRow("closed after every second reply") << RawTcpPeer::Drop::Close;
    QTest::newRow("reset after every second reply") << RawTcpPeer::Drop::Reset;
}

void TstModbusFrames::tcpLinkClosedByPeerReopensAtOnce()
{
    QFETCH(RawTcpPeer::Drop, how);
    RawTcpPeer peer([](const QByteArray &request, int) { return soundReply(request); });
    QVERIFY(peer.listen());
    peer.dropAfterEvery(2, how);
    ModbusPort port;
    int good = 0, failed = 0;
    connect(&port, &ModbusPort::mbRwFinish_sig, this,
            [&](ModbusPort::MB_DATA d) { ++(d.err == 0 ? good : failed); });
    // Polls as the connection logic does: a read whenever the port has been idle a while.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&port]() {
        if (port.isReqListEmpty() && port.requestState() != ModbusPort::ReqWaitReply
            && port.lastActTimer.elapsed() > 59)
            port.readHoldingReg(nullptr, 0x0200, 4);
    });
    QCOMPARE(port.connectPort(QStringLiteral("127.0.0.1"), short(peer.port()), 1), 0);
    poll.start(20);

    // Two readings a link: eight links' worth within a few seconds, not one value in 11 s.
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(good >= 16, 8000);
    QVERIFY2(peer.connections() >= 8, qPrintable(QString::number(peer.connections())));
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
}

void TstModbusFrames::tcpPeerAwayForSecondsCostsAboutThat()
{
    RawTcpPeer peer([](const QByteArray &request, int) { return soundReply(request); });
    QVERIFY(peer.listen());
    ModbusPort port;
    QList<qint64> goodAt;
    QElapsedTimer clock;
    clock.start();
    connect(&port, &ModbusPort::mbRwFinish_sig, this, [&](ModbusPort::MB_DATA d) {
        if (d.err == 0)
            goodAt << clock.elapsed();
    });
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&port]() {
        if (port.isReqListEmpty() && port.requestState() != ModbusPort::ReqWaitReply
            && port.lastActTimer.elapsed() > 59)
            port.readHoldingReg(nullptr, 0x0200, 4);
    });
    QCOMPARE(port.connectPort(QStringLiteral("127.0.0.1"), short(peer.port()), 1), 0);
    poll.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(goodAt.size() >= 3, 5000);

    const quint16 listenPort = peer.port();
    peer.goAway();
    const qint64 wentAt = clock.elapsed();
    QTest::qWait(3500); // the outage itself, not a wait for a result
    QVERIFY(peer.listen(listenPort));
    const qint64 backAt = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(goodAt.constLast() > backAt, 5000);

    // Readings resume within one short reopen step of the peer's return, not after a backoff
    // grown with the outage (nor after the 10 s loss rule).
    const qint64 resumedAt =
        *std::find_if(goodAt.cbegin(), goodAt.cend(), [backAt](qint64 t) { return t > backAt; });
    QVERIFY2(resumedAt - backAt < 1000, qPrintable(QStringLiteral("gap %1 ms, back after %2 ms")
                                                       .arg(resumedAt - wentAt)
                                                       .arg(resumedAt - backAt)));
}

QTEST_GUILESS_MAIN(TstModbusFrames)
#include "tst_modbusframes.moc"
