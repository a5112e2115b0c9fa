/*
 * Builds small xlsx books in a temporary folder and checks what XlsxSheetReader makes of them. One
 * test zips hand-written sheet XML with writeBook, one table row per quirk of the format; the
 * other lets libxlsxwriter write the book. Both open the book, turn each row passed to the
 * callback into text with render, and compare the joined rows with one expected string, so that
 * positions, kinds and values are checked together. Last they ask readQuickly which way the sheet
 * was read, which has a meaning only after readSheet.
 */
#include "review/xlsxsheetreader.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Stops inside the open sheetData element, so rows can be appended directly and kTail closes what
// is open. The dimension says A1 whatever the rows hold, so cases with more cells also show that
// the reader does not trust it.
const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                         "2006/main\"><dimension ref=\"A1\"/><sheetData>";
const QByteArray kTail = "</sheetData><pageMargins left=\"0.7\"/></worksheet>";

bool addEntry(zipFile z, const char *name, const QByteArray &bytes)
{
    return zipOpenNewFileInZip(z, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                               Z_DEFAULT_COMPRESSION)
               == ZIP_OK
           && zipWriteInFileInZip(z, bytes.constData(), unsigned(bytes.size())) == ZIP_OK
           && zipCloseFileInZip(z) == ZIP_OK;
}

// A workbook of one sheet whose XML is exactly `sheet`, and shared strings when given.
bool writeBook(const QString &path, const QByteArray &sheet, const QStringList &shared)
{
    // minizip takes the path as bytes in the file system's encoding, hence encodeName.
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!z)
        return false;
    const QByteArray workbook =
        "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/"
        "spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/"
        "officeDocument/2006/relationships\"><sheets><sheet name=\"S\" sheetId=\"1\" "
        "r:id=\"rId1\"/></sheets></workbook>";
    // The Id matches r:id in the workbook, and the Target is relative to xl/, so it leads to the
    // entry xl/worksheets/sheet1.xml added below.
    const QByteArray rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas."
                            "openxmlformats.org/package/2006/relationships\"><Relationship "
                            "Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                            "</Relationships>";
    bool ok = addEntry(z, "xl/workbook.xml", workbook)
              && addEntry(z, "xl/_rels/workbook.xml.rels", rels)
              && addEntry(z, "xl/worksheets/sheet1.xml", sheet);
    // Without shared strings the entry is left out altogether, and the book must still open.
    if (!shared.isEmpty()) {
        QByteArray sst = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/"
                         "spreadsheetml/2006/main\">";
        // The position in the list is the index that t="s" cells refer to. Texts go in unescaped,
        // so they must not contain markup characters such as & or <.
        for (const QString &s : shared)
            sst += "<si><t>" + s.toUtf8() + "</t></si>";
        ok = ok && addEntry(z, "xl/sharedStrings.xml", sst + "</sst>");
    }
    // zipClose comes first in the condition so that it runs even after a failed entry; with ok in
    // front, the handle would stay open.
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

QString columnName(int col)
{
    QString name;
    // Letters count from 1 with no zero digit, hence the shift before the loop and the col - 1
    // within it. For column 27, col becomes 28 and gives B, then 27 / 26 = 1 gives A, so the name
    // is AB.
    for (++col; col > 0; col = (col - 1) / 26)
        name.prepend(QChar('A' + (col - 1) % 26));
    return name;
}

// "row:" and its cells that are not empty, "B=1.5" for a number, "C='text'" for a text.
QString render(int row, const XlsxSheetReader::Row &cells)
{
    QStringList out;
    // The index in the row is the column, so a gap shows up as a cell that is neither number nor
    // text and is skipped. A row with no filled cells renders as just "2:".
    for (int c = 0; c < cells.size(); ++c) {
        const XlsxSheetReader::Cell &cell = cells.at(c);
        // QString::number keeps six significant digits, which 46363.5 just fills. Expected values
        // with more digits would be rounded here.
        if (cell.kind == XlsxSheetReader::Cell::Number)
            out << columnName(c) + QLatin1Char('=') + QString::number(cell.number);
        else if (cell.kind == XlsxSheetReader::Cell::Text)
            out << columnName(c) + QStringLiteral("='") + cell.text + QLatin1Char('\'');
    }
    return QString::number(row) + QLatin1Char(':') + out.join(QLatin1Char(' '));
}

} // namespace

