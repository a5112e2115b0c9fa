// What tells modules apart once more than one is on show.

#include "ui/modulelabel.h"

#include <QtTest>

using ModuleLabel::Module;

namespace {
// Leaves m.tcp at Module's own default. Rows that omit unit share unit id 1, so such modules can
// differ only by name, host or port.
Module tcp(const QString &name, const QString &host, int port, int unit = 1)
{
    Module m;
    m.name = name;
    m.host = host;
    m.tcpPort = port;
    m.unit = unit;
    return m;
}

// The line address goes into unit, the same field that holds the TCP unit id, so labels() has one
// number to compare for either kind of link.
Module serial(const QString &name, const QString &device, int address)
{
    Module m;
    m.name = name;
    m.tcp = false;
    m.device = device;
    m.unit = address;
    return m;
}
} // namespace

// Lets addColumn and QFETCH carry the vector in a QVariant. The macro must stand at global scope,
// outside the namespace above.
Q_DECLARE_METATYPE(QVector<Module>)

class TstModuleLabel : public QObject
{
    Q_OBJECT
private slots:
    void labels_data()
    {
        QTest::addColumn<QVector<Module>>("modules");
        QTest::addColumn<QStringList>("labels");

        QTest::newRow("one module keeps plain names")
            << QVector<Module>{tcp("HV-DAM8", "127.0.0.1", 1502)} << QStringList{QString()};
        QTest::newRow("none") << QVector<Module>{} << QStringList{};
        QTest::newRow("one serial line, three addresses")
            << QVector<Module>{serial("HV-DAM8", "/dev/ttyUSB0", 1),
                               serial("HV-DAM8", "/dev/ttyUSB0", 2),
                               serial("HV-DAM8", "/dev/ttyUSB0", 3)}
            << QStringList{"HV-DAM8 #1", "HV-DAM8 #2", "HV-DAM8 #3"};
        QTest::newRow("one TCP address, two unit ids")
            << QVector<Module>{tcp("HV-DAM8", "10.0.0.5", 502, 1),
                               tcp("HV-DAM8", "10.0.0.5", 502, 2)}
            << QStringList{"HV-DAM8 #1", "HV-DAM8 #2"};
        // Name and unit give "HV-DAM8 #1" twice, so host and port replace the unit number in both
        // labels.
        QTest::newRow("two TCP modules at unit 1: the link tells them apart")
            << QVector<Module>{tcp("HV-DAM8", "127.0.0.1", 1502), tcp("HV-DAM8", "127.0.0.1", 1503)}
            << QStringList{"HV-DAM8 #127.0.0.1:1502", "HV-DAM8 #127.0.0.1:1503"};
        // The unit suffix stays even though the names already differ.
        QTest::newRow("different names need no link")
            << QVector<Module>{tcp("HV-DAM8", "127.0.0.1", 1502),
                               tcp("HV-DAM16", "127.0.0.1", 1503)}
            << QStringList{"HV-DAM8 #1", "HV-DAM16 #1"};
        // Only labels that clash take the long form: address 2 occurs on both lines and gets the
        // device path, while address 3 occurs once and stays "#3".
        QTest::newRow("two lines, same address")
            << QVector<Module>{serial("HV-DAM8", "/dev/ttyUSB0", 2),
                               serial("HV-DAM8", "/dev/ttyUSB1", 2),
                               serial("HV-DAM8", "/dev/ttyUSB1", 3)}
            << QStringList{"HV-DAM8 #/dev/ttyUSB0:2", "HV-DAM8 #/dev/ttyUSB1:2", "HV-DAM8 #3"};
        // Without brackets the port would run into the address, as in ::1:1502.
        QTest::newRow("IPv6 host bracketed")
            << QVector<Module>{tcp("HV-DAM8", "::1", 1502), tcp("HV-DAM8", "::1", 1503)}
            << QStringList{"HV-DAM8 #[::1]:1502", "HV-DAM8 #[::1]:1503"};
    }
    void labels()
    {
        QFETCH(QVector<Module>, modules);
        QFETCH(QStringList, labels);
        QCOMPARE(ModuleLabel::labels(modules), labels);
    }
};

QTEST_MAIN(TstModuleLabel)
#include "tst_modulelabel.moc"
