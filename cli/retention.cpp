/*
 * Deletes expired record files from one folder, knowing its own files by their names alone.
 * sweep() puts each file through three tests, its name, whether it belongs to the current file and
 * its age, and a sidecar is judged by its own age, apart from its record.
 */
#include "cli/retention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QRegularExpression &ownName()
{
    // Group 4, the sidecar suffix, is used by number in recordOf(), so a new capturing group must
    // not come before it.
    static const QRegularExpression re(
        QStringLiteral("\\AsaveData\\d\\d_\\d\\d_\\d\\d "
                       "\\d\\d_\\d\\d_\\d\\d_\\d{1,3}(-\\d+)?(_[A-Za-z0-9._-]+)?\\.(xlsx|csv)"
                       "(\\.info\\.json|\\.sha256)?\\z"));
    return re;
}

// The record file a name belongs to: itself, or the one a sidecar describes.
QString recordOf(const QString &fileName)
{
    const QRegularExpressionMatch m = ownName().match(fileName);
    // A plain record file leaves group 4 empty and keeps its whole name; "….csv.sha256" loses 7
    // characters.
    return fileName.left(fileName.size() - m.capturedLength(4));
}

} // namespace

Retention::Retention(const QString &folder, int keepDays) : folder(folder), keepDays(keepDays) {}

bool Retention::isOwnRecordFile(const QString &fileName)
{
    return ownName().match(fileName).hasMatch();
}

QStringList Retention::sweep(const QDateTime &now, const QString &currentFile,
                             QStringList *failed) const
{
    const QDateTime limit = now.addDays(-keepDays);
    const QString current =
        currentFile.isEmpty() ? QString() : QFileInfo(currentFile).absoluteFilePath();
    QStringList deleted;
    // Symbolic links are left alone: what they point at may not be ours.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!isOwnRecordFile(name))
            continue;
        if (entry.absolutePath() + QLatin1Char('/') + recordOf(name) == current)
            continue;
        // A file changed exactly keepDays ago stays.
        if (entry.lastModified() >= limit)
            continue;
        QFile file(entry.absoluteFilePath());
        if (file.remove())
            deleted << entry.absoluteFilePath();
        else if (failed)
            *failed << entry.absoluteFilePath() + QLatin1String(": ") + file.errorString();
    }
    return deleted;
}
