// Polls one simulated module (8 AI, 8 DI) on loopback TCP the way the program does and reports
// the cycle rate, the cycle period and the CPU time the polling process needs.
//
//   bench_polling [--seconds N] [--quiet] [--ai N] [--di N]
//
// --quiet switches the "log" category's info lines off, to see what the diagnostics cost.
// --ai 0 --di 0 gives a module that is never polled: the cost of the timers alone.
// The diagnostic lines go to stderr; run with 2>/dev/null to keep them off the terminal.

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "tests/support/simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// User and system time are added up for the whole process, all its threads included, while the
// simulator, a process of its own, stays out. Only the difference between two calls is of use
// here.
double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
           + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank.
    size_t rank = size_t(p / 100.0 * double(sorted.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

// Keeps events flowing while it waits, since the awaited signals arrive through them. The result
// is asked for once more after the loop, so a condition met in the last pass still counts. With a
// condition that is never true it serves as a plain delay.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 30;
    bool quiet = false;
    QString ai = QStringLiteral("8");
    QString di = QStringLiteral("8");
    const QStringList args = app.arguments();
    // An option that takes a value consumes the next argument; as the last argument without one it
    // falls through to the usage text.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--quiet"))
            quiet = true;
        else if (args[i] == QLatin1String("--ai") && i + 1 < args.size())
            ai = args[++i];
        else if (args[i] == QLatin1String("--di") && i + 1 < args.size())
            di = args[++i];
        else {
            std::fprintf(stderr,
                         "usage: bench_polling [--seconds N] [--quiet] [--ai N] [--di N]\n");
            return 2;
        }
    }
    if (quiet)
        QLoggingCategory::setFilterRules(QStringLiteral("log.info=false"));
    // A simulator path already set in the environment wins over the built-in one.
    if (qEnvironmentVariableIsEmpty("HALVORO_DAMSIM"))
        qputenv("HALVORO_DAMSIM", HALVORO_DAMSIM_PATH);

    SimProcess sim({"--tcp", "127.0.0.1:0", "--ai", ai, "--di", di});
    if (!sim.start()) {
        std::fprintf(stderr, "bench_polling: the simulator did not start\n");
        return 1;
    }

    ConnectDev cd;
    int identityErr = 1;
    bool identified = false;
    // Connected before the module is added, so its answer cannot be missed. identityErr starts at
    // 1, so a timeout is not reported as success.
    QObject::connect(&cd, &ConnectDev::mbRwAnalysisFinish_sig, &cd,
                     [&](int err, ModbusPort::MB_DATA) {
                         identityErr = err;
                         identified = true;
                     });
    QElapsedTimer clock;
    clock.start();
    bool measuring = false;
    std::vector<double> reportsMs;
    int failed = 0;
    // A failed report is stamped too, so it counts as a cycle and bounds a period.
    QObject::connect(&cd, &ConnectDev::mbRwAnalysisFinish_aiVal_sig, &cd,
                     [&](int err, ModbusPort::MB_DATA) {
                         if (!measuring)
                             return;
                         reportsMs.push_back(double(clock.nsecsElapsed()) / 1e6);
                         if (err != 0)
                             ++failed;
                     });

    if (cd.addEthDev(QStringLiteral("127.0.0.1"), short(sim.tcpPort())) != 0
        || !spinUntil([&] { return identified; }, 5000) || identityErr != 0) {
        std::fprintf(stderr, "bench_polling: the module was not identified (err %d)\n",
                     identityErr);
        return 1;
    }
    // Let the first cycles settle before measuring.
    spinUntil([] { return false; }, 1000);

    measuring = true;
    // Both baselines come after the settling second, which keeps connecting and identification out
    // of the figures.
    const double cpu0 = cpuSeconds();
    const double wall0 = double(clock.nsecsElapsed()) / 1e9;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &app, &QCoreApplication::quit);
    app.exec();
    // The measured time, not the requested seconds, is the divisor below, so a late quit does not
    // distort the rates.
    const double wall = double(clock.nsecsElapsed()) / 1e9 - wall0;
    const double cpu = cpuSeconds() - cpu0;
    measuring = false;
    cd.closeAllDev();

    // Reports at 10, 75 and 140 ms give two periods of 65 ms; fewer than two reports leave none,
    // and the percentiles print 0.
    std::vector<double> periods;
    for (size_t i = 1; i < reportsMs.size(); ++i)
        periods.push_back(reportsMs[i] - reportsMs[i - 1]);

    std::printf("polling benchmark: %s AI + %s DI on loopback TCP, %.1f s, diagnostics %s\n",
                qPrintable(ai), qPrintable(di), wall, quiet ? "off" : "on");
    std::printf("  cycles             %zu (%d failed)\n", reportsMs.size(), failed);
    std::printf("  cycles per second  %.2f\n", double(reportsMs.size()) / wall);
    std::printf("  cycle period       median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms\n",
                percentile(periods, 50), percentile(periods, 99), percentile(periods, 0),
                percentile(periods, 100));
    std::printf("  CPU                %.2f ms per s of wall time (%.2f %% of one core)\n",
                cpu / wall * 1e3, cpu / wall * 100.0);
    return 0;
}
