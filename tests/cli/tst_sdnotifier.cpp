// SdNotifier against a notify socket of the test's own.

#include "cli/sdnotifier.h"
#include "tests/cli/notifylistener.h"

#include <QtTest>

namespace {

// Half of the 200 ms watchdog time is the ping period that the waits below are measured in.
constexpr int kWatchdogUsec = 200000; // pings every 100 ms
// Four ping periods: long enough for a first ping, short enough to go stale within the test.
constexpr qint64 kShortFreshMs = 400;
constexpr qint64 kLongFreshMs = 60000; // fresh throughout, however slow the machine

} // namespace

class TstSdNotifier : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. The listener comes first
    // because the environment needs its path, and the tests build their SdNotifier only
    // afterwards, with both variables in place.
    void init()
    {
        listener = std::make_unique<NotifyListener>();
        QVERIFY(listener->isValid());
        qputenv("NOTIFY_SOCKET", listener->path().toLocal8Bit());
        qputenv("WATCHDOG_USEC", QByteArray::number(kWatchdogUsec));
    }
    // Runs after a failed test too, so no later one inherits a socket path whose listener is gone.
    void cleanup()
    {
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
        listener.reset();
    }

    // Seven calls must leave four lines: the second setReady(), the unchanged status and the
    // second setStopping() add nothing. The line break in a status becomes a space, because a
    // newline separates assignments in the notify protocol.
    void readyStatusAndStoppingAreToldOnce()
    {
        SdNotifier notifier(SdNotifier::Tuning{kLongFreshMs});
        notifier.setStatus(QStringLiteral("已连接 HV-DAM8 · 127.0.0.1"));
        notifier.setReady();
        notifier.setReady();
        notifier.setStatus(QStringLiteral("已连接 HV-DAM8 · 127.0.0.1"));
        notifier.setStatus(QStringLiteral("two\nlines"));
        notifier.setStopping();
        notifier.setStopping();
        QTRY_COMPARE(listener->lines().size(), 4);
        QCOMPARE(listener->lines(),
                 (QList<QByteArray>{"STATUS=已连接 HV-DAM8 · 127.0.0.1", "READY=1",
                                    "STATUS=two lines", "STOPPING=1"}));
    }

    // The watchdog is fed only while the newest reading is fresh and saves succeed.
    void watchdogOnlyWhileHealthy_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::addColumn<bool>("savingFails");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("pinged");
        QTest::newRow("fresh reading") << true << false << false << true;
        QTest::newRow("no reading yet") << false << false << false << false;
        QTest::newRow("saving fails") << true << true << false << false;
        // The reading is fresh and saves succeed here, so stopping alone must silence the pings.
        QTest::newRow("stopping") << true << false << true << false;
    }

    void watchdogOnlyWhileHealthy()
    {
        QFETCH(bool, reading);
        QFETCH(bool, savingFails);
        QFETCH(bool, stopping);
        QFETCH(bool, pinged);
        SdNotifier notifier(SdNotifier::Tuning{kLongFreshMs});
        if (reading)
            notifier.readingArrived();
        notifier.setSavingFails(savingFails);
        if (stopping)
            notifier.setStopping();
        QTest::qWait(300); // three ping periods
        // indexOf() gives -1 when no such line came, so the comparison covers both the rows with
        // pings and those without.
        QCOMPARE(listener->indexOf("WATCHDOG=1") >= 0, pinged);
        QCOMPARE(notifier.healthy(), pinged);
    }

    void watchdogStopsWhenReadingsGoStaleAndResumes()
    {
        SdNotifier notifier(SdNotifier::Tuning{kShortFreshMs});
        notifier.readingArrived();
        QTRY_VERIFY(listener->indexOf("WATCHDOG=1") >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(!notifier.healthy(), 5000);
        // Let a ping that was on its way arrive, then expect none for several periods.
        QTest::qWait(150);
        // Pings up to here are legitimate. Searching from this index leaves them out, both for the
        // silence over the next 400 ms and for the ping that must follow the new reading.
        const int seen = listener->lines().size();
        QTest::qWait(400);
        QCOMPARE(listener->indexOf("WATCHDOG=1", seen), -1);

        notifier.readingArrived();
        QTRY_VERIFY(listener->indexOf("WATCHDOG=1", seen) >= 0);
    }

private:
    std::unique_ptr<NotifyListener> listener;
};

QTEST_GUILESS_MAIN(TstSdNotifier)
#include "tst_sdnotifier.moc"
