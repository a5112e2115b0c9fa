#include "recording/safefilereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kNameAttempts = 16;
constexpr int kMaxStemChars = 200; // keeps the temporary's name within the usual 255 bytes

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString temporaryName(const QFileInfo &target)
{
    return target.absolutePath() + QLatin1String("/.") + target.fileName().left(kMaxStemChars)
           + QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate(), 36)
           + QLatin1String(".tmp");
}

void syncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

namespace safefile {

QString replace(const QString &path, const ContentWriter &write)
{
    if (path.isEmpty())
        return QStringLiteral("no file name");
    const QFileInfo target(path);

    // Beside the target, so the rename stays on one file system and is atomic. Hidden, and not
    // ending like the target, so it is never taken for a finished file.
    QByteArray tmpName;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        tmpName = QFile::encodeName(temporaryName(target));
        fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errnoText(errno);
    auto discard = [&](const QString &reason) {
        ::close(fd);
        ::unlink(tmpName.constData());
        return reason;
    };

    const QString writeError = write(tmpName);
    if (!writeError.isEmpty())
        return discard(writeError);
    // On disk before it replaces the old file, or a power cut could leave an empty one.
    if (::fsync(fd) != 0)
        return discard(errnoText(errno));
    ::close(fd);
    if (::rename(tmpName.constData(), QFile::encodeName(target.absoluteFilePath()).constData())
        != 0) {
        const int renameErr = errno;
        ::unlink(tmpName.constData());
        return errnoText(renameErr);
    }
    syncFolder(target.absolutePath());
    return QString();
}

int removeStaleTemporaries(const QString &folder, const QString &targetPrefix,
                           const QString &targetSuffix)
{
    // Exactly the names temporaryName() makes: a dot, the target's name, a dot, the random part
    // in base 36, ".tmp".
    const QRegularExpression own(QStringLiteral("^\\.%1.*%2\\.[0-9a-z]{1,7}\\.tmp$")
                                     .arg(QRegularExpression::escape(targetPrefix),
                                          QRegularExpression::escape(targetSuffix)));
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(
        {QLatin1Char('.') + targetPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    int removed = 0;
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !own.match(entry.fileName()).hasMatch())
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

} // namespace safefile
