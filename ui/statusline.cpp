#include "ui/statusline.h"

#include "dam/defdevinf.h"
#include "recording/recordstatus.h"
#include "station/station.h"
#include "ui/sqtreeview.h"

#include <QLabel>
#include <QStatusBar>

namespace {
// The line is looked at again when its text is due to change (see nextChangeMs), and at least
// this often while a module is open, should a change come that nothing announces.
constexpr qint64 kLongestTickMs = 1000;
static_assert(DeviceSession::kSilentAfterMs == SQTreeView::kStaleAfterMs,
              "the status bar and the tree call a module silent at the same age");
} // namespace

StatusLine::StatusLine(QStatusBar *bar, Station *station, QObject *parent)
    : QObject(parent), record(station->recordStatus())
{
    clock.start();
    linkLabel = new QLabel(bar);
    linkLabel->setObjectName(QStringLiteral("lbeLinkState"));
    recordLabel = new QLabel(bar);
    recordLabel->setObjectName(QStringLiteral("lbeRecordState"));
    bar->addWidget(linkLabel, 1);
    bar->addPermanentWidget(recordLabel);

    connect(record, &RecordStatus::changed_sig, this, &StatusLine::refresh);
    for (DeviceSession *session : station->sessions())
        follow(session);
    connect(station, &Station::sessionAdded_sig, this, &StatusLine::follow);
    connect(station, &Station::sessionRemoved_sig, this, &StatusLine::forget);
    connect(&tick, &QTimer::timeout, this, &StatusLine::refresh);
    refresh();
}

void StatusLine::follow(DeviceSession *session)
{
    followed.append(session);
    outages.insert(session, Outage());
    refresh();
    connect(session, &DeviceSession::stateChanged_sig, this, [this, session] {
        // A module closed or opened anew has no outage of its own to tell.
        if (session->state() == DeviceSession::State::Idle)
            outages[session] = Outage();
        refresh();
    });
    connect(session, &DeviceSession::identified_sig, this,
            [this, session] { outages[session] = Outage(); });
    connect(session, &DeviceSession::lost_sig, this, [this, session] {
        outages[session].lastAnswerMs = clock.elapsed() - session->msSinceAnswer();
        refresh();
    });
    connect(session, &DeviceSession::reconnected_sig, this, [this, session] {
        Outage &o = outages[session];
        o.backAtMs = clock.elapsed();
        o.lengthMs = o.lastAnswerMs < 0 ? 0 : o.backAtMs - o.lastAnswerMs;
        refresh();
    });
}

void StatusLine::forget(DeviceSession *session)
{
    session->disconnect(this);
    followed.removeAll(session);
    outages.remove(session);
    refresh();
}

QString StatusLine::linkText() const
{
    return linkLabel->text();
}

QString StatusLine::recordText() const
{
    return recordLabel->text();
}

StatusLine::ModuleView StatusLine::viewOf(DeviceSession *session) const
{
    ModuleView v;
    v.link = session->linkView();
    v.silentMs = session->msSinceAnswer();
    const Outage o = outages.value(session);
    if (o.backAtMs >= 0) {
        v.sinceBackMs = clock.elapsed() - o.backAtMs;
        v.outageMs = o.lengthMs;
    }
    return v;
}

QString StatusLine::moduleText(const ModuleView &v)
{
    if (v.link.state == DeviceSession::State::Connected) {
        if (v.silentMs > DeviceSession::kSilentAfterMs)
            return tr("无响应 · %1 s").arg(v.silentMs / 1000);
        if (v.sinceBackMs >= 0 && v.sinceBackMs < kBackShownMs)
            return tr("已重新连接 · 中断 %1 s").arg((v.outageMs + 500) / 1000);
    }
    return DeviceSession::linkText(v.link);
}

// Several open modules, summed up (counts of open modules, that is, of those not closed):
//
//   every module answers              已连接 3 个模块
//   some lost (retrying or given up)  已连接 3 个模块 · 1 个连接丢失
//   some silent, not yet lost         已连接 3 个模块 · 1 个无响应
//   some still being connected        已连接 3 个模块 · 1 个正在连接
//   a mix                             已连接 4 个模块 · 1 个连接丢失 · 1 个无响应 · 1 个正在连接
//   every module lost                 3 个模块全部连接丢失
//
// A module back from an outage counts as answering: with several, the line is about what is
// wrong now. Only one open module (the others closed): that module's own text, as if alone.
QString StatusLine::summaryText(const QList<ModuleView> &views)
{
    QList<ModuleView> open;
    for (const ModuleView &v : views) {
        if (v.link.state != DeviceSession::State::Idle)
            open.append(v);
    }
    if (open.size() <= 1)
        return moduleText(open.isEmpty() ? views.value(0) : open.first());

    int lost = 0;
    int silent = 0;
    int connecting = 0;
    for (const ModuleView &v : qAsConst(open)) {
        switch (v.link.state) {
        case DeviceSession::State::Lost: ++lost; break;
        case DeviceSession::State::Connecting: ++connecting; break;
        case DeviceSession::State::Connected:
            silent += v.silentMs > DeviceSession::kSilentAfterMs ? 1 : 0;
            break;
        case DeviceSession::State::Idle: break;
        }
    }
    if (lost == open.size())
        return tr("%1 个模块全部连接丢失").arg(lost);
    QString text = tr("已连接 %1 个模块").arg(open.size());
    if (lost > 0)
        text += tr(" · %1 个连接丢失").arg(lost);
    if (silent > 0)
        text += tr(" · %1 个无响应").arg(silent);
    if (connecting > 0)
        text += tr(" · %1 个正在连接").arg(connecting);
    return text;
}

qint64 StatusLine::nextChangeMs(const QList<ModuleView> &views)
{
    qint64 wait = -1;
    const auto consider = [&wait](qint64 ms) {
        // A millisecond late rather than early: the texts change past their thresholds.
        ms = qMax<qint64>(ms, 0) + 1;
        wait = wait < 0 ? ms : qMin(wait, ms);
    };
    for (const ModuleView &v : views) {
        switch (v.link.state) {
        case DeviceSession::State::Idle: break;
        case DeviceSession::State::Connecting: consider(kLongestTickMs); break;
        case DeviceSession::State::Connected:
            if (v.silentMs > DeviceSession::kSilentAfterMs)
                consider(1000 - v.silentMs % 1000);
            else
                consider(DeviceSession::kSilentAfterMs - v.silentMs);
            if (v.sinceBackMs >= 0 && v.sinceBackMs < kBackShownMs)
                consider(kBackShownMs - v.sinceBackMs);
            break;
        case DeviceSession::State::Lost:
            // The countdown shows whole seconds, rounded up.
            consider(v.link.msToNextRetry > 0 ? (v.link.msToNextRetry - 1) % 1000 : kLongestTickMs);
            break;
        }
    }
    return wait;
}

void StatusLine::refresh()
{
    QList<ModuleView> views;
    for (DeviceSession *session : qAsConst(followed))
        views.append(viewOf(session));
    const QString link = summaryText(views);
    if (linkLabel->text() != link)
        linkLabel->setText(link);
    const qint64 wait = nextChangeMs(views);
    if (wait < 0)
        tick.stop();
    else
        tick.start(int(qMin(wait, kLongestTickMs)));

    const QString text = record->text();
    if (recordLabel->text() != text)
        recordLabel->setText(text);
    recordLabel->setVisible(!text.isEmpty());
}
