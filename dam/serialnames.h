#ifndef SERIALNAMES_H
#define SERIALNAMES_H

#include <QSerialPort>
#include <QString>

// The words a serial line's settings are written and read in: the command line takes them, every
// record file's info names the line with them, and a refused second use of a line quotes its
// settings with them. One table each for parity and stop bits, so these never drift apart.
namespace serialnames {

// "none", "even", "odd", "space" or "mark"; empty for a parity without a word.
QString parityName(QSerialPort::Parity parity);
// The parity a word names, in any case; false for an unknown word.
bool parityFromName(const QString &name, QSerialPort::Parity *parity);

// "1", "1.5" or "2"; empty for stop bits without a word.
QString stopBitsName(QSerialPort::StopBits stopBits);
// The stop bits a word names; false for an unknown word.
bool stopBitsFromName(const QString &name, QSerialPort::StopBits *stopBits);
// 1, 1.5 or 2, as a record file's info holds them; 0 for stop bits without a word.
double stopBitsCount(QSerialPort::StopBits stopBits);

// "115200 8N1", as serial settings are usually written (8 data bits always).
QString lineSettingsText(int baud, QSerialPort::Parity parity, QSerialPort::StopBits stopBits);

} // namespace serialnames

#endif // SERIALNAMES_H
