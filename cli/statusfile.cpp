#include "cli/statusfile.h"

#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>

namespace {

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// With the offset from UTC, so a reader elsewhere knows the moment.
QJsonValue isoOrNull(const QDateTime &at)
{
    if (!at.isValid())
        return QJsonValue(QJsonValue::Null);
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace

StatusFile::StatusFile(const QString &path, QObject *parent) : StatusFile(path, Tuning(), parent) {}

StatusFile::StatusFile(const QString &path, const Tuning &tuning, QObject *parent)
    : QObject(parent), path(path)
{
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &StatusFile::write);
    timer->start(tuning.everyMs);
}

void StatusFile::setLink(const QString &state, const QString &moduleName)
{
    if (state == link && moduleName == module)
        return;
    link = state;
    module = moduleName;
    change();
}

void StatusFile::readingArrived()
{
    lastReading.start();
}

void StatusFile::setSaved(const QString &filePath, qint64 rowsInFile, const QDateTime &at)
{
    file = filePath;
    rows = rowsInFile;
    savedAt = at;
    savingFails = false;
    change();
}

void StatusFile::setSavingFails(bool fails)
{
    if (fails == savingFails)
        return;
    savingFails = fails;
    change();
}

QJsonObject StatusFile::content() const
{
    QJsonObject o;
    o.insert(QStringLiteral("link"), link);
    o.insert(QStringLiteral("module"), textOrNull(module));
    o.insert(QStringLiteral("last_good_reading_age_s"),
             lastReading.isValid() ? QJsonValue(double(lastReading.elapsed()) / 1000.0)
                                   : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("current_file"), textOrNull(file));
    o.insert(QStringLiteral("rows"), double(rows));
    o.insert(QStringLiteral("last_save"), isoOrNull(savedAt));
    o.insert(QStringLiteral("saving_fails"), savingFails);
    o.insert(QStringLiteral("updated"), isoOrNull(QDateTime::currentDateTime()));
    return o;
}

bool StatusFile::write()
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    out.write(QJsonDocument(content()).toJson(QJsonDocument::Indented));
    if (!out.commit())
        return fail(out.errorString());
    error.clear();
    return true;
}

bool StatusFile::fail(const QString &reason)
{
    const bool first = error.isEmpty();
    error = reason.isEmpty() ? QStringLiteral("?") : reason;
    if (first)
        emit writeFailed_sig(path, error);
    return false;
}

void StatusFile::change()
{
    write();
    // The next periodic write is a full period after this one.
    timer->start();
}
