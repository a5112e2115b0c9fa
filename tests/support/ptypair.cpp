/*
 * Opens a pseudo-terminal pair and gives a test timed reads and plain writes on its master side.
 * The constructor either completes the pair or leaves both descriptors at -1, which the read and
 * write methods check first.
 */
#include "tests/support/ptypair.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    masterSide = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterSide < 0)
        return;
    const char *name = nullptr;
    if (grantpt(masterSide) == 0 && unlockpt(masterSide) == 0)
        name = ptsname(masterSide);
    if (name)
        slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slaveHold < 0 || tcgetattr(slaveHold, &tio) != 0) {
        closeAll();
        return;
    }
    cfmakeraw(&tio);
    tcsetattr(slaveHold, TCSANOW, &tio);
    slaveName = QString::fromLocal8Bit(name);
    // Non-blocking, so a caller may read until nothing is left, as LineTap does, without getting
    // stuck.
    fcntl(masterSide, F_SETFL, fcntl(masterSide, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeAll();
}

QByteArray PtyPair::readMaster(int minBytes, int timeoutMs)
{
    QByteArray data;
    if (masterSide < 0)
        return data;
    QElapsedTimer clock;
    clock.start();
    while (data.size() < minBytes) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd pfd{masterSide, POLLIN, 0};
        // A timeout or an interrupted poll only leads back to the clock check, which ends the
        // loop.
        if (::poll(&pfd, 1, int(left)) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(masterSide, buf, sizeof buf);
        if (n > 0)
            data.append(buf, int(n));
    }
    return data;
}

// The silence is measured anew after each chunk. As maxMs is checked only before a poll, the call
// can last up to about quietMs longer.
QByteArray PtyPair::drainMaster(int quietMs, int maxMs)
{
    QByteArray data;
    if (masterSide < 0)
        return data;
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < maxMs) {
        pollfd pfd{masterSide, POLLIN, 0};
        if (::poll(&pfd, 1, quietMs) <= 0)
            break;
        char buf[512];
        const ssize_t n = ::read(masterSide, buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, int(n));
    }
    return data;
}

qint64 PtyPair::writeMaster(const QByteArray &data)
{
    if (masterSide < 0)
        return -1;
    return ::write(masterSide, data.constData(), size_t(data.size()));
}

void PtyPair::closeAll()
{
    if (slaveHold >= 0)
        ::close(slaveHold);
    if (masterSide >= 0)
        ::close(masterSide);
    // Resetting both lets the destructor call this again after a test has hung up the line.
    slaveHold = -1;
    masterSide = -1;
}
