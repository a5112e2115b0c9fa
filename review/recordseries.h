#ifndef RECORDSERIES_H
#define RECORDSERIES_H

#include <QList>
#include <QString>
#include <QStringList>

// The files of one module's recording, in the order they were written.
struct RecordSeries
{
    QString module; // as the files name it; empty when they do not
    QStringList files;
};

// Finds the record files that belong together in a folder. Pure file-system work; any thread.
namespace RecordSeriesFinder {

// A file: its own series (the files of the same module in its folder). A folder: every series
// in it. Record files are "saveData<time stamp>….xlsx" and "….csv"; other files are left alone.
QList<RecordSeries> find(const QString &path);
// Whether find() has something to open at the path, by the names alone: a file, or a folder
// with a record file.
bool holdsRecords(const QString &path);
// The sort key of a record file's name: its time stamp and its "-n", so that names sort in the
// order they were written; empty when the name is not a record file's.
QString orderKey(const QString &fileName);
// What follows the time stamp in a record file's name (the module and address when several
// modules were recorded at once); empty for a single module's files.
QString nameSuffix(const QString &fileName);

} // namespace RecordSeriesFinder

#endif // RECORDSERIES_H
