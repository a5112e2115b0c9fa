#ifndef RETENTION_H
#define RETENTION_H

#include <QDateTime>
#include <QString>
#include <QStringList>

// The recorder's own record files past their keeping time: "saveData<yy_MM_dd hh_mm_ss_z>" (the
// milliseconds without leading zeros) with an optional "-N", ".xlsx" or ".csv", and their sidecars
// (".info.json", ".sha256" after the full name). Nothing else in the folder is ever touched,
// whatever its name or age.
//
// Threading: none of its own; sweep() does file-system work and blocks for it.
class Retention
{
public:
    Retention(const QString &folder, int keepDays);

    static bool isOwnRecordFile(const QString &fileName);

    // Deletes the own files whose last change is more than keepDays before now, except
    // currentFile (the one being written) and its sidecars. Returns the paths deleted; those
    // that could not be deleted go to failed, with the reason.
    QStringList sweep(const QDateTime &now, const QString &currentFile,
                      QStringList *failed = nullptr) const;

private:
    const QString folder;
    const int keepDays;
};

#endif // RETENTION_H
