#ifndef SAFEFILEREPLACE_H
#define SAFEFILEREPLACE_H

#include <QByteArray>
#include <QString>

#include <functional>

// Crash-safe replacement of a file: the new content is written to a hidden temporary file beside
// the target (".<target name>.<random>.tmp"), flushed to disk and renamed over the target, and the
// folder is synced so the rename itself survives a power cut. A crash at any point leaves either
// the previous file or the new one, never a torn one, plus at worst a stale temporary.
//
// Threading: no shared state; callable from any thread.
namespace safefile {

// Writes the content into the file named by tmpPath (already created, empty); returns an empty
// string on success, else the reason.
using ContentWriter = std::function<QString(const QByteArray &tmpPath)>;

// Empty on success, else the reason (the system's text where it has one). On failure the target
// is untouched and the temporary removed.
QString replace(const QString &path, const ContentWriter &write);

// Removes the temporaries that replace() leaves behind when the process dies mid-save, for
// targets in folder whose names start with targetPrefix and end with targetSuffix. Returns how
// many were removed; nothing else is touched.
int removeStaleTemporaries(const QString &folder, const QString &targetPrefix,
                           const QString &targetSuffix);

} // namespace safefile

#endif // SAFEFILEREPLACE_H
