#include "tools/damsim/moduleserver.h"

#include "dam/damregisters.h"

#include <sys/socket.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace damsim {

volatile std::sig_atomic_t g_stopRequested = 0;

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

constexpr int kHoldingSize = 0x10000;
constexpr int kInputSize = 0x10000;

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

ModuleServer::ModuleServer(const Options &opts) : m_opts(opts)
{
    m_map = modbus_mapping_new_start_address(0, 0, 0, 0, 0, kHoldingSize, 0, kInputSize);
    if (!m_map)
        return;
    m_startMs = monotonicMs();
    fillIdentity();

    for (int i = 0; i < m_opts.diCount; ++i) {
        std::uint16_t v;
        if (m_opts.diGiven)
            v = i < int(m_opts.diValues.size()) ? m_opts.diValues[size_t(i)] : 0;
        else
            v = (i % 2 == 0) ? 1 : 0;
        m_map->tab_input_registers[DamRegisters::kDiStart + i] = v;
    }
    refreshAi();
}

ModuleServer::~ModuleServer()
{
    if (m_map)
        modbus_mapping_free(m_map);
}

void ModuleServer::fillIdentity()
{
    using namespace DamRegisters;
    std::uint16_t *id = m_map->tab_registers + kIdentityStart;
    // Recognisable filler, the register's own address: a decoder that swaps words or mixes up
    // offsets shows it at once.
    for (int k = 0; k < kIdentityCount; ++k)
        id[k] = std::uint16_t(kIdentityStart + k);
    id[kOffManufacturer] = m_opts.manufacturer;
    unsigned char name[16] = {};
    std::memcpy(name, m_opts.name.data(), m_opts.name.size() < 16 ? m_opts.name.size() : 16);
    for (int k = 0; k < kNameRegs; ++k)
        id[kOffName + k] = std::uint16_t((name[2 * k] << 8) | name[2 * k + 1]);
    id[kOffInfoFormat] = m_opts.infoFormat;
    id[kOffAiAoCount] = std::uint16_t((m_opts.aiCount << 8) | m_opts.aoCount);
    id[kOffDiDoCount] = std::uint16_t((m_opts.diCount << 8) | m_opts.doCount);
}

void ModuleServer::refreshAi()
{
    const double t = (monotonicMs() - m_startMs) / 1000.0;
    for (int i = 0; i < m_opts.aiCount; ++i) {
        float value;
        if (m_opts.aiConstant) {
            value = i < int(m_opts.aiValues.size()) ? m_opts.aiValues[size_t(i)] : 0.0f;
        } else {
            // Inside the display's default 0..20, each channel at its own level and pace.
            const double centre = 3.0 + 2.0 * (i % 8);
            const double period = 20.0 + (13 * i) % 101;
            value = float(centre + 2.5 * std::sin(2.0 * M_PI * t / period + 0.7 * i));
        }
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        m_map->tab_registers[DamRegisters::kAiStart + 2 * i] = std::uint16_t(bits >> 16);
        m_map->tab_registers[DamRegisters::kAiStart + 2 * i + 1] = std::uint16_t(bits & 0xFFFF);
    }
}

bool ModuleServer::touchesAi(int addr, int cnt) const
{
    const int aiEnd = DamRegisters::kAiStart + (m_opts.aiCount > 0 ? 2 * m_opts.aiCount : 2);
    return overlaps(addr, cnt, DamRegisters::kAiStart, aiEnd);
}

bool ModuleServer::touchesProtectedForWrite(int fc, int addr, int cnt) const
{
    if (fc != 6 && fc != 16 && fc != 22 && fc != 23)
        return false;
    const int idStart = DamRegisters::kIdentityStart;
    const int aiStart = DamRegisters::kAiStart;
    return overlaps(addr, cnt, idStart, idStart + DamRegisters::kIdentityCount)
           || overlaps(addr, cnt, aiStart, aiStart + 2 * m_opts.aiCount);
}

bool ModuleServer::replyStillDue()
{
    waitBeforeReply();
    return !m_dropDue && !g_stopRequested;
}

void ModuleServer::waitBeforeReply()
{
    const double until = monotonicMs() + m_opts.delayMs;
    while (!g_stopRequested) {
        const double left = until - monotonicMs();
        if (left <= 0)
            break;
        const double slice = left < 10.0 ? left : 10.0;
        timespec ts{0, long(slice * 1.0e6)};
        nanosleep(&ts, nullptr);
        poll();
        if (m_dropDue)
            break;
    }
}

