#include "tools/damsim/simoptions.h"

#include "dam/damregisters.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace damsim {

namespace {

bool parseLong(const std::string &text, int base, long minValue, long maxValue, long &out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < minValue || v > maxValue)
        return false;
    out = v;
    return true;
}

bool parseDouble(const std::string &text, double minValue, double &out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < minValue)
        return false;
    out = v;
    return true;
}

std::vector<std::string> splitComma(const std::string &text)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == ',') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

bool isStandardBaud(long baud)
{
    static const long rates[] = {50,     75,     110,    134,    150,    200,    300,    600,
                                 1200,   1800,   2400,   4800,   9600,   19200,  38400,  57600,
                                 115200, 230400, 460800, 500000, 576000, 921600, 1000000};
    for (long r : rates)
        if (r == baud)
            return true;
    return false;
}

} // namespace

std::string usageText()
{
    std::ostringstream s;
    s << "Usage: damsim [options]\n"
         "Simulates one data-acquisition module of the HV family as a Modbus server.\n"
         "\n"
         "Transport (one of; default --tcp 127.0.0.1:502):\n"
         "  --tcp HOST:PORT        Modbus TCP on an IPv4 address; port 0 picks a free port.\n"
         "                         Every unit identifier is answered.\n"
         "  --rtu-pty              Modbus RTU on a new pseudo-terminal (path printed when ready).\n"
         "  --link PATH            with --rtu-pty: also make a symlink PATH to it (removed on "
         "exit).\n"
         "  --rtu-dev PATH         Modbus RTU on an existing serial device.\n"
         "\n"
         "Serial line (RTU only):\n"
         "  --baud N               baud rate (default 9600)\n"
         "  --parity N|E|O         parity (default N)\n"
         "  --stop 1|2             stop bits (default 1)\n"
         "  --addr N               device address 1..255 (default 1); frames for any other\n"
         "                         address (broadcast 0 included) are ignored.\n"
         "  --start-rtu            start in Modbus RTU. Without it the line starts in ASCII\n"
         "                         command mode, ignores Modbus frames, and switches to RTU on\n"
         "                         \"$\" + two address characters ('0' + high nibble, '0' + low\n"
         "                         nibble) + \"CM_QZASCII_TO_MODBUSRTU\" + CR LF for its address.\n"
         "\n"
         "Identity (35 holding registers at 0xA000):\n"
         "  --name TEXT            module name, up to 16 characters (default HV-DAM8)\n"
         "  --ai N --ao N --di N --do N\n"
         "                         channel counts 0..255 (defaults 8, 0, 4, 0)\n"
         "  --manufacturer HEX     register 1 (default 0x"
      << std::hex << DamRegisters::kManufacturerCode << std::dec
      << ", \"HV\"); another value plays\n"
         "                         a module of another family\n"
         "  --info-format N        register 10 (default 1)\n"
         "  Every other identity register holds 0xA000 + its offset, so the info fields read\n"
         "  0xA00BA00C (offsets 11-12), 0xA00D (13), 0xA00EA00F (14-15), 0xA010A011 (16-17),\n"
         "  0xA012A013 (18-19), 0xA018A019 (24-25), 0xA01AA01B (26-27), 0xA01CA01D (28-29),\n"
         "  0xA01EA01F (30-31), 0xA020A021A022 (32-34); registers 0, 22 and 23 hold 0xA000,\n"
         "  0xA016 and 0xA017. Register 20 = AI count << 8 | AO count, 21 = DI << 8 | DO.\n"
         "\n"
         "Values:\n"
         "  --ai-values v0,v1,...  constant AI floats (channel i gets the i-th value, channels\n"
         "                         past the list 0). Without it every channel moves: channel i\n"
         "                         = 10*i + (5+i) * sin(2*pi*t / (4 + 1.5*i) + 0.7*i), t in s.\n"
         "                         AI channel i is at holding 0x0200 + 2i (high word first).\n"
         "  --di-values b0,b1,...  DI states in input registers from 0 (default 1,0,1,0,...;\n"
         "                         channels past the list 0).\n"
         "  Every other holding register (0..0xFFFF) is a plain read/write table starting at 0;\n"
         "  writes that touch the identity or AI blocks get exception 2. Input registers past\n"
         "  the DI channels read 0. Reads of more than 125 registers get exception 3.\n"
         "\n"
         "Faults:\n"
         "  --delay-ms N           wait N ms before every reply\n"
         "  --silent-after S       S seconds (fractions allowed) after the first request it\n"
         "                         serves, stop answering but stay connected; 0 = never answer\n"
         "  --drop-after S         S seconds after the first request, close the connection(s)\n"
         "                         (TCP clients and listener, or the serial line) and exit 0\n"
         "  --ai-exception [CODE]  answer holding-register reads that touch the AI block with\n"
         "                         Modbus exception CODE (1..11, default 4)\n"
         "  --di-exception [CODE]  the same for input-register reads that touch the DI block\n"
         "  --close-on-identity    TCP: close the connection (FIN) when the identity block is\n"
         "                         read, instead of answering; on a serial line no answer\n"
         "  --reset-on-identity    the same with a reset (RST) instead of a close\n"
         "  --flap UP,DOWN         from the first request on, serve UP seconds, then be down\n"
         "                         for DOWN seconds (TCP: every connection and the listener\n"
         "                         closed, so new ones are refused; serial: no replies, and\n"
         "                         back in ASCII mode afterwards, as after a reboot); repeat\n"
         "  --flap-name NAME       come back from the first outage as module NAME\n"
         "\n"
         "Output (stdout, one line each, flushed):\n"
         "  damsim ready tcp HOST PORT | damsim ready rtu PATH   once it listens\n"
         "  --trace                REQ fc=F addr=A cnt=C t=MS for every request received\n"
         "                         (A and C decimal, MS = CLOCK_MONOTONIC in ms, 3 decimals;\n"
         "                         on a serial line only RTU frames for its own address)\n"
         "  damsim client connected | damsim client closed       TCP connections\n"
         "  damsim mode rtu        the mode-switch command was accepted\n"
         "  damsim silent          from now on no replies\n"
         "  damsim drop            closing the connection(s) and exiting\n"
         "  damsim flap down | damsim flap up                    each outage of --flap\n"
         "\n"
         "  --help                 this text\n"
         "Exit codes: 0 on SIGTERM/SIGINT or after --drop-after, 1 on a run-time failure\n"
         "(cannot listen, cannot open the device), 2 on bad options.\n";
    return s.str();
}

