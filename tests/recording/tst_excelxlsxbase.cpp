/*
 * Drives ExcelXlsxBase against real files in temporary folders and checks what reached the disk by
 * reading the workbook back as JSON. A test calls createFile first, then insertRows, then save,
 * saveAs or close, and compares the cells read with rows built by the helpers here. Where the
 * number of writes matters, a subclass records each successful one. Some tests change settings of
 * the whole process, TMPDIR or the file size limit, so they count on running one after another.
 */
#include "recording/excelxlsxbase.h"
#include "tests/recording/recordingtestutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Counts the workbooks that reach the disk, and where.
class WriteSpy : public ExcelXlsxBase
{
public:
    // Paths in the order they were written, one entry per write, so the same path can appear
    // several times. The write done by createFile is included.
    QStringList written;

protected:
    bool writeWorkbook(const QString &path) override
    {
        // The real write comes first and its result is passed on unchanged, so the book behaves as
        // it would without the spy. A failed attempt leaves no entry.
        const bool ok = ExcelXlsxBase::writeWorkbook(path);
        if (ok)
            written << path;
        return ok;
    }
};

// A cell in the form the reader returns it: the text, then "s". The pair is compared as a whole,
// so a cell read back with another second element fails even if its text is right.
QJsonArray cell(const QString &value)
{
    return QJsonArray{value, QStringLiteral("s")};
}

// Describes a row filled from column A without gaps. A row with an empty cell before a filled one
// has to be spelled out with a null in its place.
QJsonArray textRow(const QStringList &values)
{
    QJsonArray row;
    for (const QString &v : values)
        row.append(cell(v));
    return row;
}

// A failed read is only logged here. It gives an empty array, so the caller's check on the rows
// fails, with the cause already in the log.
QJsonArray rowsOf(const QString &path)
{
    QString failure;
    const QJsonObject wb = rectest::readWorkbook(path, &failure);
    // Trouble can show up in two places: in failure, or as an "error" entry inside the workbook's
    // own object.
    if (!failure.isEmpty() || wb.contains(QStringLiteral("error")))
        qWarning() << "reading" << path << failure << wb.value(QStringLiteral("error"));
    return wb.value(QStringLiteral("rows")).toArray();
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the table
// for the slot it is named after. Each test makes its own folder and book, so none needs another's
// result.
class TstExcelXlsxBase : public QObject
{
    Q_OBJECT
private slots:
    void createFileWritesEmptyWopaSheetWithWidths();
    void rowsLandWhereInserted_data();
    void rowsLandWhereInserted();
    void textCellsStayVerbatimText();
    void overlappingInsertsMergeCells();
    void savedRowsLeaveMemory_data();
    void savedRowsLeaveMemory();
    void writesOnlyWhenDueAndCloseReleases();
    void saveAsWritesElsewhereKeepingName();
    void existingFileIsNeverOverwritten();
    void unwritablePathIsLoggedNotFatal_data();
    void unwritablePathIsLoggedNotFatal();
    void filledDiskNeverReplacesTheWorkbook();
    void unusableTemporaryFolderKeepsEveryRow();
    void nothingStaysOpenInTheFolder();
};

void TstExcelXlsxBase::createFileWritesEmptyWopaSheetWithWidths()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.xlsx"));
    ExcelXlsxBase book;
    // createFile has to put a valid workbook on disk by itself: no insert or save follows before
    // the file is read.
    QVERIFY(book.createFile(path));
    QVERIFY(QFile::exists(path));

    QString failure;
    const QJsonObject wb = rectest::readWorkbook(path, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(wb.value(QStringLiteral("sheets")).toArray(), QJsonArray{QStringLiteral("wopa")});
    QCOMPARE(wb.value(QStringLiteral("rows")).toArray(), QJsonArray());

    // A and B 12, C 15, as a spreadsheet program shows them; no other column touched.
    QMap<int, double> shown;
    // Widths arrive as column ranges. They are spread over single columns, so one entry with min 1
    // and max 2 gives the same result as separate entries for A and B.
    for (const QJsonValue &v : wb.value(QStringLiteral("widths")).toArray()) {
        const QJsonObject w = v.toObject();
        for (int c = w.value(QStringLiteral("min")).toInt();
             c <= w.value(QStringLiteral("max")).toInt(); ++c)
            shown[c] = rectest::shownWidth(w.value(QStringLiteral("width")).toDouble());
    }
    // QMap returns its keys sorted, so a width set on any further column shows up as an extra key.
    // The outer parentheses keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(shown.keys(), (QList<int>{1, 2, 3}));
    QCOMPARE(shown.value(1), 12.0);
    QCOMPARE(shown.value(2), 12.0);
    QCOMPARE(shown.value(3), 15.0);
    // Only the workbook itself: no temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"new.xlsx"});
}

void TstExcelXlsxBase::rowsLandWhereInserted_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("no channels") << 0;
    QTest::newRow("one channel") << 1;
    QTest::newRow("eight channels") << 8;
    // Three fixed columns plus 30 channels make 33, so the last cell is in column AG and the
    // two-letter column names are tested.
    QTest::newRow("past column Z") << 30;
}

