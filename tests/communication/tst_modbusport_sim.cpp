// ModbusPort against the module simulator, over loopback TCP (ephemeral ports) and over a
// pseudo-terminal in RTU.
#include "communication/commuart.h"
#include "communication/modbuslink.h"
#include "communication/modbusport.h"
#include "tests/communication/commtestutil.h"
#include "tests/support/simprocess.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>
#include <memory>

// Plays requests through a ModbusPort to a simulator running as its own process and compares up to
// three records of what happened: the reports collected from mbRwFinish_sig, the request lines the
// simulator traced, and the captured log. A test starts a simulator first, because the pty path or
// TCP port to connect to comes from it, then opens a port, queues requests and lets the event loop
// run until the reports are in. Reports are matched to requests by their position and by the uid
// they carry. Tests with an rtu column run the same steps over both transports; the later ones
// make the simulator drop links or spoil replies.
Q_DECLARE_METATYPE(ModbusPort::MB_DATA)

namespace {

// The using-declaration makes client() callable from a test, so connectOnOpenPortClosesFirst can
// tell the link before a reopen from the one after it.
class WatchedPort : public ModbusPort
{
public:
    using ModbusPort::client;
};

// One traced request. The fields are filled by aggregate initialisation in parseReqs, so their
// order must stay that of the captures there.
struct ReqLine
{
    // -1 cannot come out of the digits-only captures, so an unfilled field is never mistaken for a
    // traced one.
    int fc = -1;
    int addr = -1;
    int cnt = -1;
    // In milliseconds, comparable with monotonicMs().
    double t = 0;
};

// Lines that do not fit the pattern are skipped, so the size of the result counts well-formed
// request lines only. The tests that call it start the simulator with --trace. Numbers are
// decimal: "REQ fc=3 addr=512 cnt=4 t=12.5" becomes {3, 0x0200, 4, 12.5}.
QList<ReqLine> parseReqs(const SimProcess &sim)
{
    // Static, so the pattern is compiled once although QTRY_COMPARE calls this function over and
    // over while it polls.
    static const QRegularExpression re(
        QStringLiteral("^REQ fc=(\\d+) addr=(\\d+) cnt=(\\d+) t=([0-9.]+)"));
    QList<ReqLine> out;
    for (const QString &line : sim.requestLines()) {
        const auto m = re.match(line);
        if (m.hasMatch())
            out.append({m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                        m.captured(4).toDouble()});
    }
    return out;
}

// CLOCK_MONOTONIC in ms, the clock of the simulator's trace.
double monotonicMs()
{
    // start() takes the reading that msecsSinceReference() returns. It is in whole milliseconds,
    // rounded down, so a report may be stamped up to 1 ms before it really came.
    QElapsedTimer t;
    t.start();
    return double(t.msecsSinceReference());
}

// CPU time used by all threads of this process, which stands still while they sleep. Only the
// difference of two readings is of use: lostLinkKeepsReporting sets it against wall time to detect
// a busy loop.
double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Unpacks the only argument of the i-th emission, counted from 0. The index must exist, so callers
// first wait for enough reports; value() works because MB_DATA is declared as a metatype above.
ModbusPort::MB_DATA reportAt(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<ModbusPort::MB_DATA>();
}

// Builds a request by hand for addMbReqData(), for what the read and write calls cannot express:
// data filled in beforehand, or an rw that is neither 1 (read) nor 0 (write).
ModbusPort::MB_DATA holdingRead(int start, ushort cnt, const QString &uid, quint8 devId = 1)
{
    ModbusPort::MB_DATA d;
    d.mcuUid = uid;
    d.rw = 1;
    d.err = 0;
    d.devId = devId;
    // The number of zeros sets the register count of the request; their values mean nothing for a
    // read.
    d.unit = QModbusDataUnit(QModbusDataUnit::HoldingRegisters, start, QVector<quint16>(cnt, 0));
    // Left null on purpose: unsendableRequestsNeverReachLine expects the port to have entered
    // itself by the time the report arrives.
    d.mbPort = nullptr;
    d.userdata = nullptr;
    return d;
}

// Short waits for silence over RTU; TCP has its fixed 1000 ms.
const int kRtuTimeoutMs = 300;

// Returns null if the simulator does not start, so callers verify the pointer before using it.
// Tests declare the result before their port, which makes the port go first at the end of the
// scope, while the simulator still runs.
std::unique_ptr<SimProcess> startSim(bool rtu, QStringList args)
{
    // With --start-rtu the simulator answers Modbus at once; modeSwitchOpensRtu leaves it out to
    // begin in ASCII mode. TCP port 0 lets the system pick a free port, so parallel runs do not
    // collide.
    if (rtu)
        args << QStringLiteral("--rtu-pty") << QStringLiteral("--start-rtu");
    else
        args << QStringLiteral("--tcp") << QStringLiteral("127.0.0.1:0");
    auto sim = std::make_unique<SimProcess>(args);
    if (!sim->start())
        return nullptr;
    return sim;
}

// The simulator must already be running. Returns connectPort()'s result, which the tests expect to
// be 0; on TCP that does not yet mean connected, so a test that measures time waits for
// ConnectedState as well.
int openPort(ModbusPort &port, const SimProcess &sim, bool rtu, uchar devId = 1)
{
    if (rtu)
        return port.connectPort(sim.ptyPath(), 9600, devId, QSerialPort::NoParity,
                                QSerialPort::OneStop, kRtuTimeoutMs);
    // Ports above 32767 turn negative in the cast but keep their 16 bits: 40000 is passed as
    // -25536, which is 40000 again when read as unsigned.
    return port.connectPort(QStringLiteral("127.0.0.1"), short(sim.tcpPort()), devId);
}

// The column's name and type must match QFETCH(bool, rtu) in the tests that use these rows.
void addTransports()
{
    QTest::addColumn<bool>("rtu");
    QTest::newRow("tcp") << false;
    QTest::newRow("rtu") << true;
}

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot ending in _data supplies the
// rows for the slot of the same name without it. The tests share no members: each one makes its
// own simulator and port.
class TstModbusPortSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void readAndWriteReports_data() { addTransports(); }
    void readAndWriteReports();
    void strictOrderOneAtATime_data() { addTransports(); }
    void strictOrderOneAtATime();
    void failedRepliesKeepData_data();
    void failedRepliesKeepData();
    void unsendableRequestsNeverReachLine_data() { addTransports(); }
    void unsendableRequestsNeverReachLine();

