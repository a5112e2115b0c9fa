// The session's loss rule and its automatic reconnect, against the module simulator on a
// loopback port of its own choosing (or a pseudo-terminal).

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "tests/dam/sessionlink.h"
#include "tests/support/simprocess.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Runs a DeviceSession against a simulator process and checks, through its signals, state and link
// text, when it counts as connected, when it declares a loss, and when it retries or gives up.
// Before a test, init builds a ConnectDev with a session on it; openOn then starts the simulator
// with the wanted fault and opens the session, and cleanup takes it all down in a fixed order. The
// tests wait in the event loop, with spies attached beforehand. Silent periods are measured in
// multiples of quickTuning, the tuning the session itself was given. The metatype below lets a
// LinkView travel as a test data column.
Q_DECLARE_METATYPE(DeviceSession::LinkView)

class TstDeviceSession : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these two by name and runs them around every test function, once per data row,
    // so a row starts with a fresh session and no ports of the row before.
    void init();
    void cleanup();

    void linkTextTellsEachState_data();
    void linkTextTellsEachState();
    void lossFollowsTheReadsTheModuleHas_data();
    void lossFollowsTheReadsTheModuleHas();
    void healthyModuleWithoutAnalogInputsStaysConnected();
    void reconnectsToTheSameModule_data();
    void reconnectsToTheSameModule();
    void identityAloneIsNotConnected();
    void anotherModuleStopsTheRetries();
    void noRetryAfterCloseOrWithoutAutoReconnect_data();
    void noRetryAfterCloseOrWithoutAutoReconnect();
    void retryWaitsDoubleUpToTheLimit();

private:
    // The list's count compares whole entries, so a line with anything added to this text is not
    // counted. Tests compare two calls to see whether the session has dialled again.
    int clientsConnected() const
    {
        return sim->outputLines().count(QStringLiteral("damsim client connected"));
    }
    // Starts the simulator and opens the session on it; false when either fails, or when the
    // module is not identified, or (with connects) its readings do not make it Connected.
    bool openOn(Link link, const QStringList &simArgs, bool autoReconnect, bool connects = true);

    // The session works on a raw pointer to conn, so conn is declared before it and would outlive
    // it in implicit destruction too.
    std::unique_ptr<ConnectDev> conn;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SimProcess> sim;
    // QPointer turns null when a port is deleted elsewhere, which lets cleanup delete the
    // remaining ones without deleting any twice.
    QList<QPointer<ModbusPort>> portsSeen;
};

void TstDeviceSession::init()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
    // Signal spies keep the block pointers only if the type is known before they are made.
    qRegisterMetaType<DefDevInf *>();
    conn = std::make_unique<ConnectDev>();
    session = std::make_unique<DeviceSession>(conn.get(), quickTuning());
    // Every attempt announces itself with a state change, its port listed by then.
    connect(session.get(), &DeviceSession::stateChanged_sig, this, [this]() {
        // The whole list is walked at each state change, so the contains check keeps one entry per
        // port. A new port at the address of a deleted one still counts as new, because the old
        // entry is null by then.
        for (ModbusPort *port : qAsConst(conn->portList)) {
            if (!portsSeen.contains(port))
                portsSeen.append(port);
        }
    });
}

void TstDeviceSession::cleanup()
{
    // The order matters: a state change emitted while closing runs the lambda from init, which
    // reads conn, so conn must still exist. The simulator goes last, so that its end is not taken
    // for a loss.
    session->close();
    session.reset();
    conn.reset();
    // The program never deletes its ports (blocks may still point at them); a test that is done
    // with its ConnectDev is done with them too.
    for (const QPointer<ModbusPort> &port : qAsConst(portsSeen))
        delete port.data();
    portsSeen.clear();
    sim.reset();
}

