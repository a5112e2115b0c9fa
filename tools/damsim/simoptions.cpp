/*
 * Turns the command line into an Options value, prints the help text and derives the settings of
 * each unit in a rack. parseOptions() looks each word up in a table whose handlers write straight
 * into the caller's Options, then checks the combinations that no single handler can judge. The
 * small parsers at the top do the number and list reading for those handlers and report failure by
 * returning false, with the message in a shared error string. forUnit() works on an already parsed
 * Options and gives one unit its own copy, with the module faults taken out where they do not
 * apply.
 */
#include "tools/damsim/simoptions.h"

#include "dam/damregisters.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>

namespace damsim {

namespace {

// Accepts the text only when the whole of it is a number within the limits, so "12x" fails. Base 0
// lets the prefix choose: 0x10 is 16 and 010 is 8. On failure out keeps its old value.
bool parseLong(const std::string &text, int base, long minValue, long maxValue, long &out)
{
    if (text.empty())
        return false;
    // strtol sets errno on overflow but never clears it, so a leftover value would make a good
    // number look bad.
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
    // strtod also reads "inf" and "nan". The finite check is needed for both, since infinity
    // passes the lower limit and a comparison with NaN is false.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < minValue)
        return false;
    out = v;
    return true;
}

// Keeps empty parts: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// result therefore has at least one element, and the callers' number checks refuse the empty ones.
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
    // The last part has no comma behind it, so it is added here.
    parts.push_back(cur);
    return parts;
}

// An exact match is required: 12345 lies inside the numeric range that --baud allows but is
// refused here.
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
    // The register addresses and codes come from DamRegisters, so the text follows those
    // constants. Stream modes stick: std::hex holds until std::dec, and std::uppercase until
    // std::nouppercase, so a number inserted in between changes its look. Only setw ends by itself
    // after one value.
    std::ostringstream s;
    s << "Usage: damsim [options]\n"
         "Simulates one data-acquisition module of the HV family as a Modbus server, or a\n"
         "rack of them on one serial line or behind one TCP listener.\n"
         "\n"
         "Transport (one of; default --tcp 127.0.0.1:502):\n"
         "  --tcp HOST:PORT        Modbus TCP on an IPv4 address; port 0 picks a free port.\n"
         "                         Every unit identifier is answered (without --units).\n"
         "  --rtu-pty              Modbus RTU on a new pseudo-terminal (path printed when ready).\n"
         "  --link PATH            with --rtu-pty: also make a symlink PATH to it (removed on "
         "exit).\n"
         "  --rtu-dev PATH         Modbus RTU on an existing serial device.\n"
         "\n"
         "Serial line (RTU only):\n"
         "  --baud N               baud rate (default 9600)\n"
         "  --parity N|E|O         parity (default N)\n"
         "  --stop 1|2             stop bits (default 1)\n"
         "  --pace-line            time the line as a real one at --baud, instead of passing\n"
         "                         bytes on at once: a character takes 10 bit times (start,\n"
         "                         8 data, stop), 11 with parity or 2 stop bits; a reply\n"
         "                         starts no sooner than 3.5 characters after the request's\n"
         "                         last character would have arrived, and each of its bytes\n"
         "                         is released once its last bit would have been sent\n"
         "  --addr N               device address 1..255 (default 1); frames for any other\n"
         "                         address (broadcast 0 included) are ignored.\n"
         "  --start-rtu            start in Modbus RTU. Without it the line starts in ASCII\n"
         "                         command mode, ignores Modbus frames, and switches to RTU on\n"
         "                         \"$\" + two address characters ('0' + high nibble, '0' + low\n"
         "                         nibble) + \"CM_QZASCII_TO_MODBUSRTU\" + CR LF for its address.\n"
         "\n"
         "Several modules (--units):\n"
         "  --units A,B,...        serve one module per address (RTU) or unit id (TCP), 1..255;\n"
         "                         other unit ids are not answered. Each is named NAME-A, NAME-B\n"
         "                         (the name cut to fit 16 characters); the k-th (from 0) adds\n"
         "                         100*k to each --ai-values value, shifts its waveforms' phase\n"
         "                         by 1.3*k and starts its default DI at (k mod 2) ? 0 : 1.\n"
         "                         On a serial line the mode-switch command for any of them\n"
         "                         switches every one; a module back from an outage waits for\n"
         "                         it again while the others go on. TCP links and the listener\n"
         "                         go only while every module is in an outage. Not with --addr.\n"
         "  --fault-units A,...    the module faults below (Faults, frame faults, AI reply "
         "faults,\n"
         "                         --stray-byte) apply to these units only; --silent-after,\n"
         "                         --drop-after and --flap count from the first request heard by\n"
         "                         any unit. --close-after-replies and --reset-every count the\n"
         "                         replies of a connection, whichever units sent them.\n"
         "Separate modules on separate TCP ports: one damsim process each.\n"
         "\n"
         "Identity ("
      << DamRegisters::kIdentityCount << " holding registers at 0x" << std::hex << std::uppercase
      << DamRegisters::kIdentityStart << std::dec
      << "):\n"
         "  --name TEXT            module name, up to 16 characters (default HV-DAM8)\n"
         "  --ai N --ao N --di N --do N\n"
         "                         channel counts 0..255 (defaults 8, 0, 4, 0)\n"
         "  --manufacturer HEX     register 1 (default 0x"
      << std::hex << DamRegisters::kManufacturerCode << std::dec
      << ", \"HV\"); another value plays\n"
         "                         a module of another family\n"
         "  --info-format N        register 10 (default 1)\n"
         "  Every other identity register holds 0x"
      << std::hex << DamRegisters::kIdentityStart << std::dec
      << " + its offset, so the info fields read\n"
         "  0xA00BA00C (offsets 11-12), 0xA00D (13), 0xA00EA00F (14-15), 0xA010A011 (16-17),\n"
         "  0xA012A013 (18-19), 0xA018A019 (24-25), 0xA01AA01B (26-27), 0xA01CA01D (28-29),\n"
         "  0xA01EA01F (30-31), 0xA020A021A022 (32-34); registers 0, 22 and 23 hold 0x"
      << std::hex << DamRegisters::kIdentityStart << std::dec
      << ",\n"
         "  0xA016 and 0xA017. Register 20 = AI count << 8 | AO count, 21 = DI << 8 | DO.\n"
         "\n"
         "Values:\n"
         "  --ai-values v0,v1,...  constant AI floats (channel i gets the i-th value, channels\n"
         "                         past the list 0). Without it every channel moves inside 0..20:\n"
         "                         channel i = (3 + 2*(i mod 8)) + 2.5 * sin(2*pi*t / P + 0.7*i)\n"
         "                         with the period P = 20 + (13*i mod 101) s (20..120 s), t in s.\n"
         "                         AI channel i is at holding 0x"
      << std::hex << std::setw(4) << std::setfill('0') << DamRegisters::kAiStart << std::dec
      << std::nouppercase
      << " + 2i (high word first).\n"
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
         "  --flap-ai N            come back from the first outage with N AI channels\n"
         "Frame faults (N counts the read replies, fc 3 and 4, from 1; each spoils one;\n"
         "MBAP faults over TCP only, the others on both transports):\n"
         "  --garbage-after-reply N  send 7 stray bytes right behind the N-th reply\n"
         "  --mbap-length N:LEN    the N-th reply's MBAP length field says LEN (e.g. 0, 65535)\n"
         "  --truncate-reply N     send only the first half of the N-th reply, never the rest\n"
         "  --byte-count-too-large N  the N-th reply's byte count says 20 bytes more than sent\n"
         "Faults of every AI read reply (identity and DI reads stay clean):\n"
         "  --wrong-function       answer with function code 4 (input registers)\n"
         "  --wrong-count          answer with two registers more than asked\n"
         "  --echo-write-reply     answer with a write-multiple-registers echo: function 16,\n"
         "                         the start address and count read, no values\n"
         "  --wrong-unit-id        the reply names another unit: the request's + 1 (255: 1)\n"
         "  --wrong-protocol-id    TCP: the MBAP protocol identifier says 1\n"
         "  --mbap-length-off D    TCP: the MBAP length field says D bytes (-255..255, not 0)\n"
         "                         more than the unit id and PDU sent: -1 short, 1 long\n"
         "  --wrong-unit-id-on-identity  the identity reply names another unit, as above\n"
         "Line and link faults:\n"
         "  --stray-byte HEX|noise serial: put these bytes (1 to 8 in hex: 00, FF, 00FF) on\n"
         "                         the line right before every reply; noise: 1 to 3 bytes from\n"
         "                         a fixed pseudo-random sequence, new ones before each reply\n"
         "  --close-after-replies N  TCP: close a connection (FIN) after its every N-th reply\n"
         "  --reset-every N        TCP: reset a connection (RST) after its every N-th reply,\n"
         "                         once the reply has left the send queue\n"
         "\n"
         "Output (stdout, one line each, flushed):\n"
         "  damsim ready tcp HOST PORT | damsim ready rtu PATH   once it listens\n"
         "  --trace                REQ fc=F addr=A cnt=C t=MS for every request received\n"
         "                         (A and C decimal, MS = CLOCK_MONOTONIC in ms, 3 decimals;\n"
         "                         on a serial line only RTU frames for its own address);\n"
         "                         with --units followed by \" unit=U\" (requests for other\n"
         "                         unit ids are not listed)\n"
         "  damsim client connected | damsim client closed       TCP connections\n"
         "  damsim mode rtu        the mode-switch command was accepted\n"
         "  damsim silent          from now on no replies (with --units: \" unit U\" added, as\n"
         "                         to the flap lines)\n"
         "  damsim drop            closing the connection(s) and exiting\n"
         "  damsim flap down | damsim flap up                    each outage of --flap\n"
         "\n"
         "  --help                 this text\n"
         "Exit codes: 0 on SIGTERM/SIGINT or after --drop-after, 1 on a run-time failure\n"
         "(cannot listen, cannot open the device), 2 on bad options.\n";
    return s.str();
}

