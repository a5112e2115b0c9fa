/*
 * Runs the simulator as a child process and turns its stdout into complete lines that tests can
 * search or wait for. Starting it launches the binary, then blocks in the same wait the tests use
 * until the ready line has arrived. The pipe is drained in one place, reached from the ready-read
 * signal, the wait loop and stop(), which keeps the line list and the unfinished tail in step. The
 * port or path is stored as the ready line is split off, so it is valid once start() has returned
 * true.
 */
#include "tests/support/simprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

void SimChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec. The death signal follows the thread
    // that forked; tests start simulators from their main thread.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that dies between the first getppid() and prctl() sends no signal, but the parent
    // id has changed by then. _exit() leaves without running the exit handlers copied from the
    // test process.
    if (getppid() != parent)
        _exit(1);
}

SimProcess::SimProcess(const QStringList &args, QObject *parent) : QObject(parent), args(args)
{
    // The simulator's complaints (bad options, cannot listen) belong in the test log.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&child, &QProcess::readyReadStandardOutput, this, &SimProcess::readOutput);
}

SimProcess::~SimProcess()
{
    stop();
}

QString SimProcess::binaryPath()
{
    return qEnvironmentVariable("HALVORO_DAMSIM");
}

bool SimProcess::start(int timeoutMs)
{
    const QString binary = binaryPath();
    if (binary.isEmpty()) {
        qWarning("SimProcess: HALVORO_DAMSIM is not set");
        return false;
    }
    child.start(binary, args, QIODevice::ReadOnly);
    if (!child.waitForStarted(timeoutMs)) {
        qWarning("SimProcess: cannot start %s: %s", qPrintable(binary),
                 qPrintable(child.errorString()));
        return false;
    }
    // This prefix is common to the tcp and rtu lines. The wait gets a full timeoutMs of its own,
    // after the one for launching.
    if (!waitForOutput(QStringLiteral("damsim ready "), timeoutMs)) {
        qWarning("SimProcess: no ready line from damsim %s", qPrintable(args.join(' ')));
        stop();
        return false;
    }
    return true;
}

void SimProcess::stop()
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.terminate();
    if (!child.waitForFinished(3000)) {
        child.kill();
        child.waitForFinished(3000);
    }
    // Picks up what the simulator wrote between the last read and its exit.
    readOutput();
}

quint16 SimProcess::tcpPort() const
{
    return readyTcpPort;
}

QString SimProcess::ptyPath() const
{
    return readyPtyPath;
}

QStringList SimProcess::outputLines() const
{
    return lines;
}

QStringList SimProcess::requestLines() const
{
    QStringList requests;
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("REQ ")))
            requests << line;
    return requests;
}

bool SimProcess::hasLineContaining(const QString &substring) const
{
    for (const QString &line : lines)
        if (line.contains(substring))
            return true;
    return false;
}

bool SimProcess::waitForOutput(const QString &substring, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&child, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
            &QEventLoop::quit);
    // The tick wakes the loop so that the deadline is checked even when the child stays silent.
    tick.start();
    for (;;) {
        readOutput();
        if (hasLineContaining(substring))
            return true;
        if (deadline.hasExpired())
            return false;
        // An exited child with nothing left to read cannot deliver the line any more, so the rest
        // of the timeout is not waited out.
        if (child.state() == QProcess::NotRunning && child.bytesAvailable() == 0)
            return false;
        loop.exec();
    }
}

QProcess *SimProcess::process()
{
    return &child;
}

void SimProcess::readOutput()
{
    partial += child.readAllStandardOutput();
    int newline;
    while ((newline = partial.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(partial.left(newline));
        partial.remove(0, newline + 1);
        lines << line;
        if (line.startsWith(QLatin1String("damsim ready tcp "))) {
            readyTcpPort = quint16(line.section(' ', 4, 4).toUInt());
        } else if (line.startsWith(QLatin1String("damsim ready rtu "))) {
            readyPtyPath = line.section(' ', 3);
        }
    }
}
