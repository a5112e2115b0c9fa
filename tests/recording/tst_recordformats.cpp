/*
 * Sample rows with known values go through the CSV and workbook writers, and what lands on disk is
 * parsed again and compared cell by cell. The fixture helpers give both formats the same ten rows,
 * source and series, so one check of the info serves the CSV's sidecar and the workbook's info
 * sheet. Writers are opened, given rows, flushed part way and closed, and the digest is checked
 * only after the close. Other tests cover the text and number conversions, the statistics of
 * RecordInfo on its own, a failed save that is retried, and the refusal to overwrite a file.
 */
#include "recording/csvrecordwriter.h"
#include "recording/numbersxlsxwriter.h"
#include "recording/recordformat.h"
#include "recording/recordinfo.h"
#include "tests/recording/recordreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

// The analysis layout's writers, read back by independent readers: texts and numbers of each
// cell, timeout rows, the info beside or inside each file, and the digest of a closed file.
class TstRecordFormats : public QObject
{
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void floatsReadBack();
    void info_data();
    void info();
    void csvReadBack();
    void numbersReadBack();
    void csvSaveRetriedAfterFailure();
    void existingFileRefused_data();
    void existingFileRefused();
};

namespace {

constexpr qint64 kStartUtcMs = 1773554400000; // 2026-03-15 06:00:00 UTC
constexpr int kOffset = 8 * 3600;             // the rows' local time is UTC+8
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Row i lies i * 100 ms after the start on both clocks. A timeout row leaves ai and di empty, so
// code that reads a channel must look at the timeout flag first. The analog values mix plain,
// large and tiny numbers, and row 0 has a negative zero, from -1.5 * 0.
RecordSample row(int i, bool timeout = false)
{
    RecordSample s;
    s.utcMs = kStartUtcMs + i * 100;
    s.utcOffsetSecs = kOffset;
    s.monotonicMs = 5000 + i * 100;
    s.timeout = timeout;
    if (!timeout) {
        s.ai = {float(i) / 10, -1.5f * float(i), 123456.7f, 1e-7f};
        s.di = {quint8(i % 2), quint8(i % 3 == 0), 1};
    }
    return s;
}

// Ten rows: NaN and both infinities in row 2, timeout rows 5 to 7.
QVector<RecordSample> fixtureRows()
{
    QVector<RecordSample> rows;
    for (int i = 0; i < 10; ++i)
        rows << row(i, i >= 5 && i <= 7);
    rows[2].ai = {kNaN, kInf, -kInf, 0.0f};
    return rows;
}

// aiCount and diCount must equal the sizes of ai and di in row(): the tests expect four analog and
// three digital columns after the three leading ones.
RecordSource fixtureSource()
{
    RecordSource src;
    src.module = QStringLiteral("HV-DAM8");
    src.aiCount = 4;
    src.aoCount = 2;
    src.diCount = 3;
    src.doCount = 1;
    src.link = RecordSource::tcpLink(QStringLiteral("127.0.0.1"), 1502);
    src.intervalSeconds = 0.1;
    src.version = QStringLiteral("1.0.0");
    return src;
}

RecordInfo::Series fixtureSeries(const QString &path, const QString &format)
{
    return RecordInfo::Series{QFileInfo(path).fileName(), format, 2,
                              QStringLiteral("saveData26_03_15 13_59_00_5.xlsx")};
}

// Comparing the bytes tells 0.0 from -0.0, which == would not, while any two NaNs count as the
// same whatever their bits. Row 0's second channel is -0.0, so a CSV that lost the sign would
// fail.
bool sameFloat(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// A workbook number keeps the value; a zero may lose its sign.
bool sameValue(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The fixture's info: 7 sample rows, 3 timeout rows in one outage from the reading of row 4
// to that of row 8, sample rows 100 ms apart.
void checkFixtureInfo(const QJsonObject &info, const QString &fileName)
{
    QCOMPARE(info.value("file").toString(), fileName);
    QCOMPARE(info.value("module").toObject().value("name").toString(), QStringLiteral("HV-DAM8"));
    QCOMPARE(info.value("module").toObject().value("ao").toInt(), 2);
    QCOMPARE(info.value("link").toObject().value("port").toInt(), 1502);
    QCOMPARE(info.value("intervalSeconds").toDouble(), 0.1);
    QCOMPARE(info.value("sampleRows").toInt(), 7);
    QCOMPARE(info.value("timeoutRows").toInt(), 3);
    QCOMPARE(info.value("outages").toObject().value("count").toInt(), 1);
    // Row 4 was read at 400 ms and row 8 at 800 ms, which makes 0.4 s, longer than the 0.2 s
    // between the first and last timeout rows.
    QCOMPARE(info.value("outages").toObject().value("totalSeconds").toDouble(), 0.4);
    QCOMPARE(info.value("spacing").toObject().value("medianSeconds").toDouble(), 0.1);
    // The start is 06:00 UTC and the rows' offset is eight hours, hence 14:00 local. The last
    // sample is row 9, 900 ms later.
    QCOMPARE(info.value("firstSample").toObject().value("local").toString(),
             QStringLiteral("2026-03-15 14:00:00.000"));
    QCOMPARE(info.value("lastSample").toObject().value("utc").toString(),
             QStringLiteral("2026-03-15T06:00:00.900Z"));
    QCOMPARE(info.value("series").toObject().value("place").toInt(), 2);
}

} // namespace

void TstRecordFormats::texts_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("utc");
    QTest::newRow("epoch") << qint64(0) << "1970-01-01 00:00:00.000"
                           << "1970-01-01T00:00:00.000Z";
    // 2000 is a leap year although it is divisible by 100, because it is also divisible by 400.
    QTest::newRow("leap day") << qint64(951782400007) << "2000-02-29 00:00:00.007"
                              << "2000-02-29T00:00:00.007Z";
    // One millisecond before the epoch must round down to the day before. A division that
    // truncates towards zero would give day 0 and a negative time of day.
    QTest::newRow("before epoch") << qint64(-1) << "1969-12-31 23:59:59.999"
                                  << "1969-12-31T23:59:59.999Z";
    QTest::newRow("end of year") << qint64(1798761599999) << "2026-12-31 23:59:59.999"
                                 << "2026-12-31T23:59:59.999Z";
}

void TstRecordFormats::texts()
{
    QFETCH(qint64, ms);
    QFETCH(QString, local);
    QFETCH(QString, utc);
    // Both functions get the same number and must show the same date and time, so localText adds
    // no offset of its own. The texts differ in the separator and the closing Z.
    QCOMPARE(QString::fromLatin1(recordformat::localText(ms)), local);
    QCOMPARE(QString::fromLatin1(recordformat::utcText(ms)), utc);
    // Qt's own calendar agrees.
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyy-MM-dd hh:mm:ss.zzz"),
             local);
    // A serial date a spreadsheet turns back into the same instant.
    const double serial = recordformat::serialDate(ms);
    // 25569 is the serial date of 1970-01-01, and the fraction of a day is scaled back to
    // milliseconds. Rounding is needed because most milliseconds have no exact value as a fraction
    // of a day in a double.
    QCOMPARE(qint64(std::llround((serial - 25569) * 86400000.0)), ms);
}

