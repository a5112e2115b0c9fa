// damsim: a stand-alone Modbus server that behaves as one module of the HV family, or as
// several sharing a serial line or a TCP listener.
// Built on libmodbus, with no Qt, so the program's Qt Modbus master is always
// checked against an independent implementation.

#include "tools/damsim/linepacer.h"
#include "tools/damsim/moduleserver.h"
#include "tools/damsim/rack.h"
#include "tools/damsim/rtuframer.h"
#include "tools/damsim/simoptions.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using damsim::emitLine;
using damsim::g_stopRequested;
using damsim::monotonicMs;

namespace {

constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;
constexpr int kLoopTickMs = 5;

void onStopSignal(int)
{
    g_stopRequested = 1;
}

void installSignals()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: select() must wake up
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

timeval tickTimeout()
{
    timeval tv{};
    tv.tv_usec = kLoopTickMs * 1000;
    return tv;
}

// libmodbus sleeps for the response timeout before some exception replies (to let
// the rest of a bad frame arrive and flush it). A module answers at once, and a
// master waiting 300 ms would take the exception for silence.
void answerExceptionsPromptly(modbus_t *ctx)
{
    modbus_set_response_timeout(ctx, 0, 1);
}

int listenAgain(const sockaddr_in &bound)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&bound), sizeof bound) != 0
        || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct TcpClient
{
    int fd;
    int replies; // sent on this connection, for --close-after-replies and --reset-every
};

bool dueEvery(int count, int every)
{
    return every > 0 && count % every == 0;
}

// Linger 0 makes close() send RST instead of FIN, and drops whatever is still queued: the
// last reply is let go first, so the peer holds it before the reset arrives.
void resetConnection(int fd)
{
    for (int waited = 0; waited < 200; ++waited) {
        int queued = 0;
        if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0)
            break;
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

int runTcp(const damsim::Options &opts, damsim::Rack &rack)
{
    modbus_t *ctx = modbus_new_tcp(opts.tcpHost.c_str(), opts.tcpPort);
    if (!ctx) {
        std::fprintf(stderr, "damsim: cannot create TCP context: %s\n", modbus_strerror(errno));
        return kExitRuntime;
    }
    answerExceptionsPromptly(ctx);
    const int listenFd = modbus_tcp_listen(ctx, 8);
    if (listenFd < 0) {
        std::fprintf(stderr, "damsim: cannot listen on %s:%d: %s\n", opts.tcpHost.c_str(),
                     opts.tcpPort, modbus_strerror(errno));
        modbus_free(ctx);
        return kExitRuntime;
    }
    fcntl(listenFd, F_SETFD, FD_CLOEXEC);
    sockaddr_in bound{};
    socklen_t boundLen = sizeof bound;
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&bound), &boundLen);
    emitLine("damsim ready tcp %s %u", opts.tcpHost.c_str(), unsigned(ntohs(bound.sin_port)));

    std::vector<TcpClient> clients;
    std::vector<std::uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
    int listening = listenFd; // -1 while an outage refuses connections
    while (!g_stopRequested) {
        if (rack.allDown() && listening >= 0) {
            for (const TcpClient &c : clients)
                close(c.fd);
            clients.clear();
            close(listening);
            listening = -1;
        } else if (!rack.allDown() && listening < 0) {
            // The port first bound, even when the system chose it.
            listening = listenAgain(bound);
            if (listening < 0) {
                std::perror("damsim: cannot listen again");
                return kExitRuntime;
            }
        }
        rack.announcePhase();
        fd_set readSet;
        FD_ZERO(&readSet);
        int maxFd = -1;
        if (listening >= 0) {
            FD_SET(listening, &readSet);
            maxFd = listening;
        }
        for (const TcpClient &c : clients) {
            FD_SET(c.fd, &readSet);
            maxFd = std::max(maxFd, c.fd);
        }
        timeval tv = tickTimeout();
        const int ready = select(maxFd + 1, &readSet, nullptr, nullptr, &tv);
        if (ready < 0 && errno != EINTR) {
            std::perror("damsim: select");
            break;
        }
        if (ready > 0) {
            if (listening >= 0 && FD_ISSET(listening, &readSet)) {
                const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    clients.push_back({fd, 0});
                    emitLine("damsim client connected");
                }
            }
            for (size_t i = 0; i < clients.size();) {
                TcpClient &client = clients[i];
                const int fd = client.fd;
                if (!FD_ISSET(fd, &readSet)) {
                    ++i;
                    continue;
                }
                modbus_set_socket(ctx, fd);
                const int rc = modbus_receive(ctx, query.data());
                bool reset = false;
                bool closeNow = false;
                if (rc > 0)
                    rack.heard();
                damsim::ModuleServer *unit = rc > 6 ? rack.find(query[6]) : nullptr;
                if (unit && unit->serve(ctx, query.data(), rc)) {
                    ++client.replies;
                    reset = dueEvery(client.replies, opts.resetEvery);
                    closeNow = reset || dueEvery(client.replies, opts.closeAfterReplies);
                }
                bool resetOnIdentity = false;
                if (rc >= 0 && rack.takeCloseRequest(resetOnIdentity)) {
                    closeNow = true;
                    reset = resetOnIdentity;
                }
                if (rc < 0 || closeNow) {
                    if (reset)
                        resetConnection(fd);
                    ::close(fd);
                    clients.erase(clients.begin() + long(i));
                    emitLine("damsim client closed");
                    continue;
                }
                if (rack.dropDue())
                    break;
                ++i;
            }
        }
        rack.poll();
        if (rack.dropDue()) {
            emitLine("damsim drop");
            break;
        }
    }

    for (const TcpClient &c : clients)
        close(c.fd);
    if (listening >= 0)
        close(listening);
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
    return 0;
}