// Qt Test pairs each test with the slot of the same name plus _data and runs it once for each row
// added there.
class TestXlsxSheetReader : public QObject
{
    Q_OBJECT
private slots:
    void readsCellsAsWritersWriteThem_data();
    void readsCellsAsWritersWriteThem();
    void readsLibxlsxwriterSheetsQuickly_data();
    void readsLibxlsxwriterSheetsQuickly();
};

void TestXlsxSheetReader::readsCellsAsWritersWriteThem_data()
{
    QTest::addColumn<QByteArray>("body"); // the rows, or a whole sheet when it starts "<?xml"
    QTest::addColumn<QStringList>("shared");
    QTest::addColumn<int>("stopAfter"); // rows read before asking to stop; -1 never
    QTest::addColumn<QString>("rows");  // rendered, "|" between rows
    // The expected result of readSheet: false for a damaged sheet, but true when the callback
    // itself ended the read.
    QTest::addColumn<bool>("whole");
    QTest::addColumn<bool>("quick"); // read without the general parser

    const QStringList none;
    QTest::newRow("numbers") << QByteArray("<row r=\"1\" spans=\"1:2\"><c r=\"A1\" s=\"1\"><v>1.5"
                                           "</v></c><c r=\"B1\"><v>-2E-3</v></c></row>")
                             << none << -1 << "0:A=1.5 B=-0.002" << true << true;
    // B2 takes its text from the stored value; the formula X1 does not appear in the result.
    QTest::newRow("inline and formula strings")
        << QByteArray("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>正常</t></is></c>"
                      "<c r=\"B2\" t=\"str\"><f>X1</f><v>2026-12-07T00:00:00.000Z</v></c></row>")
        << none << -1 << "1:A='正常' B='2026-12-07T00:00:00.000Z'" << true << true;
    QTest::newRow("rich text runs join")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>ab</t></r><r><rPr><b/>"
                      "</rPr><t xml:space=\"preserve\"> cd</t></r></is></c></row>")
        << none << -1 << "0:A='ab cd'" << true << true;
    // Values are zero-based indexes into the list, so 1 gives pears. Index 9 is beyond the two
    // strings and gives an empty text, not a failure.
    QTest::newRow("shared strings")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v>"
                      "</c><c r=\"C1\" t=\"s\"><v>9</v></c></row>")
        << QStringList{QStringLiteral("时间"), QStringLiteral("pears")} << -1
        << "0:A='pears' B='时间' C=''" << true << true;
    // Row 3 has only a styled cell without a value and is still delivered, as "2:". Row 4 has no
    // cell elements at all and is not delivered.
    QTest::newRow("empty cells still make a row")
        << QByteArray("<row r=\"2\"><c r=\"A2\" s=\"1\"/><c r=\"B2\"><v></v></c><c r=\"C2\"><v>3"
                      "</v></c></row><row r=\"3\"><c r=\"A3\" s=\"1\"/></row><row r=\"4\"/>")
        << none << -1 << "1:C=3|2:" << true << true;
    // AB is 1 * 26 + 2 = 28, so index 27. A cell without a reference takes the column after the
    // one before it, here AC, and the count starts again at A in the next row.
    QTest::newRow("references skip columns")
        << QByteArray("<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"AB1\"><v>2</v></c><c><v>3</v>"
                      "</c></row><row r=\"2\"><c><v>4</v></c></row>")
        << none << -1 << "0:B=1 AB=2 AC=3|1:A=4" << true << true;
    QTest::newRow("rows without numbers follow the one before")
        << QByteArray("<row><c><v>1</v></c></row><row r=\"5\"><c><v>2</v></c></row>"
                      "<row><c><v>3</v></c></row>")
        << none << -1 << "0:A=1|4:A=2|5:A=3" << true << true;
    // A1 and C1 carry no type, which normally means a number, but a comma or a leading space makes
    // them texts, kept exactly as written. B1 is a text by its type, although 7 would parse.
    QTest::newRow("texts that are no numbers")
        << QByteArray("<row r=\"1\"><c r=\"A1\"><v>1,5</v></c><c r=\"B1\" t=\"str\"><v>7</v></c>"
                      "<c r=\"C1\"><v> 8</v></c></row>")
        << none << -1 << "0:A='1,5' B='7' C=' 8'" << true << true;
    QTest::newRow("prefixes, quotes and spaces")
        << QByteArray("<x:row xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                      "main\" r='1' ><x:c  r = \"A1\"  t = 'n' ><x:v>7</x:v></x:c ></x:row>")
        << none << -1 << "0:A=7" << true << true;
    QTest::newRow("stop after a row")
        << QByteArray("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>2</v></c></row>")
        << none << 1 << "0:A=1" << true << true;

    {
        // Far more than one read of the inflated sheet: tags, values and texts fall across the
        // ends of the reads wherever they happen to.
        QByteArray body;
        QStringList rendered;
        // Row r arrives with index r - 1, so the first one renders as "0:A=1.5 C='第1行'". Column B
        // is left out to keep a gap in each row.
        for (int r = 1; r <= 6000; ++r) {
            const QByteArray n = QByteArray::number(r);
            body += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"1\"><v>" + n
                    + ".5</v></c><c r=\"C" + n + "\" t=\"inlineStr\"><is><t>第" + n
                    + "行</t></is></c></row>";
            rendered << QStringLiteral("%1:A=%2.5 C='第%2行'").arg(r - 1).arg(r);
        }
        QTest::newRow("rows across many reads")
            << body << none << -1 << rendered.join(QLatin1Char('|')) << true << true;
    }

    // What the scanner leaves to the general parser, which reads the rows all the same.
    QTest::newRow("entity in a text")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a&amp;b&#x4E2D;</v></c></row>") << none
        << -1 << "0:A='a&b中'" << true << false;
    QTest::newRow("CDATA") << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"str\"><v><![CDATA[x<y]]>"
                                         "</v></c></row>")
                           << none << -1 << "0:A='x<y'" << true << false;
    // XML turns a CR LF pair into a single line feed, so the expected text has no carriage return.
    QTest::newRow("line end in a text")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\r\nb</v></c></row>") << none << -1
        << "0:A='a\nb'" << true << false;
    // The reference c1 is not taken as column C; the cell is placed as if it had none, in column
    // A.
    QTest::newRow("lower-case reference")
        << QByteArray("<row r=\"1\"><c r=\"c1\"><v>1</v></c></row>") << none << -1 << "0:A=1"
        << true << false;
    // Two rows come before the comment, so the change to the general parser must neither repeat
    // them nor lose the third.
    QTest::newRow("comment after rows already read")
        << QByteArray("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>2</v></c></row>"
                      "<!-- x --><row r=\"3\"><c><v>3</v></c></row>")
        << none << -1 << "0:A=1|1:A=2|2:A=3" << true << false;
    // Byte E9 is é in ISO-8859-1 but not valid UTF-8 here, so the declared encoding has to be
    // honoured. The body starts with "<?xml" and is therefore stored without kHead and kTail.
    QTest::newRow("another encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData>"
                      "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>caf\xE9</v></c></row></sheetData>"
                      "</worksheet>")
        << none << -1 << "0:A='café'" << true << false;

    // Damage: the rows before it are read once, and the read says it failed.
    QTest::newRow("cut short")
        << kHead
               + "<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>2</v></c></row>"
                 "<row r=\"3\"><c><v>3</v>"
        << none << -1 << "0:A=1|1:A=2" << false << false;
    // The second row breaks before its end tag, so it is not delivered, not even in part.
    QTest::newRow("mismatched end tag")
        << QByteArray("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>2</v></d></row>")
        << none << -1 << "0:A=1" << false << false;
}

