// The simulator's command line: what it refuses and what it documents.
#include "tests/support/simprocess.h"

#include <QProcess>
#include <QtTest>

// Each test runs the real binary and judges it by exit code and output: 0 for help, 2 for a usage
// error, 1 for a failure at run time.
class TstDamsimCli : public QObject
{
    Q_OBJECT

private slots:
    void badOptionsExitWithUsage_data();
    void badOptionsExitWithUsage();
    void helpDocumentsEveryOption();
    void cannotListenIsARuntimeFailure();
    void missingDeviceIsARuntimeFailure();
};

// Qt Test runs badOptionsExitWithUsage() once per row. Where an option needs company, the rest of
// the row is kept valid, so that the refusal can come from the named fault alone.
void TstDamsimCli::badOptionsExitWithUsage_data()
{
    QTest::addColumn<QStringList>("args");

    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("positional argument") << QStringList{"extra"};
    QTest::newRow("missing value") << QStringList{"--ai"};
    QTest::newRow("tcp without port") << QStringList{"--tcp", "127.0.0.1"};
    QTest::newRow("tcp host name") << QStringList{"--tcp", "localhost:502"};
    // One past the largest 16-bit port number.
    QTest::newRow("tcp port too big") << QStringList{"--tcp", "127.0.0.1:65536"};
    // Port 0 is fine by itself, as cannotListenIsARuntimeFailure() shows, so the second transport
    // is what must be refused.
    QTest::newRow("two transports") << QStringList{"--tcp", "127.0.0.1:0", "--rtu-pty"};
    QTest::newRow("link without pty") << QStringList{"--link", "/tmp/x"};
    QTest::newRow("name of 17 characters") << QStringList{"--name", "ABCDEFGHIJKLMNOPQ"};
    // One past what a single byte holds.
    QTest::newRow("count 256") << QStringList{"--ai", "256"};
    QTest::newRow("negative count") << QStringList{"--do", "-1"};
    // A parser that stops at the first bad character would take this for 4.
    QTest::newRow("count with junk") << QStringList{"--di", "4x"};
    QTest::newRow("parity") << QStringList{"--parity", "X"};
    QTest::newRow("stop bits") << QStringList{"--stop", "3"};
    QTest::newRow("address 0") << QStringList{"--addr", "0"};
    // With the row above, this brackets the addresses from both sides: 0 is the Modbus broadcast
    // address and 256 does not fit the frame's one address byte.
    QTest::newRow("address 256") << QStringList{"--addr", "256"};
    QTest::newRow("odd baud") << QStringList{"--baud", "12345"};
    QTest::newRow("manufacturer too wide") << QStringList{"--manufacturer", "0x10000"};
    QTest::newRow("ai value not a number") << QStringList{"--ai-values", "1,x"};
    QTest::newRow("ai value empty") << QStringList{"--ai-values", "1,,2"};
    // A valid double, but beyond the largest float, which is about 3.4e38.
    QTest::newRow("ai value overflows") << QStringList{"--ai-values", "1e39"};
    QTest::newRow("di value too big") << QStringList{"--di-values", "65536"};
    QTest::newRow("negative delay") << QStringList{"--delay-ms", "-1"};
    // Fractions of a second are accepted elsewhere (the RTU tests drop after 0.2), so the sign is
    // the fault here.
    QTest::newRow("negative seconds") << QStringList{"--silent-after", "-0.5"};
    QTest::newRow("seconds not a number") << QStringList{"--drop-after", "soon"};
    QTest::newRow("exception code 12") << QStringList{"--ai-exception", "12"};
    // The value is attached with '=' here, so both ways of writing an option's value are covered.
    QTest::newRow("exception code 0") << QStringList{"--ai-exception=0"};
    QTest::newRow("flag with value") << QStringList{"--trace=1"};
    QTest::newRow("flap with one time") << QStringList{"--flap", "5"};
    // This row and the next put the zero in either half of the pair, because both times must be
    // checked.
    QTest::newRow("flap down of 0") << QStringList{"--flap", "5,0"};
    QTest::newRow("flap up of 0") << QStringList{"--flap", "0,1"};
    QTest::newRow("flap name too long")
        << QStringList{"--flap", "1,1", "--flap-name", "ABCDEFGHIJKLMNOPQ"};
    QTest::newRow("flap identity without flap") << QStringList{"--flap-name", "X"};
    QTest::newRow("reply number 0") << QStringList{"--truncate-reply", "0"};
    QTest::newRow("MBAP length without reply number") << QStringList{"--mbap-length", "0"};
    QTest::newRow("MBAP length off by 0") << QStringList{"--mbap-length-off", "0"};
    QTest::newRow("MBAP length off too far") << QStringList{"--mbap-length-off", "256"};
    // No transport is named, so the row relies on TCP being the default.
    QTest::newRow("paced line over TCP") << QStringList{"--pace-line"};
    QTest::newRow("MBAP length off on a serial line")
        << QStringList{"--rtu-pty", "--mbap-length-off", "1"};
    // The transport follows the option it conflicts with, so the conflict cannot be judged until
    // the whole command line has been read.
    QTest::newRow("protocol id on a serial line")
        << QStringList{"--wrong-protocol-id", "--rtu-pty"};
    QTest::newRow("stray byte over TCP") << QStringList{"--stray-byte", "00"};
    QTest::newRow("stray byte, odd hex") << QStringList{"--rtu-pty", "--stray-byte", "0"};
    QTest::newRow("stray byte, not hex") << QStringList{"--rtu-pty", "--stray-byte", "zz"};
    // Number parsers such as QString::toInt() accept a sign, so "+F" would pass as 15 if the
    // digits were not checked themselves.
    QTest::newRow("stray byte, sign") << QStringList{"--rtu-pty", "--stray-byte", "+F"};
    // Eighteen hex digits make nine bytes, one more than allowed.
    QTest::newRow("stray bytes, more than 8")
        << QStringList{"--rtu-pty", "--stray-byte", "000102030405060708"};
    QTest::newRow("close after 0 replies") << QStringList{"--close-after-replies", "0"};
    QTest::newRow("reset on a serial line") << QStringList{"--rtu-pty", "--reset-every", "2"};
    QTest::newRow("unit 0") << QStringList{"--units", "0,1"};
    QTest::newRow("unit twice") << QStringList{"--units", "1,2,1"};
    QTest::newRow("unit not a number") << QStringList{"--units", "1,x"};
    // Both options are valid on a serial line; it is giving them together that is refused.
    QTest::newRow("units and address") << QStringList{"--rtu-pty", "--addr", "2", "--units", "1,2"};
    QTest::newRow("fault unit not served") << QStringList{"--units", "1,2", "--fault-units", "3"};
    QTest::newRow("fault units without units") << QStringList{"--fault-units", "1"};
}

