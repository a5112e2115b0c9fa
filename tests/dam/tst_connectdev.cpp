/*
 * Runs ConnectDev against simulator processes, or against ShortReplyServer for short replies, and
 * compares two views of the same traffic: the requests the module saw and the signals ConnectDev
 * sent. Fixture holds the ConnectDev and a Recorder that stamps each report on the clock of the
 * simulator's trace, so the pause between a report and the next request can be measured. A typical
 * test starts the simulator, adds the port, waits for the identity, lets cycles pile up, closes
 * between two cycles and only then reads the trace. Log lines collect in a global list that is
 * emptied before each test.
 */
#include "communication/modbusport.h"
#include "dam/connectdev.h"
#include "dam/damregisters.h"
#include "dam/defdevinf.h"
#include "tests/dam/shortreplyserver.h"
#include "tests/support/simprocess.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSerialPort>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cstring>
#include <time.h>

namespace {

// CLOCK_MONOTONIC, the clock of the simulator's REQ time stamps.
double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds times 1000 plus nanoseconds over a million: 12 s and 500000 ns give 12000.5 ms.
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The anonymous namespace keeps this type apart from the enum of the same name in sessionlink.h,
// which is not included here.
enum class Link { Tcp, Rtu };

QStringList simArgs(Link link, const QStringList &extra)
{
    QStringList args =
        link == Link::Tcp ? QStringList{"--tcp", "127.0.0.1:0"} : QStringList{"--rtu-pty"};
    // --trace goes on every command line, because requestsOf() lives on the trace lines. The
    // test's own arguments come last.
    return args << "--trace" << extra;
}

QString joinValues(const QVector<float> &values)
{
    QStringList parts;
    for (float v : values)
        parts << QString::number(double(v), 'g', 10);
    return parts.join(',');
}

// A request as the simulator saw it.
struct Req
{
    int fc;
    int addr;
    int cnt;
    // In milliseconds, comparable with monotonicMs().
    double t;
    QString shape() const { return QStringLiteral("%1/%2").arg(addr).arg(cnt); }
};

// Keeps the order of the trace, on which cyclesOf() relies. Lines that don't match are skipped
// without a word, so a changed trace format shows up as missing requests, not as an error here.
QVector<Req> requestsOf(const SimProcess &sim)
{
    static const QRegularExpression re(
        QStringLiteral("^REQ fc=(\\d+) addr=(\\d+) cnt=(\\d+) t=([0-9.]+)"));
    QVector<Req> reqs;
    for (const QString &line : sim.requestLines()) {
        const auto m = re.match(line);
        if (m.hasMatch())
            reqs.append({m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                         m.captured(4).toDouble()});
    }
    return reqs;
}

struct LogLine
{
    QtMsgType type;
    QString category;
    QString text;
};
// Lines are appended while the event loop runs, which can move the whole list. A pointer from
// findLog() is therefore good only until the next message is logged.
QVector<LogLine> g_log;
// The handler that was in place before captureMessage; null until initTestCase() has installed the
// latter.
QtMessageHandler g_testHandler = nullptr;

// Keeps the program's diagnostic lines for the checks; the test's own lines go on to QtTest.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // A message without a category gets an empty one, so it is kept in g_log and not passed on.
    // Lines from plain qDebug() carry "default" and go to the previous handler.
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (category == QLatin1String("default") && g_testHandler) {
        g_testHandler(type, context, text);
        return;
    }
    g_log.append({type, category, text});
}

// Returns the first line that ends with tail, or null. Only the end is compared, because the
// program puts a varying prefix in front of its text.
const LogLine *findLog(const QString &tail)
{
    for (const LogLine &line : g_log) {
        if (line.text.endsWith(tail))
            return &line;
    }
    return nullptr;
}

// One announcement of ConnectDev, with what could be seen at the moment it was made.
struct Announcement
{
    int err = 0;
    ModbusPort::MB_DATA rec;
    double t = 0;
    DefDevInf *dev = nullptr; // the block ConnectDev knows by the report's port and address
    bool listed = false;      // that block was already in devList
    // Copied, because the next cycle writes new values into the same channels.
    QVector<float> values;    // the block's AI values at that moment
};

class Recorder
{
public:
    explicit Recorder(ConnectDev &cd) : conn(cd)
    {
        QObject::connect(&cd, &ConnectDev::mbRwAnalysisFinish_sig, &context,
                         [this](int err, ModbusPort::MB_DATA rec) {
                             // A block is looked up only after a successful identity read, so a
                             // failed one is recorded with a null dev and no values. The AI
                             // handler below looks it up whatever the error, and the DI handler
                             // not at all.
                             identity.append(make(err, rec, err == 0));
                         });
        QObject::connect(
            &cd, &ConnectDev::mbRwAnalysisFinish_aiVal_sig, &context,
            [this](int err, ModbusPort::MB_DATA rec) { ai.append(make(err, rec, true)); });
        QObject::connect(
            &cd, &ConnectDev::mbRwAnalysisFinish_diVal_sig, &context,
            [this](int err, ModbusPort::MB_DATA rec) { di.append(make(err, rec, false)); });
        QObject::connect(&cd, &ConnectDev::reading_sig, &context,
                         [this](const Reading &r) { readings.append(r); });
    }

    QVector<Announcement> identity, ai, di;
    QVector<Reading> readings;

    // Gives the block of the i-th identity report in order of arrival, which need not be the order
    // in which the ports were added. Null if that identity failed; i must be in range.
    DefDevInf *block(int i) const { return identity.at(i).dev; }

    // Every announced report that came through port, in time order.
    QVector<double> reportTimes(const ModbusPort *port) const
    {
        // The port is compared by address and not used, so this also works after closing has
        // released it. The identity report counts too: it is what the first cycle's pause is
        // measured from.
        QVector<double> times;
        for (const auto *list : {&identity, &ai, &di}) {
            for (const Announcement &a : *list) {
                if (a.rec.mbPort == port)
                    times.append(a.t);
            }
        }
        // The three lists are each in time order but are joined one after the other;
        // checkCycleGaps() does a binary search and needs them merged.
        std::sort(times.begin(), times.end());
        return times;
    }

