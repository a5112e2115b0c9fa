// Polls a rig of simulated modules the way the program does and compares each module's cycle and
// the process's CPU time with those of a single module:
//   single   one module (16 AI, 8 DI) on loopback TCP
//   separate 8 such modules, one simulator process and one connection each
//   units    8 such modules behind one simulator, one connection, unit ids 1..8
//   serial   1, then 3 such modules on one line at 115200 baud 8N1, against their wire time: the
//            simulator paces its pseudo-terminal as a real line (--pace-line) and stamps every
//            request it hears (--trace), from which the line's busy time per cycle follows
//
//   bench_rig [--seconds N] [--modules N]
//
// Diagnostics are off (as in an unattended run); prints figures, asserts nothing.

#include "bench/polling/linetrace.h"
#include "bench/support/stats.h"
#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "tests/support/simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLoggingCategory>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kAi = 16;
constexpr int kDi = 8;

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
           + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
}

// Runs the event loop, blocking between events, until done() or timeoutMs; checked every 5 ms.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Only the event loop, for exactly ms.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QStringList moduleArgs()
{
    return {"--ai", QString::number(kAi), "--di", QString::number(kDi)};
}

struct Result
{
    int modules = 0;
    double cycleMs = 0;        // the median of the modules' median cycle periods
    double worstCycleMs = 0;   // the slowest module's median
    double cpuPerModuleMs = 0; // CPU ms per s of wall time, per module
    int failed = 0;
    double fromMs = 0; // the measured span, CLOCK_MONOTONIC
    double toMs = 0;
};

// Adds every module with add(cd, k), waits for all identities, then measures for seconds.
Result measure(int modules, int seconds, const std::function<int(ConnectDev &, int)> &add)
{
    Result r;
    r.modules = modules;
    ConnectDev cd;
    int identified = 0;
    int identityFailed = 0;
    QObject::connect(
        &cd, &ConnectDev::mbRwAnalysisFinish_sig, &cd,
        [&](int err, ModbusPort::MB_DATA) { ++(err == 0 ? identified : identityFailed); });
    QElapsedTimer clock;
    clock.start();
    bool measuring = false;
    QHash<const DefDevInf *, std::vector<double>> times;
    QObject::connect(&cd, &ConnectDev::reading_sig, &cd, [&](const Reading &reading) {
        if (measuring && reading.isAnalog())
            times[reading.module].push_back(double(clock.nsecsElapsed()) / 1e6);
    });
    QObject::connect(&cd, &ConnectDev::readFailed_sig, &cd, [&](DefDevInf *, bool, int) {
        if (measuring)
            ++r.failed;
    });
    for (int k = 0; k < modules; ++k) {
        if (add(cd, k) != 0) {
            std::fprintf(stderr, "bench_rig: module %d not added: %s\n", k,
                         qPrintable(cd.addFailureText()));
            return r;
        }
    }
    if (!spinUntil([&] { return identified + identityFailed == modules; }, 10000)
        || identityFailed > 0) {
        std::fprintf(stderr, "bench_rig: %d of %d modules identified\n", identified, modules);
        return r;
    }
    runFor(1000); // the first cycles settle

    measuring = true;
    r.fromMs = monotonicMs();
    const double cpu0 = cpuSeconds();
    const double wall0 = double(clock.nsecsElapsed()) / 1e9;
    runFor(seconds * 1000);
    r.toMs = monotonicMs();
    const double wall = double(clock.nsecsElapsed()) / 1e9 - wall0;
    const double cpu = cpuSeconds() - cpu0;
    measuring = false;
    cd.closeAllDev();

    std::vector<double> medians;
    for (const std::vector<double> &t : qAsConst(times)) {
        std::vector<double> periods;
        for (size_t i = 1; i < t.size(); ++i)
            periods.push_back(t[i] - t[i - 1]);
        medians.push_back(median(periods));
    }
    r.cycleMs = median(medians);
    r.worstCycleMs = medians.empty() ? 0 : *std::max_element(medians.begin(), medians.end());
    r.cpuPerModuleMs = cpu / wall * 1e3 / modules;
    return r;
}

void print(const char *what, const Result &r, const Result *single)
{
    std::printf("  %-44s cycle %7.2f ms (slowest module %7.2f)", what, r.cycleMs, r.worstCycleMs);
    if (single && single->cycleMs > 0)
        std::printf(" %+6.1f %%", (r.worstCycleMs / single->cycleMs - 1.0) * 100.0);
    std::printf("  CPU %.3f ms/s per module", r.cpuPerModuleMs);
    if (single && single->cpuPerModuleMs > 0)
        std::printf(" (%.2f x single)", r.cpuPerModuleMs / single->cpuPerModuleMs);
    if (r.failed > 0)
        std::printf("  %d failed reads", r.failed);
    std::printf("\n");
}

constexpr int kBaud = 115200;
constexpr int kBitsPerChar = 10; // 8N1: start bit, 8 data bits, stop bit
constexpr double kCharMs = kBitsPerChar * 1000.0 / kBaud;

// One module's share of a cycle on the line: its AI and its DI read, each followed by the 3.5
// characters that must pass before the next request.
double moduleWireMs()
{
    return (readChars(2 * kAi) + 3.5 + readChars(kDi) + 3.5) * kCharMs;
}

struct SerialResult
{
    Result polled;
    LineFigures line;
};

