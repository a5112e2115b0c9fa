#ifndef READING_H
#define READING_H

#include <QDateTime>
#include <QMetaType>
#include <QVector>

class DefDevInf;

// One successful read of a module's block, as values: what a receiver shows or records does not
// change when the next reply comes in. An analog-input reading carries ai (one value per
// channel, in channel order) and no di; a digital-input reading carries di (the registers as
// read) and no ai.
struct Reading
{
    DefDevInf *module = nullptr; // the module's block, owned by ConnectDev
    QVector<float> ai;
    QVector<quint16> di;
    QDateTime at; // when the reply was decoded

    bool isAnalog() const { return !ai.isEmpty(); }
};

Q_DECLARE_METATYPE(Reading)

#endif // READING_H
