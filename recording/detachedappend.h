#ifndef DETACHEDAPPEND_H
#define DETACHEDAPPEND_H

#include <QByteArray>

// One save of an append-only record file: its new bytes appended, then the file that describes
// them renamed into place, both done by a process of its own that shares this one's memory.
//
// Linux copies a write() into a file a page at a time and gives up between two pages once a
// fatal signal is pending, so a process killed inside its own write() leaves a cut line behind;
// and a process killed between the append and the rename leaves rows that nothing describes. A
// kill aimed at this process (SIGKILL, a crash) does not reach the other one, which finishes the
// save and ends. Whoever must read the file whole after a kill waits until nobody holds its lock
// (the file's writer holds it; the save process holds it too while it runs).
//
// Where no process can be started the save is done here, as it would be anyway.
//
// Threading: no shared state; the calling thread waits until the save is done.
namespace detachedappend {

struct Outcome
{
    int appendError = 0; // errno of the append; the file was cut back to its size before it
    int renameError = 0; // errno of the rename; the append was cut back as well
    int syncError = 0;   // errno of syncing the file or the folder, once both took place
    bool ok() const { return appendError == 0 && renameError == 0; }
};

// fd: the file, open for appending, sizeBefore bytes long. from, to: the rename (none when from
// is empty). folderFd: synced after the rename when >= 0.
Outcome appendThenRename(int fd, qint64 sizeBefore, const QByteArray &bytes, const QByteArray &from,
                         const QByteArray &to, int folderFd);

} // namespace detachedappend

#endif // DETACHEDAPPEND_H