    int aiCountFor(const DefDevInf *dev) const
    {
        // Counts failed reads as well as good ones, since each of them ends the AI part of a
        // cycle.
        return int(std::count_if(ai.begin(), ai.end(),
                                 [dev](const Announcement &a) { return a.dev == dev; }));
    }

private:
    Announcement make(int err, const ModbusPort::MB_DATA &rec, bool hasBlock)
    {
        Announcement a;
        // Taken before the lookup and the copying. A later stamp would make the report look closer
        // to the next request and the measured pause shorter than it was.
        a.t = monotonicMs();
        a.err = err;
        a.rec = rec;
        DefDevInf *dev = hasBlock ? conn.blockOn(rec.mbPort, rec.devId) : nullptr;
        a.dev = dev;
        if (dev) {
            a.listed = conn.devList.contains(dev);
            for (const AiChannel *ch : qAsConst(dev->aiList))
                a.values.append(ch->value);
        }
        return a;
    }

    ConnectDev &conn;
    // Receiver of the connections above. When it is destroyed Qt drops them, so no handler runs on
    // a Recorder that is gone.
    QObject context;
};

// One ConnectDev per test; its ports and blocks go with it.
struct Fixture
{
    ConnectDev cd;
    // Has to stand after cd: it is built from it, and it is destroyed first, so signals sent while
    // cd is being torn down find no receiver.
    Recorder rec{cd};
    // The ports in the order they were added. The list keeps its entries after closeAllDev() has
    // emptied cd.portList, but then they are good for comparing addresses only, as the objects are
    // released.
    QList<ModbusPort *> ports;

    // Address and baud rate matter for the serial link only; the TCP call takes neither. The
    // simulator must have been started, since its port or path is asked for here.
    int add(SimProcess &sim, Link link, uchar addr = 1, int baud = 9600)
    {
        ModbusPort *opened = nullptr;
        const int rc =
            link == Link::Tcp
                ? cd.addEthDev(QStringLiteral("127.0.0.1"), short(sim.tcpPort()), &opened)
                : cd.addUartDev(sim.ptyPath(), baud, addr, QSerialPort::NoParity,
                                QSerialPort::OneStop, &opened);
        return took(rc, opened);
    }
    int addTcp(quint16 port)
    {
        ModbusPort *opened = nullptr;
        const int rc = cd.addEthDev(QStringLiteral("127.0.0.1"), short(port), &opened);
        return took(rc, opened);
    }
    // Passes the result code through, but turns a mismatch between code, pointer and port list
    // into INT_MIN. A caller that compares with 0 thus checks all three at once.
    int took(int rc, ModbusPort *opened)
    {
        // The port told is the one listed, and there is one only when the add succeeded.
        if ((rc == 0) != (opened != nullptr) || (opened && cd.portList.last() != opened))
            return INT_MIN;
        if (opened)
            ports.append(opened);
        return rc;
    }
    // Stops polling between two cycles, so that every cycle seen is complete. False when no
    // port ever fell quiet; polling is stopped anyway.
    bool closeWhenIdle(int timeoutMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        bool idle = false;
        while (!idle && t.elapsed() < timeoutMs) {
            // An empty queue is not enough, because a request waiting for its reply has already
            // left it. With several ports all must be quiet at the same moment, which gets rarer
            // with each port added.
            idle = std::all_of(ports.begin(), ports.end(), [](ModbusPort *p) {
                return p->isReqListEmpty() && p->requestState() != ModbusPort::ReqWaitReply;
            });
            // Waits at most about 1 ms per round, so the short pause between two cycles is not
            // slept through.
            if (!idle)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        // Follows the check with no event handling in between, so no timer can start a new cycle
        // after the port was seen idle. Don't call closeWhenIdle() twice: the ports it looks at
        // are released afterwards.
        cd.closeAllDev();
        return idle;
    }
};

// Every request that opens a cycle must reach the module at least 60 ms after the latest
// report on its port, and the pause must not be much longer either: half the cycles open
// within kLongestUsualGapMs (a single late one is the machine's, not the pacing's). Returns the
// first violation, or an empty text.
constexpr double kLongestUsualGapMs = 120.0;

QString checkCycleGaps(const QVector<Req> &reqs, const QVector<double> &reports, int openerFc,
                       int openerAddr, int *checked, double *minGap)
{
    *checked = 0;
    *minGap = 1e9;
    QVector<double> gaps;
    // Holds a reference, so verdict() sees the gaps gathered after the object was made. With an
    // even number of gaps the upper middle one counts: 62, 64, 130 and 140 ms give 130, which is
    // over the limit. No gaps at all give an empty text, so a caller that needs cycles must look
    // at checked or count them itself.
    struct Median
    {
        QVector<double> &gaps;
        QString verdict() const
        {
            if (gaps.isEmpty())
                return QString();
            QVector<double> sorted = gaps;
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted.at(sorted.size() / 2);
            if (median > kLongestUsualGapMs)
                return QStringLiteral("cycles open a median %1 ms after the last report")
                    .arg(median, 0, 'f', 3);
            return QString();
        }
    } median{gaps};
    for (const Req &r : reqs) {
        if (r.fc != openerFc || r.addr != openerAddr)
            continue;
        // Finds the first report not earlier than the request; the one before it is the latest
        // earlier report. With reports at 100 and 170 and a request at 235 the gap is 65 ms, which
        // passes. The list must be sorted.
        const auto it = std::lower_bound(reports.begin(), reports.end(), r.t);
        // Also taken when there are no reports at all, so the step back below stays inside the
        // list.
        if (it == reports.begin())
            return QStringLiteral("request at t=%1 with no report before it").arg(r.t, 0, 'f', 3);
        const double gap = r.t - *(it - 1);
        *minGap = std::min(*minGap, gap);
        if (gap < 60.0)
            return QStringLiteral("cycle opened %1 ms after the last report (t=%2)")
                .arg(gap, 0, 'f', 3)
                .arg(r.t, 0, 'f', 3);
        gaps.append(gap);
        ++*checked;
    }
    return median.verdict();
}

// The requests after the identity read, cut into cycles at each request that opens one.
QVector<QVector<Req>> cyclesOf(const QVector<Req> &reqs, int openerFc, int openerAddr)
{
    QVector<QVector<Req>> cycles;
    for (const Req &r : reqs) {
        // Identity reads belong to no cycle, even when one falls between two of them, as can
        // happen with a retry.
        if (r.fc == 3 && r.addr == DamRegisters::kIdentityStart)
            continue;
        if (r.fc == openerFc && r.addr == openerAddr)
            cycles.append(QVector<Req>());
        // Anything before the first opener is dropped. A trace of 40960/35, 512/16, 0/4, 512/16,
        // 0/4 with opener 3 and 512 gives two cycles of two requests. A later part such as 636/76
        // has another address and so stays in the cycle it belongs to.
        if (!cycles.isEmpty())
            cycles.last().append(r);
    }
    return cycles;
}

// Picks the requests of one function code, in order, so that AI reads (3) and DI reads (4) can be
// compared separately.
QStringList shapesOf(const QVector<Req> &cycle, int fc)
{
    QStringList shapes;
    for (const Req &r : cycle) {
        if (r.fc == fc)
            shapes << r.shape();
    }
    return shapes;
}

// Channel 0 gets -20, channel 1 gets -19.75 and so on up to 43.5 for channel 254. No two channels
// are alike, so a value that lands in the wrong place is noticed.
QVector<float> rampValues(int n)
{
    QVector<float> v;
    for (int i = 0; i < n; ++i)
        v << 0.25f * float(i) - 20.0f; // exact in single precision
    return v;
}

QVector<quint16> identityRegs(int ai, int di)
{
    QVector<quint16> r(DamRegisters::kIdentityCount, 0);
    r[1] = DamRegisters::kManufacturerCode;
    r[2] = 0x4642; // "FB"
    r[10] = 1;
    // The channel counts sit in the high byte of their registers: 100 AI channels give 0x6400.
    r[20] = quint16(ai << 8);
    r[21] = quint16(di << 8);
    return r;
}

QVector<quint16> floatRegs(const QVector<float> &values)
{
    QVector<quint16> regs;
    for (float v : values) {
        quint32 bits;
        // Copies the bit pattern without converting the number. The high word goes first: -20 is
        // 0xC1A00000 and becomes 0xC1A0, 0x0000.
        std::memcpy(&bits, &v, sizeof bits);
        regs << quint16(bits >> 16) << quint16(bits & 0xFFFF);
    }
    return regs;
}

} // namespace

