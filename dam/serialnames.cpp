/*
 * Translates Qt's parity and stop-bit values into words and back by searching two constant tables.
 * Lookups by value go through parityWord and stopBitsWord, whose null result each caller turns
 * into its own fallback; lookups by name walk the same tables directly. A new setting therefore
 * needs just one new row to work in both directions.
 */
#include "dam/serialnames.h"

namespace {

struct ParityWord
{
    QSerialPort::Parity parity;
    const char *name;
    char letter; // as in "8N1"
};

constexpr ParityWord kParities[] = {
    {QSerialPort::NoParity, "none", 'N'},   {QSerialPort::EvenParity, "even", 'E'},
    {QSerialPort::OddParity, "odd", 'O'},   {QSerialPort::SpaceParity, "space", 'S'},
    {QSerialPort::MarkParity, "mark", 'M'},
};

struct StopBitsWord
{
    QSerialPort::StopBits stopBits;
    const char *name;
    double count;
};

constexpr StopBitsWord kStopBits[] = {
    {QSerialPort::OneStop, "1", 1.0},
    {QSerialPort::OneAndHalfStop, "1.5", 1.5},
    {QSerialPort::TwoStop, "2", 2.0},
};

// The pointer leads into the constant table, so it stays valid and must not be freed.
const ParityWord *parityWord(QSerialPort::Parity parity)
{
    for (const ParityWord &w : kParities)
        if (w.parity == parity)
            return &w;
    return nullptr;
}

const StopBitsWord *stopBitsWord(QSerialPort::StopBits stopBits)
{
    for (const StopBitsWord &w : kStopBits)
        if (w.stopBits == stopBits)
            return &w;
    return nullptr;
}

} // namespace

namespace serialnames {

QString parityName(QSerialPort::Parity parity)
{
    const ParityWord *w = parityWord(parity);
    return w ? QString::fromLatin1(w->name) : QString();
}

bool parityFromName(const QString &name, QSerialPort::Parity *parity)
{
    // The output is written on a match alone, so after false the caller's value is unchanged.
    for (const ParityWord &w : kParities) {
        if (name.compare(QLatin1String(w.name), Qt::CaseInsensitive) == 0) {
            *parity = w.parity;
            return true;
        }
    }
    return false;
}

QString stopBitsName(QSerialPort::StopBits stopBits)
{
    const StopBitsWord *w = stopBitsWord(stopBits);
    return w ? QString::fromLatin1(w->name) : QString();
}

bool stopBitsFromName(const QString &name, QSerialPort::StopBits *stopBits)
{
    for (const StopBitsWord &w : kStopBits) {
        // Compared as text, not as a number: "1.0" is refused although "1" is accepted.
        if (name == QLatin1String(w.name)) {
            *stopBits = w.stopBits;
            return true;
        }
    }
    return false;
}

double stopBitsCount(QSerialPort::StopBits stopBits)
{
    const StopBitsWord *w = stopBitsWord(stopBits);
    return w ? w->count : 0.0;
}

QString lineSettingsText(int baud, QSerialPort::Parity parity, QSerialPort::StopBits stopBits)
{
    // A parity without a row shows as '?', while stop bits without one add nothing. Each arg()
    // fills the lowest marker left, so the calls must keep this order: 9600, EvenParity and
    // TwoStop give "9600 8E2".
    const ParityWord *p = parityWord(parity);
    return QStringLiteral("%1 8%2%3")
        .arg(baud)
        .arg(QLatin1Char(p ? p->letter : '?'))
        .arg(stopBitsName(stopBits));
}

} // namespace serialnames
