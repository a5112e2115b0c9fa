// Several modules on one link: a serial line with several addresses, or one TCP address with
// several unit ids, each module watched by a session of its own on one ConnectDev, against one
// simulator serving them all (damsim --units).

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "tests/dam/sessionlink.h"
#include "tests/support/simprocess.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Retries far apart: the pace of the modules that keep answering is measured between them.
DeviceSession::Tuning rigTuning()
{
    DeviceSession::Tuning t = quickTuning();
    t.firstRetryMs = 3000;
    t.maxRetryMs = 3000;
    t.attemptTimeoutMs = 6000;
    return t;
}

// The simulator's k-th unit adds 100*k to every --ai-values value.
const QVector<float> kBaseValues{1.5f, -2.25f};

// What reached the program of each module: its analog readings and when they came.
struct Readings
{
    QHash<const DefDevInf *, QVector<qint64>> times;
    QHash<const DefDevInf *, QVector<QVector<float>>> values;
    QElapsedTimer clock;

    int count(const DefDevInf *dev) const { return times.value(dev).size(); }
    int countSince(const DefDevInf *dev, qint64 fromMs) const
    {
        const QVector<qint64> t = times.value(dev);
        return int(std::count_if(t.begin(), t.end(), [fromMs](qint64 at) { return at >= fromMs; }));
    }
    // The median time between two readings of dev up to toMs.
    qint64 medianPeriod(const DefDevInf *dev, qint64 toMs) const
    {
        const QVector<qint64> t = times.value(dev);
        QVector<qint64> gaps;
        for (int i = 1; i < t.size() && t.at(i) <= toMs; ++i)
            gaps.append(t.at(i) - t.at(i - 1));
        if (gaps.isEmpty())
            return -1;
        std::sort(gaps.begin(), gaps.end());
        return gaps.at(gaps.size() / 2);
    }
};

} // namespace

class TstSharedLink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void modulesShareOneLink_data();
    void modulesShareOneLink();
    void oneModuleFailingLeavesTheOthers_data();
    void oneModuleFailingLeavesTheOthers();
    void closingOneModuleLeavesTheOthers_data();
    void closingOneModuleLeavesTheOthers();
    void secondAddOnAnOpenDevice_data();
    void secondAddOnAnOpenDevice();

private:
    // Starts the simulator serving units and opens one session per unit; false when any is
    // not Connected in time.
    bool openRig(Link link, const QList<int> &units, const QStringList &extra);
    DefDevInf *dev(int k) const { return sessions.at(k)->device(); }
    int clientsConnected() const
    {
        return sim->outputLines().count(QStringLiteral("damsim client connected"));
    }
    // The units of the AI reads the simulator heard, in order.
    QList<int> aiReadUnits() const;

    std::unique_ptr<ConnectDev> conn;
    std::vector<std::unique_ptr<DeviceSession>> sessions;
    std::unique_ptr<SimProcess> sim;
    Readings readings;
};

void TstSharedLink::init()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
    qRegisterMetaType<DefDevInf *>();
    conn = std::make_unique<ConnectDev>();
    readings = Readings();
    readings.clock.start();
    connect(conn.get(), &ConnectDev::reading_sig, conn.get(), [this](const Reading &r) {
        if (!r.isAnalog())
            return;
        readings.times[r.module].append(readings.clock.elapsed());
        readings.values[r.module].append(r.ai);
    });
}

void TstSharedLink::cleanup()
{
    for (auto &session : sessions)
        session->close();
    sessions.clear();
    conn.reset();
    sim.reset();
}

bool TstSharedLink::openRig(Link link, const QList<int> &units, const QStringList &extra)
{
    QStringList unitList;
    for (int u : units)
        unitList << QString::number(u);
    QStringList values;
    for (float v : kBaseValues)
        values << QString::number(double(v));
    sim = std::make_unique<SimProcess>(simLinkArgs(link)
                                       << "--units" << unitList.join(',') << "--ai"
                                       << "2"
                                       << "--di"
                                       << "1"
                                       << "--ai-values" << values.join(',') << "--trace" << extra);
    if (!sim->start())
        return false;
    for (int u : units) {
        LinkSettings settings = simLinkSettings(link, *sim);
        settings.devId = uchar(u);
        sessions.push_back(std::make_unique<DeviceSession>(conn.get(), rigTuning()));
        if (sessions.back()->open(settings, true) != 0) {
            qWarning("unit %d not opened: %s", u, qPrintable(conn->addFailureText()));
            return false;
        }
    }
    return QTest::qWaitFor(
        [this]() {
            return std::all_of(sessions.begin(), sessions.end(), [](const auto &s) {
                return s->state() == DeviceSession::State::Connected;
            });
        },
        10000);
}

