#include "station/linknames.h"

#include "recording/recordformat.h"

namespace {

struct ParityWord
{
    QSerialPort::Parity parity;
    const char *name;
};

constexpr ParityWord kParities[] = {
    {QSerialPort::NoParity, "none"},   {QSerialPort::EvenParity, "even"},
    {QSerialPort::OddParity, "odd"},   {QSerialPort::SpaceParity, "space"},
    {QSerialPort::MarkParity, "mark"},
};

} // namespace

namespace linknames {

QString parityName(QSerialPort::Parity parity)
{
    for (const ParityWord &w : kParities)
        if (w.parity == parity)
            return QString::fromLatin1(w.name);
    return QString();
}

bool parityFromName(const QString &name, QSerialPort::Parity *parity)
{
    for (const ParityWord &w : kParities) {
        if (name.compare(QLatin1String(w.name), Qt::CaseInsensitive) == 0) {
            *parity = w.parity;
            return true;
        }
    }
    return false;
}

QString fileTag(const QString &module, const LinkSettings &link)
{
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

QString addressText(const LinkSettings &link)
{
    if (link.kind == LinkSettings::Kind::Serial)
        return link.portName + QStringLiteral(" #") + QString::number(link.devId);
    const QString host = link.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + link.host + QLatin1Char(']')
                             : link.host;
    return host + QLatin1Char(':') + QString::number(link.tcpPort);
}

} // namespace linknames
