/*
 * Turns the command-line words into a RecordOptions: Qt's parser splits them into options, then
 * the values are checked and stored one after another, and the first bad one ends the work with a
 * reason in error. Links are built in two stages. Each --tcp adds a link of its own, while a
 * serial line, or one connection with a list of units, is described once and copied per address,
 * after its baud rate, parity and stop bits are filled in. The number helpers write their result
 * only on success.
 */
#include "cli/recordoptions.h"

#include "dam/serialnames.h"

#include <QCommandLineParser>

namespace {

// Both bounds are inclusive, and out keeps its old value on failure, so a caller can pass a
// variable that already holds the default.
bool toInt(const QString &text, int min, int max, int &out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    out = v;
    return true;
}

bool toSeconds(const QString &text, double &out)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Written as !(v > 0) rather than v <= 0 because a NaN fails every comparison and would slip
    // through the second form. The upper bound also turns away infinity.
    if (!ok || !(v > 0) || v > 1e9)
        return false;
    out = v;
    return true;
}

// The non-empty value name is what makes the parser expect a value after the option. The
// description stays empty because the help text comes from recordUsage, not from the parser.
QCommandLineOption valueOption(const char *name, const char *valueName)
{
    return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(valueName));
}

} // namespace

// host and port are written together and only on success. For "[::1]:1502" the bracket closes at
// index 4, so the host is the three characters "::1", the rest is ":1502" and the port text
// "1502". A bare "::1" has two colons, takes neither branch and is the host as a whole.
bool parseTcpAddress(const QString &text, QString &host, quint16 &port)
{
    QString hostPart = text;
    QString portPart;
    if (text.startsWith(QLatin1Char('['))) {
        // [IPv6] or [IPv6]:PORT
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        hostPart = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portPart = rest.mid(1);
            if (portPart.isEmpty())
                return false;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        // HOST:PORT; more than one colon is an IPv6 literal without a port.
        const int colon = text.indexOf(QLatin1Char(':'));
        hostPart = text.left(colon);
        portPart = text.mid(colon + 1);
        // A colon promises a port, so "plc:" is refused instead of quietly getting the default.
        if (portPart.isEmpty())
            return false;
    }
    // Stays at the default when no port text was found. The range check keeps the later cast to
    // quint16 from cutting anything off, and the empty-host test also catches "[]" and ":502".
    int value = 502;
    if (hostPart.isEmpty() || (!portPart.isEmpty() && !toInt(portPart, 1, 65535, value)))
        return false;
    host = hostPart;
    port = quint16(value);
    return true;
}

// A plain literal, tied to the parser by nothing but care: a new option, range or default in
// parseRecordOptions has to be entered here by hand.
QString recordUsage()
{
    return QStringLiteral(
        "Usage: halvoro-record (--tcp HOST[:PORT] ... | --tcp HOST[:PORT] --addr N[,N...] |\n"
        "                      --serial DEVICE [--baud N] [--parity P] [--stop-bits S]\n"
        "                      [--addr N[,N...]]) [--out DIR] [--interval SECONDS]\n"
        "                      [--duration SECONDS] [--no-reconnect] [--lang LANG]\n"
        "                      [--format FORMAT] [--status-file PATH] [--keep-days N]\n"
        "                      [--trace]\n"
        "\n"
        "Polls modules over Modbus and records their analog inputs into saveData*.xlsx\n"
        "workbooks, as the Halvoro window does, without a desktop. Several modules (--tcp\n"
        "repeated, or several --addr on one line or behind one --tcp) each get files of their\n"
        "own, named with the module and its address after the time stamp; a module that\n"
        "cannot be identified or is lost does not stop the others.\n"
        "\n"
        "  --tcp HOST[:PORT]    Modbus TCP (port 502 unless given); an IPv6 address as\n"
        "                       ::1 or [::1]:1502; once per module, or once for all the\n"
        "                       units of --addr\n"
        "  --serial DEVICE      Modbus RTU on a serial line, for example /dev/ttyUSB0\n"
        "  --baud N             serial baud rate (default 9600)\n"
        "  --parity P           none, even, odd, space or mark (default none)\n"
        "  --stop-bits S        1, 1.5 or 2 (default 1)\n"
        "  --addr N[,N...]      the module's address on the serial line, or its unit id\n"
        "                       behind the one --tcp, 1..247 (default 1); a list for several\n"
        "                       modules sharing the line or connection\n"
        "  --out DIR            folder of the workbooks (default: the current folder)\n"
        "  --interval SECONDS   sampling interval, at least 0.1 (default 1)\n"
        "  --duration SECONDS   stop this long after the start (default: until stopped)\n"
        "  --format FORMAT      text (the compatible workbook, default), numbers (a workbook\n"
        "                       of numbers and date-times) or csv\n"
        "  --no-reconnect       give up on a module that cannot be identified or is lost\n"
        "  --lang LANG          en for English messages (default: from LANGUAGE, LC_ALL,\n"
        "                       LC_MESSAGES or LANG, else Chinese)\n"
        "  --status-file PATH   keep a JSON object with the recorder's state in PATH, replaced\n"
        "                       every 10 s and at every change\n"
        "  --keep-days N        after a file is closed, delete the record files (and their\n"
        "                       sidecars) in --out that are older than N days\n"
        "  --trace              write every Modbus request to standard error\n"
        "  --help               this text\n"
        "\n"
        "A status line goes to standard output when readings arrive, when a module falls\n"
        "silent (no answer for more than 2 s) or answers again, and once a minute.\n"
        "SIGINT, SIGTERM and SIGHUP end the run with every sampled row saved; a second signal\n"
        "within 10 s does not interrupt the final save, a third one ends it at once.\n"
        "Exit codes: 0 done, 1 no module is left (none could be identified, or every one was\n"
        "lost for good),\n"
        "2 bad options, 3 sampled rows could be written nowhere (record folder, home and\n"
        "temporary folder all unwritable) and are lost.\n");
}

