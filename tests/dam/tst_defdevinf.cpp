/*
 * Feeds hand-built register blocks to the DevInfDecode functions and checks the device records,
 * verdicts and floats that come back. Most tests start from a valid identity block, overwrite the
 * registers under test and decode it into a DefDevInf held by a unique_ptr. Qt Test pairs a slot
 * with the slot of the same name ending in _data and runs it once per row. The analog value tests
 * need two steps in order: decoding an identity creates the channel records, then decodeAiValues
 * fills them.
 */
#include "dam/damregisters.h"
#include "dam/defdevinf.h"

#include <QtTest>

#include <memory>

using DevInfDecode::IdentityVerdict;

namespace {
// A valid identity block of the family; cases overwrite single registers.
QVector<quint16> identity()
{
    // Index 34 is the highest register the decoder tests use, so 35 is the shortest block
    // accepted. Zero in registers 20 and 21 means a block left as it is yields no channels.
    QVector<quint16> r(35, 0);
    r[1] = DamRegisters::kManufacturerCode;
    r[10] = 1;
    return r;
}
} // namespace

// QFETCH and addColumn carry values through QVariant, which needs the enum registered as a
// metatype. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(IdentityVerdict)

class TstDefDevInf : public QObject
{
    Q_OBJECT
private slots:
    void verdict_data()
    {
        QTest::addColumn<QVector<quint16>>("regs");
        QTest::addColumn<IdentityVerdict>("verdict");

        QTest::newRow("accepted") << identity() << IdentityVerdict::Accepted;
        auto other = identity();
        other[1] = 0x4142;
        QTest::newRow("other family") << other << IdentityVerdict::OtherFamily;
        auto fmt2 = identity();
        fmt2[10] = 2;
        QTest::newRow("infoFormat 2") << fmt2 << IdentityVerdict::NotAccepted;
        // Both registers are wrong here, so the expected verdict fixes the order of the checks:
        // register 1 is judged before register 10.
        auto otherAndFmt = other;
        otherAndFmt[10] = 2;
        QTest::newRow("family checked first") << otherAndFmt << IdentityVerdict::OtherFamily;
        // The block is valid apart from its missing last register, which pins the length limit
        // exactly.
        QTest::newRow("34 registers") << identity().mid(0, 34) << IdentityVerdict::TooShort;
        QTest::newRow("empty") << QVector<quint16>() << IdentityVerdict::TooShort;
        // Register 1 is present and matches, yet the length decides.
        QTest::newRow("two registers")
            << QVector<quint16>{0, DamRegisters::kManufacturerCode} << IdentityVerdict::TooShort;
    }
    void verdict()
    {
        QFETCH(QVector<quint16>, regs);
        QFETCH(IdentityVerdict, verdict);
        QCOMPARE(DevInfDecode::checkIdentity(regs), verdict);
        // Starting from Accepted means a rejected row passes only if decodeIdentity really writes
        // its verdict through the pointer.
        IdentityVerdict got = IdentityVerdict::Accepted;
        std::unique_ptr<DefDevInf> dev(DevInfDecode::decodeIdentity(regs, 1, nullptr, &got));
        QCOMPARE(got, verdict);
        QCOMPARE(dev != nullptr, verdict == IdentityVerdict::Accepted);
    }

    void countsCreateChannelRecords_data()
    {
        QTest::addColumn<quint16>("r20");
        QTest::addColumn<quint16>("r21");
        QTest::addColumn<int>("ai");
        QTest::addColumn<int>("ao");
        QTest::addColumn<int>("di");
        QTest::addColumn<int>("dox");
        QTest::newRow("8 AI only") << quint16(0x0800) << quint16(0x0000) << 8 << 0 << 0 << 0;
        // Each count is one byte, high byte first: 0x0403 gives 4 AI and 3 AO, 0x0201 gives 2 DI
        // and 1 DO.
        QTest::newRow("all kinds") << quint16(0x0403) << quint16(0x0201) << 4 << 3 << 2 << 1;
        // 255 is the largest count a byte can hold; a signed byte would turn it into -1.
        QTest::newRow("255 each") << quint16(0xFFFF) << quint16(0xFFFF) << 255 << 255 << 255 << 255;
        QTest::newRow("none") << quint16(0) << quint16(0) << 0 << 0 << 0 << 0;
    }
    void countsCreateChannelRecords()
    {
        QFETCH(quint16, r20);
        QFETCH(quint16, r21);
        QFETCH(int, ai);
        QFETCH(int, ao);
        QFETCH(int, di);
        // The name dox avoids the C++ keyword do.
        QFETCH(int, dox);
        auto r = identity();
        r[20] = r20;
        r[21] = r21;
        // The verdict pointer is left out here, so callers who need just the null check may omit
        // it.
        std::unique_ptr<DefDevInf> dev(DevInfDecode::decodeIdentity(r, 7, nullptr));
        QVERIFY(dev);
        QVERIFY(dev->valid);
        QCOMPARE(int(dev->devId), 7);
        QCOMPARE(int(dev->aiCount), ai);
        QCOMPARE(int(dev->aoCount), ao);
        QCOMPARE(int(dev->diCount), di);
        QCOMPARE(int(dev->doCount), dox);
        QCOMPARE(dev->aiList.size(), ai);
        QCOMPARE(dev->aoList.size(), ao);
        QCOMPARE(dev->diList.size(), di);
        QCOMPARE(dev->doList.size(), dox);
        for (AiChannel *c : dev->aiList)
            QCOMPARE(c->value, 0.0f);
    }

