#ifndef VIREXCEL_H
#define VIREXCEL_H

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

// A recorded row: one QVariant per cell, each holding a string. A batch is a list of rows.
using ExcelRow = QList<QVariant>;
using ExcelRows = QList<ExcelRow>;

// Where the recorder's rows go. A back-end is not thread-safe: whoever owns it calls it from one
// thread at a time (the recorder constructs it in the GUI thread, calls it only from its worker
// thread, and deletes it after the worker has stopped).
class VirExcel : public QObject
{
    Q_OBJECT
public:
    explicit VirExcel(QObject *parent = nullptr) : QObject(parent) {}

    virtual bool createFile(const QString &fileName) = 0;
    // Zero-based sheet index.
    virtual bool selectSheet(int index) = 0;
    // Rows and columns count from 1; rows may differ in length.
    virtual bool insertRows(int firstRow, int firstColumn, const ExcelRows &rows) = 0;
    virtual void save() {}
    virtual void saveAs(const QString &fileName) { Q_UNUSED(fileName) }
    virtual void close() {}

    // Why the most recent write to disk (by createFile, save, saveAs or close) failed; empty
    // when it succeeded or nothing was written yet.
    QString lastWriteError() const { return writeError; }

protected:
    void setLastWriteError(const QString &reason) { writeError = reason; }

private:
    QString writeError;
};

#endif // VIREXCEL_H
