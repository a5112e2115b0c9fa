#ifndef COMMTESTUTIL_H
#define COMMTESTUTIL_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QTcpSocket;

// Collects every Qt message while alive (and keeps them off the console). GUI thread only.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const;
    QStringList warnings() const;
    int count(const QString &substring) const;
    void clear();
};

// A loopback listener whose accept queue is kept full, so the kernel drops a client's SYN and
// its handshake stays pending (retransmitted at about 1 s and 3 s) until release().
class HeldListener
{
public:
    HeldListener();
    ~HeldListener();
    HeldListener(const HeldListener &) = delete;
    HeldListener &operator=(const HeldListener &) = delete;

    bool isHeld() const { return listenFd >= 0 && fillerFd >= 0; }
    quint16 port() const { return listenPort; }
    // Makes room in the accept queue, so the next retransmitted SYN completes.
    void release();
    // A connection other than the filler, accepted without blocking; null when none yet.
    QTcpSocket *takeConnection();

private:
    int listenFd = -1;
    int fillerFd = -1;
    quint16 listenPort = 0;
    quint16 fillerPort = 0;
};

#endif // COMMTESTUTIL_H
