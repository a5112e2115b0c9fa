#ifndef MODULELABEL_H
#define MODULELABEL_H

#include <QString>
#include <QStringList>
#include <QVector>

// What the window tells a module by once more than one is on show: its name and, after '#',
// what sets it apart from modules of the same name. That is its unit address (the serial
// address, or the unit id behind a TCP address) — short, and what a rack's labels show. Only
// when another module of the same name has the same address does the link itself say it: the
// TCP host and port ("HV-DAM8 #127.0.0.1:1502"; two simulators or two gateways each with a
// module at unit 1), or the serial device with the address ("HV-DAM8 #/dev/ttyUSB1:2").
//
// Plain functions; any thread.
namespace ModuleLabel {

struct Module
{
    QString name;
    bool tcp = true;
    QString host; // tcp
    int tcpPort = 502;
    QString device; // serial
    int unit = 1;
};

// One label per module, in their order; all empty with fewer than two modules, where the
// channels keep their plain names.
QStringList labels(const QVector<Module> &modules);

} // namespace ModuleLabel

#endif // MODULELABEL_H
