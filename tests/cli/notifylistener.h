#ifndef NOTIFYLISTENER_H
#define NOTIFYLISTENER_H

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The service manager's end of the notify protocol for a test: a unix datagram socket whose path
// goes into NOTIFY_SOCKET. Lines ("READY=1", "WATCHDOG=1", ...) are collected as they arrive
// while the event loop runs (QTRY_*, qWait): a queue left unread would soon be full, and the
// sender would then wait in sd_notify() as it would for a manager that does not read.
class NotifyListener
{
public:
    NotifyListener();
    ~NotifyListener();

    bool isValid() const { return fd >= 0; }
    QString path() const { return socketPath; }
    // Every assignment of every datagram so far, oldest first.
    QList<QByteArray> lines();
    // Index of the first line from index from on that starts with prefix, -1 when none.
    int indexOf(const QByteArray &prefix, int from = 0);

private:
    void readAll();

    QTemporaryDir dir;
    std::unique_ptr<QSocketNotifier> notifier;
    QString socketPath;
    int fd = -1;
    QList<QByteArray> received;
};

#endif // NOTIFYLISTENER_H
