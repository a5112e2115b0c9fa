// The polling cycle of halvoro-record with the per-request trace on (--trace), once with its
// standard error read as it comes ("free") and once with it a pipe nobody reads ("blocked"),
// counted as the requests the simulator serves. The rounds alternate so a change of machine load
// hits both alike.
//
//   bench_logging [--seconds N] [--rounds N]

#include "tests/support/simprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

namespace {

class BlockedStderrProcess : public QProcess
{
public:
    explicit BlockedStderrProcess(int fd) : fd(fd) {}

protected:
    void setupChildProcess() override
    {
        if (fd >= 0)
            ::dup2(fd, STDERR_FILENO);
    }

private:
    const int fd;
};

// Requests per second served while the recorder polls for seconds, after a warm-up long enough
// to fill a blocked pipe.
double cyclesPerSecond(SimProcess &sim, bool blocked, int seconds)
{
    QTemporaryDir out;
    int fds[2] = {-1, -1};
    if (blocked && ::pipe(fds) != 0)
        return 0;
    BlockedStderrProcess rec(fds[1]);
    if (!blocked) {
        // Read and thrown away as it comes.
        QObject::connect(&rec, &QProcess::readyReadStandardError, &rec,
                         [&rec]() { rec.readAllStandardError(); });
    }
    rec.start(QStringLiteral(HALVORO_RECORD_PATH),
              {"--tcp", QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort()), "--out", out.path(),
               "--trace"});
    if (fds[1] >= 0)
        ::close(fds[1]);
    rec.waitForReadyRead(10000);
    QTest::qWait(4000);
    const int before = sim.requestLines().size();
    QElapsedTimer t;
    t.start();
    QTest::qWait(seconds * 1000);
    const double rate = (sim.requestLines().size() - before) * 1000.0 / double(t.elapsed());
    rec.terminate();
    rec.waitForFinished(15000);
    if (fds[0] >= 0)
        ::close(fds[0]);
    return rate;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qputenv("HALVORO_DAMSIM", HALVORO_DAMSIM_PATH);
    int seconds = 10;
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--seconds"))
            seconds = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = args.at(i + 1).toInt();
    }
    SimProcess sim({"--tcp", "127.0.0.1:0", "--ai", "8", "--di", "8", "--trace"});
    if (!sim.start()) {
        std::fprintf(stderr, "bench_logging: the simulator did not start\n");
        return 1;
    }
    double freeSum = 0;
    double blockedSum = 0;
    for (int r = 0; r < rounds; ++r) {
        const double f = cyclesPerSecond(sim, false, seconds);
        const double b = cyclesPerSecond(sim, true, seconds);
        std::printf("round %d: free %.1f requests/s, blocked %.1f requests/s\n", r + 1, f, b);
        std::fflush(stdout);
        freeSum += f;
        blockedSum += b;
    }
    std::printf("mean: free %.1f requests/s, blocked %.1f requests/s, ratio %.3f (goal >= 0.98)\n",
                freeSum / rounds, blockedSum / rounds, freeSum > 0 ? blockedSum / freeSum : 0.0);
    return 0;
}