void TstDamsimCli::badOptionsExitWithUsage()
{
    QFETCH(QStringList, args);
    QProcess p;
    p.start(SimProcess::binaryPath(), args);
    // A simulator that accepted the bad option would go on serving, and this wait would then fail
    // after 5 s.
    QVERIFY(p.waitForFinished(5000));
    // The exit code means nothing after a crash, so the kind of exit is checked first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("Usage: damsim"));
    // Nothing that a test could take for a ready line.
    QVERIFY(!p.readAllStandardOutput().contains("ready"));
}

void TstDamsimCli::helpDocumentsEveryOption()
{
    QProcess p;
    p.start(SimProcess::binaryPath(), {"--help"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    // Help that was asked for goes to stdout, while the usage text after a bad option is expected
    // on stderr.
    const QByteArray help = p.readAllStandardOutput();
    // The list is kept by hand, so a new option has to be added here to be checked. Besides
    // options it holds the mode-switch command and literal values that the help text must spell
    // out. The string being looked for doubles as the failure message.
    for (const char *option : {"--tcp",
                               "--rtu-pty",
                               "--link",
                               "--rtu-dev",
                               "--baud",
                               "--parity",
                               "--stop",
                               "--addr",
                               "--start-rtu",
                               "--pace-line",
                               "--name",
                               "--ai",
                               "--ao",
                               "--di",
                               "--do",
                               "--manufacturer",
                               "--info-format",
                               "--ai-values",
                               "--di-values",
                               "--delay-ms",
                               "--silent-after",
                               "--drop-after",
                               "--ai-exception",
                               "--trace",
                               "CM_QZASCII_TO_MODBUSRTU",
                               "--di-exception",
                               "--close-on-identity",
                               "--reset-on-identity",
                               "--flap",
                               "--flap-name",
                               "--flap-ai",
                               "--garbage-after-reply",
                               "--mbap-length",
                               "--truncate-reply",
                               "--byte-count-too-large",
                               "--wrong-function",
                               "--wrong-count",
                               "--echo-write-reply",
                               "--wrong-unit-id",
                               "--wrong-protocol-id",
                               "--mbap-length-off",
                               "--wrong-unit-id-on-identity",
                               "--stray-byte",
                               "--close-after-replies",
                               "--reset-every",
                               "--units",
                               "--fault-units",
                               "13*i mod 101",
                               "0xA00BA00C",
                               "0xA020A021A022",
                               "0x4856"})
        QVERIFY2(help.contains(option), option);
}

void TstDamsimCli::cannotListenIsARuntimeFailure()
{
    // A second simulator on the first one's port: exit 1, not a hang and not a usage error.
    SimProcess first({"--tcp", "127.0.0.1:0"});
    // Port 0 lets the system pick a free port, which the ready line reports. The second simulator
    // is therefore aimed at a port that is certainly taken, and parallel test runs do not collide.
    QVERIFY(first.start());
    QProcess second;
    second.start(SimProcess::binaryPath(),
                 {"--tcp", QStringLiteral("127.0.0.1:%1").arg(first.tcpPort())});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 1);
    // The ready line must not be printed before listening has succeeded, or SimProcess::start()
    // would report a simulator that is about to exit.
    QVERIFY(!second.readAllStandardOutput().contains("ready"));
}

void TstDamsimCli::missingDeviceIsARuntimeFailure()
{
    QProcess p;
    p.start(SimProcess::binaryPath(), {"--rtu-dev", "/dev/halvoro-no-such-device"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 1);
    // The message has to name the device, not just say that something could not be opened.
    QVERIFY(p.readAllStandardError().contains("/dev/halvoro-no-such-device"));
}

QTEST_MAIN(TstDamsimCli)
#include "tst_damsim_cli.moc"
