/*
 * Turns the raw bytes of a serial line into Modbus RTU requests and spots the ASCII command that
 * switches a line to RTU. Bytes gather through feed(), and process() cuts and checks frames from
 * the front of that buffer, using the time of the last byte to judge silences. ModeSwitchDetector
 * works apart from this, on a sliding window of recent characters.
 */
#include "tools/damsim/rtuframer.h"

#include <algorithm>
#include <utility>

namespace damsim {

std::uint16_t modbusCrc(const std::uint8_t *data, size_t length)
{
    // The usual Modbus CRC-16, shifted right bit by bit; crcOk() expects its low byte first on the
    // wire.
    std::uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

RtuFramer::RtuFramer(std::vector<int> addresses, double silenceMs, double staleMs)
    : addresses(std::move(addresses)), silenceMs(silenceMs), staleMs(staleMs)
{
}

bool RtuFramer::ours(std::uint8_t address) const
{
    return std::find(addresses.begin(), addresses.end(), int(address)) != addresses.end();
}

void RtuFramer::feed(const std::uint8_t *data, size_t length, double nowMs)
{
    // An empty read must not refresh lastByteMs, or a silence would never be noticed.
    if (length == 0)
        return;
    buf.insert(buf.end(), data, data + length);
    lastByteMs = nowMs;
}

int RtuFramer::expectedLength() const
{
    if (buf.size() < 2)
        return 0;
    switch (buf[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 7:
    case 11:
    case 12:
    case 17: return 4;
    case 22: return 10;
    case 15:
    // Byte 6 counts the data bytes: writing two registers gives 9 + 4 = 13, that is 7 bytes up to
    // the count, 4 of data and 2 of CRC.
    case 16: return buf.size() < 7 ? 0 : 9 + buf[6];
    case 23: return buf.size() < 11 ? 0 : 13 + buf[10];
    default: return -1;
    }
}

bool RtuFramer::crcOk(size_t length) const
{
    if (length < 4 || length > buf.size())
        return false;
    const std::uint16_t crc = modbusCrc(buf.data(), length - 2);
    return buf[length - 2] == (crc & 0xFF) && buf[length - 1] == (crc >> 8);
}

void RtuFramer::process(double nowMs, const std::function<void(const std::uint8_t *, int)> &onFrame)
{
    const bool silent = nowMs - lastByteMs >= silenceMs;
    while (!buf.empty()) {
        if (!ours(buf[0])) {
            buf.erase(buf.begin());
            continue;
        }
        const int need = expectedLength();
        if (need == 0)
            break;
        if (need > 0) {
            if (buf.size() < size_t(need))
                break;
            if (crcOk(size_t(need))) {
                // The frame is copied and taken out of buf before the callback runs, so the
                // callback's data does not depend on buf.
                const std::vector<std::uint8_t> frame(buf.begin(), buf.begin() + need);
                buf.erase(buf.begin(), buf.begin() + need);
                onFrame(frame.data(), need);
            } else {
                // Only one byte goes, because a valid frame may begin inside the failed one.
                buf.erase(buf.begin());
            }
            continue;
        }
        // Unknown function code: the frame is whatever arrived before the silence.
        if (!silent)
            break;
        // An RTU frame is at most 256 bytes long. On a mismatch the loop retries from the next
        // byte.
        if (buf.size() <= 256 && crcOk(buf.size())) {
            const std::vector<std::uint8_t> frame = buf;
            buf.clear();
            onFrame(frame.data(), int(frame.size()));
        } else {
            buf.erase(buf.begin());
        }
    }
    // A partial frame that never completed must not swallow the next request.
    if (!buf.empty() && nowMs - lastByteMs >= staleMs)
        buf.clear();
}

ModeSwitchDetector::ModeSwitchDetector(const std::vector<int> &addresses)
{
    for (int address : addresses) {
        std::string command = "$";
        // Nibbles above 9 run on past '9' in ASCII instead of becoming letters: address 0x1F gives
        // "1?".
        command += char('0' + ((address >> 4) & 0x0F));
        command += char('0' + (address & 0x0F));
        command += "CM_QZASCII_TO_MODBUSRTU\r\n";
        commands.push_back(command);
    }
}

bool ModeSwitchDetector::feed(const std::uint8_t *data, size_t length,
                              std::vector<std::uint8_t> &rest)
{
    for (size_t i = 0; i < length; ++i) {
        window += char(data[i]);
        const size_t size = commands.empty() ? 0 : commands.front().size();
        // The window keeps just one command's length, so a command split over several chunks is
        // still found.
        if (window.size() > size)
            window.erase(0, window.size() - size);
        if (std::find(commands.begin(), commands.end(), window) != commands.end()) {
            rest.assign(data + i + 1, data + length);
            window.clear();
            return true;
        }
    }
    return false;
}

} // namespace damsim
