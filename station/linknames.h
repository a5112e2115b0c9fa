#ifndef LINKNAMES_H
#define LINKNAMES_H

#include "dam/devicesession.h"

#include <QSerialPort>
#include <QString>

// The words a link's settings are written and read in: the command line takes them, and every
// record file's info names the link with them. One table, so the two never drift apart.
namespace linknames {

// "none", "even", "odd", "space" or "mark"; empty for a parity without a word.
QString parityName(QSerialPort::Parity parity);
// The parity a word names, in any case; false for an unknown word.
bool parityFromName(const QString &name, QSerialPort::Parity *parity);

// What tells a module's record files apart from those of the other modules recorded at once:
// "<module>_<device>-addr<N>" on a serial line (the device without its "/dev/"),
// "<module>_<host>-<port>-u<unit>" over TCP; every other character than ASCII letters, digits,
// '.' and '-' in either part becomes '-'.
QString fileTag(const QString &module, const LinkSettings &link);

// Where a module is reached, as a person reads it: "127.0.0.1:502", "[::1]:1502", or
// "/dev/ttyUSB0 #2" (the device and the module's address on it).
QString addressText(const LinkSettings &link);

} // namespace linknames

#endif // LINKNAMES_H
