/*
 * Turns a choice of link into the simulator's arguments and into matching session settings, and
 * supplies the short session timings.
 */
#include "tests/dam/sessionlink.h"

#include "tests/support/simprocess.h"

QStringList simLinkArgs(Link link)
{
    return link == Link::Tcp ? QStringList{"--tcp", "127.0.0.1:0"}
                             : QStringList{"--rtu-pty", "--baud", "115200"};
}

LinkSettings simLinkSettings(Link link, const SimProcess &sim)
{
    LinkSettings settings;
    if (link == Link::Tcp) {
        settings.kind = LinkSettings::Kind::Tcp;
        settings.host = QStringLiteral("127.0.0.1");
        // Both arguments leave the final port or device path open, so ask only after the simulator
        // has started.
        settings.tcpPort = sim.tcpPort();
    } else {
        settings.kind = LinkSettings::Kind::Serial;
        settings.portName = sim.ptyPath();
        settings.baud = 115200;
    }
    return settings;
}

DeviceSession::Tuning quickTuning()
{
    DeviceSession::Tuning t;
    t.lostAfterMs = 1500;
    t.firstRetryMs = 300;
    t.maxRetryMs = 1200;
    t.attemptTimeoutMs = 4000;
    return t;
}