// modules on one paced line, unit ids 1..modules.
bool measureLine(int modules, int seconds, SerialResult &out)
{
    QStringList units;
    for (int k = 1; k <= modules; ++k)
        units << QString::number(k);
    SimProcess sim(QStringList{"--rtu-pty", "--pace-line", "--baud", QString::number(kBaud),
                               "--units", units.join(','), "--trace"}
                   << moduleArgs());
    if (!sim.start())
        return false;
    out.polled = measure(modules, seconds, [&](ConnectDev &cd, int k) {
        return cd.addUartDev(sim.ptyPath(), kBaud, uchar(k + 1), QSerialPort::NoParity,
                             QSerialPort::OneStop);
    });
    runFor(200); // the last stamps on their way from the simulator
    out.line = lineFigures(tracedReads(sim.requestLines(), out.polled.fromMs, out.polled.toMs), 1,
                           kCharMs);
    return out.polled.cycleMs > 0 && out.line.cycles > 0;
}

bool serialLine(int seconds)
{
    std::printf("serial line at %d baud 8N1 (%d bit times a byte), paced by the simulator\n", kBaud,
                kBitsPerChar);
    const double wireMs = moduleWireMs();
    for (int k = 1; k <= 3; ++k)
        std::printf(
            "  module %d: wire time %.2f ms per cycle (AI read 8 + %d bytes, DI read 8 + %d "
            "bytes, a 3.5-character gap after each frame)\n",
            k, wireMs, 5 + 4 * kAi, 5 + 2 * kDi);
    std::printf("  sum of the three wire times %.2f ms\n", 3 * wireMs);
    for (int modules : {1, 3}) {
        SerialResult r;
        if (!measureLine(modules, seconds, r)) {
            std::fprintf(stderr, "bench_rig: %d module(s) on the serial line not measured\n",
                         modules);
            return false;
        }
        const double sum = modules * wireMs;
        std::printf("  %d module%s on the line: cycle %.2f ms (on the line %.2f ms, %d cycles), "
                    "cycle / wire time %.2f\n",
                    modules, modules > 1 ? "s" : "", r.polled.cycleMs, r.line.cycleMs,
                    r.line.cycles, r.polled.cycleMs / sum);
        // The quiet time is the port's pause of at least 60 ms between polling cycles; between
        // exchanges the master keeps the 1.75 ms frame gap Modbus fixes above 19200 baud, 1.45
        // ms more than 3.5 characters at 115200.
        std::printf("    busy %.2f ms per cycle, busy / wire time %.2f; quiet between cycles %.2f "
                    "ms; between exchanges %.2f ms beyond the 3.5 characters\n",
                    r.line.busyMs, r.line.busyMs / sum, r.line.cycleMs - r.line.busyMs,
                    r.line.extraGapMs);
        std::printf("    CPU %.3f ms/s per module", r.polled.cpuPerModuleMs);
        if (r.polled.failed > 0)
            std::printf(", %d failed reads", r.polled.failed);
        std::printf("\n");
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    int modules = 8;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--modules") && i + 1 < args.size())
            modules = args[++i].toInt();
        else {
            std::fprintf(stderr, "usage: bench_rig [--seconds N] [--modules N]\n");
            return 2;
        }
    }
    QLoggingCategory::setFilterRules(QStringLiteral("log.info=false"));
    if (qEnvironmentVariableIsEmpty("HALVORO_DAMSIM"))
        qputenv("HALVORO_DAMSIM", HALVORO_DAMSIM_PATH);

    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int k = 0; k < modules; ++k) {
        sims.push_back(
            std::make_unique<SimProcess>(QStringList{"--tcp", "127.0.0.1:0"} << moduleArgs()));
        if (!sims.back()->start()) {
            std::fprintf(stderr, "bench_rig: a simulator did not start\n");
            return 1;
        }
    }
    QStringList unitList;
    for (int k = 1; k <= modules; ++k)
        unitList << QString::number(k);
    SimProcess rack(QStringList{"--tcp", "127.0.0.1:0", "--units", unitList.join(',')}
                    << moduleArgs());
    if (!rack.start()) {
        std::fprintf(stderr, "bench_rig: a simulator did not start\n");
        return 1;
    }

    std::printf("rig benchmark: modules of %d AI + %d DI, %d s per figure, diagnostics off\n", kAi,
                kDi, seconds);
    const Result single = measure(1, seconds, [&](ConnectDev &cd, int) {
        return cd.addEthDev(QStringLiteral("127.0.0.1"), short(sims.front()->tcpPort()));
    });
    print("1 module, TCP", single, nullptr);
    const Result separate = measure(modules, seconds, [&](ConnectDev &cd, int k) {
        return cd.addEthDev(QStringLiteral("127.0.0.1"), short(sims.at(size_t(k))->tcpPort()));
    });
    print(qPrintable(QStringLiteral("%1 modules, TCP, a connection each").arg(modules)), separate,
          &single);
    const Result units = measure(modules, seconds, [&](ConnectDev &cd, int k) {
        return cd.addEthDev(QStringLiteral("127.0.0.1"), short(rack.tcpPort()), uchar(k + 1));
    });
    print(qPrintable(QStringLiteral("%1 modules, TCP, one connection").arg(modules)), units,
          &single);

    return serialLine(seconds) ? 0 : 1;
}