namespace {

// Tells parseOptions() how to treat the word behind an option: None refuses a value, Required
// takes the next word whatever it looks like, and Optional takes it only when it does not start
// with '-'.
enum class Arg { None, Required, Optional };

// One option: its name, whether it takes a value, and what it does with it. A handler returns
// false with error set when the value is bad.
struct OptionSpec
{
    const char *name;
    Arg arg;
    // given is false when no value was supplied, which sets a missing value apart from an empty
    // one as in "--name=".
    std::function<bool(const std::string &value, bool given, std::string &error)> apply;
};

// The result is false in every case, so a handler can set the message and fail in one return
// statement.
bool badValue(const std::string &option, const std::string &value, std::string &error)
{
    error = "bad value '" + value + "' for " + option;
    return false;
}

// A handler that stores an integer in [lo, hi] read in base.
template <typename T>
std::function<bool(const std::string &, bool, std::string &)> intInto(const char *name, T &out,
                                                                      int base, long lo, long hi)
{
    // The handler keeps a reference to out and the bare name pointer, so both must outlive it. The
    // table passes string literals and fields of the caller's Options.
    return [name, &out, base, lo, hi](const std::string &v, bool, std::string &error) {
        // The number goes into a long first, so a refused value leaves the option's field as it
        // was.
        long n = 0;
        if (!parseLong(v, base, lo, hi, n))
            return badValue(name, v, error);
        // The cast does not check anything: lo and hi must lie within what T can hold.
        out = T(n);
        return true;
    };
}

std::function<bool(const std::string &, bool, std::string &)> secondsInto(const char *name,
                                                                          double &out)
{
    return [name, &out](const std::string &v, bool, std::string &error) {
        // Zero is a valid time, and fractions such as 0.5 are too; negative values are refused.
        if (!parseDouble(v, 0.0, out)) {
            error = "bad seconds '" + v + "' for " + name;
            return false;
        }
        return true;
    };
}

std::function<bool(const std::string &, bool, std::string &)> flagInto(bool &out)
{
    return [&out](const std::string &, bool, std::string &) {
        // A flag can only be raised. Giving it twice changes nothing, and no value turns it off
        // again.
        out = true;
        return true;
    };
}

// An optional exception code: 4 when none is given.
std::function<bool(const std::string &, bool, std::string &)> exceptionInto(int &out)
{
    return [&out](const std::string &v, bool given, std::string &error) {
        long n = 4;
        // parseLong() is tried only when a value was given, so a bare option keeps the 4 and does
        // not fail on an empty text.
        if (given && !parseLong(v, 10, 1, 11, n)) {
            error = "bad exception code '" + v + "' (1..11)";
            return false;
        }
        out = int(n);
        return true;
    };
}

bool parseTcp(const std::string &v, Options &opts, std::string &error)
{
    const auto colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        error = "--tcp needs HOST:PORT";
        return false;
    }
    opts.tcpHost = v.substr(0, colon);
    // probe serves only to test the text. inet_pton takes numeric addresses and looks up no names,
    // so "localhost" is refused.
    in_addr probe{};
    if (inet_pton(AF_INET, opts.tcpHost.c_str(), &probe) != 1) {
        error = "--tcp host must be an IPv4 address: " + opts.tcpHost;
        return false;
    }
    long n = 0;
    if (!parseLong(v.substr(colon + 1), 10, 0, 65535, n)) {
        error = "bad port in --tcp " + v;
        return false;
    }
    opts.tcpPort = int(n);
    return true;
}

