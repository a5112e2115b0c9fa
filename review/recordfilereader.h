#ifndef RECORDFILEREADER_H
#define RECORDFILEREADER_H

#include <QString>

#include <atomic>

// Where the rows of a record file go, one at a time, as they are read.
class RecordSink
{
public:
    virtual ~RecordSink() = default;
    // Once per file, before its rows: the channel counts of its title row.
    virtual void columns(int aiCount, int diCount) = 0;
    // A reading at utcMs (ms since the epoch): aiCount values, NaN where a cell is empty, and
    // diCount digital inputs (0 or 1; NaN where not recorded).
    virtual void sample(qint64 utcMs, const float *ai, const float *di) = 0;
    // A timeout row: the module did not answer at utcMs.
    virtual void timeout(qint64 utcMs) = 0;
};

// Reads Halvoro's record files: the text workbook (module, date and time as text, values as
// text), the numbers workbook (sheet "数据") and the CSV, which share one analysis layout.
// Stateless; safe to use from any thread, one file per call.
namespace RecordFileReader {

enum class Layout { Unknown, TextXlsx, NumbersXlsx, Csv };

struct Result
{
    bool ok = false; // the whole file was read
    QString error;   // why not, in the user's words
    qint64 rows = 0; // rows delivered (before the damage, when not ok)
    bool cancelled = false;
};

// By the file's name only: .xlsx or .csv.
Layout layoutByName(const QString &path);
// Reads the whole file into sink; cancel (may be null) is polled between rows.
Result read(const QString &path, RecordSink &sink, const std::atomic_bool *cancel = nullptr);
// The module the file was recorded from, as its rows or its information name it; empty when
// the file does not say.
QString moduleOf(const QString &path);

} // namespace RecordFileReader

#endif // RECORDFILEREADER_H
