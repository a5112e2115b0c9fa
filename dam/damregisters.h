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
constexpr int kOffInfoU32At11 = 11; // two registers, high word first, as every 32-bit field
constexpr int kOffInfoU16At13 = 13;
constexpr int kOffInfoU32At14 = 14;
constexpr int kOffInfoU32At16 = 16;
constexpr int kOffInfoU32At18 = 18;
constexpr int kOffAiAoCount = 20; // AI count << 8 | AO count
constexpr int kOffDiDoCount = 21; // DI count << 8 | DO count
constexpr int kOffInfoU32At24 = 24;
constexpr int kOffInfoU32At26 = 26;
constexpr int kOffInfoU32At28 = 28;
constexpr int kOffInfoU32At30 = 30;
constexpr int kOffInfoU48At32 = 32; // three registers, high word first

// The only identity layout this program understands.
constexpr std::uint16_t kAcceptedInfoFormat = 1;

} // namespace DamRegisters

#endif // DAMREGISTERS_H
