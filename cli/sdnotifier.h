#ifndef SDNOTIFIER_H
#define SDNOTIFIER_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

// Tells systemd, through the notify socket it names in NOTIFY_SOCKET, how the recorder is:
// ready once the module is identified and recording runs, the status line, stopping at the end,
// and the watchdog kept alive only while readings are fresh and saves succeed, so that
// WatchdogSec= restarts a recorder that hangs or gets no readings. Without NOTIFY_SOCKET every
// call does nothing.
//
// Threading: main thread only.
class SdNotifier : public QObject
{
    Q_OBJECT
public:
    struct Tuning
    {
        qint64 freshMs = 10000; // a reading older than this is stale
    };

    explicit SdNotifier(QObject *parent = nullptr);
    SdNotifier(const Tuning &tuning, QObject *parent = nullptr);

    void setReady();                     // READY=1, once
    void setStatus(const QString &line); // STATUS=, when it changed
    void readingArrived();               // a good analog-input read, now
    void setSavingFails(bool fails);
    void setStopping(); // STOPPING=1; no watchdog after it
    // Fresh readings, saves succeeding, and not stopping.
    bool healthy() const;

private:
    void send(const QByteArray &state);
    void pingIfHealthy();

    const Tuning tuning;
    QTimer *watchdog = nullptr;
    QElapsedTimer lastReading;
    QString status;
    bool ready = false;
    bool savingFails = false;
    bool stopping = false;
};

#endif // SDNOTIFIER_H
