/*
 * Carries termination signals from a handler to the Qt event loop through a pipe. The handler
 * writes one byte, the notifier wakes readPipe(), and that emits shutdownRequested. The
 * constructor sets the file-level writeFd and counters before it installs the handlers, since a
 * signal can come right after the first sigaction(), and the destructor takes things down in the
 * reverse order.
 */
#include "shutdownsignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));

// 10000 ms make 10000000000 ns, more than 32 bits hold, hence the cast before the multiplication.
constexpr qint64 kGraceNs = qint64(ShutdownSignals::kGraceMs) * 1000000;

// Written by the handler, so a plain int that is only set while no handler is installed.
volatile int writeFd = -1;
// Lock-free, so the handler may touch them.
std::atomic<int> signalsSeen{0};
std::atomic<qint64> firstSignalNs{0};

qint64 monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

extern "C" void onShutdownSignal(int signo)
{
    // The handler can interrupt code that is about to read errno.
    const int savedErrno = errno;
    const qint64 now = monotonicNs();
    const int seen = ++signalsSeen;
    // With the first signal at 0 s, a second at 4 s only writes its byte; a second at 12 s is past
    // the 10 s grace and takes the default action, as does a third at any time.
    if (seen == 1) {
        firstSignalNs = now;
    } else if (seen >= 3 || now - firstSignalNs > kGraceNs) {
        // Blocked until this handler returns, then the default action ends the process.
        ::signal(signo, SIG_DFL);
        ::raise(signo);
        errno = savedErrno;
        return;
    }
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
    // This is the file-level writeFd, which marks a live instance. The new object then owns no
    // descriptors, and its destructor leaves the other's handlers alone.
    if (writeFd >= 0) {
        qWarning() << "ShutdownSignals: another instance already handles the signals";
        return;
    }
    int fds[2];
    // Non-blocking, so a full pipe cannot hang the handler; close-on-exec, so programs started
    // from here do not inherit the ends.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "ShutdownSignals: no pipe:" << std::strerror(errno);
        return;
    }
    saved->readFd = fds[0];
    saved->writeFd = fds[1];
    writeFd = fds[1];
    signalsSeen = 0;
    firstSignalNs = 0;

    notifier = new QSocketNotifier(saved->readFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ShutdownSignals::readPipe);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onShutdownSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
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
    // Deleted by hand: as a child it would go only after this body, when the descriptor it watches
    // is already closed.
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
