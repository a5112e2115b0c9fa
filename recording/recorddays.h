#ifndef RECORDDAYS_H
#define RECORDDAYS_H

#include "recording/virexcel.h"

#include <QDateTime>

#include <limits>
#include <map>

// The split of a CSV recording into one file per local calendar day, from values only (no
// clock, no locks): the day of a queued row and where the rows of a later day begin.
namespace recorddays {

// The day of a row that carries no sample: earlier than any, so it never starts a file.
constexpr qint64 kNoDay = std::numeric_limits<qint64>::min();

// The local day (RecordSample::localDay) of a queued row's own time stamp, which rides at the
// end of the row (see RecordBook); kNoDay when the row has none.
qint64 dayOf(const ExcelRow &row);
qint64 dayOf(const QDateTime &wall);

// The index of the first of the oldest count rows whose day is later than day, or count when
// none is: how many of them the file of that day takes. Files only go forward, so a row of an
// earlier day behind a later one does not end the share early; it waits with the later one.
int firstOfLaterDay(const ExcelRows &rows, qint64 day, int count);

// How many rows of each day a queue holds, kept beside it as rows join and leave, so that
// whether it holds a row of a later day is known without a look at every row. Kept under the
// queue's own lock; not thread-safe by itself.
class DayTally
{
public:
    void add(const ExcelRow &row);
    void remove(const ExcelRow &row);
    void clear() { rowsOfDay.clear(); }
    // The latest day of a row counted and not removed; kNoDay when there is none.
    qint64 latest() const { return rowsOfDay.empty() ? kNoDay : rowsOfDay.rbegin()->first; }

private:
    std::map<qint64, qint64> rowsOfDay; // only days with rows: a recording sees few of them
};

} // namespace recorddays

#endif // RECORDDAYS_H