void TestXlsxSheetReader::readsCellsAsWritersWriteThem()
{
    // QFETCH finds the column by the variable's name, and its type must match the one given to
    // addColumn.
    QFETCH(QByteArray, body);
    QFETCH(QStringList, shared);
    QFETCH(int, stopAfter);
    QFETCH(QString, rows);
    QFETCH(bool, whole);
    QFETCH(bool, quick);
    // Declared before the reader, so the reader is destroyed first and the folder is removed after
    // it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    QVERIFY(writeBook(path, body.startsWith("<?xml") ? body : kHead + body + kTail, shared));

    XlsxSheetReader book(path);
    QVERIFY2(book.open(), qPrintable(book.errorText()));
    QStringList got;
    const bool read = book.readSheet(QString(), [&](int row, const XlsxSheetReader::Row &cells) {
        got << render(row, cells);
        // The size already includes the current row, so stopAfter 1 ends the read after the first.
        // It is at least 1 here and thus never equals -1.
        return got.size() != stopAfter;
    });
    QCOMPARE(got.join(QLatin1Char('|')), rows);
    QCOMPARE(read, whole);
    if (!whole)
        QVERIFY2(book.errorText().contains(QStringLiteral("截断")), qPrintable(book.errorText()));
    QCOMPARE(book.readQuickly(), quick);
}

