/*
 * Keeps each channel's last bit pattern and the time it set in, and marks the channel stuck once
 * that pattern has lasted kStuckAfterMs. The first feed(), or one with another channel count, only
 * sets this baseline. restart() drops it, so the next feed() sets it anew.
 */
#include "ui/channelwatch.h"

#include <cstring>

namespace {
// Bits rather than the float: a NaN never equals itself, and +0 equals -0.
quint32 bitsOf(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

bool ChannelWatch::feed(const QVector<float> &values, qint64 nowMs)
{
    if (!started || values.size() != channels.size()) {
        const bool wasStuck = anyStuck();
        channels.resize(values.size());
        for (int ch = 0; ch < values.size(); ++ch)
            channels[ch] = Channel{bitsOf(values.at(ch)), nowMs, false};
        started = true;
        // No channel starts out stuck, so this is a change only if one was stuck before.
        return wasStuck;
    }
    bool changed = false;
    for (int ch = 0; ch < values.size(); ++ch) {
        Channel &c = channels[ch];
        const quint32 bits = bitsOf(values.at(ch));
        bool stuck = false;
        if (bits != c.bits) {
            c.bits = bits;
            c.sinceMs = nowMs;
        } else {
            // A reading first seen at 0 ms and repeated since turns stuck with the read at 600000
            // ms.
            stuck = nowMs - c.sinceMs >= kStuckAfterMs;
        }
        if (stuck != c.stuck) {
            c.stuck = stuck;
            changed = true;
        }
    }
    return changed;
}

bool ChannelWatch::restart()
{
    const bool wasStuck = anyStuck();
    channels.clear();
    started = false;
    return wasStuck;
}

bool ChannelWatch::anyStuck() const
{
    for (const Channel &c : channels) {
        if (c.stuck)
            return true;
    }
    return false;
}

bool ChannelWatch::isStuck(int channel) const
{
    return channel >= 0 && channel < channels.size() && channels.at(channel).stuck;
}
