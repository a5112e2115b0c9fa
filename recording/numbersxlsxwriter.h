#ifndef NUMBERSXLSXWRITER_H
#define NUMBERSXLSXWRITER_H

#include "recording/recordwriter.h"

#include <QByteArray>

#include <vector>

// The analysis layout as a workbook: sheet "数据" with a date-time cell ("yyyy-mm-dd
// hh:mm:ss.000") for the local time, the UTC text, the status, the analog inputs and digital
// inputs as numbers (NaN and ±Inf as the texts "nan", "inf", "-inf"; empty on a timeout row),
// then sheet "信息" with the file's info as key and value rows.
//
// libxlsxwriter writes a workbook only whole, so every flush writes all of it again through
// safefile::replace: a crash leaves the previous complete workbook, its "信息" sheet matching its
// rows. The rows are kept as ready cell values (about 8 bytes a cell), so that a flush does no
// more than the library's own loop.
//
// Threading: not thread-safe; one thread at a time (see RecordWriter).
class NumbersXlsxWriter : public RecordWriter
{
public:
    NumbersXlsxWriter() = default;
    ~NumbersXlsxWriter() override;

    static const char *dateTimeFormat() { return "yyyy-mm-dd hh:mm:ss.000"; }

protected:
    QString create(const QString &path, const RecordInfo &info) override;
    void hold(const RecordSample &row) override;
    QString write(const RecordInfo &info) override;
    void release() override;

private:
    struct Row
    {
        double serial; // local time as a serial date
        char utc[25];  // NUL-terminated
        bool timeout;
        quint16 aiCount;
        quint16 diCount;
        std::size_t first; // its values in cells
    };

    QString writeXlsx(const QByteArray &tmpPath, const RecordInfo &info) const;

    QString filePath;
    std::vector<Row> rows;
    std::vector<double> cells;
    int aiColumns = 0;
    int diColumns = 0;
};

#endif // NUMBERSXLSXWRITER_H