// The library Halvoro records with, in both of its ways to store texts: inline while it
// streams rows (constant memory), shared otherwise.
void TestXlsxSheetReader::readsLibxlsxwriterSheetsQuickly_data()
{
    QTest::addColumn<bool>("constantMemory");
    QTest::newRow("inline strings") << true;
    QTest::newRow("shared strings") << false;
}

void TestXlsxSheetReader::readsLibxlsxwriterSheetsQuickly()
{
    QFETCH(bool, constantMemory);
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("book.xlsx")));
    // Zeroed options leave the settings not named below at the library's defaults.
    lxw_workbook_options opt = {};
    opt.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *wb = workbook_new_opt(path.constData(), &opt);
    QVERIFY(wb);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "数据");
    lxw_format *when = workbook_add_format(wb);
    format_set_num_format(when, "yyyy-mm-dd hh:mm:ss.000");
    // Cells are written row by row, because in constant memory mode the library flushes a row once
    // a later one begins and cannot go back to it.
    worksheet_write_string(ws, 0, 0, "时间", nullptr);
    worksheet_write_string(ws, 0, 1, "UTC", nullptr);
    // The serial 46363.5 is noon on 2026-12-07. The format affects only the display, so the reader
    // is expected to return the plain number.
    worksheet_write_number(ws, 1, 0, 46363.5, when);
    worksheet_write_string(ws, 1, 1, "2026-12-07T12:00:00.000Z", nullptr);
    worksheet_write_number(ws, 1, 3, -0.125, nullptr);
    // A text that some number parsers accept must stay a text.
    worksheet_write_string(ws, 2, 2, "nan", nullptr);
    // Closing writes the file and frees the workbook with its sheet and format, so it must come
    // before the reader opens the path and none of the pointers may be used afterwards.
    QCOMPARE(workbook_close(wb), LXW_NO_ERROR);

    XlsxSheetReader book(QFile::decodeName(path));
    QVERIFY2(book.open(), qPrintable(book.errorText()));
    QStringList got;
    QVERIFY(book.readSheet(QString(), [&](int row, const XlsxSheetReader::Row &cells) {
        got << render(row, cells);
        return true;
    }));
    QCOMPARE(got.join(QLatin1Char('|')),
             QStringLiteral("0:A='时间' B='UTC'|1:A=46363.5 B='2026-12-07T12:00:00.000Z' D=-0.125|"
                            "2:C='nan'"));
    QVERIFY(book.readQuickly());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestXlsxSheetReader)
#include "tst_xlsxsheetreader.moc"