// Reports failure as a return value because QVERIFY can only leave a void function; callers wrap
// the call in QVERIFY themselves.
bool TstDeviceSession::openOn(Link link, const QStringList &simArgs, bool autoReconnect,
                              bool connects)
{
    sim = std::make_unique<SimProcess>(simLinkArgs(link) + simArgs);
    if (!sim->start())
        return false;
    // Built after the start, since the simulator's own choice of port has to be known before the
    // settings can name it.
    const LinkSettings settings = simLinkSettings(link, *sim);
    QSignalSpy identified(session.get(), &DeviceSession::identified_sig);
    if (session->open(settings, autoReconnect) != 0)
        return false;
    // QSignalSpy::wait counts signals emitted after it is called, so this relies on the
    // identification arriving through the event loop and not inside open.
    if (!identified.wait(10000))
        return false;
    // Looked at right after the identification, with no further waiting: the state must still be
    // Connecting, and a pause would give it time to move on to Lost.
    if (!connects)
        return session->state() == DeviceSession::State::Connecting;
    // Polls the state instead of waiting for a signal, so a Connected reached before this line
    // counts as well.
    return QTest::qWaitFor([this]() { return session->state() == DeviceSession::State::Connected; },
                           5000);
}

void TstDeviceSession::linkTextTellsEachState_data()
{
    using State = DeviceSession::State;
    QTest::addColumn<DeviceSession::LinkView>("view");
    QTest::addColumn<QString>("text");
    // Name and place are the same in all rows, so a difference in the text comes from the state
    // and retry fields alone. A msToNext of -1 stands for no countdown.
    auto view = [](State st, bool retrying, qint64 msToNext, int attempt, const QString &stop) {
        DeviceSession::LinkView v;
        v.state = st;
        v.name = QStringLiteral("HV-DAM8");
        v.where = QStringLiteral("127.0.0.1");
        v.retrying = retrying;
        v.msToNextRetry = msToNext;
        v.attempt = attempt;
        v.stopReason = stop;
        return v;
    };
    QTest::newRow("idle") << view(State::Idle, false, -1, 0, {}) << QStringLiteral("未连接");
    QTest::newRow("connecting") << view(State::Connecting, false, -1, 0, {})
                                << QStringLiteral("正在连接 · 127.0.0.1");
    QTest::newRow("connected") << view(State::Connected, false, -1, 0, {})
                               << QStringLiteral("已连接 HV-DAM8 · 127.0.0.1");
    // 11200 ms is 11.2 s, rounded up to the 12 s in the text.
    QTest::newRow("lost, waiting") << view(State::Lost, true, 11200, 3, {})
                                   << QStringLiteral("连接丢失 · 12 s 后重试（第 3 次）");
    // Never "0 s": the countdown rounds up until the attempt starts.
    QTest::newRow("lost, attempt due")
        << view(State::Lost, true, 1, 1, {}) << QStringLiteral("连接丢失 · 1 s 后重试（第 1 次）");
    // Still retrying but without a countdown means that the attempt itself is under way, so the
    // text keeps the count and drops the seconds.
    QTest::newRow("lost, attempt running")
        << view(State::Lost, true, -1, 2, {}) << QStringLiteral("连接丢失 · 正在重试（第 2 次）");
    QTest::newRow("lost, auto-reconnect off")
        << view(State::Lost, false, -1, 0, {}) << QStringLiteral("连接丢失");
    // The attempt is 1 here, yet the text shows the stop reason in place of a count, because
    // retrying is off.
    QTest::newRow("lost, another module")
        << view(State::Lost, false, -1, 1, QStringLiteral("另一台设备 HV-X"))
        << QStringLiteral("连接丢失 · 已停止重试：另一台设备 HV-X");
}

void TstDeviceSession::linkTextTellsEachState()
{
    QFETCH(DeviceSession::LinkView, view);
    QFETCH(QString, text);
    QCOMPARE(DeviceSession::linkText(view), text);
}

void TstDeviceSession::lossFollowsTheReadsTheModuleHas_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("connects");
    QTest::newRow("analog module falls silent")
        << QStringList{"--ai", "4", "--silent-after", "1"} << true;
    // Digital reads go on answering, yet an analog module is judged by its analog reads alone;
    // without a single reading it never counted as connected.
    QTest::newRow("analog reads refused")
        << QStringList{"--ai", "4", "--ai-exception", "4"} << false;
    QTest::newRow("module without analog inputs falls silent")
        << QStringList{"--ai", "0", "--di", "4", "--silent-after", "1"} << true;
}

