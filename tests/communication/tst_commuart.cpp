/*
 * Checks the ASCII command that switches a module to Modbus RTU: its bytes, the pause after it and
 * its way through a real serial port. The first two tests call the pure functions with tables of
 * values. The sending test opens a pseudo-terminal and reads the master side in a second thread
 * while sendAsciiToModbusRtu() blocks in the main one. The last test gives a port that can't be
 * opened and expects a quick failure.
 */
#include "communication/commuart.h"
#include "tests/support/ptypair.h"

#include <QElapsedTimer>
#include <QtTest>

#include <termios.h>
#include <thread>

class TstCommUart : public QObject
{
    Q_OBJECT
private slots:
    void commandBytes_data();
    void commandBytes();
    void sleepFollowsRequestedRate_data();
    void sleepFollowsRequestedRate();
    void sendPutsCommandOnLine_data();
    void sendPutsCommandOnLine();
    void unopenablePortFails();
};

void TstCommUart::commandBytes_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<QByteArray>("digits");
    QTest::newRow("1") << 1 << QByteArray("01");
    QTest::newRow("18 is decimal-looking 12") << 18 << QByteArray("12");
    QTest::newRow("10 is not hex A") << 10 << QByteArray("0:");
    QTest::newRow("0xA5") << 0xA5 << QByteArray(":5");
    QTest::newRow("255") << 255 << QByteArray("??");
    QTest::newRow("0") << 0 << QByteArray("00");
}

void TstCommUart::commandBytes()
{
    QFETCH(int, addr);
    QFETCH(QByteArray, digits);
    const QByteArray cmd = CommUart::modeSwitchCommand(uchar(addr));
    // One "$", two address characters, 23 characters of command and the CR LF pair make 28.
    QCOMPARE(cmd.size(), 28);
    QCOMPARE(cmd, QByteArray("$") + digits + "CM_QZASCII_TO_MODBUSRTU\r\n");
}

// The expected values fit 20 ms plus 307200 divided by the rate, with the fraction dropped: 9600
// gives 32 + 20 = 52, and 57600 gives 5.33 + 20, so 25.
void TstCommUart::sleepFollowsRequestedRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("sleepMs");
    QTest::newRow("1200") << 1200 << 276;
    QTest::newRow("2400") << 2400 << 148;
    QTest::newRow("4800") << 4800 << 84;
    QTest::newRow("9600") << 9600 << 52;
    QTest::newRow("19200") << 19200 << 36;
    QTest::newRow("38400") << 38400 << 28;
    QTest::newRow("57600") << 57600 << 25;
    QTest::newRow("115200") << 115200 << 22;
    // Not a rate the line takes (it falls back to 9600), yet the pause is timed from it.
    QTest::newRow("14400") << 14400 << 41;
}

void TstCommUart::sleepFollowsRequestedRate()
{
    QFETCH(int, baud);
    QFETCH(int, sleepMs);
    QCOMPARE(CommUart::modeSwitchSleepMs(baud), sleepMs);
}

void TstCommUart::sendPutsCommandOnLine_data()
{
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("baud");
    // Holds the termios constant, as read back from the line, and so can differ from the requested
    // rate, as for 14400.
    QTest::addColumn<int>("lineSpeed");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("addr 1 at 9600")
        << 1 << 9600 << int(B9600) << QByteArray("$01CM_QZASCII_TO_MODBUSRTU\r\n");
    QTest::newRow("14400 falls back to 9600")
        << 18 << 14400 << int(B9600) << QByteArray("$12CM_QZASCII_TO_MODBUSRTU\r\n");
    QTest::newRow("addr 10 at 115200")
        << 10 << 115200 << int(B115200) << QByteArray("$0:CM_QZASCII_TO_MODBUSRTU\r\n");
}

void TstCommUart::sendPutsCommandOnLine()
{
    QFETCH(int, addr);
    QFETCH(int, baud);
    QFETCH(int, lineSpeed);
    QFETCH(QByteArray, expected);

    PtyPair pty;
    QVERIFY(pty.isOpen());

    // The line settings only exist while the sender holds the port, so take them the moment
    // the command arrives, during its pause.
    QByteArray received;
    // Stays 0 if the settings can't be read, which matches no row and so fails the test.
    speed_t speedSeen = 0;
    // Has to run before the send, which returns only after its pause. It writes to locals by
    // reference, so the main thread leaves them alone until join().
    std::thread reader([&]() {
        // Waits for the first byte only, as a sign that the port is open and configured, then
        // takes the speed before collecting the rest.
        received = pty.readMaster(1, 3000);
        termios tio{};
        if (tcgetattr(pty.masterFd(), &tio) == 0)
            speedSeen = cfgetospeed(&tio);
        received += pty.readMaster(expected.size() - received.size(), 3000);
    });

    QElapsedTimer timer;
    timer.start();
    const int rc = CommUart::sendAsciiToModbusRtu(pty.slavePath(), baud, uchar(addr),
                                                  QSerialPort::NoParity, QSerialPort::OneStop);
    const qint64 took = timer.elapsed();
    // Must come before the first check: a failed QCOMPARE returns from the function, and
    // destroying a thread that is still joinable ends the program.
    reader.join();

    QCOMPARE(rc, 0);
    QCOMPARE(received, expected);
    QCOMPARE(int(speedSeen), lineSpeed);
    // The lower bound proves that the pause was kept, 52 ms at 9600; the extra second in the upper
    // one allows for a slow machine.
    QVERIFY2(took >= CommUart::modeSwitchSleepMs(baud),
             qPrintable(QStringLiteral("returned after %1 ms").arg(took)));
    QVERIFY2(took < CommUart::modeSwitchSleepMs(baud) + 1000,
             qPrintable(QStringLiteral("returned after %1 ms").arg(took)));
}

// 1200 has the longest pause in the table above, 276 ms, which leaves the most room to tell an
// immediate failure from one that waited first.
void TstCommUart::unopenablePortFails()
{
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(CommUart::sendAsciiToModbusRtu(QStringLiteral("/dev/halvoro-no-such-tty"), 1200, 1,
                                            QSerialPort::NoParity, QSerialPort::OneStop),
             -1);
    // Nothing was sent, so there is nothing to wait for either.
    QVERIFY(timer.elapsed() < CommUart::modeSwitchSleepMs(1200));
}

QTEST_GUILESS_MAIN(TstCommUart)
#include "tst_commuart.moc"
