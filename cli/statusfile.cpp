/*
 * Holds the state of each module and writes it as one JSON object, on a timer and at once when a
 * link, save or failure report changes it. Those setters end in change(), which writes and
 * restarts the timer, while readingArrived() only restarts a clock whose age the next write tells.
 * content() takes the fields of a single module as they are, or summary() for several. Indexes go
 * straight into the module list, so setModules() has to come before a setter is called with an
 * index above 0.
 */
#include "cli/statusfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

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
    // Qt writes a local time without its offset; the conversion is what adds one such as +08:00.
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace

StatusFile::StatusFile(const QString &path, QObject *parent) : StatusFile(path, Tuning(), parent) {}

StatusFile::StatusFile(const QString &path, const Tuning &tuning, QObject *parent)
    : QObject(parent), path(path)
{
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &StatusFile::write);
    // The first periodic write comes a full period from now; until then the file appears only
    // through a change or a direct write().
    timer->start(tuning.everyMs);
}

void StatusFile::setModules(const QStringList &addresses)
{
    // All modules start afresh, so state set earlier is lost.
    modules.clear();
    for (const QString &address : addresses) {
        modules.append(Module());
        modules.last().address = address;
    }
    // Keeps index 0, the setters' default, valid when the list is empty.
    if (modules.isEmpty())
        modules.append(Module());
}

void StatusFile::setLink(const QString &state, const QString &moduleName, int index)
{
    Module &m = modules[index];
    const QString name = moduleName.isEmpty() ? m.name : moduleName;
    if (state == m.link && name == m.name)
        return;
    m.link = state;
    m.name = name;
    change();
}

void StatusFile::readingArrived(int index)
{
    modules[index].lastReading.start();
}

void StatusFile::setSaved(const QString &filePath, qint64 rowsInFile, const QDateTime &at,
                          int index)
{
    Module &m = modules[index];
    m.file = filePath;
    m.rows = rowsInFile;
    m.savedAt = at;
    // A good save ends the failure by itself, without a call of setSavingFails().
    m.savingFails = false;
    change();
}

void StatusFile::setSavingFails(bool fails, int index)
{
    Module &m = modules[index];
    if (fails == m.savingFails)
        return;
    m.savingFails = fails;
    change();
}

QJsonObject StatusFile::Module::fields() const
{
    QJsonObject o;
    o.insert(QStringLiteral("link"), link);
    o.insert(QStringLiteral("module"), textOrNull(name));
    o.insert(QStringLiteral("last_good_reading_age_s"),
             lastReading.isValid() ? QJsonValue(double(lastReading.elapsed()) / 1000.0)
                                   : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("current_file"), textOrNull(file));
    // As a double the count is exact up to 2^53.
    o.insert(QStringLiteral("rows"), double(rows));
    o.insert(QStringLiteral("last_save"), isoOrNull(savedAt));
    o.insert(QStringLiteral("saving_fails"), savingFails);
    return o;
}

QJsonObject StatusFile::summary() const
{
    // The worst link first: a monitor that reads only this field still hears of a lost module.
    static const QStringList worstFirst{QStringLiteral("lost"), QStringLiteral("connecting"),
                                        QStringLiteral("connected"), QStringLiteral("stopped")};
    // Starts at "stopped", the last entry, which therefore remains only if every module is
    // stopped.
    int worst = worstFirst.size() - 1;
    qint64 oldestMs = -1;
    qint64 rows = 0;
    QDateTime latest;
    bool fails = false;
    QJsonArray list;
    for (const Module &m : modules) {
        const int rank = worstFirst.indexOf(m.link);
        // The lowest rank wins: connected (2) and lost (0) give lost. An unknown state counts as
        // connecting, since its -1 would win and then index before the list.
        worst = std::min(worst, rank < 0 ? 1 : rank);
        // Modules without a reading do not count. Ages of 1200 and 4000 ms give 4.0 s; -1 remains
        // if none has a reading.
        if (m.lastReading.isValid())
            oldestMs = std::max(oldestMs, m.lastReading.elapsed());
        rows += m.rows;
        if (m.savedAt.isValid() && (!latest.isValid() || m.savedAt > latest))
            latest = m.savedAt;
        fails = fails || m.savingFails;
        QJsonObject fields = m.fields();
        fields.insert(QStringLiteral("address"), m.address);
        list.append(fields);
    }
    QJsonObject o;
    o.insert(QStringLiteral("link"), worstFirst.at(worst));
    o.insert(QStringLiteral("module"), QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("last_good_reading_age_s"),
             oldestMs >= 0 ? QJsonValue(double(oldestMs) / 1000.0) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("current_file"), QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("rows"), double(rows));
    o.insert(QStringLiteral("last_save"), isoOrNull(latest));
    o.insert(QStringLiteral("saving_fails"), fails);
    o.insert(QStringLiteral("modules"), list);
    return o;
}

QJsonObject StatusFile::content() const
{
    QJsonObject o = modules.size() == 1 ? modules.first().fields() : summary();
    o.insert(QStringLiteral("updated"), isoOrNull(QDateTime::currentDateTime()));
    return o;
}

bool StatusFile::write()
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the old file in place.
    out.write(QJsonDocument(content()).toJson(QJsonDocument::Indented));
    if (!out.commit())
        return fail(out.errorString());
    // Lets the next failure be signalled again.
    error.clear();
    return true;
}

bool StatusFile::fail(const QString &reason)
{
    const bool first = error.isEmpty();
    // A non-empty error marks that the last write failed, so an empty reason is replaced;
    // otherwise each further failure would pass for the first and be signalled again.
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
