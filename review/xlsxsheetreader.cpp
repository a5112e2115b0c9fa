#include "review/xlsxsheetreader.h"

#include "review/zipentry.h"
#include <QCoreApplication>
#include <QHash>

#include <QXmlStreamReader>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RecordReader", text);
}

// "AB12" -> 27 (0-based column); -1 when the reference has no letters.
int columnOf(const QStringRef &ref)
{
    int col = 0;
    int letters = 0;
    for (const QChar c : ref) {
        const ushort u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            col = col * 26 + (u - 'A' + 1);
        else
            break;
        ++letters;
    }
    return letters ? col - 1 : -1;
}

// Sheet targets are relative to xl/ unless absolute.
QString entryOf(const QString &target)
{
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
        error = tr("不是完整的 zip 文件（损坏或被截断）");
        return false;
    }
    QByteArray workbook;
    QByteArray rels;
    if (!readEntry(QStringLiteral("xl/workbook.xml"), workbook)
        || !readEntry(QStringLiteral("xl/_rels/workbook.xml.rels"), rels)) {
        error = tr("不是 Excel 工作簿");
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
            for (const QXmlStreamAttribute &attr : a) {
                if (attr.name() == QLatin1String("id"))
                    id = attr.value().toString();
            }
            const QString target = targetOf.value(id);
            if (target.isEmpty())
                continue;
            names << a.value(QLatin1String("name")).toString();
            targets << entryOf(target);
        }
    }
    if (w.hasError() || names.isEmpty()) {
        error = tr("不是 Excel 工作簿");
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
                current += x.readElementText();
            }
        } else if (x.isEndElement() && x.name() == QLatin1String("si")) {
            inSi = false;
            shared << current;
        }
    }
    file.close();
    return !x.hasError() && !file.hasError();
}

bool XlsxSheetReader::readSheet(const QString &name, const RowFn &rowFn)
{
    const int index = name.isEmpty() ? 0 : names.indexOf(name);
    if (index < 0 || index >= targets.size()) {
        error = tr("工作簿中没有工作表“%1”").arg(name);
        return false;
    }
    if (!loadSharedStrings()) {
        error = tr("共享字符串损坏");
        return false;
    }
    ZipEntryDevice file(*zip);
    if (!file.openEntry(targets.at(index))) {
        error = tr("工作表无法读取");
        return false;
    }
    QXmlStreamReader x(&file);
    Row cells;
    int rowNo = -1;
    int nextCol = 0;
    bool stopped = false;
    while (!x.atEnd() && !stopped) {
        const QXmlStreamReader::TokenType t = x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const QStringRef n = x.name();
            if (n == QLatin1String("c")) {
                const QXmlStreamAttributes a = x.attributes();
                int col = columnOf(a.value(QLatin1String("r")));
                if (col < 0)
                    col = nextCol;
                nextCol = col + 1;
                const QStringRef type = a.value(QLatin1String("t"));
                Cell cell;
                // The value is <v> for numbers, shared and formula strings, <is><t> inline.
                while (!x.atEnd()) {
                    const QXmlStreamReader::TokenType ct = x.readNext();
                    if (ct == QXmlStreamReader::EndElement && x.name() == QLatin1String("c"))
                        break;
                    if (ct != QXmlStreamReader::StartElement)
                        continue;
                    if (x.name() == QLatin1String("v")) {
                        const QString v = x.readElementText();
                        if (type == QLatin1String("s")) {
                            const int si = v.toInt();
                            cell.kind = Cell::Text;
                            cell.text = si >= 0 && si < shared.size() ? shared.at(si) : QString();
                        } else if (type.isEmpty() || type == QLatin1String("n")) {
                            bool ok = false;
                            cell.number = v.toDouble(&ok);
                            cell.kind = ok ? Cell::Number : Cell::Text;
                            if (!ok)
                                cell.text = v;
                        } else {
                            cell.kind = Cell::Text;
                            cell.text = v;
                        }
                    } else if (x.name() == QLatin1String("t")) {
                        cell.kind = Cell::Text;
                        cell.text += x.readElementText();
                    }
                }
                if (cells.size() <= col)
                    cells.resize(col + 1);
                cells[col] = std::move(cell);
            } else if (n == QLatin1String("row")) {
                bool ok = false;
                const int r = x.attributes().value(QLatin1String("r")).toInt(&ok);
                rowNo = ok ? r - 1 : rowNo + 1;
                nextCol = 0;
                cells.clear();
            }
        } else if (t == QXmlStreamReader::EndElement && x.name() == QLatin1String("row")) {
            if (!cells.isEmpty() && !rowFn(rowNo, cells))
                stopped = true;
        }
    }
    file.close();
    const bool damaged = !stopped && (x.hasError() || file.hasError());
    if (damaged) {
        error = tr("工作表损坏或被截断（第 %1 行之后）").arg(rowNo + 1);
        return false;
    }
    return true;
}