void TstRecordFormats::floatsReadBack()
{
    // Short texts for plain values, the special values as words, and every text reads back as
    // the very same float, here over a sweep of bit patterns of every exponent.
    QCOMPARE(recordformat::floatText(0.1f), QByteArray("0.1"));
    QCOMPARE(recordformat::floatText(-2.5f), QByteArray("-2.5"));
    QCOMPARE(recordformat::floatText(kNaN), QByteArray("nan"));
    // A NaN's sign is dropped, while an infinity keeps its own.
    QCOMPARE(recordformat::floatText(-kNaN), QByteArray("nan"));
    QCOMPARE(recordformat::floatText(kInf), QByteArray("inf"));
    QCOMPARE(recordformat::floatText(-kInf), QByteArray("-inf"));
    // Widening 0.1f to double would give about 0.100000001490, which QCOMPARE tells from 0.1. The
    // cell value must therefore come from the float's short decimal form.
    QCOMPARE(recordformat::floatCell(0.1f), 0.1);
    int checked = 0;
    // The sweep runs from the smallest subnormal up to just below infinity's pattern, 0x7f800000,
    // so every value is finite. The step of 4099 is far smaller than the 2^23 patterns of one
    // exponent, so none is skipped. It makes 521858 patterns, or 1043716 checks with both signs,
    // which the count after the loop relies on.
    for (quint64 bits = 1; bits < 0x7f800000u; bits += 4099) {
        for (const quint32 sign : {0u, 0x80000000u}) {
            float f;
            const quint32 b = quint32(bits) | sign;
            std::memcpy(&f, &b, sizeof f);
            const QByteArray text = recordformat::floatText(f);
            const float back = float(std::strtod(text.constData(), nullptr));
            if (!sameFloat(back, f))
                QFAIL(qPrintable(QStringLiteral("%1 reads back as %2")
                                     .arg(QString::fromLatin1(text))
                                     .arg(double(back), 0, 'g', 9)));
            QVERIFY(sameFloat(float(recordformat::floatCell(f)), f));
            // Nine significant digits are enough for any float, and the longest such text, like
            // -1.23456789e-38, has 15 characters.
            QVERIFY(text.size() <= 15);
            ++checked;
        }
    }
    QVERIFY(checked > 1000000);
}