void TstDeviceSession::lossFollowsTheReadsTheModuleHas()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, connects);
    QSignalSpy lost(session.get(), &DeviceSession::lost_sig);
    QVERIFY(openOn(Link::Tcp,
                   simArgs << "--di"
                           << "2",
                   false, connects));
    DefDevInf *dev = session->device();
    QVERIFY(dev);

    // Started when openOn returns, which in the connecting rows is after the first reading. The
    // loss must take longer than lostAfterMs from here, so it cannot be the answer to one failed
    // read.
    QElapsedTimer sinceIdentified;
    sinceIdentified.start();
    QVERIFY(lost.wait(20000));
    // The spy was attached before opening, so a count of 1 also rules out a loss announced during
    // openOn.
    QCOMPARE(lost.count(), 1);
    QVERIFY(sinceIdentified.elapsed() > quickTuning().lostAfterMs);
    QCOMPARE(session->state(), DeviceSession::State::Lost);
    QVERIFY(!session->isRetrying());
    QCOMPARE(session->msToNextRetry(), -1);
    // Still the module the display holds, but its port is closed and nothing more is announced.
    QCOMPARE(session->device(), dev);
    QVERIFY(!dev->port->hasClient());
    QVERIFY(!lost.wait(2 * quickTuning().lostAfterMs));
}

void TstDeviceSession::healthyModuleWithoutAnalogInputsStaysConnected()
{
    QSignalSpy lost(session.get(), &DeviceSession::lost_sig);
    QVERIFY(openOn(Link::Tcp, {"--ai", "0", "--di", "4"}, true));
    int diOk = 0;
    connect(conn.get(), &ConnectDev::mbRwAnalysisFinish_diVal_sig, this,
            [&diOk](int err, ModbusPort::MB_DATA) { diOk += err == 0 ? 1 : 0; });
    // A wait that is meant to time out: false means that no loss came in three times the period
    // after which a silent module is given up.
    QVERIFY(!lost.wait(3 * quickTuning().lostAfterMs));
    // Proves that digital reads kept succeeding during the wait, so staying connected rests on
    // real answers.
    QVERIFY2(diOk > 10, qPrintable(QString::number(diOk)));
    QCOMPARE(session->state(), DeviceSession::State::Connected);
}

void TstDeviceSession::reconnectsToTheSameModule_data()
{
    QTest::addColumn<Link>("link");
    QTest::newRow("tcp") << Link::Tcp;
    QTest::newRow("rtu") << Link::Rtu;
}

void TstDeviceSession::reconnectsToTheSameModule()
{
    QFETCH(Link, link);
    QSignalSpy lost(session.get(), &DeviceSession::lost_sig);
    QSignalSpy back(session.get(), &DeviceSession::reconnected_sig);
    // The first number of --flap is the time the module answers, the second the time it is down.
    QVERIFY(openOn(link, {"--ai", "4", "--di", "2", "--flap", "2,3"}, true));
    DefDevInf *dev = session->device();

    QVERIFY(lost.wait(20000));
    QVERIFY(session->isRetrying());
    // The first retry is numbered as soon as the loss is announced, before any attempt has run.
    QVERIFY(session->retryAttempt() >= 1);
    QVERIFY2(session->linkText().startsWith(QStringLiteral("连接丢失 · ")),
             qPrintable(session->linkText()));
    QVERIFY(back.wait(20000));
    QCOMPARE(session->linkText(),
             QStringLiteral("已连接 HV-DAM8 · %1").arg(session->settings().where()));
    // The signal hands over the block that was there before the loss, so pointers held to it
    // remain usable.
    QCOMPARE(qvariant_cast<DefDevInf *>(back.at(0).at(0)), dev);
    QCOMPARE(session->state(), DeviceSession::State::Connected);
    QCOMPARE(session->device(), dev);
    // A successful return clears the count, so a later loss starts its numbering afresh.
    QCOMPARE(session->retryAttempt(), 0);

    // The same block is polled again, on a live port, and it is the only block polled.
    QVERIFY(dev->valid);
    QVERIFY(dev->port && dev->port->hasClient());
    int polled = 0;
    for (DefDevInf *d : conn->devList)
        polled += d->valid ? 1 : 0;
    QCOMPARE(polled, 1);
    // Reconnecting must not list the block a second time.
    QCOMPARE(conn->devList.count(dev), 1);
    QSignalSpy values(session.get(), &DeviceSession::aiValues_sig);
    QTRY_VERIFY_WITH_TIMEOUT(values.count() >= 3, 5000);
    for (const QList<QVariant> &v : values)
        QCOMPARE(qvariant_cast<DefDevInf *>(v.at(0)), dev);
}

