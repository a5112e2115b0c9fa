/*
 * Helpers for the communication tests: a recorder of Qt messages, two loopback TCP peers that
 * misbehave on demand, and builders for Modbus frames. HeldListener works on plain sockets,
 * because it needs control of the kernel's accept queue, and hands over a QTcpSocket only once a
 * client gets through. RawTcpPeer collects bytes per link, cuts them into requests, passes each to
 * the test's callback and writes back what it returns, dropping the link at set intervals if
 * asked. The frame builders take their fields as given, so a test can also build frames that
 * contradict themselves.
 */
#include "tests/communication/commtestutil.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A message handler is a plain function without an object, so the records are global. Only one
// LogCapture may live at a time, as g_previous has room for a single handler.
QStringList g_messages;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

// Warnings go into both lists; messages of other types go into the first only. Nothing is passed
// on to g_previous.
void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    g_messages << msg;
    if (type == QtWarningMsg)
        g_warnings << msg;
}
} // namespace

LogCapture::LogCapture()
{
    clear();
    g_previous = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList LogCapture::messages() const
{
    return g_messages;
}

QStringList LogCapture::warnings() const
{
    return g_warnings;
}

// Counts messages, not occurrences: one that contains the text twice adds 1, and an empty text
// matches each message.
int LogCapture::count(const QString &substring) const
{
    int n = 0;
    for (const QString &m : g_messages)
        if (m.contains(substring))
            ++n;
    return n;
}

void LogCapture::clear()
{
    g_messages.clear();
    g_warnings.clear();
}

namespace {
// Binds to the given port, or connects to it, and returns a descriptor the caller must close, or
// -1 with nothing left open. Binding to port 0 lets the kernel choose.
int loopbackSocket(quint16 port, bool connectIt, quint16 *boundPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const int rc = connectIt ? ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr)
                             : ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    // getsockname() gives the socket's own end. After a connect that is the client's local port,
    // not the port argument, and this is how the filler is recognised later.
    if (boundPort) {
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        *boundPort = ntohs(addr.sin_port);
    }
    return fd;
}
} // namespace

HeldListener::HeldListener()
{
    listenFd = loopbackSocket(0, false, &listenPort);
    // Backlog 0 admits exactly one finished handshake; the filler takes that place.
    if (listenFd < 0 || ::listen(listenFd, 0) != 0)
        return;
    // Non-blocking, so accept4() fails at once on an empty queue instead of hanging the test. The
    // filler's connect needs no accept(): the kernel finishes the handshake by itself.
    fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    fillerFd = loopbackSocket(listenPort, true, &fillerPort);
}

HeldListener::~HeldListener()
{
    if (fillerFd >= 0)
        ::close(fillerFd);
    if (listenFd >= 0)
        ::close(listenFd);
}

// Takes the oldest finished connection, normally the filler, off the queue and closes it.
// fillerFd, its client end, stays open until the destructor.
void HeldListener::release()
{
    const int accepted = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0)
        ::close(accepted);
}

// If release() hasn't run, the filler may still be first in the queue; it is closed and null
// returned, so callers should ask again. The socket has no parent and belongs to the caller.
QTcpSocket *HeldListener::takeConnection()
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &len,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return nullptr;
    if (ntohs(peer.sin_port) == fillerPort) {
        ::close(fd);
        return nullptr;
    }
    auto *socket = new QTcpSocket();
    socket->setSocketDescriptor(fd);
    return socket;
}

RawTcpPeer::RawTcpPeer(Answer answer) : answer(std::move(answer))
{
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this]() {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++accepted;
            links << socket;
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket]() { serve(socket); });
        }
    });
}

RawTcpPeer::~RawTcpPeer()
{
    goAway();
}

bool RawTcpPeer::listen(quint16 port)
{
    if (!server.listen(QHostAddress::LocalHost, port))
        return false;
    listenPort = server.serverPort();
    return true;
}

// Links that serve() has already deleted are null in the list and skipped. The counts of
// connections and requests are kept.
void RawTcpPeer::goAway()
{
    server.close();
    for (const QPointer<QTcpSocket> &socket : qAsConst(links))
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    links.clear();
    pending.clear();
    repliesOnLink.clear();
}

void RawTcpPeer::dropAfterEvery(int n, Drop how)
{
    dropEvery = n;
    dropHow = how;
}

// TCP may split a request or join several, so bytes wait in pending until a frame is whole, and
// the loop then handles each complete one.
void RawTcpPeer::serve(QTcpSocket *socket)
{
    QByteArray &buf = pending[socket];
    buf += socket->readAll();
    while (buf.size() >= 7) {
        // The MBAP length field counts the unit id and the PDU but not the six bytes up to its own
        // end: a length of 6 means a frame of 12 bytes.
        const int length = (quint8(buf[4]) << 8) | quint8(buf[5]);
        if (buf.size() < 6 + length)
            return;
        const QByteArray request = buf.left(6 + length);
        buf.remove(0, 6 + length);
        // The number goes up even when the answer is empty, so a request left unanswered also
        // counts, here and towards the drop below.
        const QByteArray reply = answer(request, ++answered);
        if (!reply.isEmpty())
            socket->write(reply);
        if (dropEvery > 0 && ++repliesOnLink[socket] % dropEvery == 0) {
            // Hands the reply to the kernel first, since abort() discards whatever Qt still has
            // buffered.
            socket->flush();
            if (dropHow == Drop::Reset) {
                // Linger 0: the kernel answers the close with a reset.
                const linger hard{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                             sizeof hard);
                socket->abort();
            } else if (dropHow == Drop::Close) {
                socket->disconnectFromHost();
            }
            // buf refers to the entry removed here, so the function must return without touching
            // it again.
            pending.remove(socket);
            repliesOnLink.remove(socket);
            socket->deleteLater();
            return;
        }
    }
}

// length is written as given, not derived from pdu. A consistent frame passes the PDU's size plus
// 1 for the unit id: 6 for a PDU of five bytes.
QByteArray mbapFrame(quint16 transactionId, quint16 protocolId, int length, quint8 unitId,
                     const QByteArray &pdu)
{
    QByteArray frame;
    frame.append(char(transactionId >> 8)).append(char(transactionId & 0xFF));
    frame.append(char(protocolId >> 8)).append(char(protocolId & 0xFF));
    frame.append(char((length >> 8) & 0xFF)).append(char(length & 0xFF));
    frame.append(char(unitId));
    return frame + pdu;
}

// Two registers give a byte count of 4 and a PDU of 6 bytes. The count is one byte, so up to 127
// values fit.
QByteArray registerReplyPdu(quint8 function, const QVector<quint16> &values)
{
    QByteArray pdu;
    pdu.append(char(function)).append(char(2 * values.size()));
    for (quint16 v : values)
        pdu.append(char(v >> 8)).append(char(v & 0xFF));
    return pdu;
}

// Appends the Modbus RTU checksum, low byte first, unlike the register values, which go high byte
// first.
QByteArray withCrc(const QByteArray &frame)
{
    quint16 crc = 0xFFFF;
    for (char c : frame) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    QByteArray out = frame;
    out.append(char(crc & 0xFF)).append(char(crc >> 8));
    return out;
}
