#include "recording/xlsxcheck.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <zlib.h>

// Reads the zip container directly with zlib. A zip library of its own would bring a second copy
// of minizip's functions, which libxlsxwriter also exports under the same names: one process
// cannot hold both.
namespace {

// The parts libxlsxwriter writes for a workbook of one sheet of plain string cells.
const QStringList &requiredParts()
{
    static const QStringList parts{
        QStringLiteral("[Content_Types].xml"),     QStringLiteral("_rels/.rels"),
        QStringLiteral("docProps/app.xml"),        QStringLiteral("docProps/core.xml"),
        QStringLiteral("xl/workbook.xml"),         QStringLiteral("xl/_rels/workbook.xml.rels"),
        QStringLiteral("xl/styles.xml"),           QStringLiteral("xl/theme/theme1.xml"),
        QStringLiteral("xl/worksheets/sheet1.xml")};
    return parts;
}

const QString kSheet = QStringLiteral("xl/worksheets/sheet1.xml");

quint32 le16(const uchar *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 le32(const uchar *p)
{
    return le16(p) | le16(p + 2) << 16;
}

// One entry of the central directory.
struct Entry
{
    QString name;
    quint32 method = 0;
    quint32 crc = 0;
    quint32 packedSize = 0;
    quint32 size = 0;
    quint32 localAt = 0;
};

// What a part's content showed while it was unpacked.
class PartReader
{
public:
    explicit PartReader(const QByteArray &needle) : needle(needle), found(needle.isEmpty()) {}

    void take(const uchar *data, uInt n)
    {
        crc = ::crc32(crc, data, n);
        total += n;
        const QByteArray chunk(reinterpret_cast<const char *>(data), int(n));
        if (!found) {
            window += chunk;
            found = window.contains(needle);
            window = window.right(needle.size());
        }
        tail = (tail + chunk).right(64);
    }

    const QByteArray needle;
    bool found;
    uLong crc = ::crc32(0, nullptr, 0);
    quint64 total = 0;
    QByteArray tail;

private:
    QByteArray window; // the end of the previous chunk, so a needle split between two is found
};

// Empty when the part unpacks, else why not.
QString unpack(const uchar *data, quint64 size, const Entry &e, PartReader &reader)
{
    if (e.method == 0) {
        reader.take(data, uInt(size));
        return QString();
    }
    if (e.method != Z_DEFLATED)
        return QStringLiteral("packed in an unknown way");
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return QStringLiteral("cannot be unpacked (zlib)");
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = uInt(size);
    QByteArray out(1 << 16, Qt::Uninitialized);
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = uInt(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        reader.take(reinterpret_cast<const uchar *>(out.constData()),
                    uInt(out.size()) - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break; // the packed data ends before the stream does
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? QString() : QStringLiteral("cut off or damaged");
}

QString checkPart(const uchar *file, quint64 fileSize, const Entry &e, int lastRow)
{
    if (quint64(e.localAt) + 30 > fileSize || le32(file + e.localAt) != 0x04034b50)
        return QStringLiteral("missing its local header");
    const quint64 dataAt =
        quint64(e.localAt) + 30 + le16(file + e.localAt + 26) + le16(file + e.localAt + 28);
    if (dataAt + e.packedSize > fileSize)
        return QStringLiteral("cut off");
    const bool sheet = e.name == kSheet;
    PartReader reader(sheet && lastRow > 0
                          ? QByteArray("<row r=\"") + QByteArray::number(lastRow) + '"'
                          : QByteArray());
    const QString problem = unpack(file + dataAt, e.packedSize, e, reader);
    if (!problem.isEmpty())
        return problem;
    if (reader.crc != e.crc || reader.total != e.size)
        return QStringLiteral("damaged (its checksum or size does not match)");
    if (reader.total == 0)
        return QStringLiteral("empty");
    // Every part is an XML document; a cut-off one does not end with its closing tag.
    const QByteArray end = reader.tail.trimmed();
    if (!end.endsWith('>') || (sheet && !end.endsWith("</worksheet>")))
        return QStringLiteral("cut off");
    if (!reader.found)
        return QStringLiteral("without row %1").arg(lastRow);
    return QString();
}

} // namespace

namespace xlsxcheck {

QString verify(const QString &path, int lastRow)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("the written workbook cannot be read back: ") + f.errorString();
    const quint64 size = quint64(f.size());
    const uchar *file = size >= 22 ? f.map(0, qint64(size)) : nullptr;
    if (!file)
        return QStringLiteral("the written workbook is too short or cannot be read back");
    const QString notZip = QStringLiteral("the written workbook is not a complete zip");

    // The end of the central directory, followed by a comment of at most 64 KiB.
    quint64 end = size - 22;
    const quint64 lowest = size > 22 + 0xffff ? size - 22 - 0xffff : 0;
    while (le32(file + end) != 0x06054b50) {
        if (end == lowest)
            return notZip;
        --end;
    }
    const quint32 entries = le16(file + end + 10);
    const quint64 dirSize = le32(file + end + 12);
    const quint64 dirAt = le32(file + end + 16);
    if (dirAt + dirSize > end)
        return notZip;

    QSet<QString> missing(requiredParts().cbegin(), requiredParts().cend());
    quint64 at = dirAt;
    for (quint32 i = 0; i < entries; ++i) {
        if (at + 46 > dirAt + dirSize || le32(file + at) != 0x02014b50)
            return notZip;
        Entry e;
        e.method = le16(file + at + 10);
        e.crc = le32(file + at + 16);
        e.packedSize = le32(file + at + 20);
        e.size = le32(file + at + 24);
        const quint32 nameLength = le16(file + at + 28);
        const quint64 next = at + 46 + nameLength + le16(file + at + 30) + le16(file + at + 32);
        e.localAt = le32(file + at + 42);
        if (next > dirAt + dirSize)
            return notZip;
        e.name = QString::fromUtf8(reinterpret_cast<const char *>(file + at + 46), int(nameLength));
        at = next;
        if (!missing.remove(e.name))
            continue;
        const QString problem = checkPart(file, size, e, lastRow);
        if (!problem.isEmpty())
            return QStringLiteral("the written workbook's part %1 is %2").arg(e.name, problem);
    }
    if (!missing.isEmpty()) {
        QStringList names = missing.values();
        names.sort();
        return QStringLiteral("the written workbook lacks %1").arg(names.join(QLatin1String(", ")));
    }
    return QString();
}

} // namespace xlsxcheck
