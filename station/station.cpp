#include "station/station.h"

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "recording/recordstatus.h"
#include "recording/storedamrealdata.h"

Station::Station(QObject *parent) : QObject(parent)
{
    conn = new ConnectDev(this);
    sessionList.append(new DeviceSession(conn, this));
    store = new StoreDamRealData;
    status = new RecordStatus(this);

    // Queued: the recorder emits these from its worker thread.
    connect(store, &StoreDamRealData::saveSucceeded_sig, status, &RecordStatus::saveSucceeded);
    connect(store, &StoreDamRealData::saveFailed_sig, status, &RecordStatus::saveFailed);
    connect(store, &StoreDamRealData::saveRecovered_sig, status, &RecordStatus::saveRecovered);
    connect(store, &StoreDamRealData::fallbackWritten_sig, status, &RecordStatus::fallbackWritten);
    // Direct, so the path is known as soon as the recorder's end has joined its thread, with
    // no event loop left to deliver a queued copy.
    connect(
        store, &StoreDamRealData::fallbackWritten_sig, this,
        [this](const QString &path, qint64 rows) {
            fallback = path;
            fallbackRowCount = rows;
        },
        Qt::DirectConnection);

    for (DeviceSession *session : qAsConst(sessionList)) {
        // Direct: the recorder copies the values at once, before the next report changes them.
        connect(session, &DeviceSession::aiValues_sig, store, &StoreDamRealData::addRealData,
                Qt::DirectConnection);
    }
}

Station::~Station()
{
    closeSessions();
    finishRecording();
    // The ports and blocks are the connection's children and go with it.
}

void Station::startRecording(const QString &folder, double intervalMs)
{
    if (!store)
        return;
    store->setSaveSpaceTimsMs(float(intervalMs));
    store->openSave(folder);
    status->setRecording(true);
}

void Station::stopRecording()
{
    status->setRecording(false);
    if (store)
        store->closeSave();
}

void Station::closeSessions()
{
    for (DeviceSession *session : qAsConst(sessionList))
        session->close();
}

QString Station::finishRecording()
{
    if (!store)
        return fallback;
    // The destructor writes the pending rows and saves before it returns.
    delete store;
    store = nullptr;
    return fallback;
}
