/*
 * Formats link settings as text: fileTag() passes its parts through safeNamePart(), while
 * addressText() gives a port name or a host:port form.
 */
#include "station/linknames.h"

#include "recording/recordformat.h"

namespace linknames {

QString fileTag(const QString &module, const LinkSettings &link)
{
    // Host "plc", port 502 and devId 3 give "plc-502-u3"; "/dev/ttyUSB0" with devId 7 gives
    // "ttyUSB0-addr7".
    QString text;
    if (link.kind == LinkSettings::Kind::Tcp) {
        text = link.host + QLatin1Char('-') + QString::number(link.tcpPort) + QStringLiteral("-u")
               + QString::number(link.devId);
    } else {
        QString device = link.portName;
        if (device.startsWith(QLatin1String("/dev/")))
            device = device.mid(5);
        text = device + QStringLiteral("-addr") + QString::number(link.devId);
    }
    return recordformat::safeNamePart(module) + QLatin1Char('_') + recordformat::safeNamePart(text);
}

QString addressText(const LinkSettings &link, bool withUnit)
{
    // A serial link shows its devId whatever withUnit says.
    if (link.kind == LinkSettings::Kind::Serial)
        return link.portName + QStringLiteral(" #") + QString::number(link.devId);
    // A host that holds colons, such as an IPv6 address, is bracketed so that the colon before the
    // port stays distinct.
    const QString host = link.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + link.host + QLatin1Char(']')
                             : link.host;
    QString text = host + QLatin1Char(':') + QString::number(link.tcpPort);
    if (withUnit)
        text += QStringLiteral(" #") + QString::number(link.devId);
    return text;
}

} // namespace linknames
