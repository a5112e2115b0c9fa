/*
 * Keeps one recording file open at a time and sends its rows to one of two back-ends: the
 * RecordWriter made in beginRecording(), or, when there is none, the text workbook with an info
 * sidecar kept here. createFile() sets the path and the place in the series, insertRows() splits
 * the trailing sample off each row, and save() and close() refresh the source before they write.
 * An empty path means no file is open, and insertRows(), save() and close() then do nothing. For
 * text, the sidecar is prepared before the workbook is written and committed only when that write
 * reported no error.
 */
#include "recording/recordbook.h"

#include "recording/csvrecordwriter.h"
#include "recording/filedigest.h"
#include "recording/recordrows.h"
#include "recording/recordwriter.h"

#include <QDebug>
#include <QFileInfo>

RecordBook::RecordBook(VirExcel *t, QObject *parent) : VirExcel(parent), text(t) {}

RecordBook::~RecordBook()
{
    // With a file open this may still call the source provider, so whatever the provider captured
    // has to outlive this object.
    close();
}

void RecordBook::beginRecording(RecordFormat format)
{
    fmt = format;
    // A null writer is what selects the text path in the other methods. An open file is not closed
    // here and path stays set, so close() belongs before this call.
    writer.reset(newRecordWriter(format));
    place = 0;
    previousFile.clear();
}

void RecordBook::setSourceProvider(std::function<RecordSource()> provider)
{
    sourceOf = std::move(provider);
}

RecordSource RecordBook::source() const
{
    return sourceOf ? sourceOf() : RecordSource();
}

bool RecordBook::holdsSample(const QVariant &cell)
{
    return cell.userType() == qMetaTypeId<RecordSample>();
}

RecordSample RecordBook::sampleOf(const QVariant &cell)
{
    return cell.value<RecordSample>();
}

ExcelRow RecordBook::textRow(const RecordSample &s) const
{
    // Uses the offset stored in the sample, so the text shows the local time of the reading even
    // if the time zone has changed since.
    const QDateTime at =
        QDateTime::fromMSecsSinceEpoch(s.utcMs, Qt::OffsetFromUTC, s.utcOffsetSecs);
    if (s.timeout)
        return recordrows::timeout(at);
    ExcelRow row{source().module,
                 QString(QLatin1Char(' ') + at.toString(QStringLiteral("yy-MM-dd"))),
                 QString(QLatin1Char(' ') + at.toString(QStringLiteral("hh:mm:ss zzz")))};
    for (float v : s.ai)
        row << QString::number(double(v), 'f', 3);
    return row;
}

// A row of 3 texts, 8 channels and its sample has size 12 and counts 11. A lone sample with 8
// analog and 4 digital inputs counts 3 + 8 + 4 = 15.
int RecordBook::cellsOf(const ExcelRow &row)
{
    if (row.isEmpty() || !holdsSample(row.constLast()))
        return row.size();
    if (row.size() > 1)
        return row.size() - 1;
    // The cast is valid only because holdsSample() has checked the type above; it reads the sizes
    // without copying the sample.
    const RecordSample *s = static_cast<const RecordSample *>(row.constLast().constData());
    return 3 + s->ai.size() + s->di.size();
}

bool RecordBook::createFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    // exists() follows a link and is false for one whose target is gone, hence the separate link
    // test. A refusal here comes before close(), so the current file stays open.
    if (fileName.isEmpty() || info.exists() || info.isSymLink())
        return false;
    close();
    series = RecordInfo::Series{info.fileName(), recordFormatName(fmt), place + 1, previousFile};
    // Row 1 is the title, so the first sample to count is the one at row 2.
    rowsTaken = 1;
    if (!writer) {
        textInfo = RecordInfo();
        textInfo.setSource(source());
        textInfo.setSeries(series);
        textSidecar.prepare(CsvRecordWriter::sidecarPath(fileName), textInfo.sidecar());
        // On failure path is still empty from close() and place has not moved, so the next file
        // created takes the same place number.
        if (!text->createFile(fileName)) {
            textSidecar.discard();
            return false;
        }
        path = fileName;
        setLastWriteError(text->lastWriteError());
        commitTextInfo(text->lastWriteError());
    } else {
        path = fileName;
        // A file that cannot be created now is tried again at the next save, as the text
        // back-end does; only an existing file is refused.
        openWriter();
        if (!writer->isOpen() && QFileInfo::exists(fileName)) {
            path.clear();
            return false;
        }
    }
    // Also reached when the writer could not open yet: the file keeps its place, and openWriter()
    // uses the stored series when a later save succeeds.
    ++place;
    previousFile = info.fileName();
    return true;
}