QList<int> TstSharedLink::aiReadUnits() const
{
    static const QRegularExpression re(QStringLiteral("^REQ fc=3 addr=512 .* unit=(\\d+)"));
    QList<int> units;
    for (const QString &line : sim->requestLines()) {
        const auto m = re.match(line);
        if (m.hasMatch())
            units << m.captured(1).toInt();
    }
    return units;
}

void TstSharedLink::modulesShareOneLink_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QList<int>>("units");
    QTest::newRow("rtu, three addresses on one line") << Link::Rtu << QList<int>{1, 2, 3};
    QTest::newRow("tcp, two unit ids behind one address") << Link::Tcp << QList<int>{1, 2};
}

void TstSharedLink::modulesShareOneLink()
{
    QFETCH(Link, link);
    QFETCH(QList<int>, units);
    QVERIFY(openRig(link, units, {}));

    // One port, used by every module; each module is its own block at its own address.
    QCOMPARE(conn->portList.size(), 1);
    ModbusPort *port = conn->portList.first();
    QCOMPARE(conn->portUsers(port), units.size());
    for (int k = 0; k < units.size(); ++k) {
        QCOMPARE(dev(k)->port, port);
        QCOMPARE(int(dev(k)->devId), units.at(k));
        QCOMPARE(dev(k)->name, QStringLiteral("HV-DAM8-%1").arg(units.at(k)));
    }
    if (link == Link::Rtu)
        QCOMPARE(sim->outputLines().count(QStringLiteral("damsim mode rtu")), 1);
    else
        QCOMPARE(clientsConnected(), 1);

    // Each module's values land on its own block.
    for (int k = 0; k < units.size(); ++k)
        QTRY_VERIFY_WITH_TIMEOUT(readings.count(dev(k)) >= 5, 10000);
    for (int k = 0; k < units.size(); ++k) {
        QVector<float> expected;
        for (float v : kBaseValues)
            expected << v + 100.0f * float(k);
        for (const QVector<float> &got : readings.values.value(dev(k)))
            QCOMPARE(got, expected);
    }

    // Polled in turn: from the moment all are polled, no module is asked twice before every
    // other one was asked once.
    const int settled = aiReadUnits().size();
    QTRY_VERIFY_WITH_TIMEOUT(aiReadUnits().size() >= settled + 5 * units.size(), 10000);
    const QList<int> order = aiReadUnits().mid(settled);
    for (int i = 0; i + units.size() <= order.size(); ++i) {
        const QList<int> round = order.mid(i, units.size());
        for (int u : units)
            QVERIFY2(round.contains(u),
                     qPrintable(QStringLiteral("reads %1..: unit %2 missing").arg(i).arg(u)));
    }
}

void TstSharedLink::oneModuleFailingLeavesTheOthers_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QList<int>>("units");
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QList<int>>("failing"); // indexes into units
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("rtu, one module falls silent")
        << Link::Rtu << QList<int>{1, 2, 3}
        << QStringList{"--fault-units", "2", "--silent-after", "2"} << QList<int>{1} << false;
    // Down long enough for the whole measurement to fall inside the outage.
    QTest::newRow("tcp, one unit flaps")
        << Link::Tcp << QList<int>{1, 2, 3} << QStringList{"--fault-units", "2", "--flap", "2,8"}
        << QList<int>{1} << true;
    // Back from its outage the module waits in its ASCII command mode, as after a reboot.
    QTest::newRow("rtu, one module flaps")
        << Link::Rtu << QList<int>{1, 2, 3} << QStringList{"--fault-units", "3", "--flap", "2,8"}
        << QList<int>{2} << true;
    // Up long enough after an outage for a retry of every module to fall inside.
    QTest::newRow("rtu, the whole line flaps")
        << Link::Rtu << QList<int>{1, 2, 3} << QStringList{"--flap", "6,3"} << QList<int>{0, 1, 2}
        << true;
    // Every unit down: the connection itself goes, and every module comes back on a new one.
    QTest::newRow("tcp, the whole connection flaps")
        << Link::Tcp << QList<int>{1, 2} << QStringList{"--flap", "2,3"} << QList<int>{0, 1}
        << true;
}

