// The session's loss rule and its automatic reconnect, against the module simulator on a
// loopback port of its own choosing (or a pseudo-terminal).

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "tests/support/simprocess.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

enum class Link { Tcp, Rtu };

// Short enough to keep each case to seconds, long enough that a healthy module never trips it.
DeviceSession::Tuning quickTuning()
{
    DeviceSession::Tuning t;
    t.lostAfterMs = 1500;
    t.firstRetryMs = 300;
    t.maxRetryMs = 1200;
    t.attemptTimeoutMs = 4000;
    return t;
}

} // namespace

class TstDeviceSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lossFollowsTheReadsTheModuleHas_data();
    void lossFollowsTheReadsTheModuleHas();
    void healthyModuleWithoutAnalogInputsStaysConnected();

private:
    // Starts the simulator and opens the session on it; false when either fails.
    bool openOn(Link link, const QStringList &simArgs, bool autoReconnect);

    std::unique_ptr<ConnectDev> conn;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SimProcess> sim;
};

void TstDeviceSession::init()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
    conn = std::make_unique<ConnectDev>();
    session = std::make_unique<DeviceSession>(conn.get(), quickTuning());
}

void TstDeviceSession::cleanup()
{
    session->close();
    session.reset();
    conn.reset();
    sim.reset();
}

bool TstDeviceSession::openOn(Link link, const QStringList &simArgs, bool autoReconnect)
{
    const QStringList where = link == Link::Tcp ? QStringList{"--tcp", "127.0.0.1:0"}
                                                : QStringList{"--rtu-pty", "--baud", "115200"};
    sim = std::make_unique<SimProcess>(where + simArgs);
    if (!sim->start())
        return false;
    LinkSettings settings;
    if (link == Link::Tcp) {
        settings.kind = LinkSettings::Kind::Tcp;
        settings.host = QStringLiteral("127.0.0.1");
        settings.tcpPort = sim->tcpPort();
    } else {
        settings.kind = LinkSettings::Kind::Serial;
        settings.portName = sim->ptyPath();
        settings.baud = 115200;
    }
    QSignalSpy identified(session.get(), &DeviceSession::identified_sig);
    if (session->open(settings, autoReconnect) != 0)
        return false;
    return identified.wait(10000) && session->state() == DeviceSession::State::Connected;
}

void TstDeviceSession::lossFollowsTheReadsTheModuleHas_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("analog module falls silent") << QStringList{"--ai", "4", "--silent-after", "1"};
    // Digital reads go on answering, yet an analog module is judged by its analog reads alone.
    QTest::newRow("analog reads refused") << QStringList{"--ai", "4", "--ai-exception", "4"};
    QTest::newRow("module without analog inputs falls silent")
        << QStringList{"--ai", "0", "--di", "4", "--silent-after", "1"};
}

void TstDeviceSession::lossFollowsTheReadsTheModuleHas()
{
    QFETCH(QStringList, simArgs);
    QSignalSpy lost(session.get(), &DeviceSession::lost_sig);
    QVERIFY(openOn(Link::Tcp,
                   simArgs << "--di"
                           << "2",
                   false));
    DefDevInf *dev = session->device();
    QVERIFY(dev);

    QElapsedTimer sinceIdentified;
    sinceIdentified.start();
    QVERIFY(lost.wait(20000));
    QCOMPARE(lost.count(), 1);
    QVERIFY(sinceIdentified.elapsed() > quickTuning().lostAfterMs);
    QCOMPARE(session->state(), DeviceSession::State::Lost);
    QVERIFY(!session->isRetrying());
    QCOMPARE(session->msToNextRetry(), -1);
    // Still the module the display holds, but its port is closed and nothing more is announced.
    QCOMPARE(session->device(), dev);
    QVERIFY(dev->port->client() == nullptr);
    QVERIFY(!lost.wait(2 * quickTuning().lostAfterMs));
}

void TstDeviceSession::healthyModuleWithoutAnalogInputsStaysConnected()
{
    QSignalSpy lost(session.get(), &DeviceSession::lost_sig);
    QVERIFY(openOn(Link::Tcp, {"--ai", "0", "--di", "4"}, true));
    int diOk = 0;
    connect(conn.get(), &ConnectDev::mbRwAnalysisFinish_diVal_sig, this,
            [&diOk](int err, ModbusPort::MB_DATA) { diOk += err == 0 ? 1 : 0; });
    QVERIFY(!lost.wait(3 * quickTuning().lostAfterMs));
    QVERIFY2(diOk > 10, qPrintable(QString::number(diOk)));
    QCOMPARE(session->state(), DeviceSession::State::Connected);
}

QTEST_GUILESS_MAIN(TstDeviceSession)
#include "tst_devicesession.moc"
