#include "recording/recordstatus.h"

#include <QDir>
#include <QFileInfo>

RecordStatus::RecordStatus(QObject *parent) : QObject(parent) {}

void RecordStatus::setRecording(bool on)
{
    if (on == recording)
        return;
    recording = on;
    // Each switch-on starts a new file; what the last one did is no longer news.
    if (on) {
        failing = false;
        filePath.clear();
        rows.clear();
        savedAt = QDateTime();
        failReason.clear();
    }
    emit changed_sig();
}

QString RecordStatus::text() const
{
    // A fallback workbook is the last word of a recording that could not reach its folder; it
    // stays on show after recording stops, since those rows are nowhere else.
    if (!fallbackPath.isEmpty())
        return tr("未能保存的 %1 行已写入 %2")
            .arg(fallbackRows)
            .arg(QDir::toNativeSeparators(fallbackPath));
    if (!recording)
        return QString();
    const QString name = QFileInfo(filePath).fileName();
    if (failing)
        return tr("保存失败：%1（%2）").arg(name, failReason);
    if (!savedAt.isValid())
        return tr("正在记录 · 尚未保存");
    qint64 sampled = 0;
    qint64 saved = 0;
    int files = 0;
    for (const Rows &r : rows) {
        sampled += r.sampled;
        saved += r.inEarlierFiles + r.inFile;
        files += r.savedFile.isEmpty() ? 0 : 1;
    }
    const QString at = savedAt.toString(QStringLiteral("HH:mm:ss"));
    // With one file per module, the last one saved alone would hide that the others are written
    // too; their count and the latest name keep the line short.
    if (files > 1)
        return tr("正在记录 %1 个文件，最新 %2 · 已采集 %3 行 · 已保存 %4 行 · 最后保存 %5")
            .arg(files)
            .arg(name)
            .arg(sampled)
            .arg(saved)
            .arg(at);
    return tr("正在记录 %1 · 已采集 %2 行 · 已保存 %3 行 · 最后保存 %4")
        .arg(name)
        .arg(sampled)
        .arg(saved)
        .arg(at);
}

void RecordStatus::rowsSampled(qint64 count)
{
    rows[sender()].sampled = count;
    emit changed_sig();
}

void RecordStatus::saveSucceeded(const QString &path, qint64 rowsInFile, const QDateTime &at)
{
    // A file's count only grows while it is the current one; a new name means the last one is
    // closed with the rows it was last saved with.
    Rows &r = rows[sender()];
    if (path != r.savedFile)
        r.inEarlierFiles += r.inFile;
    r.savedFile = path;
    r.inFile = rowsInFile;
    filePath = path;
    savedAt = at;
    failing = false;
    emit changed_sig();
}

void RecordStatus::saveFailed(const QString &path, const QString &folder, const QString &reason)
{
    filePath = path.isEmpty() ? folder : path;
    failing = true;
    failReason = reason;
    emit changed_sig();
}

void RecordStatus::saveRecovered(const QString &path)
{
    filePath = path;
    failing = false;
    emit changed_sig();
}

void RecordStatus::fallbackWritten(const QString &path, qint64 rows)
{
    fallbackPath = path;
    fallbackRows = rows;
    emit changed_sig();
}