void TstExcelXlsxBase::rowsLandWhereInserted()
{
    QFETCH(int, channels);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rows.xlsx"));
    ExcelXlsxBase book;
    QVERIFY(book.createFile(path));

    QStringList title{QStringLiteral("设备"), QStringLiteral("日期"), QStringLiteral("时间")};
    QStringList sample{QStringLiteral("HV-DAM8"), QStringLiteral(" 24-03-15"),
                       QStringLiteral(" 14:05:09 007")};
    for (int i = 0; i < channels; ++i) {
        title << QStringLiteral("通道%1").arg(i);
        // Three fixed decimals give "0.500", "1.500" and so on. The trailing zeros would be lost
        // if a cell were stored as a number.
        sample << QString::number(i + 0.5, 'f', 3);
    }
    const QStringList timeout{QStringLiteral("超时"), QStringLiteral("'24-03-15"),
                              QStringLiteral("'14:05:09.7")};
    auto toRow = [](const QStringList &cells) {
        ExcelRow row;
        for (const QString &c : cells)
            row << c;
        return row;
    };
    // Rows and columns count from 1. The title is inserted alone; the next call starts at row 2
    // with two rows, so the timeout row lands in row 3. A single save then writes both inserts.
    QVERIFY(book.insertRows(1, 1, ExcelRows{toRow(title)}));
    QVERIFY(book.insertRows(2, 1, ExcelRows{toRow(sample), toRow(timeout)}));
    book.save();

    const QJsonArray rows = rowsOf(path);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).toArray(), textRow(title));
    QCOMPARE(rows.at(1).toArray(), textRow(sample));
    QCOMPARE(rows.at(2).toArray(), textRow(timeout)); // exactly A to C
}

