#include "station/station.h"

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "dam/reading.h"
#include "dam/serialnames.h"
#include "recording/recordstatus.h"
#include "recording/storedamrealdata.h"
#include "station/linknames.h"

Station::Station(QObject *parent) : QObject(parent)
{
    conn = new ConnectDev(this);
    status = new RecordStatus(this);
    createSession();

    // The digital inputs of the latest poll go into the analysis formats' rows of their module.
    connect(conn, &ConnectDev::reading_sig, this, [this](const Reading &reading) {
        if (reading.isAnalog() || reading.di.isEmpty())
            return;
        StoreDamRealData *store = recorderOf(sessionOf(reading.module));
        if (!store)
            return;
        QVector<quint8> di;
        di.reserve(reading.di.size());
        for (quint16 v : reading.di)
            di << quint8(v != 0);
        store->setLatestDi(di);
    });
}

Station::~Station()
{
    closeSessions();
    finishRecording();
    // The ports and blocks are the connection's children and go with it.
}

DeviceSession *Station::createSession()
{
    auto *session = new DeviceSession(conn, this);
    sessionList.append(session);
    StoreDamRealData *store = finished ? nullptr : createRecorder();
    if (store) {
        recorders.insert(session, store);
        // Direct: the recorder copies the values at once, before the next report changes them.
        connect(session, &DeviceSession::aiValues_sig, store, &StoreDamRealData::addRealData,
                Qt::DirectConnection);
    }
    connect(session, &DeviceSession::identified_sig, this, [this, session]() {
        updateRecordSource(session);
        // A module that joined while recording starts its series once it is known.
        if (StoreDamRealData *rec = recorderOf(session); rec && !recordFolder.isEmpty())
            rec->openSave(recordFolder);
    });
    return session;
}

StoreDamRealData *Station::createRecorder()
{
    auto *store = new StoreDamRealData;
    store->setRecordFormat(recordFormat);
    store->setSaveSpaceTimsMs(float(recordIntervalMs));

    // Queued: the recorder emits these from its worker thread.
    connect(store, &StoreDamRealData::rowsSampled_sig, status, &RecordStatus::rowsSampled);
    connect(store, &StoreDamRealData::saveSucceeded_sig, status, &RecordStatus::saveSucceeded);
    connect(store, &StoreDamRealData::saveFailed_sig, status, &RecordStatus::saveFailed);
    connect(store, &StoreDamRealData::saveRecovered_sig, status, &RecordStatus::saveRecovered);
    connect(store, &StoreDamRealData::fallbackWritten_sig, status, &RecordStatus::fallbackWritten);
    // Direct, so the path is known as soon as the recorder's end has joined its thread, with
    // no event loop left to deliver a queued copy. Recorders end one at a time, in this thread.
    connect(
        store, &StoreDamRealData::fallbackWritten_sig, this,
        [this](const QString &path, qint64 rows) {
            fallbackPaths.append(path);
            fallbackRowCount += rows;
        },
        Qt::DirectConnection);
    connect(
        store, &StoreDamRealData::rowsLost_sig, this,
        [this](qint64 rows, const QString &reason) {
            lostRowCount += rows;
            lostWhy = reason;
        },
        Qt::DirectConnection);
    return store;
}

DeviceSession *Station::addSession()
{
    DeviceSession *session = createSession();
    emit sessionAdded_sig(session);
    return session;
}

void Station::removeSession(DeviceSession *session)
{
    if (!sessionList.contains(session))
        return;
    session->close();
    if (sessionList.size() == 1)
        return;
    // Its rows are saved before the module is gone from the list.
    endRecorder(recorders.take(session));
    sessionList.removeOne(session);
    emit sessionRemoved_sig(session);
    // This may run inside one of the session's own reports.
    session->deleteLater();
}

DeviceSession *Station::sessionOf(const void *module) const
{
    for (DeviceSession *s : sessionList)
        if (s->device() == module)
            return s;
    return nullptr;
}

void Station::setRecordFormat(RecordFormat format)
{
    recordFormat = format;
    for (StoreDamRealData *store : qAsConst(recorders))
        store->setRecordFormat(format);
}

void Station::updateRecordSource(DeviceSession *session)
{
    StoreDamRealData *store = recorderOf(session);
    const DefDevInf *dev = session->device();
    if (!store || !dev)
        return;
    RecordSource source;
    source.module = dev->name;
    source.aiCount = dev->aiCount;
    source.aoCount = dev->aoCount;
    source.diCount = dev->diCount;
    source.doCount = dev->doCount;
    const LinkSettings &link = session->settings();
    if (link.kind == LinkSettings::Kind::Tcp) {
        source.link = RecordSource::tcpLink(link.host, link.tcpPort);
    } else {
        source.link =
            RecordSource::serialLink(link.portName, link.baud, serialnames::parityName(link.parity),
                                     serialnames::stopBitsCount(link.stopBits), link.devId);
    }
    source.intervalSeconds = recordIntervalMs / 1000.0;
    source.version = QStringLiteral(HALVORO_VERSION);
    store->setRecordSource(source);
    // A lone module's files keep the names they always had.
    store->setFileTag(sessionList.size() > 1 ? linknames::fileTag(dev->name, link) : QString());
}

void Station::startRecording(const QString &folder, double intervalMs)
{
    if (finished)
        return;
    recordIntervalMs = intervalMs;
    recordFolder = folder;
    for (DeviceSession *session : qAsConst(sessionList)) {
        StoreDamRealData *store = recorderOf(session);
        updateRecordSource(session);
        store->setSaveSpaceTimsMs(float(intervalMs));
        // A lone module records as soon as asked, known or not (its files need no name of it);
        // among several, a module not yet identified starts when it is.
        if (sessionList.size() == 1 || session->device())
            store->openSave(folder);
    }
    status->setRecording(true);
}

void Station::stopRecording()
{
    status->setRecording(false);
    recordFolder.clear();
    for (StoreDamRealData *store : qAsConst(recorders))
        store->closeSave();
}

void Station::closeSessions()
{
    for (DeviceSession *session : qAsConst(sessionList))
        session->close();
}

void Station::endRecorder(StoreDamRealData *store)
{
    // The destructor writes the pending rows and saves before it returns.
    delete store;
}

QString Station::finishRecording()
{
    if (!finished) {
        finished = true;
        recordFolder.clear();
        for (DeviceSession *session : qAsConst(sessionList))
            endRecorder(recorders.take(session));
    }
    return fallbackPath();
}
