// The file-name parts and address texts a link is written in.

#include "station/linknames.h"

#include <QtTest>

// QTest::addColumn and QFETCH pass column values through the meta-type system, so LinkSettings has
// to be declared to it before the data table uses it.
Q_DECLARE_METATYPE(LinkSettings)

namespace {

// Fields not set here, such as portName, keep the defaults LinkSettings gives them.
LinkSettings tcp(const QString &host, quint16 port, uchar unit)
{
    LinkSettings l;
    l.kind = LinkSettings::Kind::Tcp;
    l.host = host;
    l.tcpPort = port;
    l.devId = unit;
    return l;
}

LinkSettings serial(const QString &device, uchar address)
{
    LinkSettings l;
    l.kind = LinkSettings::Kind::Serial;
    l.portName = device;
    l.devId = address;
    return l;
}

} // namespace

class TstLinkNames : public QObject
{
    Q_OBJECT

private slots:
    void fileTagIsSafeInAName_data();
    void fileTagIsSafeInAName();
    void addressTextAsReadByAPerson();
};

void TstLinkNames::fileTagIsSafeInAName_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<LinkSettings>("link");
    QTest::addColumn<QString>("tag");
    // The leading /dev/ is dropped and the slash left inside the path becomes a dash: /dev/pts/3
    // gives pts-3.
    QTest::newRow("serial") << "HV-DAM8-2" << serial("/dev/pts/3", 2) << "HV-DAM8-2_pts-3-addr2";
    QTest::newRow("usb adapter") << "HV-DAM8" << serial("/dev/ttyUSB0", 17)
                                 << "HV-DAM8_ttyUSB0-addr17";
    QTest::newRow("windows port") << "HV-DAM8" << serial("COM3", 1) << "HV-DAM8_COM3-addr1";
    QTest::newRow("tcp") << "HV-DAM8" << tcp("192.168.1.20", 502, 3)
                         << "HV-DAM8_192.168.1.20-502-u3";
    // Each colon is replaced by itself, so the double one in fe80::1 leaves two dashes.
    QTest::newRow("ipv6") << "HV-DAM8" << tcp("fe80::1", 1502, 1) << "HV-DAM8_fe80--1-1502-u1";
    // The nine characters after the 8 give nine dashes. The module's own underscore is among them,
    // which leaves one underscore in the tag, between module and address.
    QTest::newRow("unsafe name") << "HV/DAM 8_#\\:*?<>|" << tcp("127.0.0.1", 502, 1)
                                 << "HV-DAM-8---------_127.0.0.1-502-u1";
    // Replacement goes by character, not by UTF-8 byte: two characters give two dashes.
    QTest::newRow("not ascii") << QStringLiteral("模块") << serial("/dev/ttyS0", 1)
                               << "--_ttyS0-addr1";
}

void TstLinkNames::fileTagIsSafeInAName()
{
    QFETCH(QString, module);
    QFETCH(LinkSettings, link);
    QFETCH(QString, tag);
    QCOMPARE(linknames::fileTag(module, link), tag);
}

void TstLinkNames::addressTextAsReadByAPerson()
{
    QCOMPARE(linknames::addressText(tcp("127.0.0.1", 5020, 1)), QStringLiteral("127.0.0.1:5020"));
    // The brackets keep the colons of an IPv6 host apart from the one before the port.
    QCOMPARE(linknames::addressText(tcp("::1", 1502, 1)), QStringLiteral("[::1]:1502"));
    QCOMPARE(linknames::addressText(serial("/dev/ttyUSB0", 2)), QStringLiteral("/dev/ttyUSB0 #2"));
    // Units behind one address and port are told apart by their id.
    QCOMPARE(linknames::addressText(tcp("127.0.0.1", 502, 2), true),
             QStringLiteral("127.0.0.1:502 #2"));
    // A serial link shows its address with or without the flag.
    QCOMPARE(linknames::addressText(serial("/dev/ttyUSB0", 2), true),
             QStringLiteral("/dev/ttyUSB0 #2"));
}

QTEST_MAIN(TstLinkNames)
#include "tst_linknames.moc"
