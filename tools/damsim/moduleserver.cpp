/*
 * Answers Modbus requests as one simulated module, from a libmodbus register map filled with
 * identity, analog and digital input values. serve() decodes a request, starts the clock on the
 * first one, lets poll() apply whatever is due by then, and answers with nothing, an exception, a
 * normal libmodbus reply or a hand-built faulty frame. Silence, drop and outage are flags set by
 * poll(), which the caller's loop and the wait before a reply both run, so they can change in the
 * middle of a request. Each step after a wait therefore looks at the flags again.
 */
#include "tools/damsim/moduleserver.h"

#include "dam/damregisters.h"
#include "tools/damsim/rtuframer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace damsim {

// Set from a signal handler, hence the type. Each wait in these functions tests it, so a stop is
// not held up by a long delay or a full buffer.
volatile std::sig_atomic_t g_stopRequested = 0;

// Not wall-clock time: setting the system clock cannot shift delays or outage phases.
double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
}

void emitLine(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    // Tests wait on these lines through a pipe: never leave one in the buffer.
    std::fflush(stdout);
}

namespace {

// One register for every 16-bit address, so a range that ends at or below 0x10000 can index the
// tables directly.
constexpr int kHoldingSize = 0x10000;
constexpr int kInputSize = 0x10000;

// Modbus sends the high byte first: 0x01 0x2C is 300. The caller must have checked that two bytes
// are there.
std::uint16_t rd16(const std::uint8_t *p)
{
    return std::uint16_t((p[0] << 8) | p[1]);
}

// Whether the registers [addr, addr + cnt) meet the block [start, end).
bool overlaps(int addr, int cnt, int start, int end)
{
    return cnt > 0 && addr < end && addr + cnt > start;
}

} // namespace

ModuleServer::ModuleServer(const Options &opts) : opts(opts)
{
    // No coils or discrete inputs are mapped, so libmodbus refuses requests for them. If the
    // allocation fails, map stays null and the filling below, which dereferences it, is skipped.
    map = modbus_mapping_new_start_address(0, 0, 0, 0, 0, kHoldingSize, 0, kInputSize);
    if (!map)
        return;
    startMs = monotonicMs();
    fillIdentity();

    for (int i = 0; i < opts.diCount; ++i) {
        std::uint16_t v;
        // Given values that run short are padded with 0. By default unit 0 shows 1,0,1,0 and unit
        // 1 shows 0,1,0,1, so neighbouring units differ.
        if (opts.diGiven)
            v = i < int(opts.diValues.size()) ? opts.diValues[size_t(i)] : 0;
        else
            v = ((i + opts.unitIndex) % 2 == 0) ? 1 : 0;
        map->tab_input_registers[DamRegisters::kDiStart + i] = v;
    }
    refreshAi();
}

ModuleServer::~ModuleServer()
{
    if (map)
        modbus_mapping_free(map);
}

// Writes the whole block from opts. Run again whenever the name or the AI count changes, as the
// registers do not follow opts by themselves.
void ModuleServer::fillIdentity()
{
    using namespace DamRegisters;
    std::uint16_t *id = map->tab_registers + kIdentityStart;
    // Recognisable filler, the register's own address: a decoder that swaps words or mixes up
    // offsets shows it at once.
    for (int k = 0; k < kIdentityCount; ++k)
        id[k] = std::uint16_t(kIdentityStart + k);
    id[kOffManufacturer] = opts.manufacturer;
    // Zero-padded, and cut at 16 bytes without a terminator. Two characters share a register, the
    // first in the high byte: "AB" becomes 0x4142. kNameRegs must not exceed 8.
    unsigned char name[16] = {};
    std::memcpy(name, opts.name.data(), opts.name.size() < 16 ? opts.name.size() : 16);
    for (int k = 0; k < kNameRegs; ++k)
        id[kOffName + k] = std::uint16_t((name[2 * k] << 8) | name[2 * k + 1]);
    id[kOffInfoFormat] = opts.infoFormat;
    // Two counts in one register: 8 inputs and 2 outputs give 0x0802.
    id[kOffAiAoCount] = std::uint16_t((opts.aiCount << 8) | opts.aoCount);
    id[kOffDiDoCount] = std::uint16_t((opts.diCount << 8) | opts.doCount);
}