    void nameSkipsZeroBytesButKeepsThemInNameChars()
    {
        auto r = identity();
        // Characters are packed two per register, high byte first: 'A' 'B', then 'C' 0, then 0
        // 'D'. The name closes up over the zeros, while nameChars keeps 'D' at index 5.
        r[2] = 0x4142;
        r[3] = 0x4300;
        r[4] = 0x0044;
        std::unique_ptr<DefDevInf> dev(DevInfDecode::decodeIdentity(r, 1, nullptr));
        QVERIFY(dev);
        QCOMPARE(dev->name, QStringLiteral("ABCD"));
        const char expected[16] = {'A', 'B', 'C', 0, 0, 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The explicit length makes the comparison cover all 16 bytes instead of stopping at the
        // first zero.
        QCOMPARE(QByteArray(dev->nameChars, 16), QByteArray(expected, 16));
    }

    void nameOfSixteenCharactersAndLatin1()
    {
        auto r = identity();
        const QByteArray text("HV-DAM8 SIXTEEN!");
        // Registers 2 to 9 hold the 16 characters, leaving no room for a terminator. The first
        // pair, 'H' 'V', becomes 0x4856.
        for (int k = 0; k < 8; ++k)
            r[2 + k] = quint16((quint8(text[2 * k]) << 8) | quint8(text[2 * k + 1]));
        r[9] = 0x21E9; // '!' then Latin-1 e acute
        std::unique_ptr<DefDevInf> dev(DevInfDecode::decodeIdentity(r, 1, nullptr));
        QCOMPARE(dev->name, QStringLiteral("HV-DAM8 SIXTEE!") + QChar(0xE9));
    }

    void wideFieldsUseUnsignedArithmetic()
    {
        auto r = identity();
        // Wide fields take the high word first, so 0xFFFF and 0xFFFE must give 0xFFFFFFFE. Words
        // with the top bit set would expose sign extension while shifting or combining.
        r[11] = 0xFFFF;
        r[12] = 0xFFFE;
        r[13] = 0x8001;
        r[14] = 0x8000;
        r[15] = 0x0001;
        r[16] = 0x1234;
        r[17] = 0x5678;
        r[18] = 0xABCD;
        r[19] = 0xEF01;
        r[24] = 0x0001;
        r[25] = 0x0002;
        r[26] = 0xF000;
        r[27] = 0;
        r[28] = 0;
        r[29] = 0xFFFF;
        r[30] = 0x7FFF;
        r[31] = 0xFFFF;
        r[32] = 1;
        r[33] = 2;
        r[34] = 3;
        std::unique_ptr<DefDevInf> dev(DevInfDecode::decodeIdentity(r, 1, nullptr));
        QCOMPARE(dev->infoFormat, quint16(1));
        QCOMPARE(dev->infoU32At11, 0xFFFFFFFEu);
        QCOMPARE(dev->infoU16At13, quint16(0x8001));
        QCOMPARE(dev->infoU32At14, 0x80000001u);
        QCOMPARE(dev->infoU32At16, 0x12345678u);
        QCOMPARE(dev->infoU32At18, 0xABCDEF01u);
        QCOMPARE(dev->infoU32At24, 0x00010002u);
        QCOMPARE(dev->infoU32At26, 0xF0000000u);
        QCOMPARE(dev->infoU32At28, 0x0000FFFFu);
        QCOMPARE(dev->infoU32At30, 0x7FFFFFFFu);
        // Three words form 48 bits: 1, 2, 3 gives 4294967296 + 131072 + 3 = 4295098371. The shift
        // by 32 needs a 64-bit operand.
        QCOMPARE(dev->infoU48At32, (quint64(1) << 32) + 2 * 65536ull + 3);
        r[32] = 0xFFFF;
        r[33] = 0xFFFF;
        r[34] = 0xFFFF;
        std::unique_ptr<DefDevInf> max(DevInfDecode::decodeIdentity(r, 1, nullptr));
        QCOMPARE(max->infoU48At32, 0xFFFFFFFFFFFFull);
    }

    void floats_data()
    {
        QTest::addColumn<quint16>("hi");
        QTest::addColumn<quint16>("lo");
        QTest::addColumn<float>("value");
        // The two registers form one IEEE 754 single, high word first: 0x41C80000 is 1.5625 times
        // 2 to the 4th, or 25.
        QTest::newRow("25.0") << quint16(0x41C8) << quint16(0x0000) << 25.0f;
        QTest::newRow("-1.0") << quint16(0xBF80) << quint16(0x0000) << -1.0f;
        QTest::newRow("0.0") << quint16(0) << quint16(0) << 0.0f;
        QTest::newRow("low word matters")
            << quint16(0x3F80) << quint16(0x0001) << 1.00000011920928955f;
        QTest::newRow("most negative finite")
            << quint16(0xFF7F) << quint16(0xFFFF) << -3.40282346638528859812e+38f;
        QTest::newRow("12.5") << quint16(0x4148) << quint16(0x0000) << 12.5f;
    }
    void floats()
    {
        QFETCH(quint16, hi);
        QFETCH(quint16, lo);
        QFETCH(float, value);
        QCOMPARE(DevInfDecode::floatFromRegisters(hi, lo), value);
    }

    // A NaN is unequal even to itself under ==, so this pattern is tested with qIsNaN apart from
    // the table of values.
    void nanPatternStaysNan() { QVERIFY(qIsNaN(DevInfDecode::floatFromRegisters(0xFFC0, 0x0000))); }

    void aiValuesDecodeInChannelOrder()
    {
        auto r = identity();
        r[20] = 0x0300;
        std::unique_ptr<DefDevInf> dev(DevInfDecode::decodeIdentity(r, 1, nullptr));
        QVERIFY(DevInfDecode::decodeAiValues({0x41C8, 0, 0xBF80, 0, 0x4148, 0}, dev.get()));
        QCOMPARE(dev->aiList[0]->value, 25.0f);
        QCOMPARE(dev->aiList[1]->value, -1.0f);
        QCOMPARE(dev->aiList[2]->value, 12.5f);

        // Extra registers update only the existing records.
        QVERIFY(DevInfDecode::decodeAiValues({0, 0, 0, 0, 0, 0, 0x41C8, 0}, dev.get()));
        // Four pairs arrive for three records. The third pair is zero and replaces the earlier
        // 12.5, and the 25.0 in the fourth pair has no record to go to.
        QCOMPARE(dev->aiList[2]->value, 0.0f);
    }

    void shortAiReplyUpdatesNothing_data()
    {
        QTest::addColumn<QVector<quint16>>("regs");
        QTest::newRow("empty") << QVector<quint16>();
        QTest::newRow("one channel of three") << QVector<quint16>{0x41C8, 0};
        // Three channels need six registers; five would fill two channels and half of the third,
        // and even the complete pairs must not be stored.
        QTest::newRow("odd count") << QVector<quint16>{0x41C8, 0, 0x41C8, 0, 0x41C8};
    }
    void shortAiReplyUpdatesNothing()
    {
        QFETCH(QVector<quint16>, regs);
        auto r = identity();
        r[20] = 0x0300;
        std::unique_ptr<DefDevInf> dev(DevInfDecode::decodeIdentity(r, 1, nullptr));
        // 7.0 differs from both the initial 0.0 and the 25.0 in the replies, so a partial update
        // or a reset would show.
        for (AiChannel *c : dev->aiList)
            c->value = 7.0f;
        QVERIFY(!DevInfDecode::decodeAiValues(regs, dev.get()));
        for (AiChannel *c : dev->aiList)
            QCOMPARE(c->value, 7.0f);
        // A null device is reported as failure, so the result of a rejected identity can be passed
        // on without a crash.
        QVERIFY(!DevInfDecode::decodeAiValues(regs, nullptr));
    }
};

// These tests need no GUI application object. The moc output is included after the class because
// Q_OBJECT is used inside a .cpp file.
QTEST_GUILESS_MAIN(TstDefDevInf)
#include "tst_defdevinf.moc"
