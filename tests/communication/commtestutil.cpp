#include "tests/communication/commtestutil.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
QStringList g_messages;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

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

void HeldListener::release()
{
    const int accepted = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0)
        ::close(accepted);
}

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