bool parseOptions(int argc, char **argv, Options &opts, std::string &error)
{
    opts.manufacturer = DamRegisters::kManufacturerCode;
    bool transportSet = false;
    auto setTransport = [&](Transport t) {
        if (transportSet && opts.transport != t) {
            error = "only one of --tcp, --rtu-pty, --rtu-dev may be given";
            return false;
        }
        transportSet = true;
        opts.transport = t;
        return true;
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        auto value = [&](std::string &out) {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto intValue = [&](int base, long lo, long hi, long &out) {
            std::string v;
            if (!value(v))
                return false;
            if (!parseLong(v, base, lo, hi, out)) {
                error = "bad value '" + v + "' for " + arg;
                return false;
            }
            return true;
        };
        auto noValue = [&]() {
            if (hasInline) {
                error = "option " + arg + " takes no value";
                return false;
            }
            return true;
        };
        long n = 0;
        std::string v;

        if (arg == "--help" || arg == "-h") {
            opts.help = true;
        } else if (arg == "--tcp") {
            if (!setTransport(Transport::Tcp) || !value(v))
                return false;
            const auto colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) {
                error = "--tcp needs HOST:PORT";
                return false;
            }
            opts.tcpHost = v.substr(0, colon);
            in_addr probe{};
            if (inet_pton(AF_INET, opts.tcpHost.c_str(), &probe) != 1) {
                error = "--tcp host must be an IPv4 address: " + opts.tcpHost;
                return false;
            }
            if (!parseLong(v.substr(colon + 1), 10, 0, 65535, n)) {
                error = "bad port in --tcp " + v;
                return false;
            }
            opts.tcpPort = int(n);
        } else if (arg == "--rtu-pty") {
            if (!noValue() || !setTransport(Transport::RtuPty))
                return false;
        } else if (arg == "--link") {
            if (!value(opts.linkPath))
                return false;
            if (opts.linkPath.empty()) {
                error = "--link needs a path";
                return false;
            }
        } else if (arg == "--rtu-dev") {
            if (!setTransport(Transport::RtuDev) || !value(opts.devicePath))
                return false;
            if (opts.devicePath.empty()) {
                error = "--rtu-dev needs a path";
                return false;
            }
        } else if (arg == "--baud") {
            if (!intValue(10, 1, 4000000, n))
                return false;
            if (!isStandardBaud(n)) {
                error = "unsupported baud rate " + std::to_string(n);
                return false;
            }
            opts.baud = int(n);
        } else if (arg == "--parity") {
            if (!value(v))
                return false;
            if (v != "N" && v != "E" && v != "O") {
                error = "--parity must be N, E or O";
                return false;
            }
            opts.parity = v[0];
        } else if (arg == "--stop") {
            if (!intValue(10, 1, 2, n))
                return false;
            opts.stopBits = int(n);
        } else if (arg == "--addr") {
            if (!intValue(10, 1, 255, n))
                return false;
            opts.address = int(n);
        } else if (arg == "--start-rtu") {
            if (!noValue())
                return false;
            opts.startRtu = true;
        } else if (arg == "--name") {
            if (!value(opts.name))
                return false;
            if (opts.name.size() > 16) {
                error = "--name is longer than 16 characters";
                return false;
            }
        } else if (arg == "--ai" || arg == "--ao" || arg == "--di" || arg == "--do") {
            if (!intValue(10, 0, 255, n))
                return false;
            (arg == "--ai"   ? opts.aiCount
             : arg == "--ao" ? opts.aoCount
             : arg == "--di" ? opts.diCount
                             : opts.doCount) = int(n);
        } else if (arg == "--manufacturer") {
            if (!intValue(16, 0, 0xFFFF, n))
                return false;
            opts.manufacturer = std::uint16_t(n);
        } else if (arg == "--info-format") {
            if (!intValue(0, 0, 0xFFFF, n))
                return false;
            opts.infoFormat = std::uint16_t(n);
        } else if (arg == "--ai-values") {
            if (!value(v))
                return false;
            opts.aiValues.clear();
            for (const auto &part : splitComma(v)) {
                errno = 0;
                char *end = nullptr;
                const float f = std::strtof(part.c_str(), &end);
                // Underflow to a subnormal is a value like any other; overflow is not.
                const bool rangeError = errno == ERANGE && !std::isfinite(f);
                if (part.empty() || rangeError || (errno != 0 && errno != ERANGE) || *end != '\0') {
                    error = "bad float '" + part + "' in --ai-values";
                    return false;
                }
                opts.aiValues.push_back(f);
            }
            opts.aiConstant = true;
        } else if (arg == "--di-values") {
            if (!value(v))
                return false;
            opts.diValues.clear();
            for (const auto &part : splitComma(v)) {
                if (!parseLong(part, 0, 0, 0xFFFF, n)) {
                    error = "bad value '" + part + "' in --di-values";
                    return false;
                }
                opts.diValues.push_back(std::uint16_t(n));
            }
            opts.diGiven = true;
        } else if (arg == "--delay-ms") {
            if (!intValue(10, 0, 600000, n))
                return false;
            opts.delayMs = int(n);
        } else if (arg == "--silent-after" || arg == "--drop-after") {
            double d = 0;
            if (!value(v))
                return false;
            if (!parseDouble(v, 0.0, d)) {
                error = "bad seconds '" + v + "' for " + arg;
                return false;
            }
            (arg == "--silent-after" ? opts.silentAfter : opts.dropAfter) = d;
        } else if (arg == "--ai-exception" || arg == "--di-exception") {
            int &code = arg == "--ai-exception" ? opts.aiException : opts.diException;
            code = 4;
            std::string codeText;
            if (hasInline)
                codeText = inlineValue;
            else if (i + 1 < argc && argv[i + 1][0] != '-')
                codeText = argv[++i];
            if (!codeText.empty() || hasInline) {
                if (!parseLong(codeText, 10, 1, 11, n)) {
                    error = "bad exception code '" + codeText + "' (1..11)";
                    return false;
                }
                code = int(n);
            }
        } else if (arg == "--close-on-identity" || arg == "--reset-on-identity") {
            if (!noValue())
                return false;
            opts.onIdentity = arg == "--close-on-identity" ? Options::OnIdentity::Close
                                                           : Options::OnIdentity::Reset;
        } else if (arg == "--flap") {
            if (!value(v))
                return false;
            const auto parts = splitComma(v);
            double up = 0;
            double down = 0;
            if (parts.size() != 2 || !parseDouble(parts[0], 0.0, up)
                || !parseDouble(parts[1], 0.0, down) || up <= 0 || down <= 0) {
                error = "bad --flap '" + v + "' (UP,DOWN seconds, both above 0)";
                return false;
            }
            opts.flapUp = up;
            opts.flapDown = down;
        } else if (arg == "--flap-name") {
            if (!value(v))
                return false;
            if (v.empty() || v.size() > 16) {
                error = "bad --flap-name '" + v + "' (1..16 characters)";
                return false;
            }
            opts.flapName = v;
        } else if (arg == "--trace") {
            if (!noValue())
                return false;
            opts.trace = true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }

    if (!opts.linkPath.empty() && opts.transport != Transport::RtuPty) {
        error = "--link needs --rtu-pty";
        return false;
    }
    return true;
}

} // namespace damsim