speed_t speedFor(int baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B9600;
    }
}

bool configureLine(int fd, const damsim::Options &opts)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    if (opts.parity != 'N')
        tio.c_cflag |= PARENB;
    if (opts.parity == 'O')
        tio.c_cflag |= PARODD;
    if (opts.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speedFor(opts.baud));
    cfsetospeed(&tio, speedFor(opts.baud));
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

struct SerialLine
{
    int ioFd = -1;    // the simulator reads requests from and writes replies to this fd
    int holdFd = -1;  // pty slave kept open so the master never sees a hang-up between clients
    std::string path; // what a client opens
};

bool openPty(const damsim::Options &opts, SerialLine &line)
{
    line.ioFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.ioFd < 0 || grantpt(line.ioFd) != 0 || unlockpt(line.ioFd) != 0) {
        std::perror("damsim: posix_openpt");
        return false;
    }
    const char *slave = ptsname(line.ioFd);
    if (!slave) {
        std::perror("damsim: ptsname");
        return false;
    }
    line.path = slave;
    line.holdFd = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode on the slave side: no echo of our replies back into our own input,
    // no CR/LF translation. It persists because holdFd stays open.
    if (line.holdFd < 0 || !configureLine(line.holdFd, opts)) {
        std::perror("damsim: pty slave");
        return false;
    }
    fcntl(line.ioFd, F_SETFL, fcntl(line.ioFd, F_GETFL) | O_NONBLOCK);
    if (!opts.linkPath.empty()) {
        unlink(opts.linkPath.c_str());
        if (symlink(slave, opts.linkPath.c_str()) != 0) {
            std::fprintf(stderr, "damsim: cannot link %s: %s\n", opts.linkPath.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool openDevice(const damsim::Options &opts, SerialLine &line)
{
    line.ioFd = open(opts.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.ioFd < 0) {
        std::fprintf(stderr, "damsim: cannot open %s: %s\n", opts.devicePath.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (!configureLine(line.ioFd, opts)) {
        std::fprintf(stderr, "damsim: cannot configure %s: %s\n", opts.devicePath.c_str(),
                     std::strerror(errno));
        return false;
    }
    tcflush(line.ioFd, TCIOFLUSH);
    line.path = opts.devicePath;
    return true;
}

// With --pace-line the replies are written into a pipe instead of the line, and go on from
// there at the line's rate; every writer of a reply (libmodbus and our own) is caught so.
struct ReplyPipe
{
    int readFd = -1;
    int writeFd = -1;

    ~ReplyPipe()
    {
        if (readFd >= 0)
            close(readFd);
        if (writeFd >= 0)
            close(writeFd);
    }
    bool open()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        readFd = fds[0];
        writeFd = fds[1];
        fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void forward(damsim::LinePacer &pacer, int lineFd)
    {
        std::uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH * 2];
        ssize_t n = 0;
        while ((n = read(readFd, reply, sizeof reply)) > 0)
            pacer.send(lineFd, reply, size_t(n));
    }
};

int runRtu(const damsim::Options &opts, damsim::Rack &rack)
{
    SerialLine line;
    const bool opened =
        opts.transport == damsim::Transport::RtuPty ? openPty(opts, line) : openDevice(opts, line);
    int rc = kExitRuntime;
    modbus_t *ctx = nullptr;
    if (opened) {
        // Only the reply side of libmodbus is used: it builds the answer PDU and the
        // CRC and writes to the fd we hand it. Framing is ours (see RtuFramer).
        ctx = modbus_new_rtu(line.path.c_str(), opts.baud, opts.parity, 8, opts.stopBits);
        if (!ctx)
            std::fprintf(stderr, "damsim: cannot create RTU context: %s\n", modbus_strerror(errno));
    }
    std::unique_ptr<damsim::LinePacer> pacer;
    ReplyPipe replies;
    if (ctx && opts.paceLine) {
        if (replies.open()) {
            pacer = std::make_unique<damsim::LinePacer>(damsim::charMs(opts));
        } else {
            std::perror("damsim: pipe");
            modbus_free(ctx);
            ctx = nullptr;
        }
    }
    if (ctx) {
        modbus_set_socket(ctx, pacer ? replies.writeFd : line.ioFd);
        answerExceptionsPromptly(ctx);
        emitLine("damsim ready rtu %s", line.path.c_str());

        // 3.5 character times ends a frame of unknown length; never below what a
        // pseudo-terminal needs to hand over one write.
        const double charMs = damsim::charMs(opts);
        const double silenceMs = std::max(5.0, 3.5 * charMs);
        const double staleMs = std::max(100.0, 40.0 * charMs);
        damsim::RtuFramer framer(rack.addresses(), silenceMs, staleMs);
        damsim::ModeSwitchDetector detector(rack.addresses());
        // Each unit's mode: one that comes back from an outage is in ASCII mode again while
        // the others go on in RTU.
        std::vector<bool> rtuMode(rack.size(), opts.startRtu);
        auto anyIn = [&rtuMode](bool rtu) {
            return std::find(rtuMode.begin(), rtuMode.end(), rtu) != rtuMode.end();
        };
        std::uint8_t chunk[512];
        rc = 0;
        while (!g_stopRequested) {
            fd_set readSet;
            FD_ZERO(&readSet);
            FD_SET(line.ioFd, &readSet);
            timeval tv = tickTimeout();
            const int ready = select(line.ioFd + 1, &readSet, nullptr, nullptr, &tv);
            if (ready < 0 && errno != EINTR) {
                std::perror("damsim: select");
                rc = kExitRuntime;
                break;
            }
            const double now = monotonicMs();
            if (ready > 0 && FD_ISSET(line.ioFd, &readSet)) {
                const ssize_t n = read(line.ioFd, chunk, sizeof chunk);
                if (n > 0 && pacer)
                    pacer->heard(size_t(n), now);
                if (n > 0 && rack.allDown()) {
                    // An outage hears nothing.
                } else if (n > 0) {
                    const bool framing = anyIn(true);
                    if (framing)
                        framer.feed(chunk, size_t(n), now);
                    std::vector<std::uint8_t> rest;
                    // The modules of a rack share the line and its mode: the command for any
                    // of them switches every one that is up.
                    if (anyIn(false) && detector.feed(chunk, size_t(n), rest)) {
                        for (size_t k = 0; k < rack.size(); ++k)
                            rtuMode[k] = rtuMode[k] || !rack.at(k).down();
                        emitLine("damsim mode rtu");
                        if (!framing)
                            framer.feed(rest.data(), rest.size(), now);
                    }
                } else if (n == 0
                           || (errno != EAGAIN && errno != EINTR
                               && !(errno == EIO && line.holdFd >= 0))) {
                    // EIO on a pty master only means no slave is open, which holdFd rules out;
                    // on a real device it means the adapter is gone.
                    std::fprintf(stderr, "damsim: serial line lost: %s\n",
                                 n == 0 ? "end of file" : std::strerror(errno));
                    rc = kExitRuntime;
                    break;
                }
            }
            if (anyIn(true)) {
                framer.process(monotonicMs(), [&](const std::uint8_t *frame, int length) {
                    rack.heard();
                    for (size_t k = 0; k < rack.size(); ++k) {
                        if (rack.at(k).address() == frame[0] && rtuMode[k] && !rack.dropDue()
                            && !g_stopRequested)
                            rack.at(k).serve(ctx, frame, length);
                    }
                    if (pacer)
                        replies.forward(*pacer, line.ioFd);
                });
            }
            rack.poll();
            // A module comes back from an outage as after a reboot, waiting for the mode switch.
            for (size_t k = 0; k < rack.size(); ++k)
                if (rack.at(k).down())
                    rtuMode[k] = opts.startRtu;
            rack.announcePhase();
            if (rack.dropDue()) {
                emitLine("damsim drop");
                break;
            }
        }
        modbus_set_socket(ctx, -1);
        modbus_free(ctx);
    }
    if (line.holdFd >= 0)
        close(line.holdFd);
    if (line.ioFd >= 0)
        close(line.ioFd);
    if (!opts.linkPath.empty())
        unlink(opts.linkPath.c_str());
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    damsim::Options opts;
    std::string error;
    if (!damsim::parseOptions(argc, argv, opts, error)) {
        std::fprintf(stderr, "damsim: %s\n\n%s", error.c_str(), damsim::usageText().c_str());
        return kExitUsage;
    }
    if (opts.help) {
        std::fputs(damsim::usageText().c_str(), stdout);
        return 0;
    }
    installSignals();

    damsim::Rack rack(opts);
    if (!rack.valid()) {
        std::fprintf(stderr, "damsim: cannot allocate the register map\n");
        return kExitRuntime;
    }
    if (opts.transport == damsim::Transport::Tcp)
        return runTcp(opts, rack);
    return runRtu(opts, rack);
}
