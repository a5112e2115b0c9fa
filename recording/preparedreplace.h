#ifndef PREPAREDREPLACE_H
#define PREPAREDREPLACE_H

#include <QByteArray>
#include <QString>

// A crash-safe replacement split in two, for a file that must change right after another one:
// prepare() writes and syncs the new content in a hidden temporary beside the target (named as
// safefile::replace names its own, so safefile::removeStaleTemporaries finds it), commit()
// renames it over the target and syncs the folder. Between the two only a rename is left to do.
//
// Threading: no shared state; one object per thread.
namespace prepared {

class File
{
public:
    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Empty on success, else the reason (nothing is left behind then).
    QString prepare(const QString &target, const QByteArray &content);
    QString commit();
    void discard();

    // For a rename done elsewhere: the prepared temporary (empty when none) and its target.
    const QByteArray &temporary() const { return tmpName; }
    const QByteArray &target() const { return targetName; }
    const QString &targetFolder() const { return folder; }
    // The temporary was renamed into place elsewhere: nothing is left to discard.
    void renamedElsewhere() { tmpName.clear(); }

private:
    QByteArray tmpName;
    QByteArray targetName;
    QString folder;
};

void syncFolder(const QString &dir);

} // namespace prepared

#endif // PREPAREDREPLACE_H