// Rows given as "s" (sample) or "t" (timeout), 100 ms apart on both clocks unless a gap is
// given: "s+300" is a sample 300 ms after the row before, "s+300w1300" one whose wall clock
// moved 1300 ms meanwhile.
void TstRecordFormats::info_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<int>("outages");
    QTest::addColumn<double>("outageTotal");
    QTest::addColumn<double>("outageLongest");
    QTest::addColumn<QVariant>("median");
    QTest::addColumn<QVariant>("p99");
    QTest::addColumn<QVariant>("largest");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("largestStep");

    // An invalid QVariant stands for a JSON null: with no two neighbouring samples there is no
    // spacing to report.
    const QVariant none;
    QTest::newRow("steady") << "s s s s" << 4 << 0 << 0 << 0.0 << 0.0 << QVariant(0.1)
                            << QVariant(0.1) << QVariant(0.1) << 0 << 0.0;
    QTest::newRow("nothing yet") << "" << 0 << 0 << 0 << 0.0 << 0.0 << none << none << none << 0
                                 << 0.0;
    // The outages run from sample to sample: 0.3 s over the first two timeouts, 0.2 s over the
    // single one and 0.4 s over the last three, 0.9 s in all. Only the fourth and fifth rows are
    // neighbouring samples, so the sole spacing is 0.1 s and no outage shows up as a large one.
    QTest::newRow("flapping link") << "s t t s s t s t t t s" << 5 << 6 << 3 << 0.9 << 0.4
                                   << QVariant(0.1) << QVariant(0.1) << QVariant(0.1) << 0 << 0.0;
    // With no sample before it, the outage starts at the first timeout row: from 100 ms to the
    // sample at 300 ms is 0.2 s.
    QTest::newRow("starts in an outage") << "t t s s" << 2 << 2 << 1 << 0.2 << 0.2 << QVariant(0.1)
                                         << QVariant(0.1) << QVariant(0.1) << 0 << 0.0;
    // With no sample after it, the outage runs from the last sample at 200 ms to the last timeout
    // row at 500 ms.
    QTest::newRow("ends in an outage") << "s s t t t" << 2 << 3 << 1 << 0.3 << 0.3 << QVariant(0.1)
                                       << QVariant(0.1) << QVariant(0.1) << 0 << 0.0;
    // The gaps in order are 100, 100, 200 and 900 ms. Their number is even, so the median is the
    // mean of the middle two, 150 ms.
    QTest::newRow("uneven spacing") << "s s+200 s+100 s+100 s+900" << 5 << 0 << 0 << 0.0 << 0.0
                                    << QVariant(0.15) << QVariant(0.9) << QVariant(0.9) << 0 << 0.0;
    // The wall clock moved 3700 ms while the monotonic one moved 100 ms, a step of 3.6 s. Spacing
    // comes from the monotonic clock and stays at 0.1 s.
    QTest::newRow("clock set forward")
        << "s s s+100w3700 s" << 4 << 0 << 0 << 0.0 << 0.0 << QVariant(0.1) << QVariant(0.1)
        << QVariant(0.1) << 1 << 3.6;
    // The steps are -900 - 100 = -1000 ms and -400 - 100 = -500 ms. The largest is chosen by size
    // and reported with its sign.
    QTest::newRow("clock set back twice")
        << "s s+100w-900 s s+100w-400" << 4 << 0 << 0 << 0.0 << 0.0 << QVariant(0.1)
        << QVariant(0.1) << QVariant(0.1) << 2 << -1.0;
    // The clocks differ by +50 ms and then by -60 ms, too little to count as a step.
    QTest::newRow("jitter is no step")
        << "s s+100w150 s+100w40 s" << 4 << 0 << 0 << 0.0 << 0.0 << QVariant(0.1) << QVariant(0.1)
        << QVariant(0.1) << 0 << 0.0;
    // A percentile hides one long hole among many rows; the largest names it.
    QTest::newRow("one hole in a long run")
        << QString(QStringLiteral("s ").repeated(150) + QStringLiteral("s+900")) << 151 << 0 << 0
        << 0.0 << 0.0 << QVariant(0.1) << QVariant(0.1) << QVariant(0.9) << 0 << 0.0;
}