void TstSharedLink::oneModuleFailingLeavesTheOthers()
{
    QFETCH(Link, link);
    QFETCH(QList<int>, units);
    QFETCH(QStringList, fault);
    QFETCH(QList<int>, failing);
    QFETCH(bool, comesBack);
    QVERIFY(openRig(link, units, fault));
    QList<int> healthy;
    for (int k = 0; k < units.size(); ++k) {
        if (!failing.contains(k))
            healthy << k;
    }
    QVector<std::shared_ptr<QSignalSpy>> lost, back;
    for (const auto &s : sessions) {
        lost << std::make_shared<QSignalSpy>(s.get(), &DeviceSession::lost_sig);
        back << std::make_shared<QSignalSpy>(s.get(), &DeviceSession::reconnected_sig);
    }
    DefDevInf *failingDev = dev(failing.first());
    qint64 firstFailure = -1;
    connect(conn.get(), &ConnectDev::readFailed_sig, conn.get(), [&](DefDevInf *module, bool, int) {
        if (module == failingDev && firstFailure < 0)
            firstFailure = readings.clock.elapsed();
    });

    for (int k : failing)
        QTRY_VERIFY_WITH_TIMEOUT(lost.at(k)->count() == 1, 20000);
    const qint64 lostAt = readings.clock.elapsed();
    ModbusPort *port = dev(healthy.isEmpty() ? 0 : healthy.first())->port;

    if (!healthy.isEmpty()) {
        // The others stay connected on the same port and keep their pace: between two retries
        // of the lost module its one wait on the line is all it costs them.
        const qint64 windowMs = rigTuning().firstRetryMs;
        QTest::qWait(int(windowMs));
        QCOMPARE(conn->portList.size(), 1);
        QVERIFY(port->hasClient());
        for (int k : healthy) {
            QCOMPARE(lost.at(k)->count(), 0);
            QCOMPARE(sessions.at(k)->state(), DeviceSession::State::Connected);
            const qint64 period = readings.medianPeriod(dev(k), firstFailure);
            QVERIFY2(period > 0, "no pace before the failure");
            const int during = readings.countSince(dev(k), lostAt);
            const int usual = int(windowMs / period);
            QVERIFY2(2 * during >= usual,
                     qPrintable(QStringLiteral("module %1: %2 readings in %3 ms, usually %4 "
                                               "(every %5 ms)")
                                    .arg(k)
                                    .arg(during)
                                    .arg(windowMs)
                                    .arg(usual)
                                    .arg(period)));
        }
        // A unit's silence is not the connection's: the others' stream is never renewed.
        if (link == Link::Tcp && failing.size() == 1)
            QCOMPARE(sim->outputLines().filter(QStringLiteral("damsim client connected")).size(),
                     1);
    }

    if (!comesBack) {
        QCOMPARE(sessions.at(failing.first())->state(), DeviceSession::State::Lost);
        QVERIFY(sessions.at(failing.first())->isRetrying());
        return;
    }
    // Each failed module comes back (Connected again means a reading arrived) as the same
    // block; checked at a moment when every module is up, as a flapping line is not for long.
    const auto allBack = [&]() {
        for (int k : failing) {
            if (back.at(k)->count() < 1)
                return false;
        }
        return std::all_of(sessions.begin(), sessions.end(), [](const auto &s) {
            return s->state() == DeviceSession::State::Connected;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allBack(), 30000);
    for (int k : failing)
        QCOMPARE(qvariant_cast<DefDevInf *>(back.at(k)->first().at(0)), dev(k));
    // Back on one shared port, whatever happened to the connection.
    QCOMPARE(conn->portList.size(), 1);
    for (int k = 0; k < units.size(); ++k)
        QCOMPARE(dev(k)->port, conn->portList.first());
    QCOMPARE(conn->portUsers(conn->portList.first()), units.size());
}

void TstSharedLink::closingOneModuleLeavesTheOthers_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QList<int>>("units");
    QTest::newRow("rtu") << Link::Rtu << QList<int>{1, 2, 3};
    QTest::newRow("tcp") << Link::Tcp << QList<int>{4, 5};
}

void TstSharedLink::closingOneModuleLeavesTheOthers()
{
    QFETCH(Link, link);
    QFETCH(QList<int>, units);
    QVERIFY(openRig(link, units, {}));
    ModbusPort *port = conn->portList.first();
    const QPointer<ModbusPort> watched = port;

    sessions.front()->close();
    QCOMPARE(sessions.front()->state(), DeviceSession::State::Idle);
    QCOMPARE(conn->portUsers(port), units.size() - 1);
    QVERIFY(port->hasClient());
    QTest::qWait(200); // a read of it still on the wire ends
    const int closedUnitReads = int(aiReadUnits().count(units.first()));
    for (int k = 1; k < units.size(); ++k) {
        const int before = readings.count(dev(k));
        QTRY_VERIFY_WITH_TIMEOUT(readings.count(dev(k)) >= before + 5, 5000);
        QCOMPARE(sessions.at(k)->state(), DeviceSession::State::Connected);
    }
    QCOMPARE(aiReadUnits().count(units.first()), closedUnitReads);
    if (link == Link::Tcp)
        QCOMPARE(clientsConnected(), 1);

    // The last one out closes the port.
    for (size_t k = 1; k < sessions.size(); ++k) {
        QVERIFY(port->hasClient());
        sessions.at(k)->close();
    }
    QVERIFY(conn->portList.isEmpty());
    QTRY_VERIFY(watched.isNull());
    if (link == Link::Tcp)
        QVERIFY(sim->waitForOutput(QStringLiteral("damsim client closed"), 5000));
    else
        QVERIFY2(QSerialPort(sim->ptyPath()).open(QIODevice::ReadWrite), "the line stays taken");
}

void TstSharedLink::secondAddOnAnOpenDevice_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("addr");
    QTest::addColumn<QString>("failure"); // empty: the add shares the port
    QTest::newRow("same settings, other address")
        << 115200 << int(QSerialPort::NoParity) << 2 << QString();
    QTest::newRow("other baud rate") << 9600 << int(QSerialPort::NoParity) << 2
                                     << QStringLiteral("此串口已用其他设置打开（115200 8N1）");
    QTest::newRow("other parity") << 115200 << int(QSerialPort::EvenParity) << 2
                                  << QStringLiteral("此串口已用其他设置打开（115200 8N1）");
    QTest::newRow("same address") << 115200 << int(QSerialPort::NoParity) << 1
                                  << QStringLiteral("地址 1 的设备已连接");
}