// Values are a function of elapsed time, not of how often this runs, so extra calls do no harm.
void ModuleServer::refreshAi()
{
    const double t = (monotonicMs() - startMs) / 1000.0;
    for (int i = 0; i < opts.aiCount; ++i) {
        float value;
        if (opts.aiConstant) {
            // Several units: 100 apart, so a value shows at a glance which unit it came from.
            value = i < int(opts.aiValues.size()) ? opts.aiValues[size_t(i)] : 0.0f;
            if (opts.unitIndex > 0) // the first keeps its values to the bit, -0 included
                value += 100.0f * float(opts.unitIndex);
        } else {
            // Inside the display's default 0..20, each channel at its own level and pace, each
            // unit at its own phase.
            const double centre = 3.0 + 2.0 * (i % 8);
            // The remainder is taken first: channel 0 has 20 s, channel 1 33 s, channel 8 23 s.
            // With centres from 3 to 17 and a swing of 2.5, values stay within 0.5 to 19.5.
            const double period = 20.0 + (13 * i) % 101;
            const double phase = 0.7 * i + 1.3 * opts.unitIndex;
            value = float(centre + 2.5 * std::sin(2.0 * M_PI * t / period + phase));
        }
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // High word at the lower address: 1.0f is 0x3F800000, stored as 0x3F80 then 0x0000.
        map->tab_registers[DamRegisters::kAiStart + 2 * i] = std::uint16_t(bits >> 16);
        map->tab_registers[DamRegisters::kAiStart + 2 * i + 1] = std::uint16_t(bits & 0xFFFF);
    }
}

// With no channels the first two registers still count as AI, so a configured AI exception or
// fault can still hit a read there.
bool ModuleServer::touchesAi(int addr, int cnt) const
{
    const int aiEnd = DamRegisters::kAiStart + (opts.aiCount > 0 ? 2 * opts.aiCount : 2);
    return overlaps(addr, cnt, DamRegisters::kAiStart, aiEnd);
}

// These function codes write holding registers. Touching a single protected register is enough to
// refuse the whole write.
bool ModuleServer::touchesProtectedForWrite(int fc, int addr, int cnt) const
{
    if (fc != 6 && fc != 16 && fc != 22 && fc != 23)
        return false;
    const int idStart = DamRegisters::kIdentityStart;
    const int aiStart = DamRegisters::kAiStart;
    return overlaps(addr, cnt, idStart, idStart + DamRegisters::kIdentityCount)
           || overlaps(addr, cnt, aiStart, aiStart + 2 * opts.aiCount);
}

// Waits first, then looks at the flags, because the wait itself can set them.
bool ModuleServer::replyStillDue()
{
    waitBeforeReply();
    return !dropPending && !g_stopRequested;
}

// Sleeps in slices of at most 10 ms, so a stop or a drop falling due ends the wait early. A zero
// delay returns without polling.
void ModuleServer::waitBeforeReply()
{
    const double until = monotonicMs() + opts.delayMs;
    while (!g_stopRequested) {
        const double left = until - monotonicMs();
        if (left <= 0)
            break;
        const double slice = left < 10.0 ? left : 10.0;
        timespec ts{0, long(slice * 1.0e6)};
        nanosleep(&ts, nullptr);
        poll();
        if (dropPending)
            break;
    }
}