bool parseAiValues(const std::string &v, Options &opts, std::string &error)
{
    // A repeated --ai-values replaces the earlier list instead of adding to it.
    opts.aiValues.clear();
    for (const auto &part : splitComma(v)) {
        errno = 0;
        char *end = nullptr;
        const float f = std::strtof(part.c_str(), &end);
        // Underflow to a subnormal is a value like any other; overflow is not.
        const bool rangeError = errno == ERANGE && !std::isfinite(f);
        // strtof reports ERANGE at both ends, so the result decides: 1e40 becomes infinite and is
        // refused, while 1e-40 stays finite and is kept.
        if (part.empty() || rangeError || (errno != 0 && errno != ERANGE) || *end != '\0') {
            error = "bad float '" + part + "' in --ai-values";
            return false;
        }
        opts.aiValues.push_back(f);
    }
    // Marks the values as given, so that the constant list is used in place of the moving
    // waveforms.
    opts.aiConstant = true;
    return true;
}

bool parseDiValues(const std::string &v, Options &opts, std::string &error)
{
    opts.diValues.clear();
    for (const auto &part : splitComma(v)) {
        long n = 0;
        // Base 0 allows hex here, and the limit is that of a whole 16-bit register, not just 0 and
        // 1.
        if (!parseLong(part, 0, 0, 0xFFFF, n)) {
            error = "bad value '" + part + "' in --di-values";
            return false;
        }
        opts.diValues.push_back(std::uint16_t(n));
    }
    // Recorded separately from the list, so that given states can be told from the default
    // pattern.
    opts.diGiven = true;
    return true;
}

