/*
 * Qt Test program that writes record files from known rows, reads them back through
 * RecordFileReader into a collecting sink, and compares the two lists value for value. The helpers
 * produce three layouts: a text workbook through the recording classes, a numbers workbook through
 * a Python script, and CSV text built here. Further tests damage or shorten files, cancel a read
 * midway, and group files into series with RecordSeriesFinder. A QVERIFY inside a helper leaves
 * only that helper, so tests that build files through helpers check currentTestFailed() before
 * they go on to read.
 */
#include "dam/defdevinf.h"
#include "recording/excelxlsxbase.h"
#include "recording/recordrows.h"
#include "review/recordfilereader.h"
#include "review/recordseries.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One record line as the tests compare it. The time is in milliseconds since the epoch, UTC; a
// timeout row keeps both value lists empty, while a sample without DI columns leaves only di
// empty.
struct Row
{
    qint64 at = 0;
    bool timeout = false;
    QVector<float> ai;
    QVector<float> di;
};

// Exact comparison on purpose, since a round trip must not lose a bit of precision. NaN is unequal
// to itself under ==, so two NaNs need their own test; infinities match by == when the signs
// agree.
bool same(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Stops at the first difference and describes it in why, which stays untouched when the lists
// match.
bool sameRows(const QList<Row> &got, const QList<Row> &want, QString &why)
{
    if (got.size() != want.size()) {
        why = QStringLiteral("%1 rows, want %2").arg(got.size()).arg(want.size());
        return false;
    }
    for (int r = 0; r < got.size(); ++r) {
        const Row &g = got.at(r), &w = want.at(r);
        // The list sizes are part of ok, and both loops below run only while ok holds, so indexing
        // w by the positions of g stays in range.
        bool ok = g.at == w.at && g.timeout == w.timeout && g.ai.size() == w.ai.size()
                  && g.di.size() == w.di.size();
        for (int i = 0; ok && i < g.ai.size(); ++i)
            ok = same(g.ai.at(i), w.ai.at(i));
        for (int i = 0; ok && i < g.di.size(); ++i)
            ok = same(g.di.at(i), w.di.at(i));
        if (!ok) {
            why = QStringLiteral("row %1 differs (at %2 vs %3)").arg(r).arg(g.at).arg(w.at);
            return false;
        }
    }
    return true;
}

// Keeps what the reader delivers as Row values. columns() has to come before the first sample(),
// because the counts it stores say how many floats to copy from the two pointers; with the initial
// -1 nothing would be copied.
class CollectSink : public RecordSink
{
public:
    int ai = -1;
    int di = -1;
    QList<Row> rows;
    // Optional and not owned: when set, the flag must outlive the read. While it is null,
    // cancelAfter has no effect.
    std::atomic_bool *cancel = nullptr;
    int cancelAfter = -1;

    void columns(int a, int d) override
    {
        ai = a;
        di = d;
    }
    void sample(qint64 utcMs, const float *a, const float *d) override
    {
        Row r;
        r.at = utcMs;
        for (int i = 0; i < ai; ++i)
            r.ai << a[i];
        for (int i = 0; i < di; ++i)
            r.di << d[i];
        add(r);
    }
    void timeout(qint64 utcMs) override
    {
        Row r;
        r.at = utcMs;
        r.timeout = true;
        add(r);
    }

private:
    // Samples and timeouts both count towards cancelAfter. The flag is raised from inside the
    // reader's callback, after the row is stored, so with cancelAfter 10 the list already holds
    // ten rows at that moment.
    void add(const Row &r)
    {
        rows << r;
        if (cancel && rows.size() == cancelAfter)
            cancel->store(true);
    }
};

// The rows every fixture holds: samples, a timeout (a gap) and samples again, across a
// second boundary and with milliseconds that have leading zeros.
const QDateTime kStart(QDate(2026, 3, 2), QTime(10, 0, 59, 7), Qt::LocalTime);

QList<Row> fixtureRows(bool analysis)
{
    QList<Row> rows;
    auto sample = [&](int ms, QVector<float> ai, QVector<float> di) {
        Row r;
        r.at = kStart.addMSecs(ms).toMSecsSinceEpoch();
        r.ai = ai;
        r.di = analysis ? di : QVector<float>();
        rows << r;
    };
    sample(0, {1.25f, -3.5f, 12.345f}, {0, 1});
    sample(100, {1.5f, -3.25f, 12.5f}, {1, 1});
    Row gap;
    gap.at = kStart.addMSecs(1093).toMSecsSinceEpoch();
    gap.timeout = true;
    rows << gap;
    // NaN and both infinities go only into the layouts tested with analysis rows; the other branch
    // uses small, large and negative finite values instead.
    if (analysis)
        sample(2000, {kNaN, kInf, -kInf}, {1, 0});
    else
        sample(2000, {0.001f, 20.0f, -0.5f}, {});
    return rows;
}

// The title is fixed at three AI and two DI columns, so sample rows must carry exactly that many
// values for the fields to line up. Each time is written twice, as local time and as UTC, and
// lines end in CR LF after a leading byte order mark.
QString csvText(const QList<Row> &rows)
{
    QString t = QStringLiteral("\xFEFF时间,UTC,状态,通道0,通道1,通道2,DI0,DI1\r\n");
    for (const Row &r : rows) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(r.at);
        t += at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char(',')
             + at.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")) + QLatin1Char(',');
        if (r.timeout) {
            // Five commas after the status leave five empty fields, one for each of the three AI
            // and two DI columns.
            t += QStringLiteral("超时,,,,,\r\n");
            continue;
        }
        t += QStringLiteral("正常");
        for (float v : r.ai) {
            t += QLatin1Char(',');
            // The shortest digits that restore the double also restore the float: 12.345f widens
            // to a double written as 12.345000267028809, and narrowing that gives the same float
            // again. Non-finite values are spelled out here as nan, inf and -inf.
            t += std::isnan(v)   ? QStringLiteral("nan")
                 : std::isinf(v) ? (v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"))
                                 : QString::number(double(v), 'g', QLocale::FloatingPointShortest);
        }
        for (float v : r.di)
            t += QLatin1Char(',') + QString::number(int(v));
        t += QStringLiteral("\r\n");
    }
    return t;
}

// Replaces any file already at path. The file is closed when f goes out of scope, so the bytes are
// on their way to disk before the caller opens the file for reading.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Builds the rows with recordrows and ExcelXlsxBase instead of imitating their format here. Sample
// rows need three AI values; DI values are not written, so callers pass fixtureRows(false).
void writeTextWorkbook(const QString &path, const QList<Row> &rows, const QString &module)
{
    DefDevInf dev;
    dev.name = module;
    dev.aiCount = 3;
    for (int i = 0; i < 3; ++i)
        dev.aiList << new AiChannel;
    ExcelRows out;
    out << recordrows::title(3);
    for (const Row &r : rows) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(r.at);
        if (r.timeout) {
            out << recordrows::timeout(at);
            continue;
        }
        // One device serves the whole workbook: its channel values are overwritten before each
        // sample row is built from it.
        for (int i = 0; i < 3; ++i)
            dev.aiList[i]->value = r.ai.at(i);
        out << recordrows::sample(dev, at);
    }
    // Freed before the checks below, since a failing QVERIFY returns at once and would leak the
    // channels. Clearing the list leaves no dangling pointers in dev.
    qDeleteAll(dev.aiList);
    dev.aiList.clear();
    ExcelXlsxBase book;
    QVERIFY(book.createFile(path));
    QVERIFY(book.selectSheet(0));
    QVERIFY(book.insertRows(1, 1, out));
    book.save();
    QVERIFY2(book.lastWriteError().isEmpty(), qPrintable(book.lastWriteError()));
    book.close();
}

