#ifndef SESSIONLINK_H
#define SESSIONLINK_H

#include "dam/devicesession.h"

#include <QMetaType>
#include <QStringList>

class SimProcess;

// The two ways the session tests reach the simulator: a loopback port or a pseudo-terminal.
enum class Link { Tcp, Rtu };
Q_DECLARE_METATYPE(Link)

// The simulator's arguments that put it on that kind of link.
QStringList simLinkArgs(Link link);

// The settings that reach a started simulator over its link (unit 1).
LinkSettings simLinkSettings(Link link, const SimProcess &sim);

// Short enough to keep each case to seconds, long enough that a healthy module never trips it.
DeviceSession::Tuning quickTuning();

#endif // SESSIONLINK_H
