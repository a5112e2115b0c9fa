/*
 * Replaces a file in two steps: prepare() writes and syncs the content under a random hidden name
 * in the target's folder, and commit() renames it over the target. Sharing the folder keeps both
 * names on one file system, which rename() needs. tmpName is set while such a file is pending; a
 * failure, a new prepare() or the destructor removes it through discard().
 */
#include "recording/preparedreplace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kNameAttempts = 16;
constexpr int kMaxStemChars = 200;

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

namespace prepared {

File::~File()
{
    discard();
}

QString File::prepare(const QString &target, const QByteArray &content)
{
    discard();
    const QFileInfo info(target);
    folder = info.absolutePath();
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        tmpName = QFile::encodeName(
            folder + QLatin1String("/.") + info.fileName().left(kMaxStemChars) + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate(), 36) + QLatin1String(".tmp"));
        // O_EXCL fails on a name already taken, so no existing file is overwritten; only that
        // error draws another name.
        fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0) {
        tmpName.clear();
        return errnoText(errno);
    }
    qint64 done = 0;
    int err = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as a full disk.
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    // Synced before the rename, or a power cut could leave the target's name on incomplete
    // content.
    if (!err && ::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    if (err) {
        discard();
        return errnoText(err);
    }
    targetName = QFile::encodeName(info.absoluteFilePath());
    return QString();
}

QString File::commit()
{
    if (tmpName.isEmpty())
        return QStringLiteral("nothing prepared");
    if (::rename(tmpName.constData(), targetName.constData()) != 0) {
        const int err = errno;
        discard();
        return errnoText(err);
    }
    tmpName.clear();
    syncFolder(folder);
    return QString();
}

void File::discard()
{
    if (!tmpName.isEmpty())
        ::unlink(tmpName.constData());
    tmpName.clear();
}

void syncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace prepared
