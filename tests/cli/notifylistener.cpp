/*
 * Binds a datagram socket in a temporary folder and gathers the lines sent to it. The notifier
 * drains it while the event loop runs; lookups drain it first too, so they need no event loop.
 * After a failed setup fd is -1 and lookups find nothing.
 */
#include "tests/cli/notifylistener.h"

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifyListener::NotifyListener()
{
    socketPath = dir.filePath(QStringLiteral("notify"));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = socketPath.toLocal8Bit();
    // Equality is refused too: the path's terminating zero needs the last byte.
    if (!dir.isValid() || size_t(native.size()) >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this]() { readAll(); });
    }
}

NotifyListener::~NotifyListener()
{
    // The notifier goes first, so it never watches a closed descriptor.
    notifier.reset();
    if (fd >= 0)
        ::close(fd);
}

QList<QByteArray> NotifyListener::lines()
{
    readAll();
    return received;
}

void NotifyListener::readAll()
{
    char buf[4096];
    for (;;) {
        // One datagram per call; the non-blocking socket returns -1 once the queue is empty, which
        // ends the loop.
        const ssize_t n = fd >= 0 ? ::recv(fd, buf, sizeof buf, 0) : -1;
        if (n <= 0)
            break;
        for (const QByteArray &line : QByteArray(buf, int(n)).split('\n')) {
            if (!line.isEmpty())
                received << line;
        }
    }
}

int NotifyListener::indexOf(const QByteArray &prefix, int from)
{
    const QList<QByteArray> all = lines();
    for (int i = std::max(from, 0); i < all.size(); ++i) {
        if (all.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}
