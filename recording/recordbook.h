#ifndef RECORDBOOK_H
#define RECORDBOOK_H

#include "recording/preparedreplace.h"
#include "recording/recordformat.h"
#include "recording/recordinfo.h"
#include "recording/virexcel.h"

#include <functional>
#include <memory>

class RecordWriter;

// The recorder's back-end for every format. The recorder hands it rows as it always did (the
// title at row 1, samples from row 2, the same rows at the same places again after a failed
// save); each sample row ends with its RecordSample (a QVariant holding one):
// - Text: the row's text cells go on to the text back-end, the workbook of the compatible
//   layout, unchanged; the trailing sample only feeds the info, kept beside the workbook in
//   "<file>.info.json" and written at every successful save.
// - Numbers, Csv: the row is its sample alone, written by a RecordWriter, which writes its own
//   title and info.
// Every file closed for good gets "<file>.sha256".
//
// beginRecording() starts a series: the files the following createFile() calls make are its
// places 1, 2 … and each names the one before it.
//
// Threading: not thread-safe; one thread at a time (see VirExcel).
class RecordBook : public VirExcel
{
    Q_OBJECT
public:
    // Takes ownership of text.
    explicit RecordBook(VirExcel *text, QObject *parent = nullptr);
    ~RecordBook() override;

    void beginRecording(RecordFormat format);
    RecordFormat format() const { return fmt; }
    // Asked when a file is created and at every save.
    void setSourceProvider(std::function<RecordSource()> provider);

    bool createFile(const QString &fileName) override;
    bool selectSheet(int index) override;
    bool insertRows(int firstRow, int firstColumn, const ExcelRows &rows) override;
    void save() override;
    void saveAs(const QString &fileName) override;
    void close() override;

    static bool holdsSample(const QVariant &cell);
    static RecordSample sampleOf(const QVariant &cell);
    // The cells the row stands for: its text cells, or a sample's own when it has none.
    static int cellsOf(const ExcelRow &row);

private:
    RecordSource source() const;
    ExcelRow textRow(const RecordSample &sample) const; // as recordrows lays it out
    void openWriter();
    void commitTextInfo(const QString &error);

    std::unique_ptr<VirExcel> text;
    std::unique_ptr<RecordWriter> writer;
    std::function<RecordSource()> sourceOf;
    RecordFormat fmt = RecordFormat::Text;
    QString path;
    RecordInfo::Series series;
    QString previousFile;
    int place = 0;
    int rowsTaken = 0; // the highest row number whose sample was taken
    RecordInfo textInfo;
    prepared::File textSidecar;
};

#endif // RECORDBOOK_H
