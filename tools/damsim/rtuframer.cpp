#include "tools/damsim/rtuframer.h"

namespace damsim {

std::uint16_t modbusCrc(const std::uint8_t *data, size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

RtuFramer::RtuFramer(int address, double silenceMs, double staleMs)
    : m_address(address), m_silenceMs(silenceMs), m_staleMs(staleMs)
{
}

void RtuFramer::feed(const std::uint8_t *data, size_t length, double nowMs)
{
    if (length == 0)
        return;
    m_buf.insert(m_buf.end(), data, data + length);
    m_lastByteMs = nowMs;
}

int RtuFramer::expectedLength() const
{
    if (m_buf.size() < 2)
        return 0;
    switch (m_buf[1]) {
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
    case 16: return m_buf.size() < 7 ? 0 : 9 + m_buf[6];
    case 23: return m_buf.size() < 11 ? 0 : 13 + m_buf[10];
    default: return -1;
    }
}

bool RtuFramer::crcOk(size_t length) const
{
    if (length < 4 || length > m_buf.size())
        return false;
    const std::uint16_t crc = modbusCrc(m_buf.data(), length - 2);
    return m_buf[length - 2] == (crc & 0xFF) && m_buf[length - 1] == (crc >> 8);
}

void RtuFramer::process(double nowMs, const std::function<void(const std::uint8_t *, int)> &onFrame)
{
    const bool silent = nowMs - m_lastByteMs >= m_silenceMs;
    while (!m_buf.empty()) {
        if (m_buf[0] != m_address) {
            m_buf.erase(m_buf.begin());
            continue;
        }
        const int need = expectedLength();
        if (need == 0)
            break;
        if (need > 0) {
            if (m_buf.size() < size_t(need))
                break;
            if (crcOk(size_t(need))) {
                const std::vector<std::uint8_t> frame(m_buf.begin(), m_buf.begin() + need);
                m_buf.erase(m_buf.begin(), m_buf.begin() + need);
                onFrame(frame.data(), need);
            } else {
                m_buf.erase(m_buf.begin());
            }
            continue;
        }
        // Unknown function code: the frame is whatever arrived before the silence.
        if (!silent)
            break;
        if (m_buf.size() <= 256 && crcOk(m_buf.size())) {
            const std::vector<std::uint8_t> frame = m_buf;
            m_buf.clear();
            onFrame(frame.data(), int(frame.size()));
        } else {
            m_buf.erase(m_buf.begin());
        }
    }
    // A partial frame that never completed must not swallow the next request.
    if (!m_buf.empty() && nowMs - m_lastByteMs >= m_staleMs)
        m_buf.clear();
}

ModeSwitchDetector::ModeSwitchDetector(int address)
{
    m_command = "$";
    m_command += char('0' + ((address >> 4) & 0x0F));
    m_command += char('0' + (address & 0x0F));
    m_command += "CM_QZASCII_TO_MODBUSRTU\r\n";
}

bool ModeSwitchDetector::feed(const std::uint8_t *data, size_t length,
                              std::vector<std::uint8_t> &rest)
{
    for (size_t i = 0; i < length; ++i) {
        m_window += char(data[i]);
        if (m_window.size() > m_command.size())
            m_window.erase(0, m_window.size() - m_command.size());
        if (m_window == m_command) {
            rest.assign(data + i + 1, data + length);
            m_window.clear();
            return true;
        }
    }
    return false;
}

} // namespace damsim