// Expects a fresh opts: the duplicate check and the count of --tcp both look at opts.links, so
// links left from an earlier call would be counted too. Fields are filled along the way, so after
// a false return opts may be half set and should not be used.
bool parseRecordOptions(const QStringList &args, RecordOptions &opts, QString &error)
{
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption tcp = valueOption("tcp", "HOST[:PORT]");
    const QCommandLineOption serial = valueOption("serial", "DEVICE");
    const QCommandLineOption baud = valueOption("baud", "N");
    const QCommandLineOption parity = valueOption("parity", "P");
    const QCommandLineOption stopBits = valueOption("stop-bits", "S");
    const QCommandLineOption addr = valueOption("addr", "N");
    const QCommandLineOption out = valueOption("out", "DIR");
    const QCommandLineOption interval = valueOption("interval", "SECONDS");
    const QCommandLineOption duration = valueOption("duration", "SECONDS");
    const QCommandLineOption noReconnect(QStringLiteral("no-reconnect"));
    // Read by the translation set-up before the parser runs; listed so it is not unknown.
    const QCommandLineOption lang = valueOption("lang", "LANG");
    const QCommandLineOption statusFile = valueOption("status-file", "PATH");
    const QCommandLineOption keepDays = valueOption("keep-days", "N");
    const QCommandLineOption format = valueOption("format", "FORMAT");
    // Taken by the diagnostics' set-up before the parser runs.
    const QCommandLineOption trace(QStringLiteral("trace"));

    QCommandLineParser parser;
    // Lets "-tcp" mean the same as "--tcp"; by default Qt would read it as the three short options
    // t, c and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({help, tcp, serial, baud, parity, stopBits, addr, out, interval, duration,
                       noReconnect, lang, statusFile, keepDays, format, trace});
    // The parser wants the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("halvoro-record")} + args)) {
        error = parser.errorText();
        return false;
    }
    // Catches, for example, an unquoted "--addr 1, 2", where "1," is taken as the value and "2" is
    // left over.
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unknown argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }
    // Answered before the checks for required options, so --help works alone, with links left
    // empty. An unknown option or a stray word has already failed by now.
    if (parser.isSet(help)) {
        opts.help = true;
        return true;
    }

    const bool haveTcp = parser.isSet(tcp);
    const bool haveSerial = parser.isSet(serial);
    // Equal means both or neither was given, so one test covers the two mistakes.
    if (haveTcp == haveSerial) {
        error = QStringLiteral("give exactly one of --tcp and --serial");
        return false;
    }
    // The address used for a serial line without --addr.
    QList<int> addresses{1};
    // The line or connection as the options describe it, before any unit address.
    LinkSettings line;
    if (haveTcp) {
        line.kind = LinkSettings::Kind::Tcp;
        for (const QString &value : parser.values(tcp)) {
            if (!parseTcpAddress(value, line.host, line.tcpPort)) {
                error =
                    QStringLiteral("bad --tcp '%1' (HOST, HOST:PORT or [IPv6]:PORT)").arg(value);
                return false;
            }
            // Compared after the default port is filled in, so "plc" and "plc:502" count as the
            // same module. Host names are compared as text and not resolved.
            for (const LinkSettings &other : qAsConst(opts.links)) {
                if (other.host == line.host && other.tcpPort == line.tcpPort) {
                    error = QStringLiteral("--tcp '%1' is given twice").arg(value);
                    return false;
                }
            }
            opts.links << line;
        }
        // Refused rather than ignored, so nobody believes a serial setting took effect on a TCP
        // link.
        if (parser.isSet(baud) || parser.isSet(parity) || parser.isSet(stopBits)) {
            error = QStringLiteral("--baud, --parity and --stop-bits are for --serial");
            return false;
        }
        // Which address a unit list belongs to must not be a guess.
        if (parser.isSet(addr) && opts.links.size() > 1) {
            error = QStringLiteral("--addr with --tcp needs exactly one --tcp");
            return false;
        }
    } else {
        line.kind = LinkSettings::Kind::Serial;
        line.portName = parser.value(serial);
        if (line.portName.isEmpty()) {
            error = QStringLiteral("--serial needs a device");
            return false;
        }
    }
    // Without the option line.baud keeps the value LinkSettings gave it; the same goes for parity
    // and stop bits below.
    if (parser.isSet(baud) && !toInt(parser.value(baud), 1, 4000000, line.baud)) {
        error = QStringLiteral("bad --baud '%1'").arg(parser.value(baud));
        return false;
    }
    if (parser.isSet(parity)) {
        if (!serialnames::parityFromName(parser.value(parity), &line.parity)) {
            error = QStringLiteral("bad --parity '%1' (none, even, odd, space, mark)")
                        .arg(parser.value(parity));
            return false;
        }
    }
    if (parser.isSet(stopBits)
        && !serialnames::stopBitsFromName(parser.value(stopBits), &line.stopBits)) {
        error = QStringLiteral("bad --stop-bits '%1' (1, 1.5, 2)").arg(parser.value(stopBits));
        return false;
    }
    if (parser.isSet(addr)) {
        // The list replaces the default address instead of adding to it.
        addresses.clear();
        for (const QString &part : parser.value(addr).split(QLatin1Char(','))) {
            int value = 0;
            // Spaces around a number are allowed, as in "3, 7". An empty part, as in "3,,7", is no
            // number and fails, and so does a repeated address. 0 is excluded because Modbus uses
            // it for broadcasts.
            if (!toInt(part.trimmed(), 1, 247, value) || addresses.contains(value)) {
                error =
                    QStringLiteral("bad --addr '%1' (1..247, each once)").arg(parser.value(addr));
                return false;
            }
            addresses << value;
        }
    }
    // Must come after the serial settings, since each link is a copy of line as it stands here.
    // With "--tcp plc --addr 3,7" the loop above left one link for plc; it is cleared and replaced
    // by two, with devId 3 and 7. Several --tcp without --addr skip this block and keep their
    // links.
    if (parser.isSet(addr) || !haveTcp) {
        // One module per address on the serial line or unit id behind the one --tcp.
        opts.links.clear();
        for (int a : qAsConst(addresses)) {
            opts.links << line;
            // Fits a uchar, as addresses end at 247.
            opts.links.last().devId = uchar(a);
        }
    }
    if (parser.isSet(out)) {
        opts.outDir = parser.value(out);
        if (opts.outDir.isEmpty()) {
            error = QStringLiteral("--out needs a folder");
            return false;
        }
    }
    // toSeconds accepts anything above 0, so 0.05 is stored first and then refused by the second
    // test.
    if (parser.isSet(interval)
        && (!toSeconds(parser.value(interval), opts.intervalSec) || opts.intervalSec < 0.1)) {
        error = QStringLiteral("bad --interval '%1' (seconds, at least 0.1)")
                    .arg(parser.value(interval));
        return false;
    }
    // Left out, durationSec stays negative and the run has no time limit; an explicit 0 is
    // refused, not read as "no limit".
    if (parser.isSet(duration) && !toSeconds(parser.value(duration), opts.durationSec)) {
        error = QStringLiteral("bad --duration '%1' (seconds above 0)").arg(parser.value(duration));
        return false;
    }
    if (parser.isSet(statusFile)) {
        opts.statusFile = parser.value(statusFile);
        // An empty path would mean "no status file" in RecordOptions, so giving one explicitly is
        // an error.
        if (opts.statusFile.isEmpty()) {
            error = QStringLiteral("--status-file needs a path");
            return false;
        }
    }
    // Starts at 1 because 0 in keepDays stands for keeping everything, which is had by leaving the
    // option out.
    if (parser.isSet(keepDays) && !toInt(parser.value(keepDays), 1, 36500, opts.keepDays)) {
        error = QStringLiteral("bad --keep-days '%1' (days, 1..36500)").arg(parser.value(keepDays));
        return false;
    }
    if (parser.isSet(format)) {
        // Matched exactly, so "CSV" is refused.
        const QString f = parser.value(format);
        if (f == QLatin1String("text")) {
            opts.format = RecordFormat::Text;
        } else if (f == QLatin1String("numbers")) {
            opts.format = RecordFormat::Numbers;
        } else if (f == QLatin1String("csv")) {
            opts.format = RecordFormat::Csv;
        } else {
            error = QStringLiteral("bad --format '%1' (text, numbers or csv)").arg(f);
            return false;
        }
    }
    opts.reconnect = !parser.isSet(noReconnect);
    return true;
}
