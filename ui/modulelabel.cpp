/*
 * Builds each label by comparing a module with the rest of the list, so a module joining or
 * leaving can change the labels of others and the whole list has to be computed again.
 */
#include "ui/modulelabel.h"

namespace ModuleLabel {

namespace {
QString linkTag(const Module &m)
{
    if (!m.tcp)
        return QStringLiteral("%1:%2").arg(m.device).arg(m.unit);
    // An IPv6 host is bracketed, or its port would read as one more group.
    const QString host =
        m.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(m.host) : m.host;
    return QStringLiteral("%1:%2").arg(host).arg(m.tcpPort);
}
} // namespace

QStringList labels(const QVector<Module> &modules)
{
    QStringList out;
    if (modules.size() < 2) {
        for (int i = 0; i < modules.size(); ++i)
            out << QString();
        return out;
    }
    for (int i = 0; i < modules.size(); ++i) {
        const Module &m = modules.at(i);
        bool unitTaken = false;
        // Both name and unit must match: two modules of one name at unit 1 both take their link as
        // tag, while different names at unit 1 keep "#1".
        for (int j = 0; j < modules.size() && !unitTaken; ++j)
            unitTaken = j != i && modules.at(j).name == m.name && modules.at(j).unit == m.unit;
        const QString tag = unitTaken ? linkTag(m) : QString::number(m.unit);
        out << QStringLiteral("%1 #%2").arg(m.name, tag);
    }
    return out;
}

} // namespace ModuleLabel