// Time counts from the first request, so nothing happens until a master has spoken. Safe to call
// at any rate: each change is acted on once, at its edge.
void ModuleServer::poll()
{
    if (firstRequestMs < 0)
        return;
    const double since = monotonicMs() - firstRequestMs;
    if (opts.silentAfter >= 0 && !silentAnnounced && since >= opts.silentAfter * 1000.0) {
        silentAnnounced = true;
        emitLine("damsim silent%s", unitTag().c_str());
    }
    if (opts.dropAfter >= 0 && since >= opts.dropAfter * 1000.0)
        dropPending = true;
    if (opts.flapUp > 0) {
        const double periodMs = (opts.flapUp + opts.flapDown) * 1000.0;
        // With 5 s up and 3 s down, 14 s falls 6 s into its period, so the module is down; at 16 s
        // a new period starts and it is up.
        const bool down = std::fmod(since, periodMs) >= opts.flapUp * 1000.0;
        if (down && !outage) {
            phaseLines.push_back("damsim flap down" + unitTag());
        } else if (!down && outage) {
            // The new name and count are stored in opts, so later returns find them equal and
            // rewrite nothing.
            const bool rename = !opts.flapName.empty() && opts.name != opts.flapName;
            const bool recount = opts.flapAi >= 0 && opts.aiCount != opts.flapAi;
            if (rename || recount) {
                if (rename)
                    opts.name = opts.flapName;
                if (recount)
                    opts.aiCount = opts.flapAi;
                fillIdentity();
                refreshAi();
            }
            phaseLines.push_back("damsim flap up" + unitTag());
        }
        // Updated last, since the edge tests above compare against the previous state.
        outage = down;
    }
}

// Lines are queued by poll() and printed here, so the main loop can first close or reopen its
// listener, or reset the line mode, before anyone reads of the change.
void ModuleServer::announcePhase()
{
    for (const std::string &line : phaseLines)
        emitLine("%s", line.c_str());
    phaseLines.clear();
}

void ModuleServer::startClock(double ms)
{
    if (firstRequestMs < 0)
        firstRequestMs = ms;
}

std::string ModuleServer::unitTag() const
{
    return opts.severalUnits ? " unit " + std::to_string(opts.address) : std::string();
}

// Clears the request as it reads it, so one identity read ends one connection. reset is set even
// when the result is false.
bool ModuleServer::takeCloseRequest(bool &reset)
{
    reset = opts.onIdentity == Options::OnIdentity::Reset;
    const bool due = closeRequested;
    closeRequested = false;
    return due;
}

// Returns true once a reply has been attempted, which the TCP loop counts; false means the request
// goes unanswered.
bool ModuleServer::serve(modbus_t *ctx, const std::uint8_t *req, int length)
{
    if (outage)
        return false;
    const double receivedMs = monotonicMs();
    // 7 bytes on TCP, 1 on RTU; the function code comes right after.
    const int off = modbus_get_header_length(ctx);
    if (length <= off)
        return false;
    const int fc = req[off];
    int addr = 0;
    int cnt = 0;
    int writeAddr = 0;
    int writeCnt = 0;
    const std::uint8_t *pdu = req + off;
    const int pduLen = length - off;
    switch (fc) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 15:
    case 16:
        // A request too short for its fields leaves the range at zero, and libmodbus gets to judge
        // it.
        if (pduLen >= 5) {
            addr = rd16(pdu + 1);
            cnt = rd16(pdu + 3);
        }
        writeAddr = addr;
        writeCnt = cnt;
        break;
    case 5:
    case 6:
    case 22:
        if (pduLen >= 3) {
            addr = rd16(pdu + 1);
            cnt = 1;
        }
        writeAddr = addr;
        writeCnt = cnt;
        break;
    // Reads and writes in one request, the one case where the two ranges differ.
    case 23:
        if (pduLen >= 9) {
            addr = rd16(pdu + 1);
            cnt = rd16(pdu + 3);
            writeAddr = rd16(pdu + 5);
            writeCnt = rd16(pdu + 7);
        }
        break;
    default: break;
    }

    if (opts.trace && opts.severalUnits)
        emitLine("REQ fc=%d addr=%d cnt=%d t=%.3f unit=%d", fc, addr, cnt, receivedMs,
                 opts.address);
    else if (opts.trace)
        emitLine("REQ fc=%d addr=%d cnt=%d t=%.3f", fc, addr, cnt, receivedMs);

    // Must come before poll(), which does nothing while the clock is unset. With a silence time of
    // 0 even this first request goes unanswered.
    startClock(receivedMs);
    poll();
    if (dropPending || silentAnnounced)
        return false;

    // Leaves the closing to the caller through takeCloseRequest(). The RTU loop does not ask for
    // it, so there the master just gets silence.
    if (opts.onIdentity != Options::OnIdentity::Answer && fc == 3
        && addr == DamRegisters::kIdentityStart) {
        closeRequested = true;
        return false;
    }
    int exception = 0;
    if (opts.aiException && (fc == 3 || fc == 23) && touchesAi(addr, cnt))
        exception = opts.aiException;
    else if (opts.diException && fc == 4
             && overlaps(addr, cnt, DamRegisters::kDiStart, DamRegisters::kDiStart + opts.diCount))
        exception = opts.diException;
    else if (touchesProtectedForWrite(fc, writeAddr, writeCnt))
        exception = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    if (exception) {
        if (!replyStillDue())
            return false;
        sendStray(ctx);
        modbus_reply_exception(ctx, req, unsigned(exception));
        return true;
    }

    // Sampled before the delay, so a slow reply normally carries the values of the moment the
    // request came in.
    refreshAi();
    if (!replyStillDue())
        return false;
    // The delay may have crossed the silence point: a silent module sends nothing at all.
    poll();
    if (silentAnnounced)
        return false;
    // 125 registers make 250 data bytes, which fit the one-byte count. Reads outside these limits
    // go to libmodbus for its own exception.
    const bool plainRead = (fc == 3 || fc == 4) && cnt >= 1 && cnt <= 125 && addr + cnt <= 0x10000;
    if (plainRead && hasFrameFaults()) {
        replyRawRead(ctx, req, fc, addr, cnt);
        return true;
    }
    // replyRawRead() counts for itself, so a read is counted once on either path.
    if (plainRead)
        ++readReplies;
    sendStray(ctx);
    modbus_reply(ctx, req, length, map);
    return true;
}

