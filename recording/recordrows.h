#ifndef RECORDROWS_H
#define RECORDROWS_H

#include "recording/virexcel.h"

#include <QDateTime>
#include <QString>

class DefDevInf;

// The rows of a record file, built from values only (no clock, no locks).
namespace recordrows {

// "设备", "日期", "时间", then "通道0" .. "通道<channels-1>".
ExcelRow title(int channels);
// The module's name, " yy-MM-dd", " hh:mm:ss zzz", then each channel's value with 3 decimals.
// A channel the block does not hold keeps its column, empty.
ExcelRow sample(const DefDevInf &dev, const QDateTime &at);
// "超时", "'yy-MM-dd", "'hh:mm:ss.<ms without leading zeros>".
ExcelRow timeout(const QDateTime &at);
// "<folder>/saveData<yy_MM_dd hh_mm_ss_ms>[-n].xlsx" in native separators; n > 0 adds "-n".
QString fileName(const QString &folder, const QDateTime &at, int n);

} // namespace recordrows

#endif // RECORDROWS_H
