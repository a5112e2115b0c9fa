#include "cli/recordrunner.h"

#include "cli/recordservice.h"
#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "halvorolog.h"
#include "recording/recordstatus.h"
#include "recording/storedamrealdata.h"
#include "station/linknames.h"
#include "station/station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kStatusEveryMs = 60000;
constexpr int kMaxFirstRetryMs = 30000;
// How soon a module's silence, or its end, shows; the window looks as often.
constexpr int kSilenceCheckMs = 1000;
// A sampler woken later than this was held up by a busy machine, not by the usual jitter of a
// timer: its rows lie further apart than the interval, which an operator should hear of.
constexpr qint64 kTellWakeLateMs = 20;

} // namespace

RecordRunner::RecordRunner(const RecordOptions &opts, QObject *parent)
    : QObject(parent), opts(opts), st(new Station(this))
{
    // Modules behind one TCP address and port: their unit ids tell them apart.
    bool unitsShown = false;
    for (const LinkSettings &link : opts.links) {
        Module m;
        m.session = modules.isEmpty() ? st->session() : st->addSession();
        m.link = link;
        for (const Module &other : qAsConst(modules)) {
            unitsShown = unitsShown
                         || (link.kind == LinkSettings::Kind::Tcp
                             && other.link.kind == LinkSettings::Kind::Tcp
                             && other.link.host == link.host && other.link.tcpPort == link.tcpPort);
        }
        modules << m;
    }
    QStringList addresses;
    for (Module &m : modules) {
        m.address = linknames::addressText(m.link, unitsShown);
        addresses << m.address;
    }
    for (int i = 0; i < modules.size(); ++i)
        watch(i);

    service = new RecordService(
        {opts.outDir, opts.statusFile, opts.keepDays}, st, addresses,
        [this]() { return statusText(); }, this);
    connect(service, &RecordService::note_sig, this, &RecordRunner::note);
    connect(st->recordStatus(), &RecordStatus::changed_sig, service, &RecordService::statusChanged);
    connect(this, &RecordRunner::statusLine_sig, service, &RecordService::statusChanged);

    statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &RecordRunner::printStatus);
    silenceTimer = new QTimer(this);
    connect(silenceTimer, &QTimer::timeout, this, &RecordRunner::checkSilence);
    durationTimer = new QTimer(this);
    durationTimer->setSingleShot(true);
    connect(durationTimer, &QTimer::timeout, this, [this]() { finish(0); });
}

RecordRunner::~RecordRunner() = default;

void RecordRunner::watch(int i)
{
    DeviceSession *session = modules.at(i).session;
    connect(st->recorderOf(session), &StoreDamRealData::saveFailed_sig, this,
            [this](const QString &file, const QString &folder, const QString &reason) {
                note(tr("保存失败：%1（文件夹 %2）：%3").arg(file, folder, reason));
            });
    connect(session, &DeviceSession::identified_sig, this, &RecordRunner::identified);
    connect(session, &DeviceSession::stateChanged_sig, this, [this, i]() { stateChanged(i); });
    connect(session, &DeviceSession::connectFailed_sig, this,
            [this, i]() { connectFailed(i, modules.at(i).session->failureText()); });
    connect(session, &DeviceSession::lost_sig, this, [this, i]() {
        note(moduleText(i));
        if (!this->opts.reconnect) {
            giveUp(i, modules.size() == 1 ? tr("连接丢失，未启用自动重连，记录结束。")
                                          : tr("连接丢失，未启用自动重连，不再记录此模块：%1")
                                                .arg(modules.at(i).session->linkView().where));
        }
    });
    connect(session, &DeviceSession::reconnected_sig, this,
            [this, i]() { note(tr("已重新连接：%1").arg(moduleText(i))); });
    connect(session, &DeviceSession::otherModule_sig, this, [this, i](const QString &name) {
        giveUp(i, modules.size() == 1 ? tr("重新连接后应答的是另一台设备%1，记录结束。").arg(name)
                                      : tr("重新连接后应答的是另一台设备%1，不再记录此模块：%2")
                                            .arg(name, modules.at(i).session->linkView().where));
    });
}

void RecordRunner::start()
{
    // Counted from here, whether a module is ever identified or not.
    if (opts.durationSec > 0)
        durationTimer->start(int(std::min(opts.durationSec * 1000, 2e9)));
    statusTimer->start(kStatusEveryMs);
    silenceTimer->start(kSilenceCheckMs);
    if (!QDir().mkpath(opts.outDir)) {
        note(tr("无法创建文件夹 %1").arg(opts.outDir));
        QTimer::singleShot(0, this, [this]() { finish(1); });
        return;
    }
    for (int i = 0; i < modules.size(); ++i)
        open(i);
}

void RecordRunner::open(int i)
{
    Module &m = modules[i];
    if (m.session->open(m.link, opts.reconnect) != 0)
        connectFailed(i, st->connection()->addFailureText());
}