// Any fault option sends all plain reads through replyRawRead(), including those that come out
// well formed, because libmodbus cannot build a wrong frame.
bool ModuleServer::hasFrameFaults() const
{
    return opts.garbageAfterReply || opts.mbapLengthAt || opts.truncateAt || opts.byteCountAt
           || opts.wrongFunction || opts.wrongCount || opts.echoWriteReply || opts.wrongUnitId
           || opts.wrongProtocolId || opts.mbapLengthOff || opts.wrongUnitIdOnIdentity;
}

namespace {

// Blocks until all of frame is written: replies are small, and a full pseudo-terminal or
// socket buffer drains in microseconds.
void writeAll(int fd, const std::vector<std::uint8_t> &frame, bool socket)
{
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = socket ? send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL)
                                 : write(fd, frame.data() + sent, frame.size() - sent);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        // Any other error means the peer is gone or the descriptor unusable; the rest of the frame
        // is dropped.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
        if (g_stopRequested)
            return;
    }
}

// 255 goes to 1 rather than wrapping to 0, the broadcast address.
std::uint8_t otherUnit(std::uint8_t unit)
{
    return unit == 255 ? 1 : std::uint8_t(unit + 1);
}

void put16(std::vector<std::uint8_t> &out, int v)
{
    out.push_back(std::uint8_t((v >> 8) & 0xFF));
    out.push_back(std::uint8_t(v & 0xFF));
}

} // namespace

