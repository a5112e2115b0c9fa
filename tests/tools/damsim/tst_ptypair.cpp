// The pseudo-terminal helper that tests use as the far end of a serial line.
#include "tests/support/ptypair.h"

#include <QSerialPort>
#include <QtTest>

class TstPtyPair : public QObject
{
    Q_OBJECT

private slots:
    void bytesPassUnchangedBothWays();
    void survivesTheClientClosing();
    void closeAllIsSeenAsALostLine();
};

namespace {

bool openClient(QSerialPort &port, const QString &path,
                QIODevice::OpenMode mode = QIODevice::ReadWrite)
{
    port.setPortName(path);
    if (!port.open(mode))
        return false;
    port.setBaudRate(9600);
    return true;
}

QByteArray everyByte()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    return all;
}

} // namespace

void TstPtyPair::bytesPassUnchangedBothWays()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    QSerialPort client;
    QVERIFY2(openClient(client, pty.slavePath()), qPrintable(client.errorString()));

    const QByteArray all = everyByte();
    QCOMPARE(client.write(all), qint64(all.size()));
    QVERIFY(client.waitForBytesWritten(1000));
    QCOMPARE(pty.readMaster(all.size(), 2000).toHex(), all.toHex());

    QCOMPARE(pty.writeMaster(all), qint64(all.size()));
    QByteArray back;
    while (back.size() < all.size() && client.waitForReadyRead(1000))
        back += client.readAll();
    QCOMPARE(back.toHex(), all.toHex());
    // Nothing echoed back to the master side.
    QVERIFY(pty.drainMaster(50, 200).isEmpty());
}

void TstPtyPair::survivesTheClientClosing()
{
    // A mode-switch sender opens write-only and closes; the next client must still get a clean
    // line.
    PtyPair pty;
    {
        QSerialPort first;
        QVERIFY(openClient(first, pty.slavePath(), QIODevice::WriteOnly));
        first.write("$01\r\n");
        QVERIFY(first.waitForBytesWritten(1000));
    }
    QCOMPARE(pty.readMaster(5, 1000), QByteArray("$01\r\n"));

    QSerialPort second;
    QVERIFY(openClient(second, pty.slavePath()));
    second.write("\r\n");
    QVERIFY(second.waitForBytesWritten(1000));
    QCOMPARE(pty.readMaster(2, 1000), QByteArray("\r\n"));
}

void TstPtyPair::closeAllIsSeenAsALostLine()
{
    PtyPair pty;
    QSerialPort client;
    QVERIFY(openClient(client, pty.slavePath()));
    // Qt 5.15 reports the hang-up as a ReadError and repeats it in a tight loop while the
    // port stays open, so close on the first one rather than collect them.
    QSerialPort::SerialPortError lost = QSerialPort::NoError;
    connect(&client, &QSerialPort::errorOccurred, this, [&](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError && lost == QSerialPort::NoError) {
            lost = e;
            client.close();
        }
    });
    pty.closeAll();
    QVERIFY(!pty.isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(lost, QSerialPort::ReadError, 3000);
}

QTEST_MAIN(TstPtyPair)
#include "tst_ptypair.moc"
