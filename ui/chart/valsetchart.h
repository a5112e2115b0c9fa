#ifndef VALSETCHART_H
#define VALSETCHART_H

#include <QMetaType>
#include <QString>

// The chart settings as the settings dialog sends them; a plain value, copied wherever it goes.
struct ValSetChart
{
    qint32 xAxialDisValMode = 0;      // 0 relative time since the curves started, 1 calendar time
    qint32 xAxialDisValRangeMode = 0; // 0 the most recent N seconds, 1 everything since the start
    qint32 xAxialDisValNearTimeSec = 600;
    bool isDisPoint = false;
    QString xAxialTitle;
    QString yAxialTitle;
    QString chartTitle;

    bool operator==(const ValSetChart &o) const
    {
        return xAxialDisValMode == o.xAxialDisValMode
               && xAxialDisValRangeMode == o.xAxialDisValRangeMode
               && xAxialDisValNearTimeSec == o.xAxialDisValNearTimeSec && isDisPoint == o.isDisPoint
               && xAxialTitle == o.xAxialTitle && yAxialTitle == o.yAxialTitle
               && chartTitle == o.chartTitle;
    }
    bool operator!=(const ValSetChart &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(ValSetChart)

#endif // VALSETCHART_H
