/*
 * Computes the SHA-256 of a file and stores it as one line beside that file. writeDigestFile()
 * hashes first and replaces the digest file only when that worked, so a read error leaves an
 * earlier digest in place.
 */
#include "recording/filedigest.h"

#include "recording/safefilereplace.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace filedigest {

QByteArray sha256Hex(const QString &path, QString *error)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) {
        if (error)
            *error = f.errorString();
        return QByteArray();
    }
    return hash.result().toHex();
}

QByteArray checkLine(const QByteArray &hex, const QString &path)
{
    return hex + "  " + QFileInfo(path).fileName().toUtf8() + '\n';
}

QString digestPath(const QString &path)
{
    return path + QLatin1String(".sha256");
}

QString writeDigestFile(const QString &path)
{
    QString error;
    const QByteArray hex = sha256Hex(path, &error);
    // A digest has 64 hex characters, even that of an empty file, so an empty result can only mean
    // a failed read.
    if (hex.isEmpty())
        return error;
    const QByteArray line = checkLine(hex, path);
    return safefile::replace(digestPath(path), [&line](const QByteArray &tmp) {
        QFile out(QFile::decodeName(tmp));
        if (!out.open(QIODevice::WriteOnly) || out.write(line) != line.size() || !out.flush())
            return out.errorString();
        return QString();
    });
}

} // namespace filedigest
