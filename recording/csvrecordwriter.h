#ifndef CSVRECORDWRITER_H
#define CSVRECORDWRITER_H

#include "recording/recordwriter.h"

#include <QByteArray>
#include <QVector>

// The analysis layout as CSV: UTF-8 with a byte-order mark, commas, CRLF line ends, the title
// row written with the first rows (its channel counts the widest of the source and those rows).
// Each flush appends whole lines and puts the info beside the file ("<file>.info.json"); the
// file is never appended to by another run.
//
// The rows and the info are two files, so they cannot change together in one system call. The
// new info is written and synced in a temporary first; then the rows' append and the info's
// rename are done together by a save process of their own (see detachedappend), which a kill of
// this process does not stop: after a crash the file holds whole lines only, exactly those its
// info counts, once its lock is free. A failed append or rename is taken back, so the rows stay
// held for the next flush.
//
// While the file is open its writer holds an exclusive flock on it (see csvrecovery).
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
