#ifndef CHANNELWATCH_H
#define CHANNELWATCH_H

#include <QVector>
#include <QtGlobal>

// Tells a stuck sensor from a live one: a channel whose reading stays bit-identical for
// kStuckAfterMs of answered reads is stuck. Only answered reads count; a break in the answers
// (restart()) starts every channel's count again, because a silent module says nothing about
// its sensors.
// Plain value class; GUI thread only, as the tree that holds it.
class ChannelWatch
{
public:
    static constexpr qint64 kStuckAfterMs = 10 * 60 * 1000;

    // Feeds one answered read of every channel, taken at nowMs (monotonic). Returns true when a
    // channel's stuck state changed.
    bool feed(const QVector<float> &values, qint64 nowMs);
    // The answers broke off: nothing is stuck until a full period of answers shows it again.
    // Returns true when a channel was stuck.
    bool restart();
    bool isStuck(int channel) const;

private:
    bool anyStuck() const;

    struct Channel
    {
        quint32 bits = 0;
        qint64 sinceMs = 0;
        bool stuck = false;
    };
    QVector<Channel> channels;
    bool started = false;
};

#endif // CHANNELWATCH_H