void TstExcelXlsxBase::textCellsStayVerbatimText()
{
    // Cells that a reader or a converter would like to turn into something else.
    const QList<QVariant> given{QStringLiteral("12.500"),
                                QStringLiteral("0001"),
                                QStringLiteral("1e5"),
                                QStringLiteral("-0.000"),
                                QStringLiteral("=SUM(A1:A2)"),
                                QStringLiteral("TRUE"),
                                QStringLiteral("'24-03-15"),
                                QStringLiteral(" 14:05:09 007"),
                                QStringLiteral("tail  "),
                                QStringLiteral("<&>\"'"),
                                QStringLiteral("超时"),
                                QStringLiteral("a\nb"),
                                QVariant(5),
                                QVariant(12.5)};
    // Same order as the input. The last two were inserted as an int and a double and must come
    // back as text as well.
    const QStringList expected{
        "12.500",    "0001",          "1e5",    "-0.000", "=SUM(A1:A2)",          "TRUE",
        "'24-03-15", " 14:05:09 007", "tail  ", "<&>\"'", QStringLiteral("超时"), "a\nb",
        "5",         "12.5"};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text.xlsx"));
    ExcelXlsxBase book;
    QVERIFY(book.createFile(path));
    QVERIFY(book.insertRows(1, 1, ExcelRows{given}));
    // There is no save before this: close itself has to write the pending row.
    book.close();

    QString failure;
    const QJsonObject wb = rectest::readWorkbook(path, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(wb.value(QStringLiteral("rows")).toArray(), QJsonArray{textRow(expected)});
    // Leading and trailing blanks are marked to be kept, or spreadsheet programs drop them.
    QCOMPARE(wb.value(QStringLiteral("unpreserved")).toArray(), QJsonArray());
}

void TstExcelXlsxBase::overlappingInsertsMergeCells()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("merge.xlsx"));
    ExcelXlsxBase book;
    QVERIFY(book.createFile(path));
    // Puts x in C2 and y in D2. The next insert covers A2 to C2, which leaves a, b, c, y in row 2.
    QVERIFY(book.insertRows(2, 3, ExcelRows{{"x", "y"}}));
    QVERIFY(book.insertRows(2, 1, ExcelRows{{"a", "b", "c"}})); // c replaces x, y stays
    QVERIFY(book.insertRows(4, 2, ExcelRows{{"d"}}));           // gap row 3, column A empty
    // The batch starts at row 0, which a sheet does not have. That row is dropped, the call still
    // succeeds, and "first" lands in row 1.
    QVERIFY(book.insertRows(0, 1, ExcelRows{{"before row 1"}, {"first"}}));
    // An empty batch is accepted and creates no row 5, so the count below stays at 4.
    QVERIFY(book.insertRows(5, 1, ExcelRows{}));
    book.save();

    const QJsonArray rows = rowsOf(path);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0).toArray(), textRow({"first"}));
    QCOMPARE(rows.at(1).toArray(), textRow({"a", "b", "c", "y"}));
    // The reader reports the skipped row 3 as an empty array, so later rows keep their position.
    // In row 4 the empty column A appears as null.
    QCOMPARE(rows.at(2).toArray(), QJsonArray());
    QCOMPARE(rows.at(3).toArray(), (QJsonArray{QJsonValue(), cell("d")}));
}

void TstExcelXlsxBase::savedRowsLeaveMemory_data()
{
    QTest::addColumn<bool>("tempUsable");
    QTest::newRow("temporary folder usable") << true;
    QTest::newRow("temporary folder unusable: rows stay in memory") << false;
}

// A file fills up to thousands of rows between saves that each write it whole: the rows already
// written wait outside memory, and still come back into every save, also when a later insert
// changes one of them.
void TstExcelXlsxBase::savedRowsLeaveMemory()
{
    QFETCH(bool, tempUsable);
    // Must be created before TMPDIR is changed, because QTemporaryDir also picks its place from
    // that variable and could not be created under /proc.
    QTemporaryDir dir;
    // A null result means the variable was not set, which differs from set but empty. The restore
    // below depends on that difference.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // A folder where nobody, root included, can create a file.
    qputenv("TMPDIR", tempUsable ? QFile::encodeName(dir.path()) : QByteArray("/proc"));
    const QString path = dir.filePath(QStringLiteral("many.xlsx"));
    ExcelXlsxBase book;
    QVERIFY(book.createFile(path));
    // Text of row r, counted from 1. Both the input and the expected rows come from here, so a
    // cell that ends up in another row is noticed.
    auto rowText = [](int r) {
        QStringList cells{QStringLiteral("HV-DAM8"), QStringLiteral("row %1").arg(r)};
        for (int c = 0; c < 30; ++c)
            cells << QString::number(r * 0.001 + c, 'f', 3);
        return cells;
    };
    const int batches = 20;
    const int perBatch = 50;
    std::size_t batchBytes = 0;
    // Batch b starts at row b * 50 + 1, for example row 151 for b = 3. The 20 batches fill rows 1
    // to 1000 without gaps.
    for (int b = 0; b < batches; ++b) {
        ExcelRows rows;
        for (int r = 0; r < perBatch; ++r) {
            ExcelRow row;
            for (const QString &t : rowText(b * perBatch + r + 1))
                row << t;
            rows << row;
        }
        QVERIFY(book.insertRows(b * perBatch + 1, 1, rows));
        // Measured before the first save, while the whole batch is still in memory. It is the
        // yardstick for the later checks.
        if (b == 0)
            batchBytes = book.cellBytesInMemory();
        QVERIFY(book.cellBytesInMemory() >= batchBytes);
        book.save();
        // A save must move out every cell, not just those of older batches.
        if (tempUsable)
            QCOMPARE(book.cellBytesInMemory(), std::size_t(0));
    }
    // Without a usable folder all 20 batches have to stay in memory. The limit is nine tenths of
    // 20 times the first batch, that is 18 times batchBytes.
    if (!tempUsable)
        QVERIFY2(book.cellBytesInMemory() >= std::size_t(batches) * batchBytes * 9 / 10,
                 qPrintable(QStringLiteral("%1 bytes held, %2 for the first batch")
                                .arg(book.cellBytesInMemory())
                                .arg(batchBytes)));
    // Over a row that was written long ago: merged with its cells, wherever they are.
    QVERIFY(book.insertRows(3, 2, ExcelRows{{QStringLiteral("changed")}}));
    book.save();
    // Putting back a null value would leave the variable set to an empty string, so it is removed
    // afterwards if it was not set before.
    qputenv("TMPDIR", oldTmp);
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");

    const QJsonArray rows = rowsOf(path);
    QCOMPARE(rows.size(), batches * perBatch);
    for (int r = 0; r < rows.size(); ++r) {
        // Only column B of row 3 was replaced. Its other cells must return as first written,
        // although the insert came long after they had been saved.
        QStringList want = rowText(r + 1);
        if (r == 2)
            want[1] = QStringLiteral("changed");
        if (rows.at(r).toArray() != textRow(want))
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(r + 1)));
    }
    // Nothing is left behind in the temporary folder.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("halvoro-cells-*")}, QDir::Files),
             QStringList());
}