void TstDeviceSession::identityAloneIsNotConnected()
{
    // The module answers its identity every time and refuses every analog read.
    QList<DeviceSession::State> states;
    QList<int> attempts;
    QStringList texts;
    // Declared after the lists the lambda writes to, so it is destroyed, and the connection cut,
    // before they are.
    QObject watching; // the connection ends with this test's locals
    connect(session.get(), &DeviceSession::stateChanged_sig, &watching, [&]() {
        states << session->state();
        texts << session->linkText();
        if (session->state() == DeviceSession::State::Lost)
            attempts << session->retryAttempt();
    });
    QSignalSpy identified(session.get(), &DeviceSession::identified_sig);
    QVERIFY(openOn(Link::Tcp, {"--ai", "4", "--ai-exception", "4"}, true, false));
    QCOMPARE(session->linkText(), QStringLiteral("正在连接 · 127.0.0.1"));

    // Three retries, each answered with the identity: the count goes on growing.
    QTRY_VERIFY_WITH_TIMEOUT(!attempts.isEmpty() && attempts.last() >= 3, 20000);
    QVERIFY2(identified.count() == 1, "a retry's identity is not a new module");
    QVERIFY2(!states.contains(DeviceSession::State::Connected),
             qPrintable(texts.join(QLatin1Char('\n'))));
    for (const QString &text : qAsConst(texts))
        QVERIFY2(!text.startsWith(QStringLiteral("已连接")), qPrintable(text));
    // One attempt can cause several state changes, so equal neighbours are fine: 1, 1, 2, 3
    // passes. A sequence 1, 2, 1 fails at i = 2, as it would mean that an identity had reset the
    // count.
    for (int i = 1; i < attempts.size(); ++i)
        QVERIFY2(attempts.at(i) >= attempts.at(i - 1),
                 qPrintable(QStringLiteral("attempts %1").arg([&]() {
                     QStringList l;
                     for (int a : qAsConst(attempts))
                         l << QString::number(a);
                     return l.join(',');
                 }())));
    QVERIFY(session->isRetrying());
}

void TstDeviceSession::anotherModuleStopsTheRetries()
{
    QSignalSpy lost(session.get(), &DeviceSession::lost_sig);
    QSignalSpy other(session.get(), &DeviceSession::otherModule_sig);
    // With --flap-name the simulator comes back from its outage under another name, as if the
    // module had been swapped.
    QVERIFY(openOn(Link::Tcp, {"--ai", "4", "--flap", "2,2", "--flap-name", "HV-OTHER"}, true));
    DefDevInf *dev = session->device();

    QVERIFY(lost.wait(20000));
    QVERIFY(other.wait(20000));
    QCOMPARE(other.at(0).at(0).toString(), QStringLiteral("HV-OTHER"));
    QCOMPARE(session->state(), DeviceSession::State::Lost);
    QVERIFY(!session->isRetrying());
    QVERIFY(session->retryStopReason().contains(QStringLiteral("HV-OTHER")));
    QCOMPARE(session->device(), dev);
    // The other module is never polled, and nothing knocks on its door again.
    for (DefDevInf *d : conn->devList)
        QVERIFY(!d->valid || d == dev);
    // Taken after otherModule_sig, so the connection that revealed the other name is already part
    // of the baseline.
    const int clients = clientsConnected();
    QSignalSpy changes(session.get(), &DeviceSession::stateChanged_sig);
    QVERIFY(!changes.wait(2 * quickTuning().maxRetryMs));
    // Catches a connection attempt even if it caused no state change.
    QCOMPARE(clientsConnected(), clients);
}

