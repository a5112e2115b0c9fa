#ifndef EXCELXLSXBASE_H
#define EXCELXLSXBASE_H

#include "recording/virexcel.h"

#include <cstddef>
#include <memory>

// An .xlsx back-end on libxlsxwriter. libxlsxwriter only writes, so the cells live here, as the
// text they were given, and every save streams the complete workbook to disk again: one sheet
// "wopa", columns A and B 12 wide and C 15, every cell a plain string cell.
//
// A save never touches the target until the new workbook is complete (safefile::replace), so a
// crash or a power cut leaves the previous complete workbook. Complete means checked: every
// libxlsxwriter result, and the written file itself (xlsxcheck), whose temporary parts
// libxlsxwriter builds in the target's folder rather than in /tmp. A failed save is logged (path
// and reason) with qWarning and kept in lastWriteError(); a failed save() keeps the cells marked as
// changed, so the next save() writes them again.
//
// Threading: not thread-safe; one thread at a time (see VirExcel).
class ExcelXlsxBase : public VirExcel
{
    Q_OBJECT
public:
    explicit ExcelXlsxBase(QObject *parent = nullptr);
    ~ExcelXlsxBase() override;

    // Starts a new, empty workbook and writes it at once. Returns false, and changes nothing,
    // when the path already exists: a record file is never overwritten. A failed first write
    // still returns true (the failure is logged), as later saves may succeed.
    bool createFile(const QString &fileName) override;
    bool selectSheet(int index) override;
    // Cells outside the sheet's limits are dropped. Overwrites cells that are already there.
    bool insertRows(int firstRow, int firstColumn, const ExcelRows &rows) override;
    // Writes only when cells changed since the last save.
    void save() override;
    // Writes the workbook under another name; the workbook's own name is unchanged.
    void saveAs(const QString &fileName) override;
    // Writes the workbook, changed or not, then releases it: a finished file is never written
    // again from memory, so later edits or a deletion by the user stand.
    void close() override;

    // Bytes of cell text held in memory: the rows added since the last write (all of them when
    // the temporary cell file cannot be used).
    std::size_t cellBytesInMemory() const;

protected:
    // The single place a workbook reaches the disk; true when the target now holds it.
    // Virtual so that a test can watch writes happen.
    virtual bool writeWorkbook(const QString &path);

private:
    // The xlsx content of the workbook into a file; empty on success, else the reason.
    QString writeXlsx(const QByteArray &tmpPath) const;

    struct Document;
    std::unique_ptr<Document> doc; // none until the first createFile, and again after close
    QString fileName;
    bool modified = false;
};

#endif // EXCELXLSXBASE_H