void TstRecordFormats::info()
{
    QFETCH(QString, rows);
    RecordInfo info;
    qint64 wall = kStartUtcMs;
    double mono = 0;
    for (const QString &spec : rows.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The groups are the kind of row, the gap and the wall clock's move. A move that is not
        // given follows the gap, so both clocks advance together. A spec that does not match fails
        // the test instead of passing for a default row.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^([st])(?:\\+(\\d+))?(?:w(-?\\d+))?$")).match(spec);
        QVERIFY2(m.hasMatch(), qPrintable(spec));
        const int gap = m.captured(2).isEmpty() ? 100 : m.captured(2).toInt();
        mono += gap;
        wall += m.captured(3).isEmpty() ? gap : m.captured(3).toInt();
        RecordSample s;
        s.utcMs = wall;
        s.monotonicMs = mono;
        s.timeout = m.captured(1) == QLatin1String("t");
        info.add(s);
    }
    const QJsonObject json = info.toJson();
    QTEST(int(json.value("sampleRows").toInt()), "samples");
    QTEST(int(json.value("timeoutRows").toInt()), "timeouts");
    const QJsonObject outages = json.value("outages").toObject();
    QTEST(outages.value("count").toInt(), "outages");
    QTEST(outages.value("totalSeconds").toDouble(), "outageTotal");
    QTEST(outages.value("longestSeconds").toDouble(), "outageLongest");
    const QJsonObject spacing = json.value("spacing").toObject();
    // A JSON null turned straight into a QVariant holds a null pointer and would not equal the
    // invalid QVariant expected in the table.
    auto orNone = [](const QJsonValue &v) { return v.isNull() ? QVariant() : v.toVariant(); };
    QTEST(orNone(spacing.value("medianSeconds")), "median");
    QTEST(orNone(spacing.value("p99Seconds")), "p99");
    QTEST(orNone(spacing.value("largestSeconds")), "largest");
    const QJsonObject steps = json.value("wallClockSteps").toObject();
    QTEST(steps.value("count").toInt(), "steps");
    QTEST(steps.value("largestSeconds").toDouble(), "largestStep");
}