void TstDeviceSession::noRetryAfterCloseOrWithoutAutoReconnect_data()
{
    QTest::addColumn<bool>("autoReconnect");
    QTest::newRow("closed while retrying") << true;
    QTest::newRow("auto-reconnect off") << false;
}

void TstDeviceSession::noRetryAfterCloseOrWithoutAutoReconnect()
{
    QFETCH(bool, autoReconnect);
    QSignalSpy lost(session.get(), &DeviceSession::lost_sig);
    QVERIFY(openOn(Link::Tcp, {"--ai", "4", "--flap", "1.5,3"}, autoReconnect));
    QVERIFY(lost.wait(20000));
    QCOMPARE(session->isRetrying(), autoReconnect);
    // Closing with a retry pending has to cancel it and drop the device as well.
    if (autoReconnect) {
        session->close();
        QCOMPARE(session->state(), DeviceSession::State::Idle);
        QVERIFY(!session->isRetrying());
        QCOMPARE(session->device(), nullptr);
    }
    const int clients = clientsConnected();
    // The module must be reachable again before the quiet period; otherwise a stray retry could
    // fail without leaving a client line, and the count below would prove nothing.
    QVERIFY(sim->waitForOutput(QStringLiteral("damsim flap up"), 5000));
    // Long enough for every retry wait the session could have scheduled.
    QSignalSpy changes(session.get(), &DeviceSession::stateChanged_sig);
    QVERIFY(!changes.wait(2 * quickTuning().maxRetryMs));
    QCOMPARE(clientsConnected(), clients);
}

void TstDeviceSession::retryWaitsDoubleUpToTheLimit()
{
    QSignalSpy lost(session.get(), &DeviceSession::lost_sig);
    // The long outage keeps the module away while the waits are collected, so no success resets
    // the sequence.
    QVERIFY(openOn(Link::Tcp, {"--ai", "4", "--flap", "1,60"}, true));
    QVector<qint64> waits;
    int seenAttempt = 0;
    connect(session.get(), &DeviceSession::stateChanged_sig, this, [&]() {
        // Records one wait per attempt number, and only while a countdown runs; during an attempt
        // msToNextRetry is negative.
        if (session->retryAttempt() != seenAttempt && session->msToNextRetry() >= 0) {
            seenAttempt = session->retryAttempt();
            waits.append(session->msToNextRetry());
        }
    });
    QVERIFY(lost.wait(20000));
    QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 4, 15000);
    // Unanswered retries release their ports: the lost one and the one trying are all there is.
    QVERIFY2(conn->portList.size() <= 2, qPrintable(QString::number(conn->portList.size())));
    // 300 doubles to 600 and 1200; the next would be 2400 but is held at the limit of 1200. The
    // numbers follow from quickTuning and must change with it.
    const QVector<qint64> expected{300, 600, 1200, 1200};
    for (int i = 0; i < expected.size(); ++i) {
        // The countdown is read shortly after it starts, so it may be a little short but not long:
        // for 600 the values 551 to 600 pass.
        QVERIFY2(waits.at(i) <= expected.at(i) && waits.at(i) > expected.at(i) - 50,
                 qPrintable(QStringLiteral("wait %1 was %2 ms").arg(i).arg(waits.at(i))));
    }
}

// Guiless gives a QCoreApplication, enough for the event loop the waits need, so no display is
// required.
QTEST_GUILESS_MAIN(TstDeviceSession)
#include "tst_devicesession.moc"