// The expected number of writes grows step by step: 1 after createFile, 2 after the first row, 3
// after the empty batch, 4 after close. Any call in between that wrote without need would upset
// the next count.
void TstExcelXlsxBase::writesOnlyWhenDueAndCloseReleases()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.xlsx"));
    WriteSpy book;

    // Nothing to work on before the first createFile.
    QVERIFY(!book.insertRows(1, 1, ExcelRows{{"x"}}));
    QVERIFY(!book.selectSheet(0));
    book.save();
    book.saveAs(path);
    book.close();
    QCOMPARE(book.written, QStringList());
    QVERIFY(!QFile::exists(path));

    QVERIFY(book.createFile(path));
    QCOMPARE(book.written.size(), 1);
    // Selecting a sheet succeeds but is not a change, so the save after it writes nothing.
    QVERIFY(book.selectSheet(0));
    book.save(); // nothing changed since createFile wrote it
    QCOMPARE(book.written.size(), 1);

    QVERIFY(book.insertRows(1, 1, ExcelRows{{"x"}}));
    book.save();
    book.save();
    QCOMPARE(book.written.size(), 2);

    QVERIFY(book.insertRows(2, 1, ExcelRows{})); // an empty batch still counts as a change
    book.save();
    QCOMPARE(book.written.size(), 3);

    book.close(); // writes although nothing changed
    QCOMPARE(book.written.size(), 4);
    QCOMPARE(rowsOf(path), QJsonArray{textRow({"x"})});

    // Released: the finished file is not written again, so a deleted file stays deleted.
    QVERIFY(QFile::remove(path));
    book.close();
    book.save();
    QVERIFY(!book.insertRows(1, 1, ExcelRows{{"y"}}));
    QVERIFY(!book.selectSheet(0));
    QCOMPARE(book.written.size(), 4);
    QVERIFY(!QFile::exists(path));
}

