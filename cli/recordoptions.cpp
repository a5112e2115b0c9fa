#include "cli/recordoptions.h"

#include <QHash>

namespace {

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
    if (!ok || !(v > 0) || v > 1e9)
        return false;
    out = v;
    return true;
}

} // namespace

QString recordUsage()
{
    return QStringLiteral(
        "Usage: halvoro-record (--tcp HOST[:PORT] | --serial DEVICE [--baud N] [--parity P]\n"
        "                      [--stop-bits S] [--addr N]) [--out DIR] [--interval SECONDS]\n"
        "                      [--duration SECONDS] [--no-reconnect] [--status-file PATH]\n"
        "                      [--keep-days N] [--trace]\n"
        "\n"
        "Polls one module over Modbus and records its analog inputs into saveData*.xlsx\n"
        "workbooks, as the Halvoro window does, without a desktop.\n"
        "\n"
        "  --tcp HOST[:PORT]    Modbus TCP (port 502 unless given)\n"
        "  --serial DEVICE      Modbus RTU on a serial line, for example /dev/ttyUSB0\n"
        "  --baud N             serial baud rate (default 9600)\n"
        "  --parity P           none, even, odd, space or mark (default none)\n"
        "  --stop-bits S        1, 1.5 or 2 (default 1)\n"
        "  --addr N             the module's address, 1..247 (default 1)\n"
        "  --out DIR            folder of the workbooks (default: the current folder)\n"
        "  --interval SECONDS   sampling interval, at least 0.1 (default 1)\n"
        "  --duration SECONDS   stop after this long (default: until stopped)\n"
        "  --no-reconnect       give up when the module cannot be identified or is lost\n"
        "  --status-file PATH   keep a JSON object with the recorder's state in PATH, replaced\n"
        "                       every 10 s and at every change\n"
        "  --keep-days N        after a file is closed, delete the record files (and their\n"
        "                       sidecars) in --out that are older than N days\n"
        "  --trace              write every Modbus request to standard error\n"
        "  --help               this text\n"
        "\n"
        "A status line goes to standard output when recording starts and then once a minute.\n"
        "SIGINT, SIGTERM and SIGHUP end the run with every sampled row saved.\n"
        "Exit codes: 0 done, 1 the module could not be identified or was lost for good,\n"
        "2 bad options.\n");
}

bool parseRecordOptions(const QStringList &args, RecordOptions &opts, QString &error)
{
    bool haveTcp = false;
    bool haveSerial = false;
    bool serialOnly = false; // a serial setting was given
    for (int i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        QString value;
        bool inlineValue = false;
        const int eq = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            inlineValue = true;
        }
        auto take = [&]() {
            if (inlineValue)
                return true;
            if (i + 1 >= args.size()) {
                error = arg + QStringLiteral(" needs a value");
                return false;
            }
            value = args.at(++i);
            return true;
        };
        auto flag = [&]() {
            if (inlineValue) {
                error = arg + QStringLiteral(" takes no value");
                return false;
            }
            return true;
        };

        if (arg == QLatin1String("--help")) {
            if (!flag())
                return false;
            opts.help = true;
        } else if (arg == QLatin1String("--tcp")) {
            if (!take())
                return false;
            const int colon = value.lastIndexOf(QLatin1Char(':'));
            QString host = colon >= 0 ? value.left(colon) : value;
            int port = 502;
            if (host.isEmpty() || (colon >= 0 && !toInt(value.mid(colon + 1), 1, 65535, port))) {
                error = QStringLiteral("bad --tcp '%1' (HOST or HOST:PORT)").arg(value);
                return false;
            }
            opts.link.kind = LinkSettings::Kind::Tcp;
            opts.link.host = host;
            opts.link.tcpPort = quint16(port);
            haveTcp = true;
        } else if (arg == QLatin1String("--serial")) {
            if (!take())
                return false;
            if (value.isEmpty()) {
                error = QStringLiteral("--serial needs a device");
                return false;
            }
            opts.link.kind = LinkSettings::Kind::Serial;
            opts.link.portName = value;
            haveSerial = true;
        } else if (arg == QLatin1String("--baud")) {
            if (!take() || !toInt(value, 1, 4000000, opts.link.baud)) {
                error = QStringLiteral("bad --baud '%1'").arg(value);
                return false;
            }
            serialOnly = true;
        } else if (arg == QLatin1String("--parity")) {
            static const QHash<QString, QSerialPort::Parity> parities{
                {QStringLiteral("none"), QSerialPort::NoParity},
                {QStringLiteral("even"), QSerialPort::EvenParity},
                {QStringLiteral("odd"), QSerialPort::OddParity},
                {QStringLiteral("space"), QSerialPort::SpaceParity},
                {QStringLiteral("mark"), QSerialPort::MarkParity}};
            if (!take() || !parities.contains(value.toLower())) {
                error =
                    QStringLiteral("bad --parity '%1' (none, even, odd, space, mark)").arg(value);
                return false;
            }
            opts.link.parity = parities.value(value.toLower());
            serialOnly = true;
        } else if (arg == QLatin1String("--stop-bits")) {
            if (!take())
                return false;
            if (value == QLatin1String("1"))
                opts.link.stopBits = QSerialPort::OneStop;
            else if (value == QLatin1String("1.5"))
                opts.link.stopBits = QSerialPort::OneAndHalfStop;
            else if (value == QLatin1String("2"))
                opts.link.stopBits = QSerialPort::TwoStop;
            else {
                error = QStringLiteral("bad --stop-bits '%1' (1, 1.5, 2)").arg(value);
                return false;
            }
            serialOnly = true;
        } else if (arg == QLatin1String("--addr")) {
            int addr = 0;
            if (!take() || !toInt(value, 1, 247, addr)) {
                error = QStringLiteral("bad --addr '%1' (1..247)").arg(value);
                return false;
            }
            opts.link.devId = uchar(addr);
            serialOnly = true;
        } else if (arg == QLatin1String("--out")) {
            if (!take())
                return false;
            if (value.isEmpty()) {
                error = QStringLiteral("--out needs a folder");
                return false;
            }
            opts.outDir = value;
        } else if (arg == QLatin1String("--interval")) {
            if (!take() || !toSeconds(value, opts.intervalSec) || opts.intervalSec < 0.1) {
                error = QStringLiteral("bad --interval '%1' (seconds, at least 0.1)").arg(value);
                return false;
            }
        } else if (arg == QLatin1String("--duration")) {
            if (!take() || !toSeconds(value, opts.durationSec)) {
                error = QStringLiteral("bad --duration '%1' (seconds above 0)").arg(value);
                return false;
            }
        } else if (arg == QLatin1String("--status-file")) {
            if (!take() || value.isEmpty()) {
                error = QStringLiteral("--status-file needs a path");
                return false;
            }
            opts.statusFile = value;
        } else if (arg == QLatin1String("--keep-days")) {
            if (!take() || !toInt(value, 1, 36500, opts.keepDays)) {
                error = QStringLiteral("bad --keep-days '%1' (days, 1..36500)").arg(value);
                return false;
            }
        } else if (arg == QLatin1String("--no-reconnect")) {
            if (!flag())
                return false;
            opts.reconnect = false;
        } else {
            error = QStringLiteral("unknown option '%1'").arg(arg);
            return false;
        }
    }
    if (opts.help)
        return true;
    if (haveTcp == haveSerial) {
        error = QStringLiteral("give exactly one of --tcp and --serial");
        return false;
    }
    if (haveTcp && serialOnly) {
        error = QStringLiteral("--baud, --parity, --stop-bits and --addr are for --serial");
        return false;
    }
    return true;
}
