#ifndef COMMTESTUTIL_H
#define COMMTESTUTIL_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QVector>
#include <QtGlobal>

#include <functional>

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

// A Modbus TCP peer on loopback that answers each request with whatever bytes the test makes of
// it, and can close or reset a link after a number of replies. GUI thread; it works while the
// event loop runs.
class RawTcpPeer
{
public:
    // request: the whole request frame (MBAP header and PDU); nth counts replies from 1 over
    // every connection. An empty answer sends nothing.
    using Answer = std::function<QByteArray(const QByteArray &request, int nth)>;
    enum class Drop { None, Close, Reset };

    explicit RawTcpPeer(Answer answer);
    ~RawTcpPeer();
    RawTcpPeer(const RawTcpPeer &) = delete;
    RawTcpPeer &operator=(const RawTcpPeer &) = delete;

    bool listen(quint16 port = 0);
    quint16 port() const { return listenPort; }
    // Refuses new links and drops the open ones, as a peer that went away.
    void goAway();
    // After every n-th reply on one link, that link is closed or reset.
    void dropAfterEvery(int n, Drop how);

    int connections() const { return accepted; }
    int requests() const { return answered; }

private:
    void serve(QTcpSocket *socket);

    Answer answer;
    QTcpServer server;
    QList<QPointer<QTcpSocket>> links;
    QHash<QTcpSocket *, QByteArray> pending;
    QHash<QTcpSocket *, int> repliesOnLink;
    quint16 listenPort = 0;
    int accepted = 0;
    int answered = 0;
    int dropEvery = 0;
    Drop dropHow = Drop::None;
};

// Frames for the raw peers: an MBAP header with the fields given, and a register read's PDU.
QByteArray mbapFrame(quint16 transactionId, quint16 protocolId, int length, quint8 unitId,
                     const QByteArray &pdu);
QByteArray registerReplyPdu(quint8 function, const QVector<quint16> &values);
QByteArray withCrc(const QByteArray &frame);

#endif // COMMTESTUTIL_H