void TstSharedLink::secondAddOnAnOpenDevice()
{
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, addr);
    QFETCH(QString, failure);
    sim = std::make_unique<SimProcess>(simLinkArgs(Link::Rtu) << "--units"
                                                              << "1,2");
    QVERIFY(sim->start());
    ModbusPort *first = nullptr;
    QCOMPARE(conn->addUartDev(sim->ptyPath(), 115200, 1, QSerialPort::NoParity,
                              QSerialPort::OneStop, &first),
             0);
    QVERIFY(first);
    ModbusPort *second = first;
    const int rc = conn->addUartDev(sim->ptyPath(), baud, uchar(addr), QSerialPort::Parity(parity),
                                    QSerialPort::OneStop, &second);
    QCOMPARE(conn->portList.size(), 1);
    if (failure.isEmpty()) {
        QCOMPARE(rc, 0);
        QCOMPARE(second, first);
        QCOMPARE(conn->portUsers(first), 2);
    } else {
        QCOMPARE(rc, -1);
        QCOMPARE(second, nullptr);
        QCOMPARE(conn->addFailureText(), QStringLiteral("%1: %2").arg(sim->ptyPath(), failure));
        QCOMPARE(conn->portUsers(first), 1);
    }
    // Giving up the uses one by one: the port goes with the last.
    const QPointer<ModbusPort> watched = first;
    conn->forgetPort(first, 1);
    QCOMPARE(first->hasClient(), failure.isEmpty());
    if (failure.isEmpty())
        conn->forgetPort(first, uchar(addr));
    QTRY_VERIFY(watched.isNull());
    QVERIFY(conn->portList.isEmpty());
}

QTEST_GUILESS_MAIN(TstSharedLink)
#include "tst_sharedlink.moc"
