#ifndef DEFDEVINF_H
#define DEFDEVINF_H

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

class ModbusPort;

struct AiChannel
{
    float value = 0.0f; // the latest reading
    QString label;
};

struct AoChannel
{
    QString label;
};

struct DiChannel
{
    QString label;
};

struct DoChannel
{
    QString label;
};

// One module: its identity, channel counts and latest analog-input values.
// Created by the identity decoding and never deleted while the program runs, because the tree,
// the chart and the recorder may still hold its address after a disconnect. GUI thread only.
class DefDevInf : public QObject
{
    Q_OBJECT
public:
    explicit DefDevInf(QObject *parent = nullptr);
    ~DefDevInf() override;

    bool valid = false;
    quint8 devId = 0;
    char nameChars[16] = {};
    QString name;
    quint16 infoFormat = 0;
    quint32 infoU32At11 = 0;
    quint16 infoU16At13 = 0;
    quint32 infoU32At14 = 0;
    quint32 infoU32At16 = 0;
    quint32 infoU32At18 = 0;
    quint32 infoU32At24 = 0;
    quint32 infoU32At26 = 0;
    quint32 infoU32At28 = 0;
    quint32 infoU32At30 = 0;
    quint64 infoU48At32 = 0;
    qint16 aiCount = 0;
    qint16 aoCount = 0;
    qint16 diCount = 0;
    qint16 doCount = 0;
    QList<AiChannel *> aiList;
    QList<DiChannel *> diList;
    QList<AoChannel *> aoList;
    QList<DoChannel *> doList;
    ModbusPort *port = nullptr;
};

// Pure decoding: register values in, fields out. No wire, no signals.
namespace DevInfDecode {

enum class IdentityVerdict {
    Accepted,
    OtherFamily, // register 1 is not the family's manufacturer code
    NotAccepted, // infoFormat is not the one this program understands
    TooShort     // fewer registers than the block has; never read past the end
};

// Classifies a reply without creating anything.
IdentityVerdict checkIdentity(const QVector<quint16> &regs);

// Returns a new block (no parent) when the verdict is Accepted, else nullptr.
DefDevInf *decodeIdentity(const QVector<quint16> &regs, quint8 devId, ModbusPort *port,
                          IdentityVerdict *verdict = nullptr);

// The float whose bit pattern is hi:lo (high word first, as the module sends it).
float floatFromRegisters(quint16 hi, quint16 lo);

// Writes the values of every channel of dev from regs (two registers per channel).
// A reply too short for all of dev's channels updates nothing and returns false.
bool decodeAiValues(const QVector<quint16> &regs, DefDevInf *dev);

} // namespace DevInfDecode

#endif // DEFDEVINF_H
