#include "review/xlsxsheetreader.h"

#include "review/zipentry.h"
#include <QCoreApplication>
#include <QHash>

#include <QXmlStreamReader>

#include <charconv>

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

// A number cell's text ("12.5", "1E-3"); the locale-aware QString conversion costs more than
// the rest of the cell.
bool toNumber(const QString &v, double &out)
{
    char buf[64];
    const int n = v.size();
    if (n == 0 || n >= int(sizeof buf))
        return false;
    for (int i = 0; i < n; ++i) {
        const ushort c = v.at(i).unicode();
        if (c > 127)
            return false;
        buf[i] = char(c);
    }
    const std::from_chars_result r = std::from_chars(buf, buf + n, out);
    return r.ec == std::errc() && r.ptr == buf + n;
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
    // A week of rows passes through here: the cells of a row are reused from row to row and
    // their texts keep their buffers, so a row costs no allocation once the first is read.
    QXmlStreamReader x(&file);
    Row cells;
    int width = 0; // cells of the current row; those past it are Empty
    int rowNo = -1;
    int col = -1;
    int nextCol = 0;
    enum class Type { Number, Shared, Text } type = Type::Number;
    bool inValue = false;
    bool stopped = false;
    QString value;
    while (!stopped && !x.atEnd()) {
        switch (x.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringRef n = x.name();
            if (n == QLatin1String("c")) {
                const QXmlStreamAttributes a = x.attributes();
                col = columnOf(a.value(QLatin1String("r")));
                if (col < 0)
                    col = nextCol;
                nextCol = col + 1;
                const QStringRef t = a.value(QLatin1String("t"));
                type = t.isEmpty() || t == QLatin1String("n") ? Type::Number
                       : t == QLatin1String("s")              ? Type::Shared
                                                              : Type::Text;
                value.resize(0);
            } else if (col >= 0 && (n == QLatin1String("v") || n == QLatin1String("t"))) {
                inValue = true;
            } else if (n == QLatin1String("row")) {
                bool ok = false;
                const int r = x.attributes().value(QLatin1String("r")).toInt(&ok);
                rowNo = ok ? r - 1 : rowNo + 1;
                nextCol = 0;
                for (int i = 0; i < width; ++i)
                    cells[i].kind = Cell::Empty;
                width = 0;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (inValue)
                value.append(x.text());
            break;
        case QXmlStreamReader::EndElement: {
            const QStringRef n = x.name();
            if (inValue && (n == QLatin1String("v") || n == QLatin1String("t"))) {
                inValue = false;
            } else if (n == QLatin1String("c") && col >= 0) {
                if (cells.size() <= col)
                    cells.resize(col + 1);
                Cell &cell = cells[col];
                cell.text.resize(0);
                if (type == Type::Number) {
                    const bool ok = toNumber(value, cell.number);
                    cell.kind = ok ? Cell::Number : value.isEmpty() ? Cell::Empty : Cell::Text;
                    if (!ok)
                        cell.text.append(value);
                } else if (type == Type::Shared) {
                    const int si = value.toInt();
                    cell.kind = Cell::Text;
                    cell.text.append(si >= 0 && si < shared.size() ? shared.at(si) : QString());
                } else {
                    cell.kind = Cell::Text;
                    cell.text.append(value);
                }
                width = std::max(width, col + 1);
                col = -1;
            } else if (n == QLatin1String("row")) {
                if (width > 0 && !rowFn(rowNo, cells))
                    stopped = true;
            }
            break;
        }
        default: break;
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