    void closeDiscardsQueue();
    void queuedWithoutClientSentAfterConnect();
    void connectOnOpenPortClosesFirst();
    void reconnectAfterCloseWhileWaiting();

    void modeSwitchOpensRtu();
    void lostLinkKeepsReporting_data();
    void lostLinkKeepsReporting();
    void mismatchedRepliesAreNeverValues_data();
    void mismatchedRepliesAreNeverValues();
    void tcpSessionSurvivesBadFrame_data();
    void tcpSessionSurvivesBadFrame();
    void foreignRepliesAreNeverValues_data();
    void foreignRepliesAreNeverValues();
    void rtuReadsBehindStrayBytes_data();
    void rtuReadsBehindStrayBytes();
    void tcpLinkThatEndsComesBack_data();
    void tcpLinkThatEndsComesBack();
};

// A failure here stops the whole run, so a missing simulator binary shows up once, with its path,
// and not as a failed start in every test.
void TstModbusPortSim::initTestCase()
{
    // QSignalSpy needs the type registered at run time to store the signal's argument.
    qRegisterMetaType<ModbusPort::MB_DATA>();
    QVERIFY2(QFileInfo(SimProcess::binaryPath()).isExecutable(),
             qPrintable(SimProcess::binaryPath()));
}

// Runs after every test row. The null receiver means all objects, so pending deleteLater() calls
// are carried out now and no link of one row lives on into the next.
void TstModbusPortSim::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Queues a write and three reads at once and checks that each report carries back its own uid,
// tag, unit and port, in the order of the calls.
void TstModbusPortSim::readAndWriteReports()
{
    QFETCH(bool, rtu);
    auto sim = startSim(rtu, {"--trace", "--addr", "3", "--ai-values", "1.5,-2"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QCOMPARE(openPort(port, *sim, rtu, 3), 0);

    // Only the addresses matter: they are handed over as userdata and must come back unchanged.
    int tagW = 0, tagR = 0, tagAi = 0;
    // Three values for a count of 2: the third must be cut off. The report's unit holds two values
    // and the trace shows cnt=2.
    QCOMPARE(port.writeHoldingReg(&tagW, 3, 0x0300, 2, {0x1234, 0xBEEF, 0x9999}, "w"), 0);
    QCOMPARE(port.readHoldingReg(&tagR, 0x0300, 2, "r"), 0);
    QCOMPARE(port.readHoldingReg(&tagAi, 0x0200, 4, "ai"), 0);
    QCOMPARE(port.readInputReg(nullptr, 0, 4, "di"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, 5000);

    const ModbusPort::MB_DATA w = reportAt(spy, 0);
    QCOMPARE(w.mcuUid, QStringLiteral("w"));
    QCOMPARE(w.rw, 0);
    QCOMPARE(w.err, int(QModbusDevice::NoError));
    QCOMPARE(int(w.devId), 3);
    // A write brings no registers back; what was written stands in the unit.
    QVERIFY(w.data.isEmpty());
    QCOMPARE(w.unit.registerType(), QModbusDataUnit::HoldingRegisters);
    QCOMPARE(w.unit.startAddress(), 0x0300);
    QCOMPARE(w.unit.values(), QVector<quint16>({0x1234, 0xBEEF}));
    QCOMPARE(w.mbPort, &port);
    QCOMPARE(w.userdata, static_cast<void *>(&tagW));

    const ModbusPort::MB_DATA r = reportAt(spy, 1);
    QCOMPARE(r.mcuUid, QStringLiteral("r"));
    QCOMPARE(r.rw, 1);
    QCOMPARE(r.err, int(QModbusDevice::NoError));
    QCOMPARE(int(r.devId), 3);
    QCOMPARE(r.data, QVector<quint16>({0x1234, 0xBEEF}));
    // The request as sent, not the reply's unit.
    QCOMPARE(r.unit.values(), QVector<quint16>({0, 0}));
    QCOMPARE(int(r.unit.valueCount()), 2);
    QCOMPARE(r.mbPort, &port);
    QCOMPARE(r.userdata, static_cast<void *>(&tagR));

    // 1.5f = 0x3FC00000 and -2.0f = 0xC0000000, high word first.
    QCOMPARE(reportAt(spy, 2).data, QVector<quint16>({0x3FC0, 0x0000, 0xC000, 0x0000}));
    QCOMPARE(reportAt(spy, 2).userdata, static_cast<void *>(&tagAi));
    QCOMPARE(reportAt(spy, 3).data, QVector<quint16>({1, 0, 1, 0}));
    QCOMPARE(reportAt(spy, 3).unit.registerType(), QModbusDataUnit::InputRegisters);

    const QList<ReqLine> reqs = parseReqs(*sim);
    QCOMPARE(reqs.size(), 4);
    // Two registers are written with function 16, while a single one goes out as function 6, as
    // strictOrderOneAtATime shows. Holding registers are read with 3, input registers with 4.
    const int fcs[] = {16, 3, 3, 4}, addrs[] = {0x0300, 0x0300, 0x0200, 0}, cnts[] = {2, 2, 4, 4};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(reqs[i].fc, fcs[i]);
        QCOMPARE(reqs[i].addr, addrs[i]);
        QCOMPARE(reqs[i].cnt, cnts[i]);
    }
    // The log prints addresses in decimal: 0x0300 is 768 and 0x0200 is 512.
    QCOMPARE(log.count("send MB WRITE:id3,sAddr768,cnt2,"), 1);
    QCOMPARE(log.count("send MB READ:id3,sAddr512,cnt4"), 1);
    QCOMPARE(log.count("rwFinishCb read cnt:4,sAddr:512,"), 1);
}

// Checks the order of reports and also that requests never overlap on the line, by comparing the
// simulator's time stamps with those taken here.
void TstModbusPortSim::strictOrderOneAtATime()
{
    QFETCH(bool, rtu);
    // The delay keeps the first reply back long enough for the other nine requests to be queued
    // behind it.
    auto sim = startSim(rtu, {"--trace", "--delay-ms", "100"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    QList<double> reportedAt;
    // Runs inside the emission, so the stamp is not delayed by the test's own polling. Index i
    // here is the same report as index i in the spy.
    connect(&port, &ModbusPort::mbRwFinish_sig, this,
            [&reportedAt](ModbusPort::MB_DATA) { reportedAt << monotonicMs(); });
    LogCapture log;
    QCOMPARE(openPort(port, *sim, rtu), 0);

    QCOMPARE(port.readHoldingReg(nullptr, 0x0400, 1, "0"), 0);
    // Once the simulator has seen the first request, the port must be waiting for its reply;
    // without this step the nine others might be queued before anything was sent.
    QVERIFY(sim->waitForOutput("REQ", 3000));
    QCOMPARE(port.requestState(), quint8(ModbusPort::ReqWaitReply));
    // Nine more while the first reply is awaited; a write in the middle has no priority.
    for (int i = 1; i < 10; ++i) {
        if (i == 5)
            QCOMPARE(port.writeHoldingReg(nullptr, 0x0400 + i, 1, {quint16(i)}, "5"), 0);
        else
            QCOMPARE(port.readHoldingReg(nullptr, 0x0400 + i, 1, QString::number(i)), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 10, 10000);

    const QList<ReqLine> reqs = parseReqs(*sim);
    QCOMPARE(reqs.size(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(reportAt(spy, i).mcuUid, QString::number(i));
        QCOMPARE(reportAt(spy, i).err, 0);
        QCOMPARE(reqs[i].addr, 0x0400 + i);
        QCOMPARE(reqs[i].fc, i == 5 ? 6 : 3); // one register: Write Single Register
        // Answered only after it arrived, and the next one left only after this report.
        QVERIFY2(reportedAt[i] > reqs[i].t,
                 qPrintable(QStringLiteral("report %1 at %2, request at %3")
                                .arg(i)
                                .arg(reportedAt[i], 0, 'f', 3)
                                .arg(reqs[i].t, 0, 'f', 3)));
        if (i > 0)
            QVERIFY2(reqs[i].t > reportedAt[i - 1],
                     qPrintable(QStringLiteral("request %1 at %2, previous report at %3")
                                    .arg(i)
                                    .arg(reqs[i].t, 0, 'f', 3)
                                    .arg(reportedAt[i - 1], 0, 'f', 3)));
    }
}

// minMs is the shortest time the failure may take: a full reply timeout for a silent simulator, 0
// where it answers with an exception at once.
void TstModbusPortSim::failedRepliesKeepData_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("minMs");

    // Silent from the first request on: the request is still traced, but no reply follows.
    const QStringList silent{"--silent-after", "0"};
    const QStringList aiException{"--ai-exception"};
    QTest::newRow("tcp timeout") << false << silent << 0x0200 << 2
                                 << int(QModbusDevice::TimeoutError) << 1000;
    QTest::newRow("rtu timeout") << true << silent << 0x0200 << 2
                                 << int(QModbusDevice::TimeoutError) << kRtuTimeoutMs;
    QTest::newRow("tcp exception")
        << false << aiException << 0x0200 << 2 << int(QModbusDevice::ProtocolError) << 0;
    QTest::newRow("rtu exception")
        << true << aiException << 0x0200 << 2 << int(QModbusDevice::ProtocolError) << 0;
    // Modbus allows at most 125 registers in one read, so 126 is refused by the simulator and not
    // by the port: the trace must still show the request.
    QTest::newRow("tcp too many registers")
        << false << QStringList() << 0x0300 << 126 << int(QModbusDevice::ProtocolError) << 0;
}

void TstModbusPortSim::failedRepliesKeepData()
{
    QFETCH(bool, rtu);
    QFETCH(QStringList, simArgs);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(int, err);
    QFETCH(int, minMs);

    auto sim = startSim(rtu, simArgs << "--trace");
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QCOMPARE(openPort(port, *sim, rtu), 0);
    // No repeats: the wait is then a single timeout and the trace holds exactly one request.
    port.setRepeatTimes(0);
    // Connecting must be over before the timer starts, or its time would be counted as waiting for
    // the reply.
    QTRY_VERIFY(port.clientState() == QModbusDevice::ConnectedState);

    // What the request carried must come back untouched.
    ModbusPort::MB_DATA req = holdingRead(start, ushort(count), "f");
    req.data = {0xAAAA, 0x5555};
    // With minMs at 1000 the check below accepts 900 ms and more, with 300 it accepts 270.
    QElapsedTimer timer;
    timer.start();
    port.addMbReqData(req);
    // wait() sees only emissions after it is called, so this relies on addMbReqData() returning
    // before the report is sent.
    QVERIFY(spy.wait(minMs + 3000));
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(timer.elapsed() >= minMs * 0.9, qPrintable(QString::number(timer.elapsed())));

    const ModbusPort::MB_DATA rep = reportAt(spy, 0);
    QCOMPARE(rep.err, err);
    QCOMPARE(rep.data, QVector<quint16>({0xAAAA, 0x5555}));
    QCOMPARE(rep.mcuUid, QStringLiteral("f"));
    QCOMPARE(rep.unit.startAddress(), start);
    QCOMPARE(parseReqs(*sim).size(), 1);
    QCOMPARE(log.count(QStringLiteral("rwFinishCb reply status:%1 cnt:").arg(err)), 1);
}

// A request that cannot be sent must still end in a report, at its place in the order, and must
// not hold up the valid read queued behind it.
void TstModbusPortSim::unsendableRequestsNeverReachLine()
{
    QFETCH(bool, rtu);
    auto sim = startSim(rtu, {"--trace"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QCOMPARE(openPort(port, *sim, rtu), 0);

    // Modbus has no write for input registers or discrete inputs: the client refuses them.
    QCOMPARE(port.writeInputReg(nullptr, 0, 1, {5}, "input"), 0);
    QCOMPARE(port.writeDiscreteIn(nullptr, 0, 1, {1}, "discrete"), 0);
    // 9 is neither read nor write, so the port has nothing to send for it.
    ModbusPort::MB_DATA odd = holdingRead(0x0300, 1, "rw9");
    odd.rw = 9;
    port.addMbReqData(odd);
    QCOMPARE(port.readHoldingReg(nullptr, 0x0300, 1, "ok"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, 5000);

    const char *uids[] = {"input", "discrete", "rw9", "ok"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(reportAt(spy, i).mcuUid, QString::fromLatin1(uids[i]));
        QCOMPARE(reportAt(spy, i).err,
                 i < 3 ? int(QModbusDevice::ReplyAbortedError) : int(QModbusDevice::NoError));
        QCOMPARE(reportAt(spy, i).mbPort, &port);
    }
    const QList<ReqLine> reqs = parseReqs(*sim);
    // Only the valid read got as far as the simulator.
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs[0].fc, 3);
    QCOMPARE(log.count("modbusTaskSer: read Write response error"), 3);
}

void TstModbusPortSim::closeDiscardsQueue()
{
    // The delay leaves time to close the port while the first reply is still outstanding.
    auto sim = startSim(false, {"--trace", "--delay-ms", "300"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QCOMPARE(openPort(port, *sim, false), 0);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(port.readHoldingReg(nullptr, 0x0300 + i, 1), 0);
    // From here one request is on the line and four are queued, so closePort() has both kinds to
    // drop.
    QTRY_COMPARE(parseReqs(*sim).size(), 1);

    log.clear();
    port.closePort();
    QVERIFY(port.isReqListEmpty());
    QVERIFY(!port.hasClient());
    // Not the four waiting, nor the one whose answer was on its way.
    QVERIFY(!spy.wait(600));
    QCOMPARE(parseReqs(*sim).size(), 1);
    QCOMPARE(log.count("closePort"), 1);
}

void TstModbusPortSim::queuedWithoutClientSentAfterConnect()
{
    auto sim = startSim(false, {"--trace"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    // Opening and closing once puts the port into queued mode, which the next step depends on.
    QCOMPARE(openPort(port, *sim, false), 0);
    port.closePort();

    // Queued mode stays on after closing: requests are accepted with no client.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(port.readHoldingReg(nullptr, 0x0300 + i, 1, QString::number(i)), 0);
    port.closePort(); // no client: nothing to discard
    QVERIFY(!port.isReqListEmpty());
    QVERIFY(!spy.wait(100));
    QVERIFY(parseReqs(*sim).isEmpty());

    QCOMPARE(openPort(port, *sim, false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 5000);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(reportAt(spy, i).mcuUid, QString::number(i));
        QCOMPARE(reportAt(spy, i).err, 0);
    }
    QCOMPARE(parseReqs(*sim).size(), 3);
}

// Opening a port that is already open must log the close before the new open, drop the old
// requests and release the old link.
void TstModbusPortSim::connectOnOpenPortClosesFirst()
{
    auto slow = startSim(false, {"--trace", "--delay-ms", "300"});
    auto fresh = startSim(false, {"--trace"});
    QVERIFY(slow && fresh);
    WatchedPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QCOMPARE(openPort(port, *slow, false), 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(port.readHoldingReg(nullptr, 0x0300 + i, 1, "old"), 0);
    QTRY_COMPARE(parseReqs(*slow).size(), 1);
    // A QPointer turns null when the link is deleted, so its release can be observed without
    // touching a dead object.
    QPointer<ModbusLink> oldClient = port.client();

    log.clear();
    QCOMPARE(openPort(port, *fresh, false), 0);
    const QStringList lines = log.messages();
    // indexOf() with a regular expression matches whole strings only, hence the leading ".*" for
    // whatever precedes the text.
    const int closedAt = lines.indexOf(QRegularExpression(".*closePort$"));
    const int openedAt = lines.indexOf(QRegularExpression(".*init master tcp successed$"));
    QVERIFY(closedAt >= 0 && openedAt > closedAt);
    QVERIFY(port.isReqListEmpty());
    QVERIFY(port.client() != oldClient || !oldClient);
    // The old link may be deleted only once the event loop runs, so this is polled.
    QTRY_VERIFY(!oldClient); // released

    QCOMPARE(port.readHoldingReg(nullptr, 0x0310, 1, "new"), 0);
    QVERIFY(spy.wait(3000));
    QCOMPARE(reportAt(spy, 0).mcuUid, QStringLiteral("new"));
    QCOMPARE(reportAt(spy, 0).err, 0);
    // Longer than the slow simulator's 300 ms, so a late answer to an "old" request would show up
    // here.
    QVERIFY(!spy.wait(400));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(parseReqs(*slow).size(), 1);
    QCOMPARE(parseReqs(*fresh).size(), 1);
}

// Closing during a wait must also end the waiting state. If it survived, "again" would not be
// sent, or a report for "lost" would come first.
void TstModbusPortSim::reconnectAfterCloseWhileWaiting()
{
    auto silent = startSim(false, {"--silent-after", "0"});
    auto good = startSim(false, {});
    QVERIFY(silent && good);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;
    QCOMPARE(openPort(port, *silent, false), 0);
    QCOMPARE(port.readHoldingReg(nullptr, 0x0300, 1, "lost"), 0);
    // Makes sure the request is out and not merely queued when the port is closed.
    QTRY_COMPARE(port.requestState(), quint8(ModbusPort::ReqWaitReply));

    port.closePort();
    QCOMPARE(openPort(port, *good, false), 0);
    QCOMPARE(port.readHoldingReg(nullptr, 0x0300, 1, "again"), 0);
    QVERIFY(spy.wait(3000));
    QCOMPARE(reportAt(spy, 0).mcuUid, QStringLiteral("again"));
    QCOMPARE(reportAt(spy, 0).err, 0);
}

// Three phases on one pty: a read that times out in ASCII mode, the switch to RTU, and the same
// read answered.
void TstModbusPortSim::modeSwitchOpensRtu()
{
    // Address 18 exercises the '0' + nibble encoding ("12") on the simulator's side too.
    SimProcess sim({"--rtu-pty", "--addr", "18", "--trace"});
    QVERIFY(sim.start());
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    LogCapture log;

    // Still in ASCII command mode: Modbus frames go unanswered.
    QCOMPARE(port.connectPort(sim.ptyPath(), 9600, 18, QSerialPort::NoParity, QSerialPort::OneStop,
                              kRtuTimeoutMs),
             0);
    port.setRepeatTimes(0);
    QCOMPARE(port.readHoldingReg(nullptr, 0xA000, 35), 0);
    QVERIFY(spy.wait(kRtuTimeoutMs + 3000));
    QCOMPARE(reportAt(spy, 0).err, int(QModbusDevice::TimeoutError));
    // Gives up the serial line before CommUart is handed the same path.
    port.closePort();

    QCOMPARE(CommUart::sendAsciiToModbusRtu(sim.ptyPath(), 9600, 18, QSerialPort::NoParity,
                                            QSerialPort::OneStop),
             0);
    // The simulator confirms the switch; reconnecting earlier could send Modbus frames while it
    // still reads ASCII.
    QVERIFY(sim.waitForOutput("damsim mode rtu", 3000));

    QCOMPARE(port.connectPort(sim.ptyPath(), 9600, 18, QSerialPort::NoParity, QSerialPort::OneStop,
                              kRtuTimeoutMs),
             0);
    QCOMPARE(port.readHoldingReg(nullptr, 0xA000, 35), 0);
    QVERIFY(spy.wait(3000));
    // Report 0 is the timeout from the first phase; the spy keeps both.
    const ModbusPort::MB_DATA rep = reportAt(spy, 1);
    QCOMPARE(rep.err, 0);
    QCOMPARE(rep.data.size(), 35);
    QCOMPARE(rep.data.at(1), quint16(0x4856));
}

// minErrLines is the least number of "mbErr: " log lines expected: the hung-up serial line must
// log one, the closed TCP peer need not.
void TstModbusPortSim::lostLinkKeepsReporting_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<int>("minErrLines");
    // The pty's master closing is a pulled USB adapter: Qt raises the error on every read.
    QTest::newRow("rtu line hung up") << true << 1;
    // The peer is gone for good: the link's reopen attempts must still end every request in a
    // report.
    QTest::newRow("tcp peer closed") << false << 0;
}

// Polls until the simulator ends by itself, then watches for 1.5 s how the port behaves with
// nobody at the other end.
void TstModbusPortSim::lostLinkKeepsReporting()
{
    QFETCH(bool, rtu);
    QFETCH(int, minErrLines);
    auto sim = startSim(rtu, {"--drop-after", "1", "--trace"});
    QVERIFY(sim);
    ModbusPort port;
    LogCapture log;
    int reports = 0, failures = 0, goodBeforeDrop = 0;
    bool dropped = false;
    connect(&port, &ModbusPort::mbRwFinish_sig, this, [&](ModbusPort::MB_DATA d) {
        ++reports;
        // Good reports count only until the flag is set; they prove that the link worked before it
        // was lost.
        if (d.err != 0)
            ++failures;
        else if (!dropped)
            ++goodBeforeDrop;
    });
    // Polls as the connection logic does: a read whenever the port has been idle a while.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&port]() {
        // The timer ticks every 20 ms, so a read goes out at the first tick on which the queue is
        // empty and lastActTimer stands above 59 ms.
        if (port.isReqListEmpty() && port.lastActTimer.elapsed() > 59)
            port.readHoldingReg(nullptr, 0x0200, 2);
    });
    QCOMPARE(openPort(port, *sim, rtu), 0);
    port.setRepeatTimes(0);
    poll.start(20);

    QVERIFY(sim->waitForOutput("damsim drop", 5000));
    // Once the process has ended, its end of the pty or its listening socket is closed too.
    QTRY_COMPARE_WITH_TIMEOUT(sim->process()->state(), QProcess::NotRunning, 5000);
    dropped = true;
    QVERIFY(goodBeforeDrop > 0);

    // Reports must go on arriving, all failed, without the client's error spinning a core.
    const int reportsAtDrop = reports, failuresAtDrop = failures;
    const double cpuBefore = processCpuMs();
    QElapsedTimer window;
    window.start();
    QTest::qWait(1500); // a measuring window, not a wait for a result
    const double cpuMs = processCpuMs() - cpuBefore;
    const qint64 wallMs = window.elapsed();

    // Ten reports in 1500 ms is one per 150 ms at most on average, shorter than either reply
    // timeout (300 and 1000 ms). Requests must therefore fail because the link is gone and not by
    // waiting for a reply.
    QVERIFY2(
        reports - reportsAtDrop >= 10,
        qPrintable(QStringLiteral("%1 reports in %2 ms").arg(reports - reportsAtDrop).arg(wallMs)));
    QCOMPARE(failures - failuresAtDrop, reports - reportsAtDrop);
    // Half a core at most: 750 ms of CPU for a 1500 ms window. A loop that spins on the error
    // would use nearly all of it.
    QVERIFY2(cpuMs < 0.5 * wallMs,
             qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpuMs).arg(wallMs)));
    // Counted over the whole test. The upper limit of 4 shows that the error is not logged again
    // for each failed request.
    const int mbErrLines = log.count("mbErr: ");
    QVERIFY2(mbErrLines >= minErrLines && mbErrLines <= 4, qPrintable(QString::number(mbErrLines)));
    // A TCP link goes on knocking on the closed port; it never counts as connected.
    if (rtu)
        QCOMPARE(port.clientState(), QModbusDevice::UnconnectedState);
    else
        QVERIFY(port.clientState() != QModbusDevice::ConnectedState);
}

void TstModbusPortSim::mismatchedRepliesAreNeverValues_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("input-register reply to a holding read") << "--wrong-function";
    QTest::newRow("two registers more than asked") << "--wrong-count";
}

// The reply is a well-formed frame that does not answer the request. It must end in ProtocolError
// without data, and the next read must work over the same connection.
void TstModbusPortSim::mismatchedRepliesAreNeverValues()
{
    QFETCH(QString, fault);
    auto sim = startSim(false, {fault, "--ai-values", "1.5,-2"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    QCOMPARE(openPort(port, *sim, false), 0);

    QCOMPARE(port.readHoldingReg(nullptr, 0x0200, 4, "ai"), 0);
    QCOMPARE(port.readInputReg(nullptr, 0, 4, "di"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
    const ModbusPort::MB_DATA ai = reportAt(spy, 0);
    QCOMPARE(ai.err, int(QModbusDevice::ProtocolError));
    QVERIFY(ai.data.isEmpty());
    QVERIFY2(port.lastErrorText().contains("does not match"), qPrintable(port.lastErrorText()));
    // The frame itself was sound: the stream goes on without a new connection.
    QCOMPARE(reportAt(spy, 1).err, int(QModbusDevice::NoError));
    QCOMPARE(reportAt(spy, 1).data.size(), 4);
    // A second such line would mean that the port had reconnected.
    QCOMPARE(sim->outputLines().count("damsim client connected"), 1);
}

void TstModbusPortSim::tcpSessionSurvivesBadFrame_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<bool>("reopens"); // false: the frame's length kept the stream in step

    QTest::newRow("garbage after a valid reply")
        << QStringList{"--garbage-after-reply", "2"} << true;
    QTest::newRow("MBAP length 0") << QStringList{"--mbap-length", "2:0"} << true;
    QTest::newRow("MBAP length 65535") << QStringList{"--mbap-length", "2:65535"} << true;
    QTest::newRow("truncated frame") << QStringList{"--truncate-reply", "2"} << true;
    QTest::newRow("byte count beyond the frame")
        << QStringList{"--byte-count-too-large", "2"} << false;
}

// Reads one by one through a single spoilt exchange and checks that the port fails once, recovers
// in time and then keeps working.
void TstModbusPortSim::tcpSessionSurvivesBadFrame()
{
    QFETCH(QStringList, fault);
    QFETCH(bool, reopens);
    auto sim = startSim(false, fault + QStringList{"--ai-values", "1.5,-2"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    QCOMPARE(openPort(port, *sim, false), 0);

    // One read at a time, as the polling does, until three good ones follow a failure.
    QList<qint64> sentAt;
    int failures = 0;
    int goodAfterFailure = 0;
    qint64 firstGoodAfterFailureMs = -1;
    QElapsedTimer clock;
    clock.start();
    // The time limit ends the loop for a link that never recovers; the counts after the loop then
    // fail the test.
    while (goodAfterFailure < 3 && clock.elapsed() < 20000) {
        sentAt << clock.elapsed();
        QCOMPARE(port.readHoldingReg(nullptr, 0x0200, 4, QString::number(sentAt.size())), 0);
        // Longer than three tries of 1000 ms, so even a request that runs through all its repeats
        // reports in time.
        QVERIFY(spy.wait(6000));
        const ModbusPort::MB_DATA rep = reportAt(spy, spy.count() - 1);
        if (rep.err != 0) {
            QCOMPARE(goodAfterFailure, 0); // once recovered, it stays so
            ++failures;
            continue;
        }
        QCOMPARE(rep.data, QVector<quint16>({0x3fc0, 0, 0xc000, 0}));
        // Good reads before the failure are not counted, and the time is taken at the first one
        // after it. For the sequence good, failed, good, good, good the counter goes 0, 0, 1, 2, 3
        // and the loop ends after five reads.
        if (failures > 0 && goodAfterFailure++ == 0)
            firstGoodAfterFailureMs = clock.elapsed();
    }
    QCOMPARE(failures, 1);
    QCOMPARE(goodAfterFailure, 3);
    // Back within one timeout (1000 ms x 3 tries) of the spoilt exchange, plus the time to
    // reconnect and read again.
    QVERIFY2(firstGoodAfterFailureMs - sentAt.at(1) <= 3000 + 1000,
             qPrintable(QString::number(firstGoodAfterFailureMs - sentAt.at(1))));
    // Two connections mean exactly one reopening. Polled, because the simulator's output reaches
    // the test through a pipe.
    QTRY_COMPARE(sim->outputLines().count("damsim client connected"), reopens ? 2 : 1);
}

// The same fault can end differently on the two transports: a wrong unit id is a protocol error on
// TCP but a timeout on RTU.
void TstModbusPortSim::foreignRepliesAreNeverValues_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("err");

    const int bad = int(QModbusDevice::ProtocolError);
    // On a shared line a frame for another address is not an answer: it times out.
    const int silent = int(QModbusDevice::TimeoutError);
    const QStringList echo{"--echo-write-reply"}, unit{"--wrong-unit-id"},
        identityUnit{"--wrong-unit-id-on-identity"};
    QTest::newRow("tcp function-16 echo") << false << echo << 0x0200 << 4 << bad;
    QTest::newRow("rtu function-16 echo") << true << echo << 0x0200 << 4 << bad;
    QTest::newRow("tcp wrong unit id") << false << unit << 0x0200 << 4 << bad;
    QTest::newRow("rtu wrong address") << true << unit << 0x0200 << 4 << silent;
    QTest::newRow("tcp identity from the wrong unit id")
        << false << identityUnit << 0xA000 << 35 << bad;
    QTest::newRow("rtu identity from the wrong address")
        << true << identityUnit << 0xA000 << 35 << silent;
    QTest::newRow("tcp wrong protocol id")
        << false << QStringList{"--wrong-protocol-id"} << 0x0200 << 4 << bad;
    QTest::newRow("tcp MBAP length short")
        << false << QStringList{"--mbap-length-off", "-1"} << 0x0200 << 4 << bad;
    QTest::newRow("tcp MBAP length long")
        << false << QStringList{"--mbap-length-off", "1"} << 0x0200 << 4 << bad;
}

// Queues a read whose reply is spoilt and a sound one behind it: the first must fail without
// values, and what is left of its reply must not leak into the second.
void TstModbusPortSim::foreignRepliesAreNeverValues()
{
    QFETCH(bool, rtu);
    QFETCH(QStringList, fault);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(int, err);

    auto sim = startSim(rtu, fault + QStringList{"--ai-values", "1.5,-2"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    QCOMPARE(openPort(port, *sim, rtu), 0);

    QCOMPARE(port.readHoldingReg(nullptr, start, ushort(count), "spoilt"), 0);
    // The simulator spoils only AI or identity replies: a DI read after it must come through.
    QCOMPARE(port.readInputReg(nullptr, 0, 4, "clean"), 0);
    // Leaves room for three tries at 1000 ms and a reconnect before the second read is answered.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 8000);
    QCOMPARE(reportAt(spy, 0).mcuUid, QStringLiteral("spoilt"));
    QCOMPARE(reportAt(spy, 0).err, err);
    // The request carried no data, so anything found here would have come from the foreign reply.
    QVERIFY(reportAt(spy, 0).data.isEmpty());
    QCOMPARE(reportAt(spy, 1).err, int(QModbusDevice::NoError));
    QCOMPARE(reportAt(spy, 1).data, QVector<quint16>({1, 0, 1, 0}));
}

void TstModbusPortSim::rtuReadsBehindStrayBytes_data()
{
    QTest::addColumn<QString>("stray");
    QTest::newRow("0x00") << "00";
    QTest::newRow("0xFF") << "FF";
    QTest::newRow("0x00 0xFF") << "00FF";
    QTest::newRow("noise") << "noise";
}

// Extra bytes on the line must cost no reading: all seven requests have to succeed with the right
// contents.
void TstModbusPortSim::rtuReadsBehindStrayBytes()
{
    QFETCH(QString, stray);
    auto sim = startSim(true, {"--stray-byte", stray, "--ai-values", "1.5,-2"});
    QVERIFY(sim);
    ModbusPort port;
    QSignalSpy spy(&port, &ModbusPort::mbRwFinish_sig);
    QCOMPARE(openPort(port, *sim, true), 0);

    // What a connection does: the identity block, then AI and DI over and over.
    QCOMPARE(port.readHoldingReg(nullptr, 0xA000, 35, "identity"), 0);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(port.readHoldingReg(nullptr, 0x0200, 4, "ai"), 0);
        QCOMPARE(port.readInputReg(nullptr, 0, 4, "di"), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 7, 8000);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(reportAt(spy, i).err, int(QModbusDevice::NoError));
    QCOMPARE(reportAt(spy, 0).data.size(), 35);
    QCOMPARE(reportAt(spy, 0).data.at(1), quint16(0x4856));
    // Report 0 is the identity, then ai and di alternate, so 5 is the last ai read. Its values
    // must still be aligned after all the stray bytes before it.
    QCOMPARE(reportAt(spy, 5).data, QVector<quint16>({0x3FC0, 0x0000, 0xC000, 0x0000}));
}

void TstModbusPortSim::tcpLinkThatEndsComesBack_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::newRow("closed after every second reply") << QStringList{"--close-after-replies", "2"};
    QTest::newRow("reset after every second reply") << QStringList{"--reset-every", "2"};
}

// The simulator ends the link after every second reply, so steady readings are possible only if
// the port reconnects quickly by itself.
void TstModbusPortSim::tcpLinkThatEndsComesBack()
{
    QFETCH(QStringList, fault);
    auto sim = startSim(false, fault);
    QVERIFY(sim);
    ModbusPort port;
    int good = 0;
    connect(&port, &ModbusPort::mbRwFinish_sig, this, [&good](ModbusPort::MB_DATA d) {
        if (d.err == 0)
            ++good;
    });
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&port]() {
        // A read goes out only with nothing queued and no reply pending, so the poll does not pile
        // up requests while the link is being reopened.
        if (port.isReqListEmpty() && port.requestState() != ModbusPort::ReqWaitReply
            && port.lastActTimer.elapsed() > 59)
            port.readHoldingReg(nullptr, 0x0200, 2);
    });
    QCOMPARE(openPort(port, *sim, false), 0);
    poll.start(20);

    // Two readings a link; before, one value came every 11 s.
    QElapsedTimer clock;
    clock.start();
    // The wait is longer than the 8 s allowed below, so a run that takes 9 s fails with its
    // duration in the message and not just as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(good >= 16, 10000);
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    // At two replies a link, 16 good readings need at least 8 connections.
    QVERIFY(sim->outputLines().count("damsim client connected") >= 8);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstModbusPortSim)
#include "tst_modbusport_sim.moc"