// Needed to use Link as a test data column. It stands outside the namespace because the macro
// specialises a Qt template that lives in the global one.
Q_DECLARE_METATYPE(Link)

class TstConnectDev : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Checked first: when initTestCase() fails QtTest skips the test functions, so a missing
        // simulator gives one clear message instead of a row of timeouts.
        QVERIFY2(QFileInfo(SimProcess::binaryPath()).isExecutable(), "damsim not found");
        g_testHandler = qInstallMessageHandler(captureMessage);
    }
    void cleanupTestCase() { qInstallMessageHandler(g_testHandler); }
    // Runs before each data row too, so findLog() can't hit a line from an earlier row.
    void init() { g_log.clear(); }
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            // Prints the newest 60 lines at most: with 200 in the list it starts at index 140,
            // with 20 at index 0.
            const int from = std::max(0, g_log.size() - 60);
            for (int i = from; i < g_log.size(); ++i)
                fprintf(stderr, "  log: %s\n", qPrintable(g_log.at(i).text));
        }
    }

    void identifiedAndPolled_data()
    {
        QTest::addColumn<Link>("link");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("addr");

        QTest::newRow("tcp") << Link::Tcp << QStringList() << 1;
        // Replies slower than the 59 ms quiet time: the last read of a cycle is still in flight
        // when the queue is already empty.
        QTest::newRow("tcp, replies after 100 ms")
            << Link::Tcp << QStringList{"--delay-ms", "100"} << 1;
        QTest::newRow("rtu from ascii mode, address 7")
            << Link::Rtu << QStringList{"--addr", "7"} << 7;
    }
    void identifiedAndPolled()
    {
        QFETCH(Link, link);
        QFETCH(QStringList, extra);
        QFETCH(int, addr);
        // One value for each of the eight channels, with mixed signs and sizes. All are exact in
        // single precision, so the decoded values can be compared for equality.
        const QVector<float> values{1.5f,    -2.25f,   0.125f,        1024.75f,
                                    -1.0e6f, 65536.5f, 0.0009765625f, 12345.625f};
        SimProcess sim(simArgs(link, extra << "--ai"
                                           << "8"
                                           << "--di"
                                           << "4"
                                           << "--ai-values" << joinValues(values)));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, link, uchar(addr)), 0);
        QCOMPARE(f.cd.portList.size(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        const Announcement id = f.rec.identity.first();
        QCOMPARE(id.err, 0);
        DefDevInf *dev = f.rec.block(0);
        QVERIFY(dev);
        // The flag was taken inside the signal, so this pins the order: the identity is announced
        // first and the block joins devList afterwards, where the next check finds it.
        QVERIFY2(!id.listed, "announced after joining devList");
        QCOMPARE(f.cd.devList, QList<DefDevInf *>{dev});
        QCOMPARE(dev->name, QStringLiteral("HV-DAM8"));
        QCOMPARE(int(dev->aiCount), 8);
        QCOMPARE(int(dev->diCount), 4);
        QCOMPARE(int(dev->devId), addr);
        QCOMPARE(dev->port, f.cd.portList.first());
        if (link == Link::Rtu)
            QVERIFY(sim.outputLines().contains(QStringLiteral("damsim mode rtu")));

        QTRY_VERIFY_WITH_TIMEOUT(f.rec.ai.size() >= 6, 10000);
        // The result is checked after the gaps, so a pacing violation is reported ahead of a port
        // that never fell quiet.
        const bool quiet = f.closeWhenIdle();
        QTest::qWait(150); // the simulator's last trace lines
        const QVector<Req> reqs = requestsOf(sim);
        int checked = 0;
        double minGap = 0;
        const QString violation = checkCycleGaps(reqs, f.rec.reportTimes(f.ports.first()), 3,
                                                 DamRegisters::kAiStart, &checked, &minGap);
        QVERIFY2(violation.isEmpty(), qPrintable(violation));
        QVERIFY2(quiet, "the port never fell quiet between cycles");
        qDebug("shortest pause before a cycle: %.3f ms over %d cycles", minGap, checked);

        for (const Announcement &a : qAsConst(f.rec.ai)) {
            QCOMPARE(a.err, 0);
            QCOMPARE(a.dev, dev);
            QVERIFY(!a.rec.userdata);
            QCOMPARE(a.values, values);
        }
        // Holds because polling was stopped between cycles. Stopped in the middle, the last cycle
        // could have its AI report without the DI one.
        QCOMPARE(f.rec.di.size(), f.rec.ai.size());
        for (const Announcement &a : qAsConst(f.rec.di))
            QCOMPARE(a.err, 0);
        // Each block's reading as a value: the AI ones carry the decoded channels, the DI ones
        // the registers, every one the module and its time.
        QCOMPARE(f.rec.readings.size(), f.rec.ai.size() + f.rec.di.size());
        int analog = 0;
        for (const Reading &r : qAsConst(f.rec.readings)) {
            QCOMPARE(r.module, dev);
            QVERIFY(r.at.isValid());
            if (r.isAnalog()) {
                ++analog;
                QCOMPARE(r.ai, values);
                QVERIFY(r.di.isEmpty());
            } else {
                QCOMPARE(r.di.size(), 4);
            }
        }
        QCOMPARE(analog, f.rec.ai.size());

        QVERIFY(!reqs.isEmpty());
        // The identity read must come before anything else is asked: 35 registers from 40960,
        // which is 0xA000.
        QCOMPARE(reqs.first().shape(), QStringLiteral("40960/35"));
        const auto cycles = cyclesOf(reqs, 3, DamRegisters::kAiStart);
        QCOMPARE(cycles.size(), f.rec.ai.size());
        // Makes sure the gap check looked at each cycle and did not pass for lack of openers.
        QCOMPARE(checked, cycles.size());
        for (const auto &cycle : cycles) {
            QCOMPARE(cycle.size(), 2);
            QCOMPARE(cycle[0].fc, 3);
            // Eight AI channels of two registers each make 16 registers from 512. The four DI
            // channels take one register each, hence 0/4.
            QCOMPARE(cycle[0].shape(), QStringLiteral("512/16"));
            QCOMPARE(cycle[1].fc, 4);
            QCOMPARE(cycle[1].shape(), QStringLiteral("0/4"));
        }
    }

    void identityOutcome_data()
    {
        QTest::addColumn<Link>("link");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("expectedErr");

        const QStringList silent{"--silent-after", "0"};
        const QStringList otherFamily{"--manufacturer", "0x4142"};
        const QStringList format2{"--info-format", "2"};
        QTest::newRow("tcp, silent module")
            << Link::Tcp << silent << int(QModbusDevice::TimeoutError);
        QTest::newRow("rtu, silent module")
            << Link::Rtu << silent << int(QModbusDevice::TimeoutError);
        QTest::newRow("tcp, other family") << Link::Tcp << otherFamily << -1;
        QTest::newRow("rtu, other family") << Link::Rtu << otherFamily << -1;
        const int unsupported = ConnectDev::kErrUnsupportedFormat;
        QTest::newRow("tcp, infoFormat 2") << Link::Tcp << format2 << unsupported;
        QTest::newRow("rtu, infoFormat 2") << Link::Rtu << format2 << unsupported;
    }
    void identityOutcome()
    {
        QFETCH(Link, link);
        QFETCH(QStringList, extra);
        QFETCH(int, expectedErr);
        SimProcess sim(simArgs(link, extra));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, link), 0);
        ModbusPort *port = f.cd.portList.first();

        // The limit is long because a silent module is reported only after the port's own waits
        // and retries have run out.
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 10000);
        QCOMPARE(f.rec.identity.first().err, expectedErr);
        QCOMPARE(f.rec.identity.first().dev, nullptr);
        if (expectedErr == ConnectDev::kErrUnsupportedFormat) {
            // Closed before it is announced, so the line is free whoever listens.
            QVERIFY(!port->hasClient());
            if (link == Link::Rtu) {
                // Opening the pseudo-terminal a second time shows from the outside that the line
                // was let go, not just that the port says so.
                QSerialPort again(sim.ptyPath());
                QVERIFY2(again.open(QIODevice::ReadWrite), qPrintable(again.errorString()));
            }
        } else {
            // Closing it is the window's decision, on this very signal.
            QVERIFY(port->hasClient());
        }
        // A timeout is a positive QModbusDevice code and must also leave a warning in the log. The
        // -1 rows skip this check.
        if (expectedErr > 0) {
            const LogLine *line = findLog(
                QStringLiteral(",  \"mbFinishCb err:%1 devId1 rw1 startAddr40960 regcnt35\"")
                    .arg(expectedErr));
            QVERIFY(line);
            QCOMPARE(line->type, QtWarningMsg);
        }

        QTest::qWait(300); // several polling ticks: nothing else may be asked of the module
        QCOMPARE(f.rec.identity.size(), 1);
        QVERIFY(f.cd.devList.isEmpty());
        QVERIFY(f.rec.ai.isEmpty());
        QVERIFY(f.rec.di.isEmpty());
        const QVector<Req> reqs = requestsOf(sim);
        QVERIFY(!reqs.isEmpty());
        // Only the shape is compared, not the number of requests, since a read that timed out may
        // be sent again.
        for (const Req &r : reqs)
            QCOMPARE(r.shape(), QStringLiteral("40960/35"));
    }

    void requestsFollowChannelCounts_data()
    {
        QTest::addColumn<Link>("link");
        QTest::addColumn<int>("ai");
        QTest::addColumn<int>("di");
        QTest::addColumn<QStringList>("aiReads"); // addr/cnt of each AI read of one cycle
        QTest::addColumn<QStringList>("diReads");

        const Link tcp = Link::Tcp;
        QTest::newRow("0 AI, 0 DI") << tcp << 0 << 0 << QStringList() << QStringList();
        QTest::newRow("4 AI, 2 DI") << tcp << 4 << 2 << QStringList{"512/8"} << QStringList{"0/2"};
        // The largest block that fits one read: 62 channels of two registers make 124. A Modbus
        // read may carry 125, but that would cut a float in half.
        QTest::newRow("62 AI, 0 DI") << tcp << 62 << 0 << QStringList{"512/124"} << QStringList();
        // One channel more needs a second read: 126 registers are split into 124 from 512 and 2
        // from 636.
        QTest::newRow("63 AI, 1 DI")
            << tcp << 63 << 1 << QStringList{"512/124", "636/2"} << QStringList{"0/1"};
        QTest::newRow("100 AI, 4 DI")
            << tcp << 100 << 4 << QStringList{"512/124", "636/76"} << QStringList{"0/4"};
        QTest::newRow("100 AI, 4 DI, rtu")
            << Link::Rtu << 100 << 4 << QStringList{"512/124", "636/76"} << QStringList{"0/4"};
        // DI channels take one register each, so here the full 125 of a read can be used; the next
        // row shows the 126th moving to a read of its own.
        QTest::newRow("0 AI, 125 DI") << tcp << 0 << 125 << QStringList() << QStringList{"0/125"};
        QTest::newRow("0 AI, 126 DI")
            << tcp << 0 << 126 << QStringList() << QStringList{"0/125", "125/1"};
        // The largest counts: 510 AI registers are four reads of 124 and one of 14, and 255 DI
        // registers are 125, 125 and 5.
        QTest::newRow("255 AI, 255 DI")
            << tcp << 255 << 255
            << QStringList{"512/124", "636/124", "760/124", "884/124", "1008/14"}
            << QStringList{"0/125", "125/125", "250/5"};
    }
    void requestsFollowChannelCounts()
    {
        QFETCH(Link, link);
        QFETCH(int, ai);
        QFETCH(int, di);
        QFETCH(QStringList, aiReads);
        QFETCH(QStringList, diReads);
        const QVector<float> values = rampValues(ai);
        QStringList args{"--ai", QString::number(ai), "--di", QString::number(di)};
        // With no channels there is no list to pass, so the option is left out altogether.
        if (ai > 0)
            args << "--ai-values" << joinValues(values);
        SimProcess sim(simArgs(link, args));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, link), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        QCOMPARE(f.rec.identity.first().err, 0);
        DefDevInf *dev = f.rec.block(0);
        QCOMPARE(f.cd.devList, QList<DefDevInf *>{dev});

        // A module without channels is still identified and listed, but it is not polled: the
        // identity read stays the only request.
        if (ai == 0 && di == 0) {
            QTest::qWait(300); // several ticks past the 60 ms pause
            QCOMPARE(requestsOf(sim).size(), 1);
            QVERIFY(f.rec.ai.isEmpty());
            QVERIFY(f.rec.di.isEmpty());
            QCOMPARE(f.cd.devList, QList<DefDevInf *>{dev});
            return;
        }

        // The larger of the two counts, because a module without AI channels sends no AI reports,
        // and one without DI channels no DI reports.
        QTRY_VERIFY_WITH_TIMEOUT(std::max(f.rec.ai.size(), f.rec.di.size()) >= 4, 10000);
        QVERIFY(f.closeWhenIdle());
        QTest::qWait(150);

        const QVector<Req> reqs = requestsOf(sim);
        // A cycle starts with the AI read when there are AI channels, otherwise with the DI read.
        // The wrong opener would find no cycles at all.
        const int openerFc = ai > 0 ? 3 : 4;
        const int openerAddr = ai > 0 ? DamRegisters::kAiStart : DamRegisters::kDiStart;
        const auto cycles = cyclesOf(reqs, openerFc, openerAddr);
        QVERIFY(cycles.size() >= 4);
        for (const auto &cycle : cycles) {
            QCOMPARE(shapesOf(cycle, 3), aiReads);
            QCOMPARE(shapesOf(cycle, 4), diReads);
            // The two lists together must account for the whole cycle, so a request with any other
            // function code fails here.
            QCOMPARE(shapesOf(cycle, 3).size() + shapesOf(cycle, 4).size(), cycle.size());
        }

        // One announcement per cycle and kind, for the whole block.
        QCOMPARE(f.rec.ai.size(), ai > 0 ? cycles.size() : 0);
        for (const Announcement &a : qAsConst(f.rec.ai)) {
            QCOMPARE(a.err, 0);
            QCOMPARE(a.rec.unit.startAddress(), int(DamRegisters::kAiStart));
            // The report covers the joined block, not one part of it: for 100 channels it says 200
            // registers from 512, although they came in reads of 124 and 76.
            QCOMPARE(int(a.rec.unit.valueCount()), 2 * ai);
            QCOMPARE(a.rec.data.size(), 2 * ai);
            QCOMPARE(a.values, values);
        }
        QCOMPARE(f.rec.di.size(), di > 0 ? cycles.size() : 0);
        QVector<quint16> diStates;
        // The simulator's inputs alternate, starting with 1: four channels read 1, 0, 1, 0.
        for (int i = 0; i < di; ++i)
            diStates << quint16(i % 2 == 0 ? 1 : 0);
        for (const Announcement &a : qAsConst(f.rec.di)) {
            QCOMPARE(a.err, 0);
            QCOMPARE(a.rec.unit.startAddress(), 0);
            QCOMPARE(int(a.rec.unit.valueCount()), di);
            QCOMPARE(a.rec.data, diStates);
        }

        int checked = 0;
        double minGap = 0;
        const QString violation = checkCycleGaps(reqs, f.rec.reportTimes(f.ports.first()), openerFc,
                                                 openerAddr, &checked, &minGap);
        QVERIFY2(violation.isEmpty(), qPrintable(violation));
    }

    void failedAiReadEndsCycle_data()
    {
        QTest::addColumn<int>("ai");
        QTest::addColumn<QString>("firstRead");
        QTest::newRow("8 AI") << 8 << "512/16";
        QTest::newRow("100 AI, first part fails") << 100 << "512/124";
    }
    void failedAiReadEndsCycle()
    {
        QFETCH(int, ai);
        QFETCH(QString, firstRead);
        // The simulator gets ramp values although its AI reads fail. They start at -20, so if
        // anything were decoded after all, it would differ from the zeros expected below.
        SimProcess sim(simArgs(Link::Tcp, {"--ai", QString::number(ai), "--di", "4", "--ai-values",
                                           joinValues(rampValues(ai)), "--ai-exception"}));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, Link::Tcp), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        QCOMPARE(f.rec.identity.first().err, 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.rec.ai.size() >= 4, 10000);
        QVERIFY(f.closeWhenIdle());
        QTest::qWait(150);

        // A new block's channels hold 0, and a failed read must leave them so.
        const QVector<float> untouched(ai, 0.0f);
        for (const Announcement &a : qAsConst(f.rec.ai)) {
            QCOMPARE(a.err, int(QModbusDevice::ProtocolError));
            QCOMPARE(a.rec.unit.startAddress(), int(DamRegisters::kAiStart));
            QCOMPARE(a.values, untouched);
        }
        // Polling goes on, the DI read of each cycle included; no later part is asked for.
        const auto cycles = cyclesOf(requestsOf(sim), 3, DamRegisters::kAiStart);
        QCOMPARE(cycles.size(), f.rec.ai.size());
        for (const auto &cycle : cycles) {
            // For 100 channels the cycle holds 512/124 but no 636/76: once a part has failed, the
            // rest of that block is not read.
            QCOMPARE(shapesOf(cycle, 3), QStringList{firstRead});
            QCOMPARE(shapesOf(cycle, 4), QStringList{"0/4"});
        }
    }

    void failedDiReadAnnouncedWithItsCode_data()
    {
        QTest::addColumn<int>("di");
        QTest::addColumn<QString>("firstRead");
        QTest::newRow("4 DI") << 4 << "0/4";
        QTest::newRow("126 DI, first part fails") << 126 << "0/125";
    }
    void failedDiReadAnnouncedWithItsCode()
    {
        QFETCH(int, di);
        QFETCH(QString, firstRead);
        SimProcess sim(
            simArgs(Link::Tcp, {"--ai", "2", "--di", QString::number(di), "--di-exception", "2"}));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, Link::Tcp), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(f.rec.di.size() >= 3, 10000);
        QVERIFY(f.closeWhenIdle());

        for (const Announcement &a : qAsConst(f.rec.di)) {
            QCOMPARE(a.err, int(QModbusDevice::ProtocolError));
            QCOMPARE(a.rec.unit.startAddress(), int(DamRegisters::kDiStart));
        }
        // The AI reads beside them are not affected.
        QVERIFY(!f.rec.ai.isEmpty());
        for (const Announcement &a : qAsConst(f.rec.ai))
            QCOMPARE(a.err, 0);
        const auto cycles = cyclesOf(requestsOf(sim), 3, DamRegisters::kAiStart);
        // A cycle without a DI read is let through. The trace is read here right after closing,
        // without the usual wait, so the last line may not have come in yet. A second part such as
        // 125/1 would still fail.
        for (const auto &cycle : cycles)
            QVERIFY(shapesOf(cycle, 4).isEmpty() || shapesOf(cycle, 4) == QStringList{firstRead});
    }

    void shortReplies_data()
    {
        QTest::addColumn<int>("ai");
        QTest::addColumn<int>("shortAddr"); // the read answered short from its second time on
        QTest::addColumn<int>("shortBy");   // registers missing
        // 35 registers asked for, 20 sent. The rows below get 6 of 8 and 70 of 76 registers.
        QTest::newRow("identity") << 0 << int(DamRegisters::kIdentityStart) << 15;
        QTest::newRow("AI, 4 channels") << 4 << int(DamRegisters::kAiStart) << 2;
        QTest::newRow("AI, 100 channels, second part") << 100 << 636 << 6;
    }
    void shortReplies()
    {
        QFETCH(int, ai);
        QFETCH(int, shortAddr);
        QFETCH(int, shortBy);
        const bool identityShort = shortAddr == DamRegisters::kIdentityStart;
        const QVector<quint16> aiRegs = floatRegs(rampValues(ai));
        // Captures the locals by reference. They are declared before the server and so outlive it,
        // and the server in turn outlives the Fixture whose client talks to it.
        ShortReplyServer server([&](int fc, int addr, int cnt, int nth) {
            QVector<quint16> regs(cnt, 0);
            if (fc == 3 && addr == DamRegisters::kIdentityStart)
                regs = identityRegs(ai, 0);
            else if (fc == 3 && addr >= DamRegisters::kAiStart)
                regs = aiRegs.mid(addr - DamRegisters::kAiStart, cnt);
            // The identity is read once, so it must be short at the first read. An AI read is
            // answered in full the first time (nth 0), which gives the block good values that
            // later short replies must not touch.
            if (addr == shortAddr && (identityShort || nth > 0))
                regs.resize(regs.size() - shortBy);
            return regs;
        });
        QVERIFY(server.listen());
        Fixture f;
        QCOMPARE(f.addTcp(server.port()), 0);
        // The client hands over a successful read with fewer values than asked for; the port
        // reports it as the protocol fault it is, and leaves the record's values alone.
        struct Raw
        {
            int err;
            int asked;
            int got;
        };
        QVector<Raw> raw;
        // Listens to the port itself, below ConnectDev, where each part is still reported on its
        // own: the second part shows up as 76 registers from 636, while ConnectDev announces 200
        // from 512.
        QObject::connect(f.cd.portList.first(), &ModbusPort::mbRwFinish_sig, &f.cd,
                         [&](ModbusPort::MB_DATA d) {
                             if (d.unit.startAddress() == shortAddr)
                                 raw.append({d.err, int(d.unit.valueCount()), d.data.size()});
                         });

        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        if (identityShort) {
            QCOMPARE(raw.size(), 1);
            QCOMPARE(raw.first().err, int(QModbusDevice::ProtocolError));
            QCOMPARE(raw.first().got, 0);
            QCOMPARE(f.rec.identity.first().err, int(QModbusDevice::ProtocolError));
            QCOMPARE(f.rec.identity.first().dev, nullptr);
            // Time for a retry or a first poll, had there been one. The server must still have
            // seen a single request: a short identity is neither repeated nor followed by polling.
            QTest::qWait(200);
            QVERIFY(f.cd.devList.isEmpty());
            QCOMPARE(server.requests().size(), 1);
            return;
        }

        QCOMPARE(f.rec.identity.first().err, 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.rec.ai.size() >= 3, 5000);
        QVERIFY(f.closeWhenIdle());
        QVERIFY(raw.size() >= 2);
        // Entry 0 is the full reply and entry 1 the first short one.
        QCOMPARE(raw.at(1).err, int(QModbusDevice::ProtocolError));
        QCOMPARE(raw.at(1).got, 0);

        const QVector<float> good = rampValues(ai);
        QCOMPARE(f.rec.ai.first().err, 0);
        QCOMPARE(f.rec.ai.first().values, good);
        // From the second cycle on each report fails, yet it still names the whole block, and the
        // channels keep what the first cycle brought.
        for (int i = 1; i < f.rec.ai.size(); ++i) {
            const Announcement &a = f.rec.ai.at(i);
            QCOMPARE(a.err, int(QModbusDevice::ProtocolError));
            QCOMPARE(a.rec.unit.startAddress(), int(DamRegisters::kAiStart));
            QCOMPARE(int(a.rec.unit.valueCount()), 2 * ai);
            QCOMPARE(a.values, good); // nothing decoded from the short reply
        }
    }

    void twoModulesPacedIndependently()
    {
        SimProcess fast(simArgs(Link::Tcp, {"--ai", "2", "--di", "1"}));
        SimProcess slow(simArgs(Link::Tcp, {"--ai", "2", "--di", "1", "--delay-ms", "150"}));
        QVERIFY(fast.start());
        QVERIFY(slow.start());
        Fixture f;
        // The slow one first, so that it is ahead of the fast one in every tick.
        QCOMPARE(f.add(slow, Link::Tcp), 0);
        // Waiting for the first identity before adding the second module fixes the order in
        // devList, which is checked below.
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        QCOMPARE(f.add(fast, Link::Tcp), 0);
        QCOMPARE(f.cd.portList.size(), 2);
        QVERIFY(f.cd.portList[0] != f.cd.portList[1]);
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 2, 5000);
        QCOMPARE(f.rec.identity[0].err, 0);
        QCOMPARE(f.rec.identity[1].err, 0);
        // Matches blocks to ports by address and not by the order of the identity reports.
        DefDevInf *slowDev = f.rec.block(0)->port == f.ports[0] ? f.rec.block(0) : f.rec.block(1);
        DefDevInf *fastDev = slowDev == f.rec.block(0) ? f.rec.block(1) : f.rec.block(0);
        QCOMPARE(slowDev->port, f.ports[0]);
        QCOMPARE(fastDev->port, f.ports[1]);
        QCOMPARE(f.cd.devList.first(), slowDev);

        QTRY_VERIFY_WITH_TIMEOUT(f.rec.aiCountFor(fastDev) >= 20, 10000);
        const bool quiet = f.closeWhenIdle();
        // In the order of the loop below: fast first, then slow. The two must be changed together.
        QTest::qWait(150);
        // The ports as they were: closing leaves the blocks without one.
        const QList<ModbusPort *> portOf{f.ports[1], f.ports[0]};
        int which = 0;
        for (auto [sim, dev] : {std::pair{&fast, fastDev}, std::pair{&slow, slowDev}}) {
            int checked = 0;
            double minGap = 0;
            // Each trace is checked against the reports of its own port only; those of the other
            // module say nothing about this one's pause.
            const QString violation =
                checkCycleGaps(requestsOf(*sim), f.rec.reportTimes(portOf[which++]), 3,
                               DamRegisters::kAiStart, &checked, &minGap);
            QVERIFY2(violation.isEmpty(), qPrintable(violation));
            QCOMPARE(checked, f.rec.aiCountFor(dev));
        }
        QVERIFY2(quiet, "the ports never fell quiet together");

        const int fastCycles = f.rec.aiCountFor(fastDev);
        const int slowCycles = f.rec.aiCountFor(slowDev);
        QVERIFY2(slowCycles >= 2, qPrintable(QString::number(slowCycles)));
        // Each slow cycle takes two 150 ms replies plus the pause; a fast one only the pause.
        QVERIFY2(fastCycles >= 3 * slowCycles,
                 qPrintable(QStringLiteral("fast %1, slow %2").arg(fastCycles).arg(slowCycles)));
    }

    void closeAllDev_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted module") << QStringList() << true;
        QTest::newRow("no module accepted") << QStringList{"--manufacturer", "0x4142"} << false;
    }
    void closeAllDev()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, accepted);
        SimProcess sim(simArgs(Link::Tcp, extra));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, Link::Tcp), 0);
        ModbusPort *port = f.cd.portList.first();
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        QCOMPARE(f.rec.identity.first().err, accepted ? 0 : -1);
        if (accepted)
            QTRY_VERIFY_WITH_TIMEOUT(f.rec.ai.size() >= 2, 5000);

        // Turns null when the port is deleted. The raw pointer is used once more right after
        // closeAllDev(), so the deletion has to wait for the event loop, which the QTRY_VERIFY
        // below runs.
        const QPointer<ModbusPort> watched = port;
        f.cd.closeAllDev();
        // Whether a module was accepted on it or not, the port is closed and released.
        QVERIFY(!port->hasClient());
        QVERIFY(f.cd.devList.isEmpty());
        QVERIFY(f.cd.portList.isEmpty());
        QTRY_VERIFY(watched.isNull());
        // Lets trace lines still under way arrive before the count is taken. The 300 ms after it
        // span several polling pauses, so polling that went on would raise the count.
        QTest::qWait(100);
        const int seen = requestsOf(sim).size();
        QTest::qWait(300);
        QCOMPARE(requestsOf(sim).size(), seen);
    }

    void portClosedElsewhereStopsPolling()
    {
        SimProcess simA(simArgs(Link::Tcp, {}));
        SimProcess simB(simArgs(Link::Tcp, {}));
        QVERIFY(simA.start());
        QVERIFY(simB.start());
        Fixture f;
        QCOMPARE(f.add(simA, Link::Tcp), 0);
        QCOMPARE(f.add(simB, Link::Tcp), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 2, 5000);
        DefDevInf *a = f.rec.block(0)->port == f.ports[0] ? f.rec.block(0) : f.rec.block(1);
        DefDevInf *b = a == f.rec.block(0) ? f.rec.block(1) : f.rec.block(0);
        QTRY_VERIFY_WITH_TIMEOUT(f.rec.aiCountFor(a) >= 3, 5000);

        // Closes the port but leaves the block listed and valid, as checked below, so the polling
        // has to notice the closed port itself.
        a->port->closePort(); // as the window does on a lost connection
        QTest::qWait(100);
        const int seenA = requestsOf(simA).size();
        const int polledB = f.rec.aiCountFor(b);
        QTest::qWait(500);
        QCOMPARE(requestsOf(simA).size(), seenA);
        // 500 ms are enough for three more cycles even when each takes over 120 ms.
        QVERIFY2(f.rec.aiCountFor(b) >= polledB + 3, "the other module stopped too");
        QCOMPARE(f.cd.devList.size(), 2);
        QVERIFY(a->valid);

        // Kept aside because closeAllDev() sets the block's port to null. The block itself is read
        // after that, so it must outlive its place in devList.
        ModbusPort *portB = b->port;
        f.cd.closeAllDev();
        QVERIFY(f.cd.devList.isEmpty());
        QVERIFY(!portB->hasClient());
        QCOMPARE(b->port, nullptr);
    }

    void invalidBlockIsSkipped()
    {
        SimProcess sim(simArgs(Link::Tcp, {}));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, Link::Tcp), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        DefDevInf *dev = f.rec.block(0);
        QTRY_VERIFY_WITH_TIMEOUT(f.rec.ai.size() >= 2, 5000);

        // The port stays open; the flag alone has to keep the block out of the polling.
        dev->valid = false;
        QTest::qWait(150); // a cycle already queued still ends
        const int seen = requestsOf(sim).size();
        QTest::qWait(300);
        QCOMPARE(requestsOf(sim).size(), seen);

        // Setting the flag back is enough to resume: the module is not identified again, and the
        // next report must come within 2 s.
        dev->valid = true;
        const int polled = f.rec.ai.size();
        QTRY_VERIFY_WITH_TIMEOUT(f.rec.ai.size() > polled, 2000);
    }

    void otherReportsOnlyLogged_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("finishLine");
        QTest::addColumn<QString>("uncheckLine");
        // The address 0x0100 appears in the log as 256, outside the identity, AI and DI blocks. In
        // the expected text rw1 marks a read and rw0 a write.
        QTest::newRow("read at 0x0100")
            << false << ",  \"mbFinishCb err:0 devId1 rw1 startAddr256 regcnt3\""
            << ", uncheck read addr: 256  cnt: 3";
        QTest::newRow("write at 0x0100")
            << true << ",  \"mbFinishCb err:0 devId1 rw0 startAddr256 regcnt2\""
            << ", uncheck write addr: 256  cnt: 2";
    }
    void otherReportsOnlyLogged()
    {
        QFETCH(bool, write);
        QFETCH(QString, finishLine);
        QFETCH(QString, uncheckLine);
        // A module that is never polled, so the only report is the one asked for here.
        SimProcess sim(simArgs(Link::Tcp, {"--ai", "0", "--di", "0"}));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, Link::Tcp), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 5000);
        DefDevInf *dev = f.rec.block(0);
        QVERIFY(dev);
        // Drops the lines of the identity read, which would otherwise also match the slot line
        // looked for below.
        g_log.clear();
        if (write)
            dev->port->writeHoldingReg(nullptr, uchar(1), 0x0100, ushort(2), {7, 8});
        else
            dev->port->readHoldingReg(nullptr, uchar(1), 0x0100, ushort(3));

        QTRY_VERIFY_WITH_TIMEOUT(findLog(uncheckLine), 5000);
        // Looked up again after the wait, when no more events are handled, so the pointer stays
        // good for the checks that follow.
        const LogLine *uncheck = findLog(uncheckLine);
        QCOMPARE(uncheck->type, QtInfoMsg);
        QCOMPARE(uncheck->category, QStringLiteral("log"));
        QVERIFY2(uncheck->text.startsWith(QStringLiteral("ConnectDev , \"")),
                 qPrintable(uncheck->text));
        const LogLine *finish = findLog(finishLine);
        QVERIFY(finish);
        QCOMPARE(finish->type, QtInfoMsg);
        QVERIFY(findLog(QStringLiteral(", slot slotMbOriRwFinishCb")));
        QCOMPARE(f.rec.identity.size(), 1);
        QVERIFY(f.rec.ai.isEmpty());
        QVERIFY(f.rec.di.isEmpty());
    }

    void serialTimeout_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("exchangeBytes");
        QTest::addColumn<int>("expected");
        const int longest = ConnectDev::kLongestExchangeBytes;
        // The time for the bytes at 11 bits each, rounded up, plus 200 ms: 263 x 11 / 1200 is
        // 2.411 s. At 2400 baud it is 1206 ms and at 4800 baud 603 ms.
        QTest::newRow("1200, longest") << 1200 << longest << 200 + 2411;
        QTest::newRow("2400, longest") << 2400 << longest << 200 + 1206;
        QTest::newRow("4800, longest") << 4800 << longest << 200 + 603;
        // The same sum would give 200 + 302 = 502 ms here, but 500 is expected: at this speed the
        // plain value applies.
        QTest::newRow("9600, longest") << 9600 << longest << 500;
        QTest::newRow("115200, longest") << 115200 << longest << 500;
        // A request of 8 bytes and a reply of 37: 32 bytes of data for 16 registers plus 5 of
        // framing. That takes 207 ms at 2400 baud, and 407 ms in all is raised to 500. At 1200
        // baud the 413 ms bring it to 613, above that minimum.
        QTest::newRow("2400, 8 AI module") << 2400 << 8 + 37 << 500;
        QTest::newRow("1200, 8 AI module") << 1200 << 8 + 37 << 200 + 413;
    }
    void serialTimeout()
    {
        QFETCH(int, baud);
        QFETCH(int, exchangeBytes);
        QFETCH(int, expected);
        QCOMPARE(ConnectDev::kLongestExchangeBytes, 263);
        QCOMPARE(ConnectDev::serialTimeoutMs(baud, exchangeBytes), expected);
    }

    // A slow line: the module's answer comes after 1.7 s, when three waits of 500 ms (the
    // first try and two retries) are over but the second of 1406 ms is still running.
    void slowSerialLineWaitsLonger()
    {
        SimProcess sim(simArgs(Link::Rtu, {"--baud", "2400", "--delay-ms", "1700"}));
        QVERIFY(sim.start());
        Fixture f;
        QCOMPARE(f.add(sim, Link::Rtu, 1, 2400), 0);
        ModbusPort *port = f.cd.portList.first();
        QVERIFY(port->hasClient());
        // Read before the event loop runs again, because the identity report replaces it. Until
        // then the module's size is unknown and the longest exchange is assumed: 200 + 1206 = 1406
        // ms.
        const int firstTimeout = port->responseTimeout();
        QTRY_COMPARE_WITH_TIMEOUT(f.rec.identity.size(), 1, 8000);
        QCOMPARE(f.rec.identity.first().err, 0);
        QCOMPARE(firstTimeout, 1406);
        // Known now: 8 AI and 4 DI, whose longest exchange fits into 500 ms at 2400 baud.
        QCOMPARE(port->responseTimeout(), 500);
    }
};

QTEST_MAIN(TstConnectDev)
#include "tst_connectdev.moc"
