/*
 * Writes bytes to a descriptor at serial-line speed, charMs_ milliseconds each. heard() and send()
 * share busyUntilMs, the time the line falls idle: heard() moves it on by the bytes received,
 * send() starts 3.5 characters after it and moves it to the end of its own bytes. A stop request
 * or failed write ends sending early.
 */
#include "tools/damsim/linepacer.h"

#include "tools/damsim/moduleserver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace damsim {

namespace {

constexpr double kFrameGapChars = 3.5;

void sleepUntilMs(double deadlineMs)
{
    timespec ts{};
    ts.tv_sec = time_t(deadlineMs / 1000.0);
    ts.tv_nsec = long((deadlineMs - double(ts.tv_sec) * 1000.0) * 1.0e6);
    ts.tv_nsec = std::min(std::max(ts.tv_nsec, 0L), 999999999L);
    // Absolute, so a late wake-up is made up by the bytes released after it.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

// False when the line is gone or a stop is requested.
bool writeSome(int fd, const std::uint8_t *data, size_t count)
{
    size_t sent = 0;
    while (sent < count) {
        const ssize_t n = write(fd, data + sent, count - sent);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Waits at most 10 ms at a time, so a stop request is noticed while the descriptor stays
        // full.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
        if (g_stopRequested)
            return false;
    }
    return true;
}

} // namespace

LinePacer::LinePacer(double charMs) : charMs_(charMs) {}

void LinePacer::heard(size_t count, double nowMs)
{
    // Chunks queue up: at 1 ms per character, 8 bytes at 100 and 2 at 101 give 110.
    busyUntilMs = std::max(nowMs, busyUntilMs) + double(count) * charMs_;
}

void LinePacer::send(int fd, const std::uint8_t *data, size_t count)
{
    const double startMs = std::max(monotonicMs(), busyUntilMs + kFrameGapChars * charMs_);
    busyUntilMs = startMs + double(count) * charMs_;
    size_t released = 0;
    while (released < count && !g_stopRequested) {
        const double now = monotonicMs();
        // Whole characters only: 2.5 ms at 1 ms each makes 2 bytes due.
        const size_t due =
            std::min(count, size_t(std::max(0.0, std::floor((now - startMs) / charMs_))));
        if (due > released) {
            if (!writeSome(fd, data + released, due - released))
                return;
            released = due;
            continue;
        }
        sleepUntilMs(startMs + double(released + 1) * charMs_);
    }
}

} // namespace damsim