bool parseFlap(const std::string &v, Options &opts, std::string &error)
{
    const auto parts = splitComma(v);
    // The size test comes first, so parts[1] is not touched when there is no comma. The lower
    // limit of 0.001 keeps both phases above zero and also keeps flapUp from looking unset, which
    // a negative value means in parseOptions().
    if (parts.size() != 2 || !parseDouble(parts[0], 0.001, opts.flapUp)
        || !parseDouble(parts[1], 0.001, opts.flapDown)) {
        error = "--flap needs UP,DOWN in seconds, both above 0";
        return false;
    }
    return true;
}

bool parseMbapLength(const std::string &v, Options &opts, std::string &error)
{
    const auto colon = v.find(':');
    long n = 0;
    long len = 0;
    // For example, "3:0xFFFF" makes the third read reply claim 65535 bytes. The reply number is
    // decimal and starts at 1; the length may be hex, and 0 is a valid length to claim.
    if (colon == std::string::npos || !parseLong(v.substr(0, colon), 10, 1, 1000000, n)
        || !parseLong(v.substr(colon + 1), 0, 0, 0xFFFF, len)) {
        error = "--mbap-length needs N:LENGTH";
        return false;
    }
    opts.mbapLengthAt = int(n);
    opts.mbapLength = int(len);
    return true;
}

bool parseMbapLengthOff(const std::string &v, Options &opts, std::string &error)
{
    long d = 0;
    // Zero is refused because a zero mbapLengthOff means that the fault is off, and the transport
    // check in parseOptions() relies on that.
    if (!parseLong(v, 10, -255, 255, d) || d == 0) {
        error = "--mbap-length-off needs a non-zero number of bytes, -255..255";
        return false;
    }
    opts.mbapLengthOff = int(d);
    return true;
}

bool parseStrayBytes(const std::string &v, Options &opts, std::string &error)
{
    // Both fields are set anew, so a later --stray-byte fully replaces an earlier one, whether it
    // was bytes or noise.
    opts.strayBytes.clear();
    opts.strayNoise = v == "noise";
    if (opts.strayNoise)
        return true;
    // Set ahead of the checks because each failure below shares this message. It stays set after a
    // success too, so only the return value tells whether parsing failed.
    error = "--stray-byte needs 1 to 8 bytes in hex (00, FF, 00FF) or noise";
    // Two digits make a byte, so an odd count cannot be split and 16 digits are the limit of 8
    // bytes.
    if (v.empty() || v.size() % 2 != 0 || v.size() > 16)
        return false;
    for (size_t k = 0; k < v.size(); k += 2) {
        long b = 0;
        // strtol would also take a blank or a sign in front, as in "+F", so the first character of
        // each pair must itself be a hex digit. "00FF" gives the bytes 0x00 and 0xFF.
        if (!parseLong(v.substr(k, 2), 16, 0, 0xFF, b)
            || !std::isxdigit(static_cast<unsigned char>(v[k])))
            return false;
        opts.strayBytes.push_back(std::uint8_t(b));
    }
    return true;
}