// The first four rows are saved by a flush and the other six by the close, so the file must come
// out whole although it was written in two parts.
void TstRecordFormats::csvReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("saveData26_03_15 14_00_00_0.csv");
    CsvRecordWriter w;
    QVERIFY(w.open(path, fixtureSource(), fixtureSeries(path, "csv")));
    const QVector<RecordSample> rows = fixtureRows();
    for (int i = 0; i < rows.size(); ++i) {
        w.append(rows.at(i));
        if (i == 3) {
            // A batch save: the rows so far and an info that counts them.
            QVERIFY2(w.flush(), qPrintable(w.lastError()));
            QCOMPARE(recreader::sidecar(path).value("sampleRows").toInt(), 4);
        }
    }
    QVERIFY2(w.close(), qPrintable(w.lastError()));
    QVERIFY(!QFile::exists(CsvRecordWriter::sidecarPath(path) + ".tmp"));

    QString failure;
    const QJsonObject file = recreader::readCsv({path}, &failure).value(path).toObject();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(file.value("bom").toBool());
    QVERIFY(file.value("crlfOnly").toBool());
    QVERIFY(file.value("endsWhole").toBool());
    const QJsonArray lines = file.value("rows").toArray();
    QCOMPARE(lines.size(), 1 + rows.size());
    QCOMPARE(lines.first().toArray().toVariantList(),
             QVariantList(
                 {"时间", "UTC", "状态", "通道0", "通道1", "通道2", "通道3", "DI0", "DI1", "DI2"}));
    for (int i = 0; i < rows.size(); ++i) {
        const QJsonArray cells = lines.at(1 + i).toArray();
        const RecordSample &s = rows.at(i);
        // A timeout row keeps all ten cells and leaves the channels empty, so every line has the
        // same number of columns.
        QCOMPARE(cells.size(), 10);
        QCOMPARE(cells.at(0).toString(),
                 QStringLiteral("2026-03-15 14:00:00.%1").arg(i * 100, 3, 10, QLatin1Char('0')));
        QCOMPARE(cells.at(1).toString(),
                 QStringLiteral("2026-03-15T06:00:00.%1Z").arg(i * 100, 3, 10, QLatin1Char('0')));
        QCOMPARE(cells.at(2).toString(),
                 s.timeout ? QStringLiteral("超时") : QStringLiteral("正常"));
        for (int c = 0; c < 4; ++c) {
            if (s.timeout)
                QCOMPARE(cells.at(3 + c).toString(), QString());
            else
                QVERIFY2(sameFloat(recreader::asFloat(cells.at(3 + c)), s.ai.at(c)),
                         qPrintable(cells.at(3 + c).toString()));
        }
        for (int c = 0; c < 3; ++c)
            QCOMPARE(cells.at(7 + c).toString(),
                     s.timeout ? QString() : QString::number(s.di.at(c)));
    }
    QCOMPARE(lines.at(3).toArray().at(3).toString(), QStringLiteral("nan"));
    QCOMPARE(lines.at(3).toArray().at(5).toString(), QStringLiteral("-inf"));

    checkFixtureInfo(recreader::sidecar(path), QFileInfo(path).fileName());
    // checkDigest returns an empty text when the digest matches, so a failure prints the reason.
    QCOMPARE(recreader::checkDigest(path), QString());
}