void RecordRunner::connectFailed(int i, const QString &reason)
{
    // The reason names the device or address already.
    note(tr("无法识别设备：%1").arg(reason));
    if (!opts.reconnect) {
        // Queued: this may run inside the failed port's own report.
        QTimer::singleShot(0, this, [this, i]() { giveUp(i, QString()); });
        return;
    }
    Module &m = modules[i];
    QTimer::singleShot(m.firstRetryWaitMs, this, [this, i]() { retryFirstConnection(i); });
    m.firstRetryWaitMs = std::min(m.firstRetryWaitMs * 2, kMaxFirstRetryMs);
}

void RecordRunner::retryFirstConnection(int i)
{
    if (finishing || modules.at(i).session->state() != DeviceSession::State::Idle)
        return;
    open(i);
}

void RecordRunner::giveUp(int i, const QString &why)
{
    if (finishing || modules.at(i).givenUp)
        return;
    modules[i].givenUp = true;
    if (!why.isEmpty())
        note(why);
    for (const Module &m : qAsConst(modules))
        if (!m.givenUp)
            return;
    finish(1);
}

void RecordRunner::identified()
{
    // The first module known starts the recording; the station starts each later one's files
    // when it is identified.
    if (finishing || recording)
        return;
    recording = true;
    st->setRecordFormat(opts.format);
    st->startRecording(QDir(opts.outDir).absolutePath(), opts.intervalSec * 1000);
    service->recordingStarted();
}

void RecordRunner::stateChanged(int i)
{
    // The first line once readings arrive; the minute's lines follow on their own.
    if (!statusPrinted && modules.at(i).session->state() == DeviceSession::State::Connected)
        printStatus();
}

void RecordRunner::checkSilence()
{
    bool changed = false;
    for (Module &m : modules) {
        const bool silent = m.session->isSilent();
        changed = changed || silent != m.silent;
        m.silent = silent;
    }
    // A silent module is worth a line of its own: the minute's line may come after it is lost.
    if (changed && statusPrinted && !finishing)
        printStatus();
}

QString RecordRunner::moduleText(int i) const
{
    const Module &m = modules.at(i);
    DeviceSession::LinkView view = m.session->linkView();
    const bool several = modules.size() > 1;
    // Modules on one host, line or connection share its name; the full address tells them apart.
    if (several)
        view.where = m.address;
    const bool silent = m.session->isSilent();
    QString text;
    if (silent)
        text = tr("无响应 · %1 s").arg(m.session->msSinceAnswer() / 1000);
    else
        text = DeviceSession::linkText(view);
    // The texts of a silent, lost or closed module do not say where it is.
    if (several
        && (silent || view.state == DeviceSession::State::Lost
            || view.state == DeviceSession::State::Idle))
        text += QStringLiteral(" · ") + view.where;
    return text;
}

QString RecordRunner::statusText() const
{
    QStringList links;
    for (int i = 0; i < modules.size(); ++i)
        links << moduleText(i);
    const QString record = st->recordStatus()->text();
    QString text = links.join(QStringLiteral(" | "));
    if (!record.isEmpty())
        text += QStringLiteral("  ") + record;
    return text;
}

void RecordRunner::printStatus()
{
    statusPrinted = true;
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral("  ") + statusText();
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    emit statusLine_sig(line);
}

qint64 RecordRunner::worstSamplerWakeLateMs() const
{
    qint64 worst = 0;
    for (const Module &m : modules) {
        if (const StoreDamRealData *rec = st->recorderOf(m.session))
            worst = std::max(worst, rec->worstSamplerWakeLateMs());
    }
    return worst;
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
    silenceTimer->stop();
    durationTimer->stop();
    // A run that never got as far as a status line still tells where it stood.
    if (!statusPrinted)
        printStatus();
    st->closeSessions();
    // Read while the recorders still exist: finishRecording ends them.
    const qint64 wakeLate = worstSamplerWakeLateMs();
    // Told here, not from the recorder's signal: that one is queued, and the event loop that
    // would deliver it is about to end.
    const QString fallback = st->finishRecording();
    service->stopped();
    if (!fallback.isEmpty()) {
        note(tr("未能保存的 %1 行已写入 %2")
                 .arg(st->fallbackRows())
                 .arg(QDir::toNativeSeparators(fallback)));
    }
    if (wakeLate >= kTellWakeLateMs)
        note(tr("系统曾推迟唤醒采样，最多 %1 毫秒：其间相邻两行的间隔相应变长").arg(wakeLate));
    // Rows that went nowhere are the one outcome a caller must not mistake for success.
    if (st->lostRows() > 0) {
        note(tr("%1 行数据无法写入任何文件夹，已丢失：%2")
                 .arg(st->lostRows())
                 .arg(st->lostReason()));
        exitCode = kExitRowsLost;
    }
    QCoreApplication::exit(exitCode);
}
