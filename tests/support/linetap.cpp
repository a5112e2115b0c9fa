/*
 * Relays bytes both ways between a pseudo-terminal pair of its own and the terminal at farPath.
 * Each of the two notifiers calls passOn() for its direction, and only the one on the program's
 * side hands it the buffer that sent() returns. If either end fails to open, no notifiers are made
 * and isOpen() is false.
 */
#include "tests/support/linetap.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

LineTap::LineTap(const QString &farPath, QObject *parent) : QObject(parent)
{
    if (!near.isOpen())
        return;
    farFd = ::open(farPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (farFd < 0)
        return;
    termios tio{};
    if (tcgetattr(farFd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(farFd, TCSANOW, &tio);
    }
    programNotifier = new QSocketNotifier(near.masterFd(), QSocketNotifier::Read, this);
    connect(programNotifier, &QSocketNotifier::activated, this,
            [this] { passOn(near.masterFd(), farFd, &fromProgramBytes); });
    farNotifier = new QSocketNotifier(farFd, QSocketNotifier::Read, this);
    connect(farNotifier, &QSocketNotifier::activated, this,
            [this] { passOn(farFd, near.masterFd(), nullptr); });
}

LineTap::~LineTap()
{
    // The notifiers go before farFd is closed, so neither watches a closed descriptor; near closes
    // its own afterwards, as a member.
    delete programNotifier;
    delete farNotifier;
    if (farFd >= 0)
        ::close(farFd);
}

void LineTap::passOn(int fromFd, int toFd, QByteArray *keep)
{
    char buf[512];
    ssize_t n;
    // Both descriptors are non-blocking, so the loop ends once the source is empty.
    while ((n = ::read(fromFd, buf, sizeof buf)) > 0) {
        if (keep)
            keep->append(buf, int(n));
        // A chunk goes on whole and at once: a pause inside it would end an RTU frame early.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(toFd, buf + done, size_t(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd pfd{toFd, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
            }
        }
    }
}
