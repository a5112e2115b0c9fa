/*
 * Builds the rows and file names of the text layout, with times and values already formatted as
 * text. title() and sample() start with the same three columns followed by one cell per channel,
 * so they line up when given the same count; timeout() has the three leading cells alone.
 */
#include "recording/recordrows.h"

#include "dam/defdevinf.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Milliseconds without leading zeros (7 ms -> "7"), as file names and timeout rows carry them.
// Qt 5.15's "z" renders a fraction of the second instead (7 ms -> "007", 200 ms -> "2").
QString plainMs(const QDateTime &t)
{
    return QString::number(t.time().msec());
}

} // namespace

namespace recordrows {

ExcelRow title(int channels)
{
    ExcelRow row;
    row.reserve(3 + qMax(channels, 0));
    row << QStringLiteral("设备") << QStringLiteral("日期") << QStringLiteral("时间");
    for (int i = 0; i < channels; ++i)
        row << QString(QStringLiteral("通道") + QString::number(i));
    return row;
}

ExcelRow sample(const DefDevInf &dev, const QDateTime &at)
{
    ExcelRow row;
    const int count = dev.aiCount > 0 ? dev.aiCount : 0;
    row.reserve(3 + count);
    // RecordBook::textRow() builds these same cells from a queued sample, so a change of format
    // here has to be made there as well.
    row << dev.name << QString(QLatin1Char(' ') + at.toString(QStringLiteral("yy-MM-dd")))
        << QString(QLatin1Char(' ') + at.toString(QStringLiteral("hh:mm:ss zzz")));
    for (int i = 0; i < count; ++i) {
        // A missing or null channel gives an empty cell, so the channels after it keep their
        // columns.
        const AiChannel *ch = i < dev.aiList.size() ? dev.aiList.at(i) : nullptr;
        row << (ch ? QString::number(double(ch->value), 'f', 3) : QString());
    }
    return row;
}

ExcelRow timeout(const QDateTime &at)
{
    ExcelRow row;
    row << QCoreApplication::translate("StoreDamRealData", "超时")
        << QString(QLatin1Char('\'') + at.toString(QStringLiteral("yy-MM-dd")))
        << QString(QLatin1Char('\'') + at.toString(QStringLiteral("hh:mm:ss.")) + plainMs(at));
    return row;
}

QString fileName(const QString &folder, const QDateTime &at, int n)
{
    // With n = 2 at 7 ms the name ends in _7-2.xlsx, and n = 0 adds no number.
    // recordformat::fileName() cuts off this ending to insert its tag.
    return QDir::toNativeSeparators(
        folder + QLatin1String("/saveData") + at.toString(QStringLiteral("yy_MM_dd hh_mm_ss_"))
        + plainMs(at) + (n ? QLatin1Char('-') + QString::number(n) : QString())
        + QLatin1String(".xlsx"));
}

} // namespace recordrows
