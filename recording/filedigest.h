#ifndef FILEDIGEST_H
#define FILEDIGEST_H

#include <QByteArray>
#include <QString>

// The SHA-256 of a finished record file, kept beside it as "<file>.sha256" in the form
// `sha256sum -c` reads ("<hex>  <file name>\n", the name without its folder, so the pair can be
// moved together).
//
// Threading: no shared state; callable from any thread.
namespace filedigest {

// Lower-case hex of the file's SHA-256; empty, with the reason in *error, when it cannot be read.
QByteArray sha256Hex(const QString &path, QString *error = nullptr);
// The line `sha256sum -c` reads for that digest.
QByteArray checkLine(const QByteArray &hex, const QString &path);
// "<path>.sha256": where the digest of the record file at path lies.
QString digestPath(const QString &path);
// Writes digestPath(path) crash-safely; empty on success, else the reason.
QString writeDigestFile(const QString &path);

} // namespace filedigest

#endif // FILEDIGEST_H