// Keeps the units in the order given, which for --units decides each one's index in forUnit(). On
// failure out may hold the units read so far.
bool parseUnitList(const std::string &option, const std::string &v, std::vector<int> &out,
                   std::string &error)
{
    out.clear();
    for (const auto &part : splitComma(v)) {
        long n = 0;
        if (!parseLong(part, 10, 1, 255, n)) {
            error = "bad unit '" + part + "' in " + option + " (1..255)";
            return false;
        }
        // Duplicates are compared as numbers, so "1,01" is refused as well. Rack::find() returns
        // the first module with a matching address, and a second one with the same id would never
        // be reached.
        for (int u : out) {
            if (u == int(n)) {
                error = "unit " + part + " twice in " + option;
                return false;
            }
        }
        out.push_back(int(n));
    }
    return true;
}

// Each handler that stores a value refers into opts, so opts must outlive the table. setTransport
// is copied into the handlers, but whatever it captured by reference must live just as long.
std::vector<OptionSpec> optionTable(Options &opts, std::function<bool(Transport)> setTransport)
{
    // Makes the handler for a transport option that takes no value; the outcome and any message
    // come from setTransport.
    auto transport = [setTransport](Transport t) {
        return
            [setTransport, t](const std::string &, bool, std::string &) { return setTransport(t); };
    };
    // Fits a parser that needs the whole Options to the handler signature, dropping the given
    // flag, which those parsers have no use for.
    auto bind = [&opts](bool (*parse)(const std::string &, Options &, std::string &)) {
        return [&opts, parse](const std::string &v, bool, std::string &error) {
            return parse(v, opts, error);
        };
    };
    // Upper limit for the options that name or count replies. Their lower limit is 1, so for
    // closeAfterReplies and resetEvery a zero can stand for "not asked for".
    const long kMaxReply = 1000000;
    return {
        {"--help", Arg::None, flagInto(opts.help)},
        {"-h", Arg::None, flagInto(opts.help)},
        {"--tcp", Arg::Required,
         [&opts, setTransport](const std::string &v, bool, std::string &error) {
             // The transport is claimed first: on a conflict parseTcp() does not run, so the
             // conflict message is not overwritten and the host stays unchanged.
             return setTransport(Transport::Tcp) && parseTcp(v, opts, error);
         }},
        {"--rtu-pty", Arg::None, transport(Transport::RtuPty)},
        {"--link", Arg::Required,
         [&opts](const std::string &v, bool, std::string &error) {
             opts.linkPath = v;
             // The message is filled in before the test and counts only if the handler returns
             // false.
             error = "--link needs a path";
             return !v.empty();
         }},
        {"--rtu-dev", Arg::Required,
         [&opts, setTransport](const std::string &v, bool, std::string &error) {
             // Returning at once keeps the conflict message from setTransport, which the path
             // message below would otherwise replace.
             if (!setTransport(Transport::RtuDev))
                 return false;
             opts.devicePath = v;
             error = "--rtu-dev needs a path";
             return !v.empty();
         }},
        {"--baud", Arg::Required,
         [&opts](const std::string &v, bool, std::string &error) {
             long n = 0;
             if (!parseLong(v, 10, 1, 4000000, n))
                 return badValue("--baud", v, error);
             // The range check catches text that is no sensible number; this second check catches
             // a number that is not a listed rate, with its own message.
             if (!isStandardBaud(n)) {
                 error = "unsupported baud rate " + std::to_string(n);
                 return false;
             }
             opts.baud = int(n);
             return true;
         }},
        {"--parity", Arg::Required,
         [&opts](const std::string &v, bool, std::string &error) {
             // Only the single capital letters pass, so v[0] below is the complete value.
             if (v != "N" && v != "E" && v != "O") {
                 error = "--parity must be N, E or O";
                 return false;
             }
             opts.parity = v[0];
             return true;
         }},
        {"--stop", Arg::Required, intInto("--stop", opts.stopBits, 10, 1, 2)},
        {"--addr", Arg::Required,
         [&opts](const std::string &v, bool given, std::string &error) {
             // Noted apart from the address itself, because "--addr 1" equals the default and
             // could not be told from no option when --units is checked.
             opts.addressGiven = true;
             // Builds the ordinary integer handler and calls it on the spot, so the range and
             // message work as for the other number options.
             return intInto("--addr", opts.address, 10, 1, 255)(v, given, error);
         }},
        {"--units", Arg::Required,
         [&opts](const std::string &v, bool, std::string &error) {
             return parseUnitList("--units", v, opts.units, error);
         }},
        {"--fault-units", Arg::Required,
         [&opts](const std::string &v, bool, std::string &error) {
             return parseUnitList("--fault-units", v, opts.faultUnits, error);
         }},
        {"--start-rtu", Arg::None, flagInto(opts.startRtu)},
        {"--pace-line", Arg::None, flagInto(opts.paceLine)},
        {"--name", Arg::Required,
         [&opts](const std::string &v, bool, std::string &error) {
             opts.name = v;
             error = "--name is longer than 16 characters";
             // An empty name is allowed here, unlike for --flap-name.
             return v.size() <= 16;
         }},
        {"--ai", Arg::Required, intInto("--ai", opts.aiCount, 10, 0, 255)},
        {"--ao", Arg::Required, intInto("--ao", opts.aoCount, 10, 0, 255)},
        {"--di", Arg::Required, intInto("--di", opts.diCount, 10, 0, 255)},
        {"--do", Arg::Required, intInto("--do", opts.doCount, 10, 0, 255)},
        {"--manufacturer", Arg::Required,
         intInto("--manufacturer", opts.manufacturer, 16, 0, 0xFFFF)},
        {"--info-format", Arg::Required, intInto("--info-format", opts.infoFormat, 0, 0, 0xFFFF)},
        {"--ai-values", Arg::Required, bind(parseAiValues)},
        {"--di-values", Arg::Required, bind(parseDiValues)},
        {"--delay-ms", Arg::Required, intInto("--delay-ms", opts.delayMs, 10, 0, 600000)},
        {"--silent-after", Arg::Required, secondsInto("--silent-after", opts.silentAfter)},
        {"--drop-after", Arg::Required, secondsInto("--drop-after", opts.dropAfter)},
        {"--ai-exception", Arg::Optional, exceptionInto(opts.aiException)},
        {"--di-exception", Arg::Optional, exceptionInto(opts.diException)},
        {"--close-on-identity", Arg::None,
         [&opts](const std::string &, bool, std::string &) {
             // Closing and resetting share one field, so when both options are given the later one
             // holds.
             opts.onIdentity = Options::OnIdentity::Close;
             return true;
         }},
        {"--reset-on-identity", Arg::None,
         [&opts](const std::string &, bool, std::string &) {
             opts.onIdentity = Options::OnIdentity::Reset;
             return true;
         }},
        {"--flap", Arg::Required, bind(parseFlap)},
        {"--flap-name", Arg::Required,
         [&opts](const std::string &v, bool, std::string &error) {
             opts.flapName = v;
             error = "--flap-name must be 1 to 16 characters";
             // Empty is refused because an empty flapName means that the option was not given,
             // both in the --flap check and in forUnit().
             return !v.empty() && v.size() <= 16;
         }},
        {"--flap-ai", Arg::Required, intInto("--flap-ai", opts.flapAi, 10, 0, 255)},
        {"--garbage-after-reply", Arg::Required,
         intInto("--garbage-after-reply", opts.garbageAfterReply, 10, 1, kMaxReply)},
        {"--mbap-length", Arg::Required, bind(parseMbapLength)},
        {"--truncate-reply", Arg::Required,
         intInto("--truncate-reply", opts.truncateAt, 10, 1, kMaxReply)},
        {"--byte-count-too-large", Arg::Required,
         intInto("--byte-count-too-large", opts.byteCountAt, 10, 1, kMaxReply)},
        {"--wrong-function", Arg::None, flagInto(opts.wrongFunction)},
        {"--wrong-count", Arg::None, flagInto(opts.wrongCount)},
        {"--echo-write-reply", Arg::None, flagInto(opts.echoWriteReply)},
        {"--wrong-unit-id", Arg::None, flagInto(opts.wrongUnitId)},
        {"--wrong-protocol-id", Arg::None, flagInto(opts.wrongProtocolId)},
        {"--mbap-length-off", Arg::Required, bind(parseMbapLengthOff)},
        {"--wrong-unit-id-on-identity", Arg::None, flagInto(opts.wrongUnitIdOnIdentity)},
        {"--stray-byte", Arg::Required, bind(parseStrayBytes)},
        {"--close-after-replies", Arg::Required,
         intInto("--close-after-replies", opts.closeAfterReplies, 10, 1, kMaxReply)},
        {"--reset-every", Arg::Required,
         intInto("--reset-every", opts.resetEvery, 10, 1, kMaxReply)},
        {"--trace", Arg::None, flagInto(opts.trace)},
    };
}

} // namespace

