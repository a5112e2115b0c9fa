#include "station/station.h"

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "dam/reading.h"
#include "recording/recordstatus.h"
#include "recording/storedamrealdata.h"

Station::Station(QObject *parent) : QObject(parent)
{
    conn = new ConnectDev(this);
    sessionList.append(new DeviceSession(conn, this));
    store = new StoreDamRealData;
    status = new RecordStatus(this);

    // Queued: the recorder emits these from its worker thread.
    connect(store, &StoreDamRealData::rowsSampled_sig, status, &RecordStatus::rowsSampled);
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

    connect(
        store, &StoreDamRealData::rowsLost_sig, this,
        [this](qint64 rows, const QString &reason) {
            lostRowCount += rows;
            lostWhy = reason;
        },
        Qt::DirectConnection);

    for (DeviceSession *session : qAsConst(sessionList)) {
        // Direct: the recorder copies the values at once, before the next report changes them.
        connect(session, &DeviceSession::aiValues_sig, store, &StoreDamRealData::addRealData,
                Qt::DirectConnection);
        connect(session, &DeviceSession::identified_sig, this, &Station::updateRecordSource);
    }
    // The digital inputs of the latest poll go into the analysis formats' rows.
    connect(conn, &ConnectDev::reading_sig, this, [this](const Reading &reading) {
        if (!store || reading.isAnalog() || reading.di.isEmpty())
            return;
        QVector<quint8> di;
        di.reserve(reading.di.size());
        for (quint16 v : reading.di)
            di << quint8(v != 0);
        store->setLatestDi(di);
    });
}

void Station::setRecordFormat(RecordFormat format)
{
    if (store)
        store->setRecordFormat(format);
}

void Station::updateRecordSource()
{
    const DeviceSession *s = session();
    const DefDevInf *dev = s->device();
    if (!store || !dev)
        return;
    RecordSource source;
    source.module = dev->name;
    source.aiCount = dev->aiCount;
    source.aoCount = dev->aoCount;
    source.diCount = dev->diCount;
    source.doCount = dev->doCount;
    const LinkSettings &link = s->settings();
    if (link.kind == LinkSettings::Kind::Tcp) {
        source.link = RecordSource::tcpLink(link.host, link.tcpPort);
    } else {
        static const char *const parities[] = {"none", "", "even", "odd", "space", "mark"};
        const int p = int(link.parity);
        source.link = RecordSource::serialLink(
            link.portName, link.baud, QString::fromLatin1(p >= 0 && p < 6 ? parities[p] : ""),
            link.stopBits == QSerialPort::TwoStop          ? 2.0
            : link.stopBits == QSerialPort::OneAndHalfStop ? 1.5
                                                           : 1.0,
            link.devId);
    }
    source.intervalSeconds = recordIntervalMs / 1000.0;
    source.version = QStringLiteral(HALVORO_VERSION);
    store->setRecordSource(source);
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
    recordIntervalMs = intervalMs;
    updateRecordSource();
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
