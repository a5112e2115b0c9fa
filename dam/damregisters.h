#ifndef DAMREGISTERS_H
#define DAMREGISTERS_H

// The module's register map, as the master and the simulator both see it.
// Plain C++ so the libmodbus simulator can include it without Qt.

#include <cstdint>

namespace DamRegisters {

// Identity register 1 of every module of the family: the ASCII letters "HV".
constexpr std::uint16_t kManufacturerCode = 0x4856;

constexpr std::uint16_t kIdentityStart = 0xA000;
constexpr int kIdentityCount = 35;
constexpr std::uint16_t kAiStart = 0x0200;
constexpr std::uint16_t kDiStart = 0x0000;

// Identity block offsets counted from kIdentityStart.
constexpr int kOffManufacturer = 1;
constexpr int kOffName = 2; // 8 registers, two characters each, high byte first
constexpr int kNameRegs = 8;
constexpr int kOffInfoFormat = 10;
constexpr int kOffAiAoCount = 20;
constexpr int kOffDiDoCount = 21;

// The only identity layout this program understands.
constexpr std::uint16_t kAcceptedInfoFormat = 1;

} // namespace DamRegisters

#endif // DAMREGISTERS_H
