// The words a serial line's settings are written and read in.

#include "dam/serialnames.h"

#include <QtTest>

// Checks that the serialnames functions turn parity and stop bits into words and back, refuse
// unknown words without touching the caller's variable, and join a line's settings into one short
// text. The _data functions fill tables whose rows Qt Test feeds one at a time to the test of the
// same name. The tests share no state and open no port.
class TstSerialNames : public QObject
{
    Q_OBJECT

private slots:
    void parityWordsReadBack();
    void stopBitsWordsReadBack_data();
    void stopBitsWordsReadBack();
    void unknownStopBitsWordsAreRefused_data();
    void unknownStopBitsWordsAreRefused();
    void lineSettingsText_data();
    void lineSettingsText();
};

void TstSerialNames::parityWordsReadBack()
{
    // The words are collected in this order, so the list has to match the expected words below
    // entry by entry.
    const QList<QSerialPort::Parity> all{QSerialPort::NoParity, QSerialPort::EvenParity,
                                         QSerialPort::OddParity, QSerialPort::SpaceParity,
                                         QSerialPort::MarkParity};
    QStringList words;
    for (QSerialPort::Parity p : all) {
        words << serialnames::parityName(p);
        // Starts as a value outside the list, so a parser that returns true without writing is
        // caught.
        QSerialPort::Parity back = QSerialPort::UnknownParity;
        // Upper case on purpose: the names come out in lower case, but reading them ignores case,
        // so EVEN is read as even.
        QVERIFY(serialnames::parityFromName(words.last().toUpper(), &back));
        QCOMPARE(back, p);
    }
    QCOMPARE(words, (QStringList{"none", "even", "odd", "space", "mark"}));
    // Not the zero value NoParity, so a refused word that resets the output to a default would
    // show.
    QSerialPort::Parity untouched = QSerialPort::OddParity;
    QVERIFY(!serialnames::parityFromName(QStringLiteral("Q"), &untouched));
    QVERIFY(!serialnames::parityFromName(QString(), &untouched));
    QCOMPARE(untouched, QSerialPort::OddParity);
}

void TstSerialNames::stopBitsWordsReadBack_data()
{
    QTest::addColumn<QSerialPort::StopBits>("stopBits");
    QTest::addColumn<QString>("word");
    // A double because of 1.5. The count cannot be a cast of the enum, where OneAndHalfStop has
    // the value 3.
    QTest::addColumn<double>("count");
    QTest::newRow("one") << QSerialPort::OneStop << "1" << 1.0;
    QTest::newRow("one and a half") << QSerialPort::OneAndHalfStop << "1.5" << 1.5;
    QTest::newRow("two") << QSerialPort::TwoStop << "2" << 2.0;
}

void TstSerialNames::stopBitsWordsReadBack()
{
    QFETCH(QSerialPort::StopBits, stopBits);
    QFETCH(QString, word);
    QFETCH(double, count);
    QCOMPARE(serialnames::stopBitsName(stopBits), word);
    QCOMPARE(serialnames::stopBitsCount(stopBits), count);
    QSerialPort::StopBits back = QSerialPort::UnknownStopBits;
    QVERIFY(serialnames::stopBitsFromName(word, &back));
    QCOMPARE(back, stopBits);
}

void TstSerialNames::unknownStopBitsWordsAreRefused_data()
{
    QTest::addColumn<QString>("word");
    QTest::newRow("empty") << "";
    QTest::newRow("three") << "3";
    QTest::newRow("comma") << "1,5";
    QTest::newRow("padded") << " 1";
    // Equal to 1 as a number and still refused: the words are matched exactly, not parsed as
    // numbers.
    QTest::newRow("one point zero") << "1.0";
}

void TstSerialNames::unknownStopBitsWordsAreRefused()
{
    QFETCH(QString, word);
    // None of the refused words means two, so any value written would differ from this one.
    QSerialPort::StopBits untouched = QSerialPort::TwoStop;
    QVERIFY(!serialnames::stopBitsFromName(word, &untouched));
    QCOMPARE(untouched, QSerialPort::TwoStop);
}

void TstSerialNames::lineSettingsText_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QSerialPort::Parity>("parity");
    QTest::addColumn<QSerialPort::StopBits>("stopBits");
    QTest::addColumn<QString>("text");
    // The text is baud rate, 8, parity letter and stop bits; the 8 is fixed, as no data bits are
    // passed in.
    QTest::newRow("8N1") << 115200 << QSerialPort::NoParity << QSerialPort::OneStop << "115200 8N1";
    QTest::newRow("8E2") << 9600 << QSerialPort::EvenParity << QSerialPort::TwoStop << "9600 8E2";
    QTest::newRow("8O1.5") << 4800 << QSerialPort::OddParity << QSerialPort::OneAndHalfStop
                           << "4800 8O1.5";
    QTest::newRow("8M1") << 19200 << QSerialPort::MarkParity << QSerialPort::OneStop << "19200 8M1";
    QTest::newRow("8S2") << 19200 << QSerialPort::SpaceParity << QSerialPort::TwoStop
                         << "19200 8S2";
}

void TstSerialNames::lineSettingsText()
{
    QFETCH(int, baud);
    QFETCH(QSerialPort::Parity, parity);
    QFETCH(QSerialPort::StopBits, stopBits);
    QFETCH(QString, text);
    QCOMPARE(serialnames::lineSettingsText(baud, parity, stopBits), text);
}

QTEST_MAIN(TstSerialNames)
#include "tst_serialnames.moc"
