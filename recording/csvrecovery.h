#ifndef CSVRECOVERY_H
#define CSVRECOVERY_H

#include <QString>

// Closes for good the CSV record files a crash left open in a folder: those with an info beside
// them ("<file>.info.json" of a CSV file) but no "<file>.sha256". Each is cut back to the
// committed size its info names when it is longer (what a killed save left beyond it), or, when
// the info names none, to its last whole line; then its digest is written. Rows and info then
// match, and `sha256sum -c` checks the file.
//
// Left alone: files with a digest, files without such an info (another program's), files another
// recorder still holds open (locked, see CsvRecordWriter). A file is never grown: one shorter than
// its info says keeps its whole lines, and the shortfall is logged.
//
// Threading: no shared state; callable from any thread.
namespace csvrecovery {

// One log line per file mended; returns how many were closed.
int closeLeftFiles(const QString &folder);

} // namespace csvrecovery

#endif // CSVRECOVERY_H
