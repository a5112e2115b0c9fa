#ifndef DAMSIM_RTUFRAMER_H
#define DAMSIM_RTUFRAMER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace damsim {

std::uint16_t modbusCrc(const std::uint8_t *data, size_t length);

// Cuts the byte stream of a serial line into request frames for its addresses (one module, or
// the several units of a rack sharing the line).
// A pseudo-terminal delivers a whole frame at once and a real line may split
// it anywhere, so frames are cut by the length their function code implies and
// checked by CRC; a frame of unknown length ends at a silence. Bytes that do not
// start a valid frame for this address are skipped one at a time, so a burst of
// noise or a frame for another module costs nothing but itself.
class RtuFramer
{
public:
    RtuFramer(std::vector<int> addresses, double silenceMs, double staleMs);

    void feed(const std::uint8_t *data, size_t length, double nowMs);
    // Delivers every complete frame (with address and CRC) to onFrame.
    void process(double nowMs, const std::function<void(const std::uint8_t *, int)> &onFrame);

private:
    // >0 total length; 0 not yet known; -1 length is not implied by the function code
    int expectedLength() const;
    bool crcOk(size_t length) const;

    bool ours(std::uint8_t address) const;

    std::vector<int> addresses;
    double silenceMs;
    double staleMs;
    double lastByteMs = 0;
    std::vector<std::uint8_t> buf;
};

// Watches a serial line in ASCII command mode for the switch to Modbus RTU.
class ModeSwitchDetector
{
public:
    explicit ModeSwitchDetector(const std::vector<int> &addresses);
    // Returns true once the command for one of the addresses has been seen; rest gets
    // the bytes that followed it in this chunk.
    bool feed(const std::uint8_t *data, size_t length, std::vector<std::uint8_t> &rest);

private:
    std::vector<std::string> commands; // all of the same length
    std::string window;
};

} // namespace damsim

#endif // DAMSIM_RTUFRAMER_H
