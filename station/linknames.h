#ifndef LINKNAMES_H
#define LINKNAMES_H

#include "dam/devicesession.h"

#include <QString>

// How a module's link is named to a person and in a record file's name. The serial line's settings
// have words of their own, one layer down (dam/serialnames.h).
namespace linknames {

// What tells a module's record files apart from those of the other modules recorded at once:
// "<module>_<device>-addr<N>" on a serial line (the device without its "/dev/"),
// "<module>_<host>-<port>-u<unit>" over TCP; every other character than ASCII letters, digits,
// '.' and '-' in either part becomes '-'.
QString fileTag(const QString &module, const LinkSettings &link);

// Where a module is reached, as a person reads it: "127.0.0.1:502", "[::1]:1502", or
// "/dev/ttyUSB0 #2" (the device and the module's address on it). withUnit adds the unit id over
// TCP too ("127.0.0.1:502 #2"), for modules that share one address and port.
QString addressText(const LinkSettings &link, bool withUnit = false);

} // namespace linknames

#endif // LINKNAMES_H