// Stops at the first bad option and returns false with error set; opts may by then be partly
// filled and is not to be used. --help only sets its flag, so the words after it are still parsed
// and checked.
bool parseOptions(int argc, char **argv, Options &opts, std::string &error)
{
    // Has to come before the options are read, or it would overwrite a value from --manufacturer.
    opts.manufacturer = DamRegisters::kManufacturerCode;
    bool transportSet = false;
    auto setTransport = [&](Transport t) {
        // transportSet is needed because opts.transport holds a default from the start: without it
        // a lone --rtu-pty would clash with TCP. Naming the same transport twice is allowed.
        if (transportSet && opts.transport != t) {
            error = "only one of --tcp, --rtu-pty, --rtu-dev may be given";
            return false;
        }
        transportSet = true;
        opts.transport = t;
        return true;
    };
    // The table's handlers refer to opts, error and transportSet, so it must not outlive this
    // call.
    const std::vector<OptionSpec> table = optionTable(opts, setTransport);

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool given = false;
        // Only words starting with "--" are split, and at the first '=' alone: "--link=/tmp/a=b"
        // gives the path "/tmp/a=b". The short "-h" takes no such form, so "-h=1" ends up as an
        // unknown option.
        const auto eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            // Set even when nothing follows the '=', so "--addr=" hands an empty text to the
            // handler and does not take the next word.
            given = true;
        }
        const OptionSpec *spec = nullptr;
        // The first entry with the name wins, and the loop simply runs on to the end. The pointer
        // stays valid because table is const and lives until the return.
        for (const OptionSpec &s : table)
            spec = (!spec && arg == s.name) ? &s : spec;
        if (!spec) {
            error = "unknown option " + arg;
            return false;
        }
        // Without this "--trace=0" would switch tracing on, since flag handlers ignore their
        // value.
        if (spec->arg == Arg::None && given) {
            error = "option " + arg + " takes no value";
            return false;
        }
        if (spec->arg == Arg::Required && !given) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            // The next word is taken even if it starts with '-', which lets "--mbap-length-off -1"
            // work. It also means that a forgotten value swallows the option behind it.
            value = argv[++i];
            given = true;
        }
        // An optional value may also follow as the next word, unless that is an option.
        if (spec->arg == Arg::Optional && !given && i + 1 < argc && argv[i + 1][0] != '-') {
            // "--ai-exception 2" uses up both words, while "--ai-exception --trace" leaves the
            // second word for the next round and the code at 4.
            value = argv[++i];
            given = true;
        }
        // The handler has already written the message, so nothing is added here.
        if (!spec->apply(value, given, error))
            return false;
    }

    // The combinations are checked after the loop, so the order of the options does not matter:
    // --link may stand before --rtu-pty.
    if (!opts.linkPath.empty() && opts.transport != Transport::RtuPty) {
        error = "--link needs --rtu-pty";
        return false;
    }
    const bool tcp = opts.transport == Transport::Tcp;
    // Noise leaves strayBytes empty, so both fields have to be looked at.
    if (tcp && (opts.strayNoise || !opts.strayBytes.empty())) {
        error = "--stray-byte needs a serial line (--rtu-pty or --rtu-dev)";
        return false;
    }
    if (tcp && opts.paceLine) {
        error = "--pace-line needs a serial line (--rtu-pty or --rtu-dev)";
        return false;
    }
    // For the three numeric fields zero means not given, which is why their parsers refuse it.
    if (!tcp
        && (opts.wrongProtocolId || opts.mbapLengthOff || opts.closeAfterReplies
            || opts.resetEvery)) {
        error = "--wrong-protocol-id, --mbap-length-off, --close-after-replies and --reset-every "
                "need --tcp";
        return false;
    }
    // With --units the addresses come from its list, and forUnit() would overwrite the one from
    // --addr.
    if (!opts.units.empty() && opts.addressGiven) {
        error = "--units replaces --addr";
        return false;
    }
    for (int u : opts.faultUnits) {
        // Without --units that list is empty, so any --fault-units entry is refused here too.
        if (std::find(opts.units.begin(), opts.units.end(), u) == opts.units.end()) {
            error = "--fault-units names unit " + std::to_string(u) + ", not one of --units";
            return false;
        }
    }
    // Negative stands for "not given" in flapAi and flapUp, because 0 is a valid channel count and
    // parseFlap() lets nothing below 0.001 through.
    if ((!opts.flapName.empty() || opts.flapAi >= 0) && opts.flapUp < 0) {
        error = "--flap-name and --flap-ai need --flap";
        return false;
    }
    return true;
}