// The PYTHON3 environment variable replaces the default interpreter. waitForFinished() gives false
// both when the process cannot start and when it runs past 60 seconds; a script that ends with a
// non-zero code fails the test with its own error output as the message.
void runMakebook(const QStringList &args)
{
    QProcess p;
    p.start(qEnvironmentVariable("PYTHON3", QStringLiteral("python3")),
            QStringList{QStringLiteral(MAKEBOOK_PY)} + args);
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
}

// Hands the rows to the script as a JSON file beside the workbook and deletes that file
// afterwards, so the folder is left with the workbook alone. A timeout row has just its two times
// and the status. The module may be empty, as in the series test.
void writeNumbersWorkbook(const QString &path, const QList<Row> &rows, const QString &module)
{
    QJsonArray out;
    for (const Row &r : rows) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(r.at);
        QJsonArray row{at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                       at.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")),
                       r.timeout ? QStringLiteral("超时") : QStringLiteral("正常")};
        for (float v : r.ai) {
            // JSON has no number for NaN or infinity, and QJsonValue would turn them into null, so
            // they travel as text. Finite values stay JSON numbers.
            if (std::isnan(v))
                row << QStringLiteral("nan");
            else if (std::isinf(v))
                row << (v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
            else
                row << double(v);
        }
        for (float v : r.di)
            row << int(v);
        out << row;
    }
    const QJsonObject spec{{QStringLiteral("ai"), 3},
                           {QStringLiteral("di"), 2},
                           {QStringLiteral("module"), module},
                           {QStringLiteral("rows"), out}};
    const QString json = path + QStringLiteral(".json");
    writeFile(json, QJsonDocument(spec).toJson());
    runMakebook({QStringLiteral("numbers"), path, json});
    QFile::remove(json);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per table row and picks its values up with QFETCH.
class TestRecordFileReader : public QObject
{
    Q_OBJECT
private slots:
    void readsEachLayoutValueForValue_data();
    void readsEachLayoutValueForValue();
    void namesWhyAFileCannotBeRead_data();
    void namesWhyAFileCannotBeRead();
    void readsACsvAsFarAsItsInfoCommits_data();
    void readsACsvAsFarAsItsInfoCommits();
    void cancelStopsTheRead();
    void findsTheSeriesOfAFileAndAFolder();
};

void TestRecordFileReader::readsEachLayoutValueForValue_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("text workbook") << "text";
    QTest::newRow("numbers workbook") << "numbers";
    QTest::newRow("csv") << "csv";
}