// Relies on serve() having checked the range. Adds the stray bytes itself, so serve() must not
// call sendStray() on this path.
void ModuleServer::replyRawRead(modbus_t *ctx, const std::uint8_t *req, int fc, int addr, int cnt)
{
    // Counts from 1, so an option left at 0 matches no reply.
    const int nth = ++readReplies;
    const bool ai = fc == 3 && touchesAi(addr, cnt);
    const bool identity = fc == 3 && addr == DamRegisters::kIdentityStart;

    std::vector<std::uint8_t> pdu;
    int trueByteCount = 0;
    // Has the shape of an answer to function 16: address and count, no data.
    if (ai && opts.echoWriteReply) {
        pdu.push_back(16);
        put16(pdu, addr);
        put16(pdu, cnt);
    } else {
        const int replyFc = ai && opts.wrongFunction ? 4 : fc;
        int replyCnt = ai && opts.wrongCount ? cnt + 2 : cnt;
        if (addr + replyCnt > 0x10000)
            replyCnt = 0x10000 - addr;
        const std::uint16_t *table = fc == 3 ? map->tab_registers : map->tab_input_registers;
        trueByteCount = 2 * replyCnt;
        // Only the announced count changes, not the data: 4 registers claim 28 bytes instead of 8,
        // and 125 claim 270, which the mask turns into 14.
        const int byteCount = nth == opts.byteCountAt ? trueByteCount + 20 : trueByteCount;
        pdu.push_back(std::uint8_t(replyFc));
        pdu.push_back(std::uint8_t(byteCount & 0xFF));
        for (int k = 0; k < replyCnt; ++k)
            put16(pdu, table[addr + k]);
    }

    const bool tcp = modbus_get_header_length(ctx) == 7;
    std::uint8_t unit = tcp ? req[6] : req[0];
    if ((ai && opts.wrongUnitId) || (identity && opts.wrongUnitIdOnIdentity))
        unit = otherUnit(unit);

    std::vector<std::uint8_t> frame;
    if (tcp) {
        // Counts the unit byte and the PDU: a read of 2 registers has a 6-byte PDU and a length of
        // 7. A fixed mbapLength, applied last, wins over the offset.
        int mbapLength = 1 + int(pdu.size());
        if (ai && opts.mbapLengthOff)
            mbapLength = std::min(0xFFFF, std::max(0, mbapLength + opts.mbapLengthOff));
        if (nth == opts.mbapLengthAt)
            mbapLength = opts.mbapLength;
        frame = {req[0], req[1]};
        put16(frame, ai && opts.wrongProtocolId ? 1 : 0);
        put16(frame, mbapLength);
        frame.push_back(unit);
        frame.insert(frame.end(), pdu.begin(), pdu.end());
    } else {
        // Stray bytes lead the frame but stay out of the CRC, which starts at the unit byte and
        // goes out low byte first.
        frame = strayBytes();
        const size_t start = frame.size();
        frame.push_back(unit);
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        const std::uint16_t crc = modbusCrc(frame.data() + start, frame.size() - start);
        frame.push_back(std::uint8_t(crc & 0xFF));
        frame.push_back(std::uint8_t(crc >> 8));
    }
    // Cut before the garbage is added, so both faults on one reply give half a frame followed by
    // all the garbage. A 13-byte frame keeps 6.
    if (nth == opts.truncateAt)
        frame.resize(frame.size() / 2);
    if (nth == opts.garbageAfterReply) {
        static const std::uint8_t kGarbage[] = {0x13, 0x37, 0xDE, 0xAD, 0xBE, 0xEF, 0x42};
        frame.insert(frame.end(), std::begin(kGarbage), std::end(kGarbage));
    }
    writeAll(modbus_get_socket(ctx), frame, tcp);
}

std::vector<std::uint8_t> ModuleServer::strayBytes()
{
    if (!opts.strayNoise)
        return opts.strayBytes;
    // xorshift32: the same noise on every run, so a failure can be replayed.
    auto next = [this]() {
        // Each call moves the state on, so the noise depends on how many replies came before. The
        // state must not be 0, from which xorshift never leaves.
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 17;
        noiseState ^= noiseState << 5;
        return noiseState;
    };
    std::vector<std::uint8_t> noise(1 + next() % 3);
    for (auto &b : noise)
        b = std::uint8_t(next() >> 24);
    return noise;
}

// Serial lines only. Called after the reply delay, so the bytes run straight into the reply that
// follows.
void ModuleServer::sendStray(modbus_t *ctx)
{
    if (modbus_get_header_length(ctx) == 7 || (!opts.strayNoise && opts.strayBytes.empty()))
        return;
    writeAll(modbus_get_socket(ctx), strayBytes(), false);
}

} // namespace damsim
