/*
 * Raises real signals in the test process and checks that each becomes one Qt signal, and that the
 * earlier handler is back once the object is gone. Each row first installs a handler of its own,
 * so there is a known one to restore.
 */
#include "shutdownsignals.h"

#include <QtTest>

#include <csignal>
#include <cstring>

namespace {

volatile sig_atomic_t previousHandlerRan = 0;

extern "C" void previousHandler(int)
{
    previousHandlerRan = 1;
}

// With no new action given, sigaction() reports the current one and changes nothing.
sighandler_t currentHandler(int signo)
{
    struct sigaction now;
    std::memset(&now, 0, sizeof now);
    ::sigaction(signo, nullptr, &now);
    return now.sa_handler;
}

} // namespace

class TstShutdownSignals : public QObject
{
    Q_OBJECT
private slots:
    void signalBecomesOneRequestThenHandlerIsRestored_data();
    void signalBecomesOneRequestThenHandlerIsRestored();
};

void TstShutdownSignals::signalBecomesOneRequestThenHandlerIsRestored_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TstShutdownSignals::signalBecomesOneRequestThenHandlerIsRestored()
{
    QFETCH(int, signo);
    std::signal(signo, previousHandler);
    // The row before leaves this at 1.
    previousHandlerRan = 0;
    {
        ShutdownSignals shutdown;
        QVERIFY(shutdown.isActive());
        QSignalSpy requested(&shutdown, &ShutdownSignals::shutdownRequested);
        QCOMPARE(::raise(signo), 0);
        // raise() has already returned, so wait() passes only if the request is emitted later,
        // from the event loop.
        QVERIFY(requested.wait(5000));
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.first().at(0).toInt(), signo);
        QCOMPARE(int(previousHandlerRan), 0);

        // A second instance cannot take the handlers over from the first.
        ShutdownSignals second;
        QVERIFY(!second.isActive());
    }
    // Both instances are destroyed by now, the inactive one first.
    QVERIFY(currentHandler(signo) == previousHandler);
    QCOMPARE(::raise(signo), 0);
    QCOMPARE(int(previousHandlerRan), 1);
    std::signal(signo, SIG_DFL);
}

QTEST_GUILESS_MAIN(TstShutdownSignals)
#include "tst_shutdownsignals.moc"
