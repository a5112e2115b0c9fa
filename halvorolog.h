#ifndef HALVOROLOG_H
#define HALVOROLOG_H

#include <QByteArray>
#include <QDebug>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMessageLogger>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The category "log" that the Modbus, polling and tree code write to.
// Created on first use under the function-local static guard, so any thread may call it.
const QLoggingCategory &logCategory();

namespace halvorolog {
// The trailing 20 characters of the path the build gave for the source file.
QString sourceTail(const char *file);

// Sets up a program's diagnostics: quiet rules (no per-request trace of "log.info", no debug
// lines) unless args hold "--trace", and the message handler below. QT_LOGGING_RULES still
// overrides the rules either way. Returns args without "--trace". Call once, right after the
// application object exists.
QStringList applyCommandLine(const QStringList &args);

// From here on every Qt message goes to standard error through a writer thread, so that a slow
// or stuck reader of that output never holds up the thread that logs; repeated warnings are
// condensed (RepeatFilter). Idempotent.
void installMessageHandler();

// One line (no newline) for standard error, queued like a message; never blocks.
void writeLine(const QByteArray &line);

// Waits up to timeoutMs for every queued line to be written; true when they were.
bool flush(int timeoutMs);

// Holds back a message seen again within quietMs of the last time it was written, counting it;
// the next one written says how many were held back. summaries() hands out the counts of
// messages that stopped repeating, so no count is lost.
//
// Threading: not thread-safe; the caller serialises.
class RepeatFilter
{
public:
    explicit RepeatFilter(qint64 quietMs = 60000, int maxKept = 256);

    // The text to write for this message at nowMs, or an empty array when it is held back.
    QByteArray pass(const QByteArray &message, qint64 nowMs);
    // Lines for the messages whose quiet time ran out with repeats still untold.
    QList<QByteArray> summaries(qint64 nowMs);

private:
    struct Seen
    {
        qint64 writtenMs = 0;
        qint64 heldBack = 0;
    };
    static QByteArray withCount(const QByteArray &message, qint64 heldBack);
    void forgetOld(qint64 nowMs);

    const qint64 quietMs;
    const int maxKept;
    QHash<QByteArray, Seen> seen;
};

// Writes lines to a file descriptor from a thread of its own. push() never waits for the
// descriptor: lines beyond the capacity are dropped and counted, and a line saying how many
// follows once writing resumes. The writer waits for the descriptor with poll() and writes at
// most PIPE_BUF bytes per call, so a pipe nobody reads never holds up the destructor for long.
//
// Threading: push(), flush() and setIdleHook() from any thread; the writer thread alone writes
// to the descriptor and calls the idle hook (about once a second while there is nothing to do).
class LineWriter
{
public:
    LineWriter(int fd, int capacityLines);
    ~LineWriter(); // drops what has not been written by then

    void push(const QByteArray &line); // line without its newline
    bool flush(int timeoutMs);
    void setIdleHook(std::function<void()> hook);
    qint64 dropped() const;

private:
    void run();
    bool writeAll(const QByteArray &bytes); // false when told to stop first

    const int fd;
    const int capacity;
    mutable std::mutex lock;
    std::condition_variable wake;    // new lines, or stop
    std::condition_variable drained; // the queue emptied and its lines were written
    std::deque<QByteArray> queue;
    std::function<void()> idleHook;
    qint64 droppedTotal = 0;
    qint64 droppedUntold = 0;
    bool busy = false;
    bool stop = false;
    std::thread writer;
};
} // namespace halvorolog

// The enabled test comes first and guards the whole statement, so a disabled level
// never evaluates the caller's message parts.
#define HALVORO_LOG_STREAM(enabledTest, level, tag)                                                \
    for (bool halvoroLogEnabled = logCategory().enabledTest(); halvoroLogEnabled;                  \
         halvoroLogEnabled = false)                                                                \
    QMessageLogger(nullptr, 0, nullptr, logCategory().categoryName()).level()                      \
        << (tag) << "," << halvorolog::sourceTail(__FILE__) << "," << __LINE__ << ","

#define LOG_INFO(tag) HALVORO_LOG_STREAM(isInfoEnabled, info, tag)
#define LOG_WARNING(tag) HALVORO_LOG_STREAM(isWarningEnabled, warning, tag)

#endif // HALVOROLOG_H