void TstExcelXlsxBase::saveAsWritesElsewhereKeepingName()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.xlsx"));
    const QString copy = dir.filePath(QStringLiteral("copy.xlsx"));
    WriteSpy book;
    QVERIFY(book.createFile(path));
    QVERIFY(book.insertRows(1, 1, ExcelRows{{"one"}}));
    book.saveAs(copy);
    book.save(); // saveAs counted as the save of that change
    // The last save wrote nothing, so at this point main.xlsx still holds the empty sheet from
    // createFile and only the copy has the row.
    QCOMPARE(book.written, (QStringList{path, copy}));

    QVERIFY(book.insertRows(2, 1, ExcelRows{{"two"}}));
    book.save();
    QCOMPARE(book.written.last(), path);
    // The copy keeps the state it was written with, while the file named in createFile receives
    // both rows.
    QCOMPARE(rowsOf(copy), QJsonArray{textRow({"one"})});
    QCOMPARE(rowsOf(path), (QJsonArray{textRow({"one"}), textRow({"two"})}));
}

void TstExcelXlsxBase::existingFileIsNeverOverwritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("taken.xlsx"));
    {
        // The inner scope closes the file, so its bytes are on disk before createFile looks at the
        // path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the user's own file");
    }
    WriteSpy book;
    QVERIFY(!book.createFile(path));
    // close writes even an unchanged book, but after a refused createFile there is no book to
    // write, and the user's file must survive this call too.
    book.close();
    QCOMPARE(book.written, QStringList());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("the user's own file"));
}

void TstExcelXlsxBase::unwritablePathIsLoggedNotFatal_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("reason");
    // Tests run as root, so permissions do not stop a write; these paths stop anyone.
    QTest::newRow("folder under a regular file")
        << QStringLiteral("afile/sub/x.xlsx") << QStringLiteral("Not a directory");
    // With its ending the name has 305 characters, above the 255 bytes that common Linux file
    // systems allow.
    QTest::newRow("name too long") << QString(300, QLatin1Char('n')) + QStringLiteral(".xlsx")
                                   << QStringLiteral("File name too long");
}

void TstExcelXlsxBase::unwritablePathIsLoggedNotFatal()
{
    QFETCH(QString, relative);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The regular file that blocks the first path. It is also made for the long name, so both
    // cases expect the same folder listing at the end.
    QVERIFY(rectest::makePlainFile(dir.filePath(QStringLiteral("afile"))));
    const QString path = dir.filePath(relative);
    // Has to exist before createFile, whose warning is the first of the three counted below.
    rectest::LogCapture log;
    WriteSpy book;
    QVERIFY(book.createFile(path)); // later saves may still succeed: recording goes on
    QVERIFY(book.insertRows(1, 1, ExcelRows{{"x"}}));
    book.save();
    book.close();
    QCOMPARE(book.written, QStringList());
    const QStringList warnings = log.warnings();
    QCOMPARE(warnings.size(), 3); // createFile, save, close
    for (const QString &w : warnings) {
        QVERIFY2(w.contains(path), qPrintable(w));
        QVERIFY2(w.contains(reason), qPrintable(w));
    }
    // Hidden entries are listed too, so a partly written temporary file left by a failed attempt
    // would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"afile"});
}

namespace {

// Each text names its own row and column, such as "r6c0", so a misplaced cell cannot pass for the
// right one.
QStringList numberedCells(int row, int cells)
{
    QStringList out;
    for (int c = 0; c < cells; ++c)
        out << QStringLiteral("r%1c%2").arg(row).arg(c);
    return out;
}

// Numbers the rows from first to first + count - 1. Passing the sheet row as first makes the text
// match the position: 6 and 3000 give rows 6 to 3005.
ExcelRows numberedRows(int first, int count, int cells)
{
    ExcelRows rows;
    for (int r = first; r < first + count; ++r) {
        ExcelRow row;
        for (const QString &cell : numberedCells(r, cells))
            row << cell;
        rows << row;
    }
    return rows;
}

} // namespace