void TestRecordFileReader::readsEachLayoutValueForValue()
{
    QFETCH(QString, layout);
    QTemporaryDir dir;
    // The text layout has no DI columns, so it gets rows without them and the sink is expected to
    // report 0 instead of 2.
    const bool analysis = layout != QLatin1String("text");
    const QList<Row> rows = fixtureRows(analysis);
    const QString path = dir.filePath(layout == QLatin1String("csv")
                                          ? QStringLiteral("saveData26_03_02 10_00_59_7.csv")
                                          : QStringLiteral("saveData26_03_02 10_00_59_7.xlsx"));
    if (layout == QLatin1String("text"))
        writeTextWorkbook(path, rows, QStringLiteral("HV-DAM8"));
    else if (layout == QLatin1String("numbers"))
        writeNumbersWorkbook(path, rows, QStringLiteral("HV-DAM8"));
    else
        writeFile(path, csvText(rows).toUtf8());
    if (QTest::currentTestFailed())
        return;

    CollectSink sink;
    const RecordFileReader::Result res = RecordFileReader::read(path, sink);
    QVERIFY2(res.ok, qPrintable(res.error));
    QCOMPARE(sink.ai, 3);
    QCOMPARE(sink.di, analysis ? 2 : 0);
    // The timeout counts as a row too, so all four fixture rows are expected here.
    QCOMPARE(res.rows, qint64(rows.size()));
    QString why;
    QVERIFY2(sameRows(sink.rows, rows, why), qPrintable(why));
    // A CSV file names its module in the information beside it, as the recorder writes it.
    if (layout == QLatin1String("csv")) {
        // Written after the read above, so the read itself has to manage without an information
        // file beside the CSV.
        const QJsonObject module{{QStringLiteral("name"), QStringLiteral("HV-DAM8")}};
        const QJsonObject info{{QStringLiteral("format"), QStringLiteral("csv")},
                               {QStringLiteral("module"), module}};
        writeFile(path + QStringLiteral(".info.json"), QJsonDocument(info).toJson());
    }
    QCOMPARE(RecordFileReader::moduleOf(path), QStringLiteral("HV-DAM8"));
}

