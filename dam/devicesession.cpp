#include "dam/devicesession.h"

#include "dam/connectdev.h"
#include "dam/damregisters.h"
#include "dam/defdevinf.h"
#include "halvorolog.h"

#include <QTimer>

#include <algorithm>

namespace {

const char *const kLogTag = "ConnectDev";

} // namespace

DeviceSession::DeviceSession(ConnectDev *conn, QObject *parent)
    : DeviceSession(conn, Tuning(), parent)
{
}

DeviceSession::DeviceSession(ConnectDev *conn, const Tuning &tuning, QObject *parent)
    : QObject(parent), conn(conn), tuning(tuning)
{
    okTimer.start();
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    // The countdown is shown to the user; a coarse timer may run 5 % over.
    retryTimer->setTimerType(Qt::PreciseTimer);
    connect(retryTimer, &QTimer::timeout, this, &DeviceSession::retryNow);
    overdueTimer = new QTimer(this);
    overdueTimer->setSingleShot(true);
    connect(overdueTimer, &QTimer::timeout, this, &DeviceSession::attemptOverdue);

    connect(conn, &ConnectDev::mbRwAnalysisFinish_sig, this, &DeviceSession::identityReport);
    connect(conn, &ConnectDev::reading_sig, this, &DeviceSession::readingReport);
    connect(conn, &ConnectDev::readFailed_sig, this, &DeviceSession::failureReport);
}

DeviceSession::~DeviceSession() = default;

int DeviceSession::open(const LinkSettings &settings, bool reconnect)
{
    // A newer attempt replaces one still waiting for its identity, so two modules never feed
    // the same display and recording.
    closeAttempt(attemptPort);
    link = settings;
    autoReconnect = reconnect;
    ModbusPort *port = nullptr;
    const int result = startAttempt(&port);
    // A port that cannot be opened reports nothing: the state stays as it was.
    if (result == 0) {
        attemptPort = port;
        setState(State::Connecting);
    }
    return result;
}

void DeviceSession::close()
{
    retryTimer->stop();
    overdueTimer->stop();
    closeAttempt(attemptPort);
    closeAttempt(retryPort);
    // This module alone: others on the same port go on.
    conn->closeDev(dev);
    connectedPort = nullptr;
    awaitingReading = false;
    dev = nullptr;
    attempt = 0;
    stopReason.clear();
    setState(State::Idle);
}

bool DeviceSession::isRetrying() const
{
    return st == State::Lost && (retryTimer->isActive() || !retryPort.isNull() || awaitingReading);
}

qint64 DeviceSession::msToNextRetry() const
{
    return retryTimer->isActive() ? retryTimer->remainingTime() : -1;
}

DeviceSession::LinkView DeviceSession::linkView() const
{
    LinkView v;
    v.state = st;
    v.name = dev ? dev->name : QString();
    v.where = link.where();
    v.retrying = isRetrying();
    v.msToNextRetry = msToNextRetry();
    v.attempt = attempt;
    v.stopReason = stopReason;
    return v;
}

QString DeviceSession::linkText(const LinkView &v)
{
    switch (v.state) {
    case State::Idle: return tr("未连接");
    case State::Connecting: return tr("正在连接 · %1").arg(v.where);
    case State::Connected: return tr("已连接 %1 · %2").arg(v.name, v.where);
    case State::Lost: break;
    }
    if (!v.stopReason.isEmpty())
        return tr("连接丢失 · 已停止重试：%1").arg(v.stopReason);
    if (!v.retrying)
        return tr("连接丢失");
    if (v.msToNextRetry < 0)
        return tr("连接丢失 · 正在重试（第 %1 次）").arg(v.attempt);
    // Rounded up, so the countdown never shows 0 s before the attempt.
    const qint64 seconds = (v.msToNextRetry + 999) / 1000;
    return tr("连接丢失 · %1 s 后重试（第 %2 次）").arg(seconds).arg(v.attempt);
}

int DeviceSession::startAttempt(ModbusPort **port)
{
    if (link.kind == LinkSettings::Kind::Tcp)
        return conn->addEthDev(link.host, short(link.tcpPort), link.devId, port);
    return conn->addUartDev(link.portName, link.baud, link.devId, link.parity, link.stopBits, port);
}

void DeviceSession::closeAttempt(QPointer<ModbusPort> &port)
{
    // The attempt's identity read is discarded, so the abandoned attempt reports nothing more;
    // an unanswered retry leaves nothing behind either (during a long outage there is one every
    // 30 s).
    if (!port.isNull())
        conn->forgetPort(port.data(), link.devId);
    port = nullptr;
}

void DeviceSession::setState(State s)
{
    st = s;
    emit stateChanged_sig();
}

void DeviceSession::identityReport(int err, ModbusPort::MB_DATA rec)
{
    ModbusPort *port = rec.mbPort;
    // Another module's, on this port or another (an abandoned attempt's never comes).
    if (!port || rec.devId != link.devId)
        return;
    if (port == retryPort.data()) {
        retryIdentity(err, rec);
        return;
    }
    if (port != attemptPort.data())
        return;
    attemptPort = nullptr;

    if (err != 0) {
        // Taken before the close: the reason is the port's last word.
        failure = conn->identityFailureText(err, rec);
        conn->forgetPort(port, link.devId);
        setState(State::Idle);
        emit connectFailed_sig(err);
        return;
    }
    dev = conn->blockOn(port, rec.devId);
    // Connected only once a reading arrives: a module may answer its identity and fail every
    // read after it.
    awaitUpOn(port);
    stopReason.clear();
    emit identified_sig(dev);
}