void TstExcelXlsxBase::filledDiskNeverReplacesTheWorkbook()
{
    // A limit on the size of any file this process writes: past it, writes fail as on a full
    // disk. libxlsxwriter's temporary parts hit it first; the zip of what they hold would fit.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.xlsx"));
    rectest::LogCapture log;
    ExcelXlsxBase book;
    QVERIFY(book.createFile(path));
    // Five rows saved without trouble are the good state that the failed save must leave on disk.
    QVERIFY(book.insertRows(1, 1, numberedRows(1, 5, 20)));
    book.save();
    QCOMPARE(book.lastWriteError(), QString());

    QVERIFY(book.insertRows(6, 1, numberedRows(6, 3000, 20)));
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report, so this must come before the limit is
    // lowered.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    rlimit small = old;
    // Only the soft limit goes down to 64 KiB. The hard limit stays as it was, which is what
    // allows raising the soft one again.
    small.rlim_cur = 64 * 1024;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    auto lift = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &old); });
    book.save();
    // Copied now, because the next successful save clears the error.
    const QString reason = book.lastWriteError();
    // The guard ignores the result of its call. It is dismissed so that the limit is put back by a
    // call that is checked, since the rest of the test needs it lifted.
    lift.dismiss();
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &old) == 0);
    QVERIFY2(!reason.isEmpty(), "a save that could not be completed was taken for a success");
    QCOMPARE(log.countStartingWith(QStringLiteral("ExcelXlsxBase: cannot save workbook")), 1);
    // The workbook on disk is still the last good one.
    QCOMPARE(rowsOf(path).size(), 5);

    // Once the disk has room again, the next save writes every row.
    book.save();
    // No insert came in between, so the failed save must have left its rows marked as unsaved.
    // Otherwise this one would have had nothing to write.
    QCOMPARE(book.lastWriteError(), QString());
    const QJsonArray rows = rowsOf(path);
    QCOMPARE(rows.size(), 3005);
    QCOMPARE(rows.last(), QJsonValue(textRow(numberedCells(3005, 20))));
    book.close();
}

void TstExcelXlsxBase::unusableTemporaryFolderKeepsEveryRow()
{
    QTemporaryDir dir;
    QVERIFY(rectest::makePlainFile(dir.filePath(QStringLiteral("afile"))));
    const QByteArray tmpdir = qgetenv("TMPDIR");
    // Runs on every way out, a failed check included, so later tests find TMPDIR as it was.
    auto restore = qScopeGuard([&] {
        if (tmpdir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdir);
    });
    // A path below a regular file can neither exist nor be created, whoever runs the test.
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("afile/tmp"))));

    const QString path = dir.filePath(QStringLiteral("rec.xlsx"));
    ExcelXlsxBase book;
    QVERIFY(book.createFile(path));
    for (int batch = 0; batch < 3; ++batch) {
        // The batches start at rows 1, 401 and 801. Each save must succeed without the folder, and
        // the finished file must still hold all 1200 rows.
        QVERIFY(book.insertRows(1 + batch * 400, 1, numberedRows(1 + batch * 400, 400, 20)));
        book.save();
        QCOMPARE(book.lastWriteError(), QString());
    }
    book.close();
    const QJsonArray rows = rowsOf(path);
    QCOMPARE(rows.size(), 1200);
    QCOMPARE(rows.last(), QJsonValue(textRow(numberedCells(1200, 20))));
}

void TstExcelXlsxBase::nothingStaysOpenInTheFolder()
{
    // An open file, even a deleted one, keeps the folder's disk busy: it cannot be unmounted or
    // made read-only, and its space is not freed.
    QTemporaryDir dir;
    // Reads the links in /proc/self/fd, one for each descriptor this process holds. For a deleted
    // file Linux keeps the old path in the link and adds a note at its end, so comparing the start
    // of the path finds those too.
    const auto openInFolder = [&dir] {
        QStringList open;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.startsWith(dir.path()))
                open << target;
        }
        return open;
    };
    ExcelXlsxBase book;
    QVERIFY(book.createFile(dir.filePath(QStringLiteral("empty.xlsx"))));
    book.close();
    QCOMPARE(openInFolder(), QStringList());
    // The same object takes a new file after close. The first round covers a book that never had
    // rows, this one a book whose rows were saved before closing.
    QVERIFY(book.createFile(dir.filePath(QStringLiteral("rows.xlsx"))));
    QVERIFY(book.insertRows(1, 1, numberedRows(1, 50, 5)));
    book.save();
    book.close();
    QCOMPARE(openInFolder(), QStringList());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstExcelXlsxBase)
#include "tst_excelxlsxbase.moc"