// reason is a piece of text the error message must contain, and rowsKept is how many rows must
// have reached the sink before the read failed.
void TestRecordFileReader::namesWhyAFileCannotBeRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("rowsKept");
    QTest::addColumn<QString>("reason");
    QTest::newRow("damaged zip") << "damaged" << 0 << "zip";
    QTest::newRow("another program's workbook") << "other" << 0 << "Halvoro";
    QTest::newRow("csv cut short") << "truncated" << 2 << "截断";
    QTest::newRow("not a record at all") << "junk" << 0 << "zip";
}

void TestRecordFileReader::namesWhyAFileCannotBeRead()
{
    QFETCH(QString, kind);
    QFETCH(int, rowsKept);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("saveData26_03_02 10_00_59_7.xlsx"));
    if (kind == QLatin1String("damaged")) {
        writeTextWorkbook(path, fixtureRows(false), QStringLiteral("HV-DAM8"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // A zip archive keeps its central directory at the end, so halving the file removes the
        // index while the start still looks like a zip.
        QVERIFY(f.resize(f.size() / 2)); // a crash in the middle of a copy
    } else if (kind == QLatin1String("other")) {
        runMakebook({QStringLiteral("other"), path});
    } else if (kind == QLatin1String("truncated")) {
        path = dir.filePath(QStringLiteral("saveData26_03_02 10_00_59_7.csv"));
        const QByteArray whole = csvText(fixtureRows(true)).toUtf8();
        // Two whole rows after the title, then half of the third.
        int cut = 0;
        // Each pass moves cut to just behind the next line feed: the title, the first sample, the
        // second sample. The 20 bytes kept after that are "2026-03-02 10:01:00.", which ends the
        // file inside the timeout row's first field.
        for (int lines = 0; lines < 3; ++lines)
            cut = whole.indexOf('\n', cut) + 1;
        writeFile(path, whole.left(cut + 20));
    } else {
        // Begins with the signature of a zip entry, so a look at the first four bytes alone would
        // take it for an archive.
        writeFile(path, QByteArray("PK\x03\x04 this is not a workbook"));
    }
    if (QTest::currentTestFailed())
        return;

    CollectSink sink;
    const RecordFileReader::Result res = RecordFileReader::read(path, sink);
    QVERIFY(!res.ok);
    QVERIFY2(res.error.contains(reason), qPrintable(res.error));
    // Rows delivered before the failure stay valid, and the count in the result has to agree with
    // what the sink received.
    QCOMPARE(sink.rows.size(), rowsKept);
    QCOMPARE(res.rows, qint64(rowsKept));
}

void TestRecordFileReader::readsACsvAsFarAsItsInfoCommits_data()
{
    // The file: the title and the fixture's four rows, then (tail) half of a repeated last row
    // as a killed save leaves it. The info beside it names the end of row "committed" as the
    // committed size (-1: an info that names no size; 9: a size beyond the file's end, as a
    // power cut can leave the rows behind their info). Rows past the committed size are no part
    // of the record; a cut line before it is damage, named as such, the whole rows kept.
    QTest::addColumn<int>("committed");
    QTest::addColumn<bool>("tail");
    QTest::addColumn<int>("rowsRead");
    QTest::addColumn<bool>("named");
    QTest::newRow("info commits two rows, whole rows after") << 2 << false << 2 << false;
    QTest::newRow("info commits two rows, cut line after") << 2 << true << 2 << false;
    QTest::newRow("info commits the title only") << 0 << true << 0 << false;
    QTest::newRow("info commits every row") << 4 << false << 4 << false;
    QTest::newRow("info without a size, cut last line") << -1 << true << 4 << true;
    QTest::newRow("info commits past the end") << 9 << true << 4 << true;
}

void TestRecordFileReader::readsACsvAsFarAsItsInfoCommits()
{
    QFETCH(int, committed);
    QFETCH(bool, tail);
    QFETCH(int, rowsRead);
    QFETCH(bool, named);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saveData26_03_02 10_00_59_7.csv"));
    const QList<Row> rows = fixtureRows(true);
    QByteArray bytes = csvText(rows).toUtf8();
    qint64 lineEnd = 0;
    // Passes committed + 1 line feeds, because the title is a line as well: 0 ends behind the
    // title, 2 behind the second row. With -1 the loop does not run, and the second condition
    // stops 9 at the last real line.
    for (int line = 0; line <= committed && line <= rows.size(); ++line)
        lineEnd = bytes.indexOf('\n', int(lineEnd)) + 1;
    // The margin of 1000 bytes is far more than the 30 the tail may add below, so the size still
    // lies beyond the end of the finished file.
    if (committed > rows.size())
        lineEnd = bytes.size() + 1000;
    // csvText() puts a title before the single row, so the copy starts behind the first line feed.
    // Its 30 bytes cover the local time with its comma (24) and six characters of the UTC time,
    // without a line end.
    if (tail) {
        const QByteArray last = csvText({rows.last()}).toUtf8();
        bytes += last.mid(last.indexOf('\n') + 1, 30);
    }
    writeFile(path, bytes);
    QJsonObject info{{QStringLiteral("format"), QStringLiteral("csv")}};
    if (committed >= 0)
        info.insert(QStringLiteral("bytes"), lineEnd);
    writeFile(path + QStringLiteral(".info.json"), QJsonDocument(info).toJson());
    if (QTest::currentTestFailed())
        return;

    CollectSink sink;
    const RecordFileReader::Result res = RecordFileReader::read(path, sink);
    // A named case must fail and mention the cut, yet still deliver its four whole rows; the
    // others must succeed without mentioning it, even when a cut line follows the committed size.
    QCOMPARE(res.ok, !named);
    QCOMPARE(res.error.contains(QStringLiteral("截断")), named);
    QCOMPARE(res.rows, qint64(rowsRead));
    QString why;
    QVERIFY2(sameRows(sink.rows, rows.mid(0, rowsRead), why), qPrintable(why));
}

// The sink and the reader share one flag. The sink raises it on the tenth of 1000 rows, and
// exactly ten rows may arrive, so the reader has to look at the flag before it delivers the next
// row. A cancelled read does not count as ok.
void TestRecordFileReader::cancelStopsTheRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saveData26_03_02 10_00_59_7.csv"));
    QList<Row> many;
    for (int i = 0; i < 1000; ++i) {
        Row r;
        r.at = kStart.addMSecs(i * 100).toMSecsSinceEpoch();
        r.ai = {float(i), 0, 0};
        r.di = {0, 1};
        many << r;
    }
    writeFile(path, csvText(many).toUtf8());
    std::atomic_bool cancel{false};
    CollectSink sink;
    sink.cancel = &cancel;
    sink.cancelAfter = 10;
    const RecordFileReader::Result res = RecordFileReader::read(path, sink, &cancel);
    QVERIFY(res.cancelled);
    QVERIFY(!res.ok);
    QCOMPARE(sink.rows.size(), 10);
}