bool DeviceSession::judges(const DefDevInf *module, bool analog) const
{
    // Modules with analog inputs are judged by those alone.
    return dev && module == dev && !connectedPort.isNull() && analog == (dev->aiCount > 0);
}

void DeviceSession::readingReport(const Reading &reading)
{
    const bool analog = reading.isAnalog();
    if (!judges(reading.module, analog))
        return;
    okTimer.restart();
    if (awaitingReading) {
        awaitingReading = false;
        const bool back = st == State::Lost;
        resetRetries();
        setState(State::Connected);
        if (back) {
            LOG_INFO(kLogTag) << "reconnected to" << dev->name;
            emit reconnected_sig(dev);
        }
    }
    if (analog)
        emit aiValues_sig(dev);
}

void DeviceSession::failureReport(DefDevInf *module, bool analog, int err)
{
    if (judges(module, analog))
        judge(err);
}

void DeviceSession::awaitUpOn(ModbusPort *port)
{
    connectedPort = port;
    okTimer.restart();
    awaitingReading = true;
}

void DeviceSession::resetRetries()
{
    attempt = 0;
    nextWaitMs = tuning.firstRetryMs;
}

void DeviceSession::judge(int err)
{
    if (okTimer.elapsed() <= tuning.lostAfterMs)
        return;
    LOG_WARNING(kLogTag) << "link lost, last error" << err << "after" << okTimer.elapsed() << "ms";
    if (st == State::Lost) {
        // A retry whose module answered its identity and no read since: one more failed
        // attempt, not a new loss, and the waits go on growing.
        conn->releaseDev(dev);
        connectedPort = nullptr;
        awaitingReading = false;
        scheduleRetry();
        return;
    }
    declareLost();
}

void DeviceSession::declareLost()
{
    // Its use of the port ends: a port still serving other modules stays open for them.
    conn->releaseDev(dev);
    // Reports still draining from the closed port must not declare the loss again.
    connectedPort = nullptr;
    awaitingReading = false;
    st = State::Lost;
    stopReason.clear();
    if (autoReconnect) {
        resetRetries();
        // Scheduled before anyone hears of the loss, so what they show names the retry.
        scheduleRetry();
    } else {
        emit stateChanged_sig();
    }
    emit lost_sig();
}

void DeviceSession::scheduleRetry()
{
    ++attempt;
    retryTimer->start(nextWaitMs);
    nextWaitMs = std::min(nextWaitMs * 2, tuning.maxRetryMs);
    emit stateChanged_sig();
}

void DeviceSession::retryNow()
{
    if (st != State::Lost)
        return;
    closeAttempt(retryPort);
    LOG_INFO(kLogTag) << "reconnect attempt" << attempt << "to" << link.where();
    // A fresh port, so nothing of the lost link's state carries over; unless the link still
    // serves other modules, which are not to be disturbed: then the module is asked there.
    ModbusPort *port = nullptr;
    if (startAttempt(&port) != 0) {
        scheduleRetry();
        return;
    }
    retryPort = port;
    overdueTimer->start(tuning.attemptTimeoutMs);
    emit stateChanged_sig();
}

void DeviceSession::attemptOverdue()
{
    if (st != State::Lost || retryPort.isNull())
        return;
    LOG_WARNING(kLogTag) << "reconnect attempt" << attempt << "got no identity";
    closeAttempt(retryPort);
    scheduleRetry();
}

void DeviceSession::retryIdentity(int err, const ModbusPort::MB_DATA &rec)
{
    overdueTimer->stop();
    ModbusPort *port = retryPort.data();
    retryPort = nullptr;
    if (err == ConnectDev::kErrOtherFamily) {
        conn->forgetPort(port, link.devId);
        giveUpRetrying(tr("另一厂家的设备"));
        emit otherModule_sig(QString());
        return;
    }
    if (err != 0) {
        conn->forgetPort(port, link.devId);
        scheduleRetry();
        return;
    }
    DefDevInf *fresh = conn->blockOn(port, rec.devId);
    // The fresh block is only compared; the lost one comes back in its place.
    fresh->valid = false;
    if (!sameModule(fresh)) {
        conn->forgetPort(port, link.devId);
        LOG_WARNING(kLogTag) << "reconnected to another module:" << fresh->name << fresh->aiCount
                             << fresh->aoCount << fresh->diCount << fresh->doCount << "against"
                             << dev->aiCount << dev->aoCount << dev->diCount << dev->doCount;
        giveUpRetrying(tr("另一台设备 %1").arg(fresh->name));
        emit otherModule_sig(fresh->name);
        return;
    }
    conn->resumeDev(dev, port);
    // Back once a reading arrives; until then the attempt counts as running.
    awaitUpOn(port);
    LOG_INFO(kLogTag) << "identity of" << dev->name << "answered again";
    emit stateChanged_sig();
}

void DeviceSession::giveUpRetrying(const QString &reason)
{
    retryTimer->stop();
    overdueTimer->stop();
    closeAttempt(retryPort);
    stopReason = reason;
    emit stateChanged_sig();
}

bool DeviceSession::sameModule(const DefDevInf *fresh) const
{
    return dev && fresh->name == dev->name && fresh->aiCount == dev->aiCount
           && fresh->aoCount == dev->aoCount && fresh->diCount == dev->diCount
           && fresh->doCount == dev->doCount;
}