void RecordBook::openWriter()
{
    if (writer->isOpen() || path.isEmpty())
        return;
    writer->open(path, source(), series);
    setLastWriteError(writer->isOpen() ? QString() : writer->lastError());
}

bool RecordBook::selectSheet(int index)
{
    return writer ? index == 0 : text->selectSheet(index);
}

bool RecordBook::insertRows(int firstRow, int firstColumn, const ExcelRows &rows)
{
    if (path.isEmpty())
        return false;
    ExcelRows cells;
    for (int i = 0; i < rows.size(); ++i) {
        ExcelRow row = rows.at(i);
        const bool sampled = !row.isEmpty() && holdsSample(row.constLast());
        RecordSample sample;
        if (sampled) {
            sample = sampleOf(row.takeLast());
            // A failed save brings the same rows again: each sample counts once.
            const int rowNo = firstRow + i;
            // If rows 2 to 11 were taken and the save failed, a second call with rows 2 to 15 adds
            // only 12 to 15. A number at or below the mark is passed over, so new rows have to
            // arrive in ascending order.
            if (rowNo > rowsTaken) {
                rowsTaken = rowNo;
                if (writer)
                    writer->append(sample);
                else
                    textInfo.add(sample);
            }
        }
        // A row queued for the analysis layout while saves failed, now landing in a text
        // workbook of a later recording: its text cells are made from its sample.
        if (!writer && sampled && row.isEmpty())
            row = textRow(sample);
        cells.append(row);
    }
    return writer ? true : text->insertRows(firstRow, firstColumn, cells);
}

void RecordBook::save()
{
    if (path.isEmpty())
        return;
    if (writer) {
        openWriter();
        // openWriter() has already recorded the error, so returning here leaves it for the caller
        // to read.
        if (!writer->isOpen())
            return;
        writer->setSource(source());
        writer->flush();
        setLastWriteError(writer->lastError());
        return;
    }
    textInfo.setSource(source());
    // A failed prepare does not hold up the workbook: text is saved all the same and only the info
    // is not renewed this time.
    const QString prepareError =
        textSidecar.prepare(CsvRecordWriter::sidecarPath(path), textInfo.sidecar());
    text->save();
    setLastWriteError(text->lastWriteError());
    if (prepareError.isEmpty())
        commitTextInfo(text->lastWriteError());
}

void RecordBook::commitTextInfo(const QString &error)
{
    // The info only ever describes a workbook that was written.
    if (!error.isEmpty()) {
        textSidecar.discard();
        return;
    }
    const QString reason = textSidecar.commit();
    // createFile() and close() come here without looking at the result of prepare(), so this one
    // reason is passed over quietly. It is matched by its exact text.
    if (!reason.isEmpty() && reason != QLatin1String("nothing prepared"))
        qWarning().nospace() << "RecordBook: cannot write the info of " << path << ": "
                             << qPrintable(reason);
}

void RecordBook::saveAs(const QString &fileName)
{
    if (!writer)
        text->saveAs(fileName);
}

void RecordBook::close()
{
    if (path.isEmpty())
        return;
    if (writer) {
        // A last attempt for a file that could not be opened so far; if it fails too, its error
        // stays set and path is cleared all the same.
        openWriter();
        if (writer->isOpen()) {
            writer->setSource(source());
            writer->close();
            setLastWriteError(writer->lastError());
        }
    } else {
        textInfo.setSource(source());
        textSidecar.prepare(CsvRecordWriter::sidecarPath(path), textInfo.sidecar());
        text->close();
        setLastWriteError(text->lastWriteError());
        commitTextInfo(text->lastWriteError());
        if (lastWriteError().isEmpty()) {
            // Has to follow text->close(), so that the digest covers the final content, and come
            // before path is cleared.
            const QString reason = filedigest::writeDigestFile(path);
            if (!reason.isEmpty())
                qWarning().nospace() << "RecordBook: cannot write the digest of " << path << ": "
                                     << qPrintable(reason);
        }
    }
    path.clear();
}
