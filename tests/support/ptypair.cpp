#include "tests/support/ptypair.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return;
    const char *name = nullptr;
    if (grantpt(m_master) == 0 && unlockpt(m_master) == 0)
        name = ptsname(m_master);
    if (name)
        m_slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slaveHold < 0 || tcgetattr(m_slaveHold, &tio) != 0) {
        closeAll();
        return;
    }
    cfmakeraw(&tio);
    tcsetattr(m_slaveHold, TCSANOW, &tio);
    m_slavePath = QString::fromLocal8Bit(name);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeAll();
}

QByteArray PtyPair::readMaster(int minBytes, int timeoutMs)
{
    QByteArray data;
    if (m_master < 0)
        return data;
    QElapsedTimer clock;
    clock.start();
    while (data.size() < minBytes) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, int(left)) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0)
            data.append(buf, int(n));
    }
    return data;
}

QByteArray PtyPair::drainMaster(int quietMs, int maxMs)
{
    QByteArray data;
    if (m_master < 0)
        return data;
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < maxMs) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, quietMs) <= 0)
            break;
        char buf[512];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, int(n));
    }
    return data;
}

qint64 PtyPair::writeMaster(const QByteArray &data)
{
    if (m_master < 0)
        return -1;
    return ::write(m_master, data.constData(), size_t(data.size()));
}

void PtyPair::closeAll()
{
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
    if (m_master >= 0)
        ::close(m_master);
    m_slaveHold = -1;
    m_master = -1;
}