void TstRecordFormats::numbersReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("saveData26_03_15 14_00_00_0.xlsx");
    NumbersXlsxWriter w;
    QVERIFY(w.open(path, fixtureSource(), fixtureSeries(path, "numbers")));
    const QVector<RecordSample> rows = fixtureRows();
    for (int i = 0; i < rows.size(); ++i) {
        w.append(rows.at(i));
        if (i == 3)
            QVERIFY2(w.flush(), qPrintable(w.lastError()));
    }
    // What a crash would leave after the second batch save: the workbook as it stands.
    QVERIFY2(w.flush(), qPrintable(w.lastError()));
    const QString copy = dir.filePath("before-close.xlsx");
    QVERIFY(QFile::copy(path, copy));
    QVERIFY2(w.close(), qPrintable(w.lastError()));

    // Both books must meet the same expectations: the copy, taken before the close, already needs
    // all ten rows and an info sheet that counts them. A flush therefore has to leave a complete
    // workbook each time.
    for (const QString &p : {copy, path}) {
        QString failure;
        const QJsonObject book = recreader::readXlsx({p}, &failure).value(p).toObject();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(!book.contains("error"), qPrintable(book.value("error").toString()));
        QCOMPARE(book.value("sheets").toArray().toVariantList(), QVariantList({"数据", "信息"}));
        const QJsonArray data = book.value("rows").toObject().value("数据").toArray();
        QCOMPARE(data.size(), 1 + rows.size());
        QJsonArray title;
        for (const QJsonValue &c : data.first().toArray())
            title << c.toArray().first();
        QCOMPARE(title.toVariantList(), QVariantList({"时间", "UTC", "状态", "通道0", "通道1",
                                                      "通道2", "通道3", "DI0", "DI1", "DI2"}));
        for (int i = 0; i < rows.size(); ++i) {
            // Each cell is read as an array of its value, its type ("d" date, "n" number, "s"
            // text) and, where checked, its number format.
            const QJsonArray cells = data.at(1 + i).toArray();
            const RecordSample &s = rows.at(i);
            // A real date-time: a number cell with a date-time format, which the reader turns
            // into a date and time.
            QCOMPARE(
                cells.at(0).toArray().toVariantList(),
                QVariantList(
                    {QStringLiteral("2026-03-15 14:00:00.%1").arg(i * 100, 3, 10, QLatin1Char('0')),
                     "d", NumbersXlsxWriter::dateTimeFormat()}));
            QCOMPARE(
                cells.at(1).toArray().at(0).toString(),
                QStringLiteral("2026-03-15T06:00:00.%1Z").arg(i * 100, 3, 10, QLatin1Char('0')));
            QCOMPARE(cells.at(1).toArray().at(1).toString(), QStringLiteral("s"));
            QCOMPARE(cells.at(2).toArray().at(0).toString(),
                     s.timeout ? QStringLiteral("超时") : QStringLiteral("正常"));
            if (s.timeout) {
                QCOMPARE(cells.size(), 3); // nothing after the status
                continue;
            }
            QCOMPARE(cells.size(), 10);
            for (int c = 0; c < 4; ++c) {
                const QJsonArray cell = cells.at(3 + c).toArray();
                const float v = s.ai.at(c);
                // A workbook's number cell cannot hold NaN or an infinity, so these are written as
                // text.
                QCOMPARE(cell.at(1).toString(),
                         std::isfinite(v) ? QStringLiteral("n") : QStringLiteral("s"));
                QVERIFY2(sameValue(recreader::asFloat(cell.at(0)), v),
                         qPrintable(cell.at(0).toVariant().toString()));
            }
            for (int c = 0; c < 3; ++c) {
                const QJsonArray cell = cells.at(7 + c).toArray();
                QCOMPARE(cell.at(1).toString(), QStringLiteral("n"));
                // The default of -1 keeps a cell that is not a number from passing as 0.
                QCOMPARE(cell.at(0).toInt(-1), int(s.di.at(c)));
            }
        }
        // The first value as a spreadsheet shows it: the float's short text, not its binary
        // expansion.
        QCOMPARE(data.at(2).toArray().at(3).toArray().at(0).toDouble(), 0.1);
        QCOMPARE(data.at(3).toArray().at(3).toArray().at(0).toString(), QStringLiteral("nan"));
        QCOMPARE(data.at(3).toArray().at(4).toArray().at(0).toString(), QStringLiteral("inf"));

        // The info sheet: the same fields as a sidecar would have, counting these rows.
        QJsonObject info;
        for (const QJsonValue &r : book.value("rows").toObject().value("信息").toArray()) {
            const QJsonArray kv = r.toArray();
            // A dotted key names a field in a group: series.place becomes place inside series, the
            // shape the sidecar has. This lets one check serve both formats.
            const QStringList key = kv.at(0).toArray().at(0).toString().split('.');
            const QJsonValue value = kv.size() > 1 ? kv.at(1).toArray().at(0) : QJsonValue();
            if (key.size() == 1) {
                info.insert(key.at(0), value);
            } else {
                // toObject gives a copy, empty for a new group, so the group has to be put back
                // after each field is added.
                QJsonObject sub = info.value(key.at(0)).toObject();
                sub.insert(key.at(1), value);
                info.insert(key.at(0), sub);
            }
        }
        // The copy too is checked against the original's file name, since its info was written
        // while the workbook had that name.
        checkFixtureInfo(info, QFileInfo(path).fileName());
    }
    QCOMPARE(recreader::checkDigest(path), QString());
    QVERIFY(!QFile::exists(path + ".info.json")); // its info is inside
}

