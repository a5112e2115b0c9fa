/*
 * Takes over Qt's message output and carries the lines to standard error on a separate thread. The
 * logging thread formats a message, sends warnings and critical messages through the repeat
 * filter, and puts what remains in a bounded queue. The writer thread empties that queue, and
 * after an idle second it calls back into the filter for counts still untold and queues those as
 * well. The filter and the queue have a lock each, and neither lock is taken while the other is
 * held.
 */
#include "halvorolog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include <poll.h>
#include <unistd.h>

const QLoggingCategory &logCategory()
{
    static const QLoggingCategory category("log");
    return category;
}

QString halvorolog::sourceTail(const char *file)
{
    return QString::fromUtf8(file).right(20);
}

namespace halvorolog {

namespace {

constexpr int kQueuedLines = 4096;
// Also bounds how long a stop request goes unnoticed while the descriptor is not writable.
constexpr int kPollMs = 200;
constexpr int kIdleMs = 1000;

// Neither rule set mentions warnings, so those appear with or without the trace.
const char kQuietRules[] = "log.info=false\ndefault.debug=false";
const char kTraceRules[] = "log.info=true\ndefault.debug=true";

// The process-wide sink. Never destroyed: a message may come from any thread until the very
// end, static destructors included, and the writer thread may still be waiting on stderr.
struct Sink
{
    // The writer thread starts before the members declared after it exist. It can reach them only
    // through the idle hook, so the hook is set last, once the clock runs.
    Sink() : writer(STDERR_FILENO, kQueuedLines)
    {
        clock.start();
        writer.setIdleHook([this]() {
            QList<QByteArray> lines;
            {
                std::lock_guard<std::mutex> guard(filterLock);
                lines = repeats.summaries(clock.elapsed());
            }
            // Pushed after filterLock is released, so threads logging warnings do not wait on the
            // queue's lock as well.
            for (const QByteArray &line : qAsConst(lines))
                writer.push(line);
        });
    }
    LineWriter writer;
    std::mutex filterLock;
    RepeatFilter repeats;
    QElapsedTimer clock;
};

Sink *sink()
{
    static Sink *const instance = new Sink;
    return instance;
}

// Runs in whichever thread logs. Debug and info lines skip the filter, so their repeats are all
// queued.
void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Sink *s = sink();
    QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        std::lock_guard<std::mutex> guard(s->filterLock);
        line = s->repeats.pass(line, s->clock.elapsed());
    }
    if (line.isEmpty())
        return;
    // A fatal line bypasses the queue: earlier lines get up to a second to go out first, then this
    // one is written directly from the calling thread.
    if (type == QtFatalMsg) {
        // Qt aborts right after this returns: the line has to be out by then.
        s->writer.flush(1000);
        line += '\n';
        const ssize_t ignored = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
        Q_UNUSED(ignored)
        return;
    }
    s->writer.push(line);
}

// The result is ignored: if standard error stays blocked, the exit goes on after a second without
// the remaining lines.
void flushAtExit()
{
    sink()->writer.flush(1000);
}

} // namespace

QStringList applyCommandLine(const QStringList &args)
{
    QStringList rest = args;
    const bool trace = rest.removeAll(QStringLiteral("--trace")) > 0;
    QLoggingCategory::setFilterRules(QLatin1String(trace ? kTraceRules : kQuietRules));
    installMessageHandler();
    return rest;
}

void installMessageHandler()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Creates the sink, and with it the writer thread, before the first message can need it.
    sink();
    qInstallMessageHandler(handler);
    std::atexit(flushAtExit);
}

void writeLine(const QByteArray &line)
{
    sink()->writer.push(line);
}

bool flush(int timeoutMs)
{
    return sink()->writer.flush(timeoutMs);
}

// RepeatFilter

RepeatFilter::RepeatFilter(qint64 quietMs, int maxKept) : quietMs(quietMs), maxKept(maxKept) {}

// A count of 0 leaves the message unchanged, 1 appends "(repeated once since last shown)" and 3
// appends "(repeated 3 times since last shown)".
QByteArray RepeatFilter::withCount(const QByteArray &message, qint64 heldBack)
{
    if (heldBack == 0)
        return message;
    return message + " (repeated "
           + (heldBack == 1 ? QByteArray("once") : QByteArray::number(heldBack) + " times")
           + " since last shown)";
}

