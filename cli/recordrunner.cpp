#include "cli/recordrunner.h"

#include "cli/recordservice.h"
#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "halvorolog.h"
#include "recording/recordstatus.h"
#include "recording/storedamrealdata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kStatusEveryMs = 60000;
constexpr int kMaxFirstRetryMs = 30000;

} // namespace

RecordRunner::RecordRunner(const RecordOptions &opts, QObject *parent) : QObject(parent), opts(opts)
{
    conn = new ConnectDev(this);
    session = new DeviceSession(conn, this);
    recorder = new StoreDamRealData;
    status = new RecordStatus(this);
    connect(recorder, &StoreDamRealData::saveSucceeded_sig, status, &RecordStatus::saveSucceeded);
    connect(recorder, &StoreDamRealData::saveFailed_sig, status, &RecordStatus::saveFailed);
    connect(recorder, &StoreDamRealData::saveRecovered_sig, status, &RecordStatus::saveRecovered);
    connect(recorder, &StoreDamRealData::fallbackWritten_sig, status,
            &RecordStatus::fallbackWritten);
    connect(recorder, &StoreDamRealData::saveFailed_sig, this,
            [this](const QString &file, const QString &folder, const QString &reason) {
                note(tr("保存失败：%1（文件夹 %2）：%3").arg(file, folder, reason));
            });
    connect(recorder, &StoreDamRealData::fallbackWritten_sig, this,
            [this](const QString &path, qint64 rows) {
                note(tr("未能保存的 %1 行已写入 %2").arg(rows).arg(path));
            });

    connect(session, &DeviceSession::identified_sig, this, &RecordRunner::identified);
    connect(session, &DeviceSession::connectFailed_sig, this,
            [this]() { connectFailed(session->failureText()); });
    connect(session, &DeviceSession::aiValues_sig, recorder, &StoreDamRealData::addRealData,
            Qt::DirectConnection);
    connect(session, &DeviceSession::lost_sig, this, [this]() {
        note(session->linkText());
        if (!this->opts.reconnect) {
            note(tr("连接丢失，未启用自动重连，记录结束。"));
            finish(1);
        }
    });
    connect(session, &DeviceSession::reconnected_sig, this,
            [this]() { note(tr("已重新连接：%1").arg(session->linkText())); });
    connect(session, &DeviceSession::otherModule_sig, this, [this](const QString &name) {
        note(tr("重新连接后应答的是另一台设备%1，记录结束。").arg(name));
        finish(1);
    });

    service = new RecordService(
        {opts.outDir, opts.statusFile, opts.keepDays}, session, recorder,
        [this]() { return statusLine(); }, this);
    connect(service, &RecordService::note_sig, this, &RecordRunner::note);
    connect(status, &RecordStatus::changed_sig, service, &RecordService::statusChanged);

    statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &RecordRunner::printStatus);
    durationTimer = new QTimer(this);
    durationTimer->setSingleShot(true);
    connect(durationTimer, &QTimer::timeout, this, [this]() { finish(0); });
}

RecordRunner::~RecordRunner()
{
    delete recorder;
    if (!finishing)
        keepPortsForRelease();
    session->close();
    // Nothing reads the blocks any more, so the ports the run opened (kept while it ran, as the
    // blocks point at them) go with it; finish() may run inside one of their reports, so they
    // are released only here.
    for (const QPointer<ModbusPort> &port : qAsConst(portsToRelease))
        delete port.data();
}

void RecordRunner::keepPortsForRelease()
{
    for (ModbusPort *port : qAsConst(conn->portList)) {
        if (!portsToRelease.contains(port))
            portsToRelease.append(port);
    }
}

void RecordRunner::start()
{
    if (!QDir().mkpath(opts.outDir)) {
        note(tr("无法创建文件夹 %1").arg(opts.outDir));
        QTimer::singleShot(0, this, [this]() { finish(1); });
        return;
    }
    if (session->open(opts.link, opts.reconnect) != 0)
        connectFailed(conn->addFailureText());
}

void RecordRunner::connectFailed(const QString &reason)
{
    note(tr("无法识别 %1 上的设备：%2").arg(opts.link.where(), reason));
    if (!opts.reconnect) {
        // Queued: this may run inside the failed port's own report.
        QTimer::singleShot(0, this, [this]() { finish(1); });
        return;
    }
    QTimer::singleShot(firstRetryWaitMs, this, &RecordRunner::retryFirstConnection);
    firstRetryWaitMs = std::min(firstRetryWaitMs * 2, kMaxFirstRetryMs);
}

void RecordRunner::retryFirstConnection()
{
    if (finishing || session->state() != DeviceSession::State::Idle)
        return;
    if (session->open(opts.link, opts.reconnect) != 0)
        connectFailed(conn->addFailureText());
}

void RecordRunner::identified(DefDevInf *dev)
{
    Q_UNUSED(dev)
    recorder->setSaveSpaceTimsMs(float(opts.intervalSec * 1000));
    recorder->openSave(QDir(opts.outDir).absolutePath());
    status->setRecording(true);
    printStatus();
    service->recordingStarted();
    statusTimer->start(kStatusEveryMs);
    if (opts.durationSec > 0)
        durationTimer->start(int(std::min(opts.durationSec * 1000, 2e9)));
}

QString RecordRunner::statusLine() const
{
    const QString record = status->text();
    QString line = session->linkText();
    if (!record.isEmpty())
        line += QStringLiteral("  ") + record;
    return line;
}

void RecordRunner::printStatus()
{
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral("  ") + statusLine();
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    service->statusChanged();
}

void RecordRunner::note(const QString &text)
{
    // Queued for a writer thread: a reader that does not keep up never holds up the polling.
    halvorolog::writeLine("halvoro-record: " + text.toLocal8Bit());
}

void RecordRunner::finish(int exitCode)
{
    if (finishing)
        return;
    finishing = true;
    service->stopping();
    statusTimer->stop();
    durationTimer->stop();
    // The recorder's destructor writes the pending rows and saves before it returns.
    recorder->closeSave();
    delete recorder;
    recorder = nullptr;
    service->stopped();
    keepPortsForRelease();
    session->close();
    QCoreApplication::exit(exitCode);
}