void TstRecordFormats::csvSaveRetriedAfterFailure()
{
    // A folder where the info should go makes the save fail after the rows were written: they
    // must be taken back, so that the retry writes each once and the info counts each once.
    QTemporaryDir dir;
    const QString path = dir.filePath("saveData26_03_15 14_00_00_0.csv");
    CsvRecordWriter w;
    QVERIFY(w.open(path, fixtureSource(), fixtureSeries(path, "csv")));
    // The sidecar cannot replace a folder of the same name, which makes the flush fail on any
    // platform without changing permissions.
    QVERIFY(QDir().mkdir(CsvRecordWriter::sidecarPath(path)));
    const QVector<RecordSample> rows = fixtureRows();
    for (int i = 0; i < 4; ++i)
        w.append(rows.at(i));
    QVERIFY(!w.flush());
    QVERIFY(!w.lastError().isEmpty());
    // The count goes back to zero, but the writer still holds the four rows. The close further
    // down saves them together with the six new ones.
    QCOMPARE(w.rowsOnDisk(), qint64(0));
    QVERIFY(QDir().rmdir(CsvRecordWriter::sidecarPath(path)));
    for (int i = 4; i < rows.size(); ++i)
        w.append(rows.at(i));
    QVERIFY2(w.close(), qPrintable(w.lastError()));
    // The temporary files' names start with a dot, so the listing needs QDir::Hidden to find one
    // left behind.
    QVERIFY(QDir(dir.path()).entryList({".*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());

    QString failure;
    const QJsonObject file = recreader::readCsv({path}, &failure).value(path).toObject();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QJsonArray lines = file.value("rows").toArray();
    // Had the failed save left its four rows in the file, there would be 15 lines here instead of
    // 11. The times checked next show that the order is kept as well.
    QCOMPARE(lines.size(), 1 + rows.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(lines.at(1 + i).toArray().at(1).toString(),
                 QStringLiteral("2026-03-15T06:00:00.%1Z").arg(i * 100, 3, 10, QLatin1Char('0')));
    checkFixtureInfo(recreader::sidecar(path), QFileInfo(path).fileName());
    QCOMPARE(recreader::checkDigest(path), QString());
}

void TstRecordFormats::existingFileRefused_data()
{
    // The format travels as an int, which needs no meta-type registration, and is cast back before
    // the writer is made.
    QTest::addColumn<int>("format");
    QTest::newRow("numbers") << int(RecordFormat::Numbers);
    QTest::newRow("csv") << int(RecordFormat::Csv);
}

void TstRecordFormats::existingFileRefused()
{
    QFETCH(int, format);
    QTemporaryDir dir;
    const QString path = dir.filePath("saveData.rec");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older run's rows\r\n");
    }
    std::unique_ptr<RecordWriter> w(newRecordWriter(RecordFormat(format)));
    QVERIFY(!w->open(path, fixtureSource(), fixtureSeries(path, "x")));
    QVERIFY(!w->isOpen());
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    // Unchanged bytes show that the refusal comes before anything is truncated or written.
    QCOMPARE(old.readAll(), QByteArray("an older run's rows\r\n"));
}

QTEST_GUILESS_MAIN(TstRecordFormats)
#include "tst_recordformats.moc"
