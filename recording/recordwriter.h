#ifndef RECORDWRITER_H
#define RECORDWRITER_H

#include "recording/recordformat.h"
#include "recording/recordinfo.h"

#include <QString>

// One record file of the analysis layout at a time: open it, append rows, flush them to disk at
// each batch save, close it for good. Every successful flush leaves the rows and the file's info
// (RecordInfo) on disk together, describing the same rows; close() adds "<file>.sha256".
//
// A failed flush keeps its rows held, and the next flush writes them again; the info on disk
// only ever counts rows that reached the disk.
//
// Threading: not thread-safe; one thread at a time.
class RecordWriter
{
public:
    virtual ~RecordWriter();
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    // Creates the file. False, with the reason in lastError(), when it exists (a record file is
    // never overwritten nor appended to) or cannot be created; the writer stays closed.
    bool open(const QString &path, const RecordSource &source, const RecordInfo::Series &series);
    bool isOpen() const { return !filePath.isEmpty(); }
    // The module and link as known now; the next flush writes them.
    void setSource(const RecordSource &source);
    // Holds the row until the next flush.
    void append(const RecordSample &row);
    bool flush();
    // Flushes, then writes the digest of the finished file; the writer is closed afterwards,
    // whatever happened (rows that could not be flushed are dropped with it). False when the
    // flush or the digest failed.
    bool close();

    QString path() const { return filePath; }
    QString lastError() const { return error; }
    qint64 rowsOnDisk() const { return onDisk.sampleRows() + onDisk.timeoutRows(); }
    qint64 rowsHeld() const { return held.sampleRows() + held.timeoutRows() - rowsOnDisk(); }
    // The info as it stands on disk.
    const RecordInfo &infoOnDisk() const { return onDisk; }

protected:
    RecordWriter() = default;
    // Empty on success, else the reason. create() must fail when the path exists; info is the
    // file's info before any row.
    virtual QString create(const QString &path, const RecordInfo &info) = 0;
    virtual void hold(const RecordSample &row) = 0;
    // Puts every held row and the info (which counts them) on disk.
    virtual QString write(const RecordInfo &info) = 0;
    // Forgets the file; called after the last write.
    virtual void release() = 0;

private:
    QString filePath;
    QString error;
    RecordInfo held;   // every row appended, on disk or not
    RecordInfo onDisk; // the rows the last successful flush wrote
    bool dirty = false;
};

// The writer of a format; nullptr for Text, which StoreDamRealData writes itself.
RecordWriter *newRecordWriter(RecordFormat format);
// "numbers", "csv" or "text", as the info names the format.
QString recordFormatName(RecordFormat format);

#endif // RECORDWRITER_H
