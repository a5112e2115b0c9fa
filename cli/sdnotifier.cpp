#include "cli/sdnotifier.h"

#include <QTimer>

#include <algorithm>

#include <systemd/sd-daemon.h>

SdNotifier::SdNotifier(QObject *parent) : SdNotifier(Tuning(), parent) {}

SdNotifier::SdNotifier(const Tuning &tuning, QObject *parent) : QObject(parent), tuning(tuning)
{
    uint64_t usec = 0;
    // The manager restarts the service when no ping came for usec; half of it leaves room for a
    // busy moment.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdog = new QTimer(this);
        connect(watchdog, &QTimer::timeout, this, &SdNotifier::pingIfHealthy);
        watchdog->start(int(std::max<uint64_t>(usec / 2000, 1)));
    }
}

void SdNotifier::setReady()
{
    if (ready)
        return;
    ready = true;
    send(QByteArrayLiteral("READY=1"));
}

void SdNotifier::setStatus(const QString &line)
{
    if (line == status)
        return;
    status = line;
    // One line: the protocol separates assignments by newlines.
    QString flat = line;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    send("STATUS=" + flat.toUtf8());
}

void SdNotifier::readingArrived()
{
    lastReading.start();
}

void SdNotifier::setSavingFails(bool fails)
{
    savingFails = fails;
}

void SdNotifier::setStopping()
{
    if (stopping)
        return;
    stopping = true;
    if (watchdog)
        watchdog->stop();
    send(QByteArrayLiteral("STOPPING=1"));
}

bool SdNotifier::healthy() const
{
    return !stopping && !savingFails && lastReading.isValid()
           && lastReading.elapsed() <= tuning.freshMs;
}

void SdNotifier::pingIfHealthy()
{
    if (healthy())
        send(QByteArrayLiteral("WATCHDOG=1"));
}

void SdNotifier::send(const QByteArray &state)
{
    // Without NOTIFY_SOCKET this returns 0 and sends nothing.
    sd_notify(0, state.constData());
}
