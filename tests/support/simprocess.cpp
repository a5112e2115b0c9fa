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
    if (getppid() != parent)
        _exit(1);
}

SimProcess::SimProcess(const QStringList &args, QObject *parent) : QObject(parent), m_args(args)
{
    // The simulator's complaints (bad options, cannot listen) belong in the test log.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &SimProcess::readOutput);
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
    m_process.start(binary, m_args, QIODevice::ReadOnly);
    if (!m_process.waitForStarted(timeoutMs)) {
        qWarning("SimProcess: cannot start %s: %s", qPrintable(binary),
                 qPrintable(m_process.errorString()));
        return false;
    }
    if (!waitForOutput(QStringLiteral("damsim ready "), timeoutMs)) {
        qWarning("SimProcess: no ready line from damsim %s", qPrintable(m_args.join(' ')));
        stop();
        return false;
    }
    return true;
}

void SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    readOutput();
}

quint16 SimProcess::tcpPort() const
{
    return m_tcpPort;
}

QString SimProcess::ptyPath() const
{
    return m_ptyPath;
}

QStringList SimProcess::outputLines() const
{
    return m_lines;
}

QStringList SimProcess::requestLines() const
{
    QStringList requests;
    for (const QString &line : m_lines)
        if (line.startsWith(QLatin1String("REQ ")))
            requests << line;
    return requests;
}

bool SimProcess::hasLineContaining(const QString &substring) const
{
    for (const QString &line : m_lines)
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
    connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
            &QEventLoop::quit);
    tick.start();
    for (;;) {
        readOutput();
        if (hasLineContaining(substring))
            return true;
        if (deadline.hasExpired())
            return false;
        if (m_process.state() == QProcess::NotRunning && m_process.bytesAvailable() == 0)
            return false;
        loop.exec();
    }
}

QProcess *SimProcess::process()
{
    return &m_process;
}

void SimProcess::readOutput()
{
    m_partial += m_process.readAllStandardOutput();
    int newline;
    while ((newline = m_partial.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(m_partial.left(newline));
        m_partial.remove(0, newline + 1);
        m_lines << line;
        if (line.startsWith(QLatin1String("damsim ready tcp "))) {
            m_tcpPort = quint16(line.section(' ', 4, 4).toUInt());
        } else if (line.startsWith(QLatin1String("damsim ready rtu "))) {
            m_ptyPath = line.section(' ', 3);
        }
    }
}
