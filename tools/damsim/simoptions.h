#ifndef DAMSIM_SIMOPTIONS_H
#define DAMSIM_SIMOPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace damsim {

enum class Transport { Tcp, RtuPty, RtuDev };

struct Options
{
    Transport transport = Transport::Tcp;
    std::string tcpHost = "127.0.0.1";
    int tcpPort = 502;
    std::string linkPath;   // symlink to the pseudo-terminal, empty for none
    std::string devicePath; // --rtu-dev

    int baud = 9600;
    char parity = 'N';
    int stopBits = 1;
    int address = 1;
    bool startRtu = false;
    bool paceLine = false; // --pace-line: the serial line takes the time a real one would

    std::string name = "HV-DAM8";
    int aiCount = 8;
    int aoCount = 0;
    int diCount = 4;
    int doCount = 0;
    std::uint16_t manufacturer = 0;
    std::uint16_t infoFormat = 1;

    bool aiConstant = false;
    std::vector<float> aiValues;
    std::vector<std::uint16_t> diValues;
    bool diGiven = false;

    int delayMs = 0;
    double silentAfter = -1.0; // negative: never goes silent
    double dropAfter = -1.0;   // negative: never drops
    int aiException = 0;       // 0: AI reads answered normally
    int diException = 0;       // 0: DI reads answered normally
    // What happens to a TCP connection that asks for the identity block instead of a reply.
    enum class OnIdentity { Answer, Close, Reset };
    OnIdentity onIdentity = OnIdentity::Answer;

    // --flap UP,DOWN from the first request on: serve UP seconds, then be down DOWN seconds
    // (connections dropped and refused, nothing answered), and so on. Negative: never.
    double flapUp = -1.0;
    double flapDown = -1.0;
    // The identity the module comes back with after its first down time; empty/-1: unchanged.
    std::string flapName;
    int flapAi = -1;

    // TCP frame faults. The *At values name the read reply (1 = the first) they spoil once;
    // 0 means never.
    int garbageAfterReply = 0;
    int mbapLengthAt = 0;
    int mbapLength = 0;
    int truncateAt = 0;
    int byteCountAt = 0;
    bool wrongFunction = false; // AI reads answered as input-register reads
    bool wrongCount = false;    // AI reads answered with two registers more than asked
    // Faults of every AI read reply, both transports unless said otherwise.
    bool echoWriteReply = false;        // a write-multiple (16) echo instead of the values
    bool wrongUnitId = false;           // the reply names another unit
    bool wrongProtocolId = false;       // TCP: MBAP protocol id 1
    int mbapLengthOff = 0;              // TCP: MBAP length this much off its PDU; 0 = right
    bool wrongUnitIdOnIdentity = false; // the identity reply names another unit

    // Serial only: bytes put on the line before every reply, as an adapter's turnaround does.
    std::vector<std::uint8_t> strayBytes;
    bool strayNoise = false; // 1 to 3 bytes from a fixed pseudo-random sequence instead

    // TCP: after every N-th reply on a connection, close it (FIN) or reset it (RST); 0 = never.
    int closeAfterReplies = 0;
    int resetEvery = 0;

    // --units: the addresses (RTU) or unit ids (TCP) of the modules served; empty: one module
    // at --addr, which over TCP answers every unit id. --fault-units: the units the module
    // faults apply to; empty: all.
    std::vector<int> units;
    std::vector<int> faultUnits;
    bool addressGiven = false;
    // Set by forUnit() for one of several units: its place in --units, which offsets its values
    // and marks its output lines.
    int unitIndex = 0;
    bool severalUnits = false;

    bool trace = false;
    bool help = false;
};

// Parses argv; on failure returns false and puts a one-line reason in error.
bool parseOptions(int argc, char **argv, Options &opts, std::string &error);

// The options of the k-th unit of --units: its address, a name and values of its own, and the
// module faults only when --fault-units names it (or is not given).
Options forUnit(const Options &opts, size_t k);

// The full --help text.
std::string usageText();

// How long one character takes on the serial line at --baud, in ms: a start bit, 8 data bits,
// the parity bit if any and the stop bits (10 or 11 bit times). Both the line's pacing and the
// silence that ends a frame count in it.
double charMs(const Options &opts);

} // namespace damsim

#endif // DAMSIM_SIMOPTIONS_H