// Time of one character on the line: a start bit, 8 data bits, an optional parity bit and the stop
// bits. At 9600 baud without parity and with one stop bit that is 10 bits, about 1.04 ms; even
// parity makes it 11 bits, about 1.15 ms.
double charMs(const Options &opts)
{
    const int bits = 1 + 8 + (opts.parity != 'N' ? 1 : 0) + opts.stopBits;
    // The lower limit of 1 prevents a division by zero if opts was filled by something other than
    // the option parser.
    return double(bits) * 1000.0 / double(std::max(1, opts.baud));
}

// Settings of the k-th entry of --units, as a copy that leaves opts unchanged. k must be below the
// number of units; at() throws otherwise.
Options forUnit(const Options &opts, size_t k)
{
    Options unit = opts;
    unit.address = opts.units.at(k);
    // The position in the list, not the address: with --units 5,9 unit 9 has index 1.
    unit.unitIndex = int(k);
    unit.severalUnits = true;
    // The unit id as a name suffix keeps the names apart within the 16 characters.
    auto suffixed = [&unit](const std::string &name) {
        const std::string suffix = "-" + std::to_string(unit.address);
        // With address 12 a 16-character name keeps its first 13 characters and gains "-12", while
        // HV-DAM8 becomes HV-DAM8-12. The suffix has at most 4 characters, so the subtraction
        // cannot go below 12.
        return name.substr(0, 16 - suffix.size()) + suffix;
    };
    unit.name = suffixed(opts.name);
    // An empty flapName must stay empty, since a suffix alone would read as a request to come back
    // under a new name.
    if (!opts.flapName.empty())
        unit.flapName = suffixed(opts.flapName);

    // Without --fault-units each unit gets the faults; with it, only the units listed.
    const bool faulty = opts.faultUnits.empty()
                        || std::find(opts.faultUnits.begin(), opts.faultUnits.end(), unit.address)
                               != opts.faultUnits.end();
    if (!faulty) {
        // Everything a single module does wrong, so the other units of a rig stay sound.
        const Options clean;
        // The fields are reset one by one, so a new module fault has to be added to this list, or
        // it will show up in units that --fault-units leaves out.
        unit.delayMs = clean.delayMs;
        unit.silentAfter = clean.silentAfter;
        unit.dropAfter = clean.dropAfter;
        unit.aiException = clean.aiException;
        unit.diException = clean.diException;
        unit.onIdentity = clean.onIdentity;
        // The four flap fields go back together, so the unit is not left with a new name or
        // channel count but no outage to trigger it.
        unit.flapUp = clean.flapUp;
        unit.flapDown = clean.flapDown;
        unit.flapName = clean.flapName;
        unit.flapAi = clean.flapAi;
        unit.garbageAfterReply = clean.garbageAfterReply;
        unit.mbapLengthAt = clean.mbapLengthAt;
        unit.truncateAt = clean.truncateAt;
        unit.byteCountAt = clean.byteCountAt;
        unit.wrongFunction = clean.wrongFunction;
        unit.wrongCount = clean.wrongCount;
        unit.echoWriteReply = clean.echoWriteReply;
        unit.wrongUnitId = clean.wrongUnitId;
        unit.wrongProtocolId = clean.wrongProtocolId;
        unit.mbapLengthOff = clean.mbapLengthOff;
        unit.wrongUnitIdOnIdentity = clean.wrongUnitIdOnIdentity;
        unit.strayBytes = clean.strayBytes;
        unit.strayNoise = clean.strayNoise;
    }
    // closeAfterReplies and resetEvery stay as given in each unit, because they count the replies
    // of a connection, whichever units sent them.
    return unit;
}

} // namespace damsim
