/*
 * Passes what each module's session and recorder report on to the systemd notifier and the
 * optional status file, and deletes expired record files when a save moves on to another file. The
 * constructor ties every signal to the module's index in sessions, the same index the status file
 * uses. Ready needs both recordingStarted() and a connected session, in either order, so both
 * paths test for it. stopping() has to come before the sessions close, as it mutes their link
 * changes, and stopped() after the last save, as it delivers the queued reports and sweeps once
 * more.
 */
#include "cli/recordservice.h"

#include "cli/retention.h"
#include "cli/sdnotifier.h"
#include "cli/statusfile.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

namespace {

QString linkState(DeviceSession::State state)
{
    switch (state) {
    case DeviceSession::State::Connected: return QStringLiteral("connected");
    case DeviceSession::State::Lost: return QStringLiteral("lost");
    // An idle session is told as connecting too; both leave the switch for the return below it.
    case DeviceSession::State::Idle:
    case DeviceSession::State::Connecting: break;
    }
    return QStringLiteral("connecting");
}

} // namespace

RecordService::RecordService(const Options &opts, Station *station, const QStringList &addresses,
                             std::function<QString()> statusLine, QObject *parent)
    : QObject(parent), opts(opts), sessions(station->sessions()), statusLine(std::move(statusLine))
{
    notifier = new SdNotifier(this);
    if (!opts.statusFile.isEmpty()) {
        statusFile = new StatusFile(opts.statusFile, this);
        // A StatusFile begins with one module, so index 0 works without this call. With several
        // sessions, addresses needs an entry for each, because the indexes captured below go
        // straight into that list.
        if (sessions.size() > 1)
            statusFile->setModules(addresses);
        connect(statusFile, &StatusFile::writeFailed_sig, this,
                [this](const QString &path, const QString &reason) {
                    emit note_sig(tr("无法写入状态文件 %1：%2").arg(path, reason));
                });
    }

    for (int i = 0; i < sessions.size(); ++i) {
        DeviceSession *session = sessions.at(i);
        connect(session, &DeviceSession::stateChanged_sig, this, [this, i]() { linkChanged(i); });
        connect(session, &DeviceSession::aiValues_sig, this, [this, i]() {
            notifier->readingArrived();
            if (statusFile)
                statusFile->readingArrived(i);
        });
        StoreDamRealData *recorder = station->recorderOf(session);
        // With this as the context object, a report from the recorder's thread is an event posted
        // to this, which stopped() can flush.
        connect(recorder, &StoreDamRealData::saveSucceeded_sig, this,
                [this, i](const QString &path, qint64 rows, const QDateTime &at) {
                    fileSaved(i, path, rows, at);
                });
        connect(recorder, &StoreDamRealData::saveFailed_sig, this, [this, i]() {
            savingFails(i, true);
            statusChanged();
        });
    }
    // Once the owner is listening to note_sig: a path that cannot be written is told.
    if (statusFile)
        QTimer::singleShot(0, statusFile, &StatusFile::write);
}

void RecordService::savingFails(int index, bool fails)
{
    // The notifier has one flag for the whole run, the status file one per module. If modules 0
    // and 2 fail and 0 then saves, {2} remains and the watchdog pings stay withheld.
    if (fails)
        failing.insert(index);
    else
        failing.remove(index);
    notifier->setSavingFails(!failing.isEmpty());
    if (statusFile)
        statusFile->setSavingFails(fails, index);
}

void RecordService::recordingStarted()
{
    // Set first, because readyIfConnected() returns at once without it. A module that connects
    // later gets ready sent through linkChanged().
    recording = true;
    statusChanged();
    readyIfConnected();
    sweep();
}

void RecordService::readyIfConnected()
{
    // Ready means a module answers as the one identified and its readings are recorded.
    if (!recording)
        return;
    for (const DeviceSession *session : qAsConst(sessions)) {
        if (session->state() == DeviceSession::State::Connected) {
            notifier->setReady();
            return;
        }
    }
}

void RecordService::statusChanged()
{
    notifier->setStatus(statusLine());
}

void RecordService::stopping()
{
    ending = true;
    notifier->setStopping();
}

void RecordService::stopped()
{
    // The last save's report is still queued, and the event loop is about to end.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (statusFile) {
        for (int i = 0; i < sessions.size(); ++i)
            statusFile->setLink(QStringLiteral("stopped"), QString(), i);
    }
    // Cleared only after the queued reports have run, since fileSaved() would fill them again.
    // With no current file the sweep goes by age alone.
    currentFile.clear();
    currentFiles.clear();
    sweep();
}

void RecordService::linkChanged(int index)
{
    // Without this, a state change during the shutdown could still reach setReady() after systemd
    // was told of the stop.
    if (ending)
        return;
    const DeviceSession *session = sessions.at(index);
    if (statusFile)
        statusFile->setLink(linkState(session->state()), session->linkView().name, index);
    statusChanged();
    readyIfConnected();
}

void RecordService::fileSaved(int index, const QString &path, qint64 rows, const QDateTime &at)
{
    savingFails(index, false);
    if (statusFile)
        statusFile->setSaved(path, rows, at, index);
    // A module's first save counts as a new file, as value() gives an empty string for it.
    // Comparing with currentFile instead would sweep at every save when two modules save in turn.
    const bool newFile = path != currentFiles.value(index);
    currentFiles.insert(index, path);
    currentFile = path;
    statusChanged();
    // A save into another file means the one before it is closed.
    if (newFile)
        sweep();
}

void RecordService::sweep()
{
    // With 0 days the limit would be the present moment, and every older record file but the
    // current one would go.
    if (opts.keepDays <= 0)
        return;
    QStringList failed;
    const QStringList deleted = Retention(opts.outDir, opts.keepDays)
                                    .sweep(QDateTime::currentDateTime(), currentFile, &failed);
    for (const QString &path : deleted)
        emit note_sig(tr("已删除超过 %1 天的记录文件：%2").arg(opts.keepDays).arg(path));
    for (const QString &reason : failed)
        emit note_sig(tr("无法删除过期的记录文件：%1").arg(reason));
}
