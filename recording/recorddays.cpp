#include "recording/recorddays.h"

#include "recording/recordbook.h"
#include "recording/recordformat.h"

namespace recorddays {

qint64 dayOf(const ExcelRow &row)
{
    if (row.isEmpty() || !RecordBook::holdsSample(row.constLast()))
        return kNoDay;
    // Read in place: a copy of the sample would copy its channel values for every row looked at.
    return static_cast<const RecordSample *>(row.constLast().constData())->localDay();
}

qint64 dayOf(const QDateTime &wall)
{
    return RecordSample::at(wall, 0).localDay();
}

int firstOfLaterDay(const ExcelRows &rows, qint64 day, int count)
{
    for (int i = 0; i < count; ++i)
        if (dayOf(rows.at(i)) > day)
            return i;
    return count;
}

void DayTally::add(const ExcelRow &row)
{
    ++rowsOfDay[dayOf(row)];
}

void DayTally::remove(const ExcelRow &row)
{
    const auto it = rowsOfDay.find(dayOf(row));
    if (it != rowsOfDay.end() && --it->second <= 0)
        rowsOfDay.erase(it);
}

} // namespace recorddays