// Given a file, find() must return the one series that file belongs to; given a folder, all the
// series in it. The order of files inside a series is checked as well, since the name lists are
// compared as they come.
void TestRecordFileReader::findsTheSeriesOfAFileAndAFolder()
{
    QTemporaryDir dir;
    const QList<Row> rows = fixtureRows(false);
    // Two modules' text workbooks, interleaved in time; the "-1" copy sorts after its stamp,
    // and 9 ms sorts before 10 ms although its name is shorter.
    const QStringList a{QStringLiteral("saveData26_03_02 10_00_59_9.xlsx"),
                        QStringLiteral("saveData26_03_02 10_00_59_9-1.xlsx"),
                        QStringLiteral("saveData26_03_02 10_00_59_10.xlsx")};
    const QStringList b{QStringLiteral("saveData26_03_02 10_00_58_500.xlsx"),
                        QStringLiteral("saveData26_03_03 00_00_00_0.xlsx")};
    for (const QString &n : a)
        writeTextWorkbook(dir.filePath(n), rows, QStringLiteral("HV-DAM8"));
    for (const QString &n : b)
        writeTextWorkbook(dir.filePath(n), rows, QStringLiteral("HV-DAM16"));
    // Numbers workbooks that carry no information sheet still belong together: their first
    // column is a date, not a module.
    const QStringList c{QStringLiteral("saveData26_03_04 10_00_00_0.xlsx"),
                        QStringLiteral("saveData26_03_04 12_46_40_0.xlsx")};
    for (const QString &n : c)
        writeNumbersWorkbook(dir.filePath(n), fixtureRows(true), QString());
    // Two modules of one name recorded at once: the address after the stamp keeps them apart.
    const QStringList d1{QStringLiteral("saveData26_03_05 08_00_00_0_HV-DAM8_pts-3-addr1.xlsx"),
                         QStringLiteral("saveData26_03_05 08_00_00_0-1_HV-DAM8_pts-3-addr1.xlsx")};
    const QStringList d2{QStringLiteral("saveData26_03_05 08_00_00_1_HV-DAM8_pts-3-addr2.xlsx")};
    for (const QString &n : d1 + d2)
        writeTextWorkbook(dir.filePath(n), rows, QStringLiteral("HV-DAM8"));
    // Has the extension of a workbook but no record inside, so it must not add a series to the
    // folder's result.
    writeFile(dir.filePath(QStringLiteral("notes.xlsx")), "not ours");
    if (QTest::currentTestFailed())
        return;

    auto names = [](const RecordSeries &s) {
        QStringList out;
        for (const QString &f : s.files)
            out << QFileInfo(f).fileName();
        return out;
    };
    // Starts from the last file of the series, so the earlier ones have to be found from it.
    const QList<RecordSeries> one = RecordSeriesFinder::find(dir.filePath(a.at(2)));
    QCOMPARE(one.size(), 1);
    QCOMPARE(one.at(0).module, QStringLiteral("HV-DAM8"));
    QCOMPARE(names(one.at(0)), a);

    const QList<RecordSeries> tagged = RecordSeriesFinder::find(dir.filePath(d1.at(1)));
    QCOMPARE(tagged.size(), 1);
    QCOMPARE(names(tagged.at(0)), d1);
    // value(0) gives a default RecordSeries when nothing was found, so the comparison fails
    // cleanly where at(0) would assert.
    QCOMPARE(RecordSeriesFinder::find(dir.filePath(d2.at(0))).value(0).files.size(), 1);

    const QList<RecordSeries> all = RecordSeriesFinder::find(dir.path());
    // Five series: the lists a, b, c, d1 and d2, one each.
    QCOMPARE(all.size(), 5);
    QMap<QString, QStringList> byModule;
    // The tagged series are left out because they were written with the same module name as list
    // a, and inserting them under that key would replace its entry.
    for (const RecordSeries &s : all)
        if (!names(s).first().contains(QLatin1String("_HV-DAM8_")))
            byModule.insert(s.module, names(s));
    QCOMPARE(byModule.value(QStringLiteral("HV-DAM8")), a);
    QCOMPARE(byModule.value(QStringLiteral("HV-DAM16")), b);
    // The workbooks written without a module are expected under the empty name. A missing key
    // would give an empty list and fail the comparison.
    QCOMPARE(byModule.value(QString()), c);
}

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecordFileReader)
#include "tst_recordfilereader.moc"
