#include "shutdownsignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));

// Written by the handler, so a plain int that is only set while no handler is installed.
volatile int writeFd = -1;

extern "C" void onShutdownSignal(int signo)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // A full pipe already holds a request; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(writeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

struct ShutdownSignals::Saved
{
    struct sigaction previous[kSignalCount];
    bool installed[kSignalCount] = {};
    int readFd = -1;
    int writeFd = -1;
};

ShutdownSignals::ShutdownSignals(QObject *parent) : QObject(parent), saved(new Saved)
{
    if (writeFd >= 0) {
        qWarning() << "ShutdownSignals: another instance already handles the signals";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "ShutdownSignals: no pipe:" << std::strerror(errno);
        return;
    }
    saved->readFd = fds[0];
    saved->writeFd = fds[1];
    writeFd = fds[1];

    notifier = new QSocketNotifier(saved->readFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ShutdownSignals::readPipe);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onShutdownSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    active = true;
    for (int i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kSignals[i], &sa, &saved->previous[i]) == 0) {
            saved->installed[i] = true;
        } else {
            qWarning() << "ShutdownSignals: cannot handle signal" << kSignals[i] << ":"
                       << std::strerror(errno);
            active = false;
        }
    }
}

ShutdownSignals::~ShutdownSignals()
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (saved->installed[i])
            ::sigaction(kSignals[i], &saved->previous[i], nullptr);
    }
    delete notifier;
    if (saved->writeFd >= 0) {
        writeFd = -1;
        ::close(saved->writeFd);
    }
    if (saved->readFd >= 0)
        ::close(saved->readFd);
}

void ShutdownSignals::quitApplicationOnSignal()
{
    connect(this, &ShutdownSignals::shutdownRequested, this, [](int signo) {
        qDebug() << "ending on signal" << signo;
        QCoreApplication::exit(0);
    });
}

void ShutdownSignals::readPipe()
{
    unsigned char bytes[16];
    const ssize_t n = ::read(saved->readFd, bytes, sizeof bytes);
    // One request is enough, however many signals arrived before the loop got here.
    if (n > 0)
        emit shutdownRequested(int(bytes[0]));
}
