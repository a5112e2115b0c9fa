/*
 * Reads a worksheet out of a workbook's zip archive and passes its rows to a callback. open()
 * comes first: it fills names and targets, two lists that share one index, from the workbook and
 * its relationships. readSheet() then loads the shared strings once, lets XlsxSheetScanner push
 * cells into an XlsxRowAssembler, and falls back to readSheetXml() when the scanner ends unsure.
 * Both passes go through the one archive behind zip, one entry at a time. Failures leave a
 * translated text in error.
 */
#include "review/xlsxsheetreader.h"

#include "review/xlsxrowassembler.h"
#include "review/xlsxsheetscanner.h"
#include "review/zipentry.h"

#include <QCoreApplication>
#include <QHash>
#include <QXmlStreamReader>

namespace {

// Sheet targets are relative to xl/ unless absolute.
QString entryOf(const QString &target)
{
    // Zip entry names carry no leading slash, so "/xl/worksheets/sheet1.xml" loses it, while
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    return QStringLiteral("xl/") + target;
}

} // namespace

XlsxSheetReader::XlsxSheetReader(const QString &p) : path(p) {}

XlsxSheetReader::~XlsxSheetReader() = default;

bool XlsxSheetReader::readEntry(const QString &entry, QByteArray &out)
{
    return zip->readAll(entry, out);
}

bool XlsxSheetReader::open()
{
    zip = std::make_unique<ZipArchive>(path);
    if (!zip->isOpen()) {
        error = QCoreApplication::translate("RecordReader", "不是完整的 zip 文件（损坏或被截断）");
        return false;
    }
    QByteArray workbook;
    QByteArray rels;
    if (!readEntry(QStringLiteral("xl/workbook.xml"), workbook)
        || !readEntry(QStringLiteral("xl/_rels/workbook.xml.rels"), rels)) {
        error = QCoreApplication::translate("RecordReader", "不是 Excel 工作簿");
        return false;
    }
    QHash<QString, QString> targetOf;
    QXmlStreamReader r(rels);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("Relationship"))
            targetOf.insert(r.attributes().value(QLatin1String("Id")).toString(),
                            r.attributes().value(QLatin1String("Target")).toString());
    }
    QXmlStreamReader w(workbook);
    while (!w.atEnd()) {
        w.readNext();
        if (w.isStartElement() && w.name() == QLatin1String("sheet")) {
            const QXmlStreamAttributes a = w.attributes();
            QString id;
            // The relationship id is matched by its local name because the prefix (usually r:) is
            // up to the writer; sheetId has another local name and does not match.
            for (const QXmlStreamAttribute &attr : a) {
                if (attr.name() == QLatin1String("id"))
                    id = attr.value().toString();
            }
            const QString target = targetOf.value(id);
            // A sheet without a target is left out of both lists, which keeps names and targets in
            // step for readSheet().
            if (target.isEmpty())
                continue;
            names << a.value(QLatin1String("name")).toString();
            targets << entryOf(target);
        }
    }
    if (w.hasError() || names.isEmpty()) {
        error = QCoreApplication::translate("RecordReader", "不是 Excel 工作簿");
        return false;
    }
    return true;
}

bool XlsxSheetReader::loadSharedStrings()
{
    if (sharedLoaded)
        return true;
    sharedLoaded = true;
    if (!zip->contains(QStringLiteral("xl/sharedStrings.xml")))
        return true; // a workbook without shared strings
    ZipEntryDevice file(*zip);
    if (!file.openEntry(QStringLiteral("xl/sharedStrings.xml")))
        return false;
    QXmlStreamReader x(&file);
    QString current;
    bool inSi = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("si")) {
                inSi = true;
                current.clear();
            } else if (inSi && x.name() == QLatin1String("t")) {
                // A string with several formatted runs has a t for each: runs "Foo" and "Bar" join
                // to "FooBar". readElementText() also consumes the end tag.
                current += x.readElementText();
            }
        } else if (x.isEndElement() && x.name() == QLatin1String("si")) {
            inSi = false;
            // Cells refer to these strings by position, so each si adds one entry, even an empty
            // one.
            shared << current;
        }
    }
    file.close();
    return !x.hasError() && !file.hasError();
}

