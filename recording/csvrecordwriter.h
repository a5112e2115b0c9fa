#ifndef CSVRECORDWRITER_H
#define CSVRECORDWRITER_H

#include "recording/recordwriter.h"

#include <QByteArray>
#include <QVector>

// The analysis layout as CSV: UTF-8 with a byte-order mark, commas, CRLF line ends, the title
// row written with the first rows (its channel counts the widest of the source and those rows).
// Each flush appends whole lines in one write and puts the info beside the file
// ("<file>.info.json"). A crash leaves whole lines only: a short write is cut back to the last
// whole line, and the file is never appended to by another run.
//
// The rows and the info are two files, so they cannot change together; the new info is written
// and synced before the rows, and renamed into place right after their write, before either is
// synced. A killed process leaves them apart only when it dies between those two system calls.
//
// Threading: not thread-safe; one thread at a time (see RecordWriter).
class CsvRecordWriter : public RecordWriter
{
public:
    CsvRecordWriter() = default;
    ~CsvRecordWriter() override;

    static QString sidecarPath(const QString &path);

    // What a CSV file's info says of its committed size.
    struct Committed
    {
        bool haveInfo = false; // an info of a CSV record file lies beside it
        qint64 bytes = -1;     // its committed size; -1 when the info does not name one
    };
    static Committed committed(const QString &path);

protected:
    QString create(const QString &path, const RecordInfo &info) override;
    void hold(const RecordSample &row) override;
    QString write(const RecordInfo &info) override;
    void release() override;

private:
    int fd = -1;
    QString filePath;
    qint64 sizeOnDisk = 0;
    bool titled = false;
    int aiColumns = 0;
    int diColumns = 0;
    int sourceAi = 0;
    int sourceDi = 0;
    QVector<RecordSample> pending;
};

#endif // CSVRECORDWRITER_H
