/*
 * Keeps the row accounting and open/flush/close order shared by the record file formats, and
 * leaves the file work to the virtual create(), hold(), write() and release(). Two RecordInfo
 * copies carry the state: append() advances held, and a successful flush() copies it to onDisk. A
 * non-empty filePath is what marks the writer open.
 */
#include "recording/recordwriter.h"

#include "recording/csvrecordwriter.h"
#include "recording/filedigest.h"
#include "recording/numbersxlsxwriter.h"

#include <QDebug>

RecordWriter::~RecordWriter() = default;

bool RecordWriter::open(const QString &path, const RecordSource &source,
                        const RecordInfo::Series &series)
{
    // close() also clears filePath, so if create() fails below, isOpen() is false rather than
    // still naming the previous file.
    if (isOpen())
        close();
    held = RecordInfo();
    held.setSource(source);
    held.setSeries(series);
    onDisk = held;
    error = create(path, held);
    if (!error.isEmpty())
        return false;
    filePath = path;
    // Dirty before any row, so even a file closed without samples gets one write() with its info.
    dirty = true;
    return true;
}

void RecordWriter::setSource(const RecordSource &source)
{
    held.setSource(source);
    dirty = true;
}

void RecordWriter::append(const RecordSample &row)
{
    if (!isOpen())
        return;
    held.add(row);
    hold(row);
    dirty = true;
}

bool RecordWriter::flush()
{
    if (!isOpen())
        return false;
    if (!dirty)
        return true;
    error = write(held);
    if (!error.isEmpty()) {
        qWarning().nospace() << "RecordWriter: cannot save " << filePath << ": "
                             << qPrintable(error);
        return false;
    }
    // Copied only after write() succeeded: with 10 rows saved and 3 appended, rowsHeld() is 13 -
    // 10 = 3 and stays 3 if the write fails.
    onDisk = held;
    dirty = false;
    return true;
}

bool RecordWriter::close()
{
    if (!isOpen())
        return true;
    bool ok = flush();
    // The digest comes before the release: a CSV file stays locked until it is closed for good,
    // so that recovery elsewhere never takes a finished file for one a crash left open.
    const QString digestError = filedigest::writeDigestFile(filePath);
    release();
    if (!digestError.isEmpty()) {
        qWarning().nospace() << "RecordWriter: cannot write the digest of " << filePath << ": "
                             << qPrintable(digestError);
        // When the flush failed too, its reason stays in lastError().
        if (ok)
            error = digestError;
        ok = false;
    }
    filePath.clear();
    return ok;
}

// The caller owns the returned writer and must delete it.
RecordWriter *newRecordWriter(RecordFormat format)
{
    switch (format) {
    case RecordFormat::Numbers: return new NumbersXlsxWriter;
    case RecordFormat::Csv: return new CsvRecordWriter;
    case RecordFormat::Text: break;
    }
    return nullptr;
}

QString recordFormatName(RecordFormat format)
{
    switch (format) {
    case RecordFormat::Numbers: return QStringLiteral("numbers");
    case RecordFormat::Csv: return QStringLiteral("csv");
    case RecordFormat::Text: break;
    }
    return QStringLiteral("text");
}