bool XlsxSheetReader::readSheet(const QString &name, const RowFn &rowFn)
{
    // An empty name picks the first sheet, an unknown one gives -1. With no sheets, 0 is already
    // past the end, so zip is not touched before open() has filled the lists.
    const int index = name.isEmpty() ? 0 : names.indexOf(name);
    quick = false;
    if (index < 0 || index >= targets.size()) {
        error = QCoreApplication::translate("RecordReader", "工作簿中没有工作表“%1”").arg(name);
        return false;
    }
    if (!loadSharedStrings()) {
        error = QCoreApplication::translate("RecordReader", "共享字符串损坏");
        return false;
    }
    int handedOn = 0;
    {
        // minizip keeps one current entry per archive, so this device has to be gone before
        // readSheetXml() opens the same entry again; the block sees to that.
        ZipEntryDevice file(*zip);
        if (!file.openEntry(targets.at(index))) {
            error = QCoreApplication::translate("RecordReader", "工作表无法读取");
            return false;
        }
        XlsxRowAssembler rows(shared, rowFn);
        const XlsxSheetScanner::Outcome outcome = XlsxSheetScanner(file, rows).run();
        if (outcome == XlsxSheetScanner::Outcome::Stopped) {
            quick = true;
            return true;
        }
        file.close();
        // Done means the scanner read to the end of the entry, where the CRC is compared; a
        // mismatch shows only in hasError() and sends the sheet to the general parser.
        if (outcome == XlsxSheetScanner::Outcome::Done && !file.hasError()) {
            quick = true;
            return true;
        }
        handedOn = rows.rowsDone();
    }
    // The general parser reads the sheet again from its start and goes on after the rows the
    // scanner handed on; it also names the damage, if that is what stopped the scanner.
    return readSheetXml(targets.at(index), rowFn, handedOn);
}

// Makes the same kind of assembler calls as the scanner, but from QXmlStreamReader tokens.
// skipRows tells the assembler how many rows the callback already has, say 500, so that they are
// not delivered twice.
bool XlsxSheetReader::readSheetXml(const QString &entry, const RowFn &rowFn, int skipRows)
{
    ZipEntryDevice file(*zip);
    if (!file.openEntry(entry)) {
        error = QCoreApplication::translate("RecordReader", "工作表无法读取");
        return false;
    }
    XlsxRowAssembler rows(shared, rowFn, skipRows);
    QXmlStreamReader x(&file);
    bool stopped = false;
    while (!stopped && !x.atEnd()) {
        switch (x.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringRef n = x.name();
            if (n == QLatin1String("c")) {
                const QXmlStreamAttributes a = x.attributes();
                const QByteArray r = a.value(QLatin1String("r")).toUtf8();
                const QByteArray t = a.value(QLatin1String("t")).toUtf8();
                rows.startCell(XlsxRowAssembler::columnOf(r.constData(), r.size()),
                               XlsxRowAssembler::typeOf(t.constData(), t.size()));
            } else if (n == QLatin1String("v") || n == QLatin1String("t")) {
                rows.startValue();
            } else if (n == QLatin1String("row")) {
                bool ok = false;
                const int r = x.attributes().value(QLatin1String("r")).toInt(&ok);
                rows.startRow(ok, r);
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Whitespace between elements arrives as Characters too; only text inside an open v or
            // t counts.
            if (rows.inValue()) {
                const QByteArray text = x.text().toUtf8();
                rows.text(text.constData(), text.size());
            }
            break;
        case QXmlStreamReader::EndElement: {
            const QStringRef n = x.name();
            if (n == QLatin1String("v") || n == QLatin1String("t")) {
                if (rows.inValue())
                    rows.endValue();
            } else if (n == QLatin1String("c")) {
                rows.endCell();
            } else if (n == QLatin1String("row")) {
                stopped = !rows.endRow();
            }
            break;
        }
        default: break;
        }
    }
    file.close();
    // A stop leaves the document unfinished by choice, so errors count only when the loop ran to
    // its end.
    const bool damaged = !stopped && (x.hasError() || file.hasError());
    if (damaged) {
        error = QCoreApplication::translate("RecordReader", "工作表损坏或被截断（第 %1 行之后）")
                    .arg(rows.rowNumber() + 1);
        return false;
    }
    return true;
}
