/*
 * Gathers the record files of a folder into series, ordered by the stamps in their names and
 * grouped by the module they come from. find() gives each directory entry a key from orderKey(),
 * walks the keys in ascending order and appends each file to the series that shares its
 * groupKey(). Grouping goes through RecordFileReader::moduleOf(), which may open files, while
 * orderKey() and nameSuffix() work on the name alone.
 */
#include "review/recordseries.h"

#include "review/recordfilereader.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace {

// saveData26_12_17 19_44_15_679-2 HV-DAM8 #2.xlsx: the stamp, "-n" and what follows.
const QRegularExpression &namePattern()
{
    // orderKey() and nameSuffix() rely on these capture positions: 1 to 6 date and time, 7
    // milliseconds, 8 the "-n", 9 the rest before the extension.
    static const QRegularExpression re(
        QStringLiteral("^saveData(\\d{2})_(\\d{2})_(\\d{2}) (\\d{2})_(\\d{2})_(\\d{2})_(\\d{1,3})"
                       "(?:-(\\d+))?(.*)\\.(xlsx|csv)$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The suffix keeps apart modules that give the same name but were recorded under different
// suffixes. find() splits the key at the line feed again.
QString groupKey(const QString &path)
{
    return RecordFileReader::moduleOf(path) + QLatin1Char('\n')
           + RecordSeriesFinder::nameSuffix(QFileInfo(path).fileName());
}

} // namespace

namespace RecordSeriesFinder {

QString orderKey(const QString &fileName)
{
    const QRegularExpressionMatch m = namePattern().match(fileName);
    if (!m.hasMatch())
        return QString();
    // Fixed-width parts make text order equal stamp order: "saveData26_12_17 19_44_15_679-2.csv"
    // gives 261217194415, 679 and 000002.
    QString key;
    for (int i = 1; i <= 6; ++i)
        key += m.captured(i);
    // Milliseconds are written without leading zeros, the copy number after them.
    key += m.captured(7).rightJustified(3, QLatin1Char('0'));
    // A name without "-n" pads to 000000, ahead of its copies, and "-2" sorts before "-10".
    key += m.captured(8).rightJustified(6, QLatin1Char('0'));
    return key;
}

QString nameSuffix(const QString &fileName)
{
    const QRegularExpressionMatch m = namePattern().match(fileName);
    return m.hasMatch() ? m.captured(9).trimmed() : QString();
}

bool holdsRecords(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile())
        return true;
    if (!info.isDir())
        return false;
    const QStringList names = QDir(info.absoluteFilePath()).entryList(QDir::Files);
    return std::any_of(names.cbegin(), names.cend(),
                       [](const QString &name) { return !orderKey(name).isEmpty(); });
}

QList<RecordSeries> find(const QString &path)
{
    const QFileInfo info(path);
    const QDir dir = info.isDir() ? QDir(info.absoluteFilePath()) : info.absoluteDir();
    // Order by stamp; a CSV and a workbook of the same instant keep the name order.
    QMap<QString, QString> ordered;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString key = orderKey(name);
        if (!key.isEmpty())
            ordered.insert(key + QLatin1Char('\n') + name, dir.absoluteFilePath(name));
    }
    QList<RecordSeries> out;
    QMap<QString, int> indexOf;
    const QString wanted = info.isDir() ? QString() : groupKey(info.absoluteFilePath());
    for (const QString &file : ordered) {
        const QString key = groupKey(file);
        if (!info.isDir() && key != wanted)
            continue;
        // Series appear in the order of their earliest file: files of A, B, A give A with two
        // files, then B.
        auto it = indexOf.find(key);
        if (it == indexOf.end()) {
            it = indexOf.insert(key, out.size());
            out.append(RecordSeries{key.section(QLatin1Char('\n'), 0, 0), {}});
            // When the files name no module, the suffix labels the series.
            const QString suffix = key.section(QLatin1Char('\n'), 1);
            if (!suffix.isEmpty() && out.last().module.isEmpty())
                out.last().module = suffix;
        }
        out[it.value()].files << file;
    }
    // A file that does not follow the naming is still opened on its own.
    if (!info.isDir() && out.isEmpty() && info.isFile())
        out.append(RecordSeries{RecordFileReader::moduleOf(info.absoluteFilePath()),
                                {info.absoluteFilePath()}});
    return out;
}

} // namespace RecordSeriesFinder