// Held-back repeats do not move writtenMs, so a steadily repeating message still surfaces once per
// quiet time. With 60000 ms: written at 0, held back at 10000 and 59999, written again at 60000
// with "repeated 2 times".
QByteArray RepeatFilter::pass(const QByteArray &message, qint64 nowMs)
{
    auto it = seen.find(message);
    if (it == seen.end()) {
        if (seen.size() >= maxKept)
            forgetOld(nowMs);
        seen.insert(message, Seen{nowMs, 0});
        return message;
    }
    if (nowMs - it->writtenMs < quietMs) {
        ++it->heldBack;
        return QByteArray();
    }
    const QByteArray line = withCount(message, it->heldBack);
    *it = Seen{nowMs, 0};
    return line;
}

// A summary counts as a writing of the message: its quiet time starts again, and a repeat soon
// afterwards is held back.
QList<QByteArray> RepeatFilter::summaries(qint64 nowMs)
{
    QList<QByteArray> lines;
    for (auto it = seen.begin(); it != seen.end(); ++it) {
        if (it->heldBack > 0 && nowMs - it->writtenMs >= quietMs) {
            lines << withCount(it.key(), it->heldBack);
            *it = Seen{nowMs, 0};
        }
    }
    return lines;
}

void RepeatFilter::forgetOld(qint64 nowMs)
{
    // An entry past its quiet time with nothing held back would be written unchanged on its next
    // appearance, so forgetting it alters no output.
    for (auto it = seen.begin(); it != seen.end();) {
        if (it->heldBack == 0 && nowMs - it->writtenMs >= quietMs)
            it = seen.erase(it);
        else
            ++it;
    }
    // Still full of live repeats: start over rather than grow without bound.
    if (seen.size() >= maxKept)
        seen.clear();
}

// LineWriter

LineWriter::LineWriter(int fd, int capacityLines) : fd(fd), capacity(capacityLines)
{
    // Started in the constructor body, when every member the thread uses is initialised.
    writer = std::thread([this]() { run(); });
}

LineWriter::~LineWriter()
{
    {
        // Set under the lock, so the change cannot fall between the writer's test of stop and its
        // going to sleep.
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    wake.notify_all();
    writer.join();
}

void LineWriter::push(const QByteArray &line)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // When the queue is full the new line is the one lost; those already queued keep their
        // place.
        if (int(queue.size()) >= capacity) {
            ++droppedTotal;
            ++droppedUntold;
            return;
        }
        queue.push_back(line + '\n');
    }
    wake.notify_one();
}

bool LineWriter::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    // The busy test covers a line that has left the queue but is still being written.
    return drained.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [this]() { return queue.empty() && !busy; });
}

void LineWriter::setIdleHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(lock);
    idleHook = std::move(hook);
}

qint64 LineWriter::dropped() const
{
    std::lock_guard<std::mutex> guard(lock);
    return droppedTotal;
}

void LineWriter::run()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stop) {
        if (queue.empty() && droppedUntold == 0) {
            drained.notify_all();
            // False means a full idle period passed with no line and no stop; only then is the
            // hook due.
            if (!wake.wait_for(guard, std::chrono::milliseconds(kIdleMs),
                               [this]() { return stop || !queue.empty(); })) {
                // Copied under the lock but called without it: the hook may call push(), which
                // takes the same non-recursive mutex.
                std::function<void()> hook = idleHook;
                guard.unlock();
                if (hook)
                    hook(); // may push
                guard.lock();
            }
            continue;
        }
        QByteArray bytes;
        // The notice waits until the queued lines are out, because the dropped ones came after
        // them.
        if (droppedUntold > 0 && queue.empty()) {
            bytes = "halvoro: " + QByteArray::number(droppedUntold)
                    + " diagnostic lines dropped: standard error was not read in time\n";
            droppedUntold = 0;
        } else {
            bytes = queue.front();
            queue.pop_front();
        }
        busy = true;
        guard.unlock();
        const bool written = writeAll(bytes);
        guard.lock();
        busy = false;
        if (!written)
            break;
    }
    // Reached on a stop: what is still queued is discarded, and threads waiting in flush() are
    // woken.
    queue.clear();
    drained.notify_all();
}

// True means the writer may go on to the next line, even if this one was lost to an error. A
// partial write advances done, and the rest follows in the next round.
bool LineWriter::writeAll(const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stop)
                return false;
        }
        if (ready < 0 && errno != EINTR)
            return true; // nowhere to write: the line is lost, as it would be anyway
        if (ready <= 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return true;
        // At most PIPE_BUF: a pipe that polls writable takes that much without blocking.
        const size_t chunk = size_t(std::min<qint64>(bytes.size() - done, PIPE_BUF));
        const ssize_t n = ::write(fd, bytes.constData() + done, chunk);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return true;
        if (n > 0)
            done += n;
    }
    return true;
}

} // namespace halvorolog
