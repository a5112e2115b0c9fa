/*
 * Turns raw register values into a module's block and keeps its analog readings current.
 * decodeIdentity passes the reply through checkIdentity and, once it is accepted, allocates a
 * DefDevInf, fills it by the DamRegisters offsets and creates one channel object per counted input
 * and output. decodeAiValues later writes into those same channel objects, so a block must exist
 * before a reading can be stored. Both join register pairs through u32, high word first.
 */
#include "dam/defdevinf.h"

#include "dam/damregisters.h"

#include <cstring>

DefDevInf::DefDevInf(QObject *parent) : QObject(parent) {}

DefDevInf::~DefDevInf()
{
    // The channels are plain structs with no QObject parent, so the block has to free them itself.
    qDeleteAll(aiList);
    qDeleteAll(aoList);
    qDeleteAll(diList);
    qDeleteAll(doList);
}

namespace {

// Unsigned shifts throughout: the int arithmetic hi * 65536 overflows for hi >= 0x8000.
quint32 u32(quint16 hi, quint16 lo)
{
    return (quint32(hi) << 16) | quint32(lo);
}

} // namespace

namespace DevInfDecode {

IdentityVerdict checkIdentity(const QVector<quint16> &regs)
{
    // Length comes first, since the lookups below index up to register 10. The family is tested
    // before the format, so a foreign module yields OtherFamily whatever its format register
    // holds.
    if (regs.size() < DamRegisters::kIdentityCount)
        return IdentityVerdict::TooShort;
    if (regs.at(DamRegisters::kOffManufacturer) != DamRegisters::kManufacturerCode)
        return IdentityVerdict::OtherFamily;
    if (regs.at(DamRegisters::kOffInfoFormat) != DamRegisters::kAcceptedInfoFormat)
        return IdentityVerdict::NotAccepted;
    return IdentityVerdict::Accepted;
}

DefDevInf *decodeIdentity(const QVector<quint16> &r, quint8 devId, ModbusPort *port,
                          IdentityVerdict *verdict)
{
    const IdentityVerdict v = checkIdentity(r);
    if (verdict)
        *verdict = v;
    if (v != IdentityVerdict::Accepted)
        return nullptr;

    using namespace DamRegisters;
    // No bounds are checked from here on: the furthest register read is 32 + 2 = 34, the last of
    // the 35 that checkIdentity requires.
    auto u32At = [&r](int off) { return u32(r[off], r[off + 1]); };
    auto *dev = new DefDevInf(nullptr);
    dev->devId = devId;
    dev->name.clear();
    // A register of 0x4856 gives 'H', then 'V'. nameChars keeps zero bytes in their positions,
    // while name drops them.
    for (int k = 0; k < kNameRegs; ++k) {
        const char hi = char(r[kOffName + k] >> 8);
        const char lo = char(r[kOffName + k] & 0xFF);
        dev->nameChars[2 * k] = hi;
        dev->nameChars[2 * k + 1] = lo;
        // A zero byte in the middle is skipped, not taken as the end of the name.
        if (hi != 0)
            dev->name.append(QChar::fromLatin1(hi));
        if (lo != 0)
            dev->name.append(QChar::fromLatin1(lo));
    }
    dev->infoFormat = r[kOffInfoFormat];
    dev->infoU32At11 = u32At(kOffInfoU32At11);
    dev->infoU16At13 = r[kOffInfoU16At13];
    dev->infoU32At14 = u32At(kOffInfoU32At14);
    dev->infoU32At16 = u32At(kOffInfoU32At16);
    dev->infoU32At18 = u32At(kOffInfoU32At18);
    // Each count is one byte, so it stays within 0 to 255: 0x0804 means 8 inputs and 4 outputs.
    dev->aiCount = qint16(r[kOffAiAoCount] >> 8);
    dev->aoCount = qint16(r[kOffAiAoCount] & 0xFF);
    dev->diCount = qint16(r[kOffDiDoCount] >> 8);
    dev->doCount = qint16(r[kOffDiDoCount] & 0xFF);
    dev->infoU32At24 = u32At(kOffInfoU32At24);
    dev->infoU32At26 = u32At(kOffInfoU32At26);
    dev->infoU32At28 = u32At(kOffInfoU32At28);
    dev->infoU32At30 = u32At(kOffInfoU32At30);
    const int w = kOffInfoU48At32;
    // Widened before shifting, because a 32-bit shift of a promoted int is undefined.
    dev->infoU48At32 = (quint64(r[w]) << 32) | (quint64(r[w + 1]) << 16) | quint64(r[w + 2]);
    dev->valid = true;
    dev->port = port;
    for (int i = 0; i < dev->aiCount; ++i)
        dev->aiList.append(new AiChannel);
    for (int i = 0; i < dev->aoCount; ++i)
        dev->aoList.append(new AoChannel);
    for (int i = 0; i < dev->diCount; ++i)
        dev->diList.append(new DiChannel);
    for (int i = 0; i < dev->doCount; ++i)
        dev->doList.append(new DoChannel);
    return dev;
}

float floatFromRegisters(quint16 hi, quint16 lo)
{
    const quint32 bits = u32(hi, lo);
    float f;
    static_assert(sizeof(f) == sizeof(bits), "IEEE-754 single precision expected");
    // Copies the bits instead of converting the number: 0x3F80, 0x0000 becomes 1.0.
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

bool decodeAiValues(const QVector<quint16> &regs, DefDevInf *dev)
{
    if (!dev)
        return false;
    const int channels = dev->aiList.size();
    // Eight channels need 16 registers, and channel 3 takes registers 6 and 7. Extra registers are
    // ignored, and a block without analog inputs succeeds with any reply.
    if (regs.size() < 2 * channels)
        return false;
    for (int i = 0; i < channels; ++i)
        dev->aiList[i]->value = floatFromRegisters(regs[2 * i], regs[2 * i + 1]);
    return true;
}

} // namespace DevInfDecode