void ModuleServer::poll()
{
    if (m_firstRequestMs < 0)
        return;
    const double since = monotonicMs() - m_firstRequestMs;
    if (m_opts.silentAfter >= 0 && !m_silentAnnounced && since >= m_opts.silentAfter * 1000.0) {
        m_silentAnnounced = true;
        emitLine("damsim silent");
    }
    if (m_opts.dropAfter >= 0 && since >= m_opts.dropAfter * 1000.0)
        m_dropDue = true;
    if (m_opts.flapUp > 0) {
        const double periodMs = (m_opts.flapUp + m_opts.flapDown) * 1000.0;
        const bool down = std::fmod(since, periodMs) >= m_opts.flapUp * 1000.0;
        if (down && !m_down) {
            emitLine("damsim flap down");
        } else if (!down && m_down) {
            const bool rename = !m_opts.flapName.empty() && m_opts.name != m_opts.flapName;
            const bool recount = m_opts.flapAi >= 0 && m_opts.aiCount != m_opts.flapAi;
            if (rename || recount) {
                if (rename)
                    m_opts.name = m_opts.flapName;
                if (recount)
                    m_opts.aiCount = m_opts.flapAi;
                fillIdentity();
                refreshAi();
            }
            emitLine("damsim flap up");
        }
        m_down = down;
    }
}

bool ModuleServer::takeCloseRequest(bool &reset)
{
    reset = m_opts.onIdentity == Options::OnIdentity::Reset;
    const bool due = m_closeRequested;
    m_closeRequested = false;
    return due;
}

void ModuleServer::serve(modbus_t *ctx, const std::uint8_t *req, int length)
{
    if (m_down)
        return;
    const double receivedMs = monotonicMs();
    const int off = modbus_get_header_length(ctx);
    if (length <= off)
        return;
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

    if (m_opts.trace)
        emitLine("REQ fc=%d addr=%d cnt=%d t=%.3f", fc, addr, cnt, receivedMs);

    if (m_firstRequestMs < 0)
        m_firstRequestMs = receivedMs;
    poll();
    if (m_dropDue || m_silentAnnounced)
        return;

    if (m_opts.onIdentity != Options::OnIdentity::Answer && fc == 3
        && addr == DamRegisters::kIdentityStart) {
        m_closeRequested = true;
        return;
    }
    if (m_opts.aiException && (fc == 3 || fc == 23) && touchesAi(addr, cnt)) {
        if (replyStillDue())
            modbus_reply_exception(ctx, req, unsigned(m_opts.aiException));
        return;
    }
    if (m_opts.diException && fc == 4
        && overlaps(addr, cnt, DamRegisters::kDiStart, DamRegisters::kDiStart + m_opts.diCount)) {
        if (replyStillDue())
            modbus_reply_exception(ctx, req, unsigned(m_opts.diException));
        return;
    }
    if (touchesProtectedForWrite(fc, writeAddr, writeCnt)) {
        if (replyStillDue())
            modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        return;
    }

    refreshAi();
    if (!replyStillDue())
        return;
    // The delay may have crossed the silence point: a silent module sends nothing at all.
    poll();
    if (m_silentAnnounced)
        return;
    const bool plainRead = (fc == 3 || fc == 4) && cnt >= 1 && cnt <= 125 && addr + cnt <= 0x10000;
    if (plainRead && hasFrameFaults() && off == 7) {
        replyRawRead(ctx, req, fc, addr, cnt);
        return;
    }
    if (plainRead)
        ++m_readReplies;
    modbus_reply(ctx, req, length, m_map);
}

bool ModuleServer::hasFrameFaults() const
{
    return m_opts.garbageAfterReply || m_opts.mbapLengthAt || m_opts.truncateAt
           || m_opts.byteCountAt || m_opts.wrongFunction || m_opts.wrongCount;
}

void ModuleServer::replyRawRead(modbus_t *ctx, const std::uint8_t *req, int fc, int addr, int cnt)
{
    const int nth = ++m_readReplies;
    const bool ai = fc == 3 && touchesAi(addr, cnt);
    const int replyFc = ai && m_opts.wrongFunction ? 4 : fc;
    int replyCnt = ai && m_opts.wrongCount ? cnt + 2 : cnt;
    if (addr + replyCnt > 0x10000)
        replyCnt = 0x10000 - addr;
    const std::uint16_t *table = fc == 3 ? m_map->tab_registers : m_map->tab_input_registers;

    int byteCount = 2 * replyCnt;
    int mbapLength = 3 + byteCount; // unit, function, byte count, data
    if (nth == m_opts.byteCountAt)
        byteCount += 20;
    if (nth == m_opts.mbapLengthAt)
        mbapLength = m_opts.mbapLength;
    std::vector<std::uint8_t> frame{req[0],
                                    req[1],
                                    0,
                                    0,
                                    std::uint8_t(mbapLength >> 8),
                                    std::uint8_t(mbapLength & 0xFF),
                                    req[6],
                                    std::uint8_t(replyFc),
                                    std::uint8_t(byteCount & 0xFF)};
    for (int k = 0; k < replyCnt; ++k) {
        frame.push_back(std::uint8_t(table[addr + k] >> 8));
        frame.push_back(std::uint8_t(table[addr + k] & 0xFF));
    }
    if (nth == m_opts.truncateAt)
        frame.resize(frame.size() / 2);
    if (nth == m_opts.garbageAfterReply) {
        static const std::uint8_t kGarbage[] = {0x13, 0x37, 0xDE, 0xAD, 0xBE, 0xEF, 0x42};
        frame.insert(frame.end(), std::begin(kGarbage), std::end(kGarbage));
    }
    const int fd = modbus_get_socket(ctx);
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

} // namespace damsim
