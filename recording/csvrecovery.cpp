/*
 * Finishes CSV record files whose writer is gone. Each candidate in the folder is locked without
 * waiting, cut to the size its info vouches for or to its last whole line, synced and then given a
 * digest. The digest comes last because its presence is what makes a later run pass the file over.
 * A file that fails a step is left out of the count, and the others are still handled.
 */
#include "recording/csvrecovery.h"

#include "recording/csvrecordwriter.h"
#include "recording/filedigest.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The size up to the end of the last line end at or before size; -1 when it cannot be read.
qint64 lastLineEnd(int fd, qint64 size)
{
    // Searches backwards in blocks of up to 64 KiB, so usually only the tail is read. For "ab\ncd"
    // with size 5 the line end is at index 2 and the result is 3; without a line end it is 0.
    char buf[65536];
    qint64 end = size;
    while (end > 0) {
        const qint64 from = std::max<qint64>(0, end - qint64(sizeof buf));
        const ssize_t n = ::pread(fd, buf, size_t(end - from), off_t(from));
        if (n != ssize_t(end - from))
            return -1;
        for (qint64 i = n - 1; i >= 0; --i)
            if (buf[i] == '\n')
                return from + i + 1;
        end = from;
    }
    return 0;
}

// A file descriptor that closes itself (and so drops its lock).
struct Fd
{
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// True only when the file was closed with a digest. The digest and info checks before the lock
// merely spare needless opening; those repeated under it decide.
bool mend(const QString &path)
{
    const QString digestFile = filedigest::digestPath(path);
    if (QFileInfo::exists(digestFile))
        return false;
    CsvRecordWriter::Committed committed = CsvRecordWriter::committed(path);
    if (!committed.haveInfo)
        return false;

    const QByteArray name = QFile::encodeName(path);
    // Stays open until the function returns, so the lock also covers the cut and the digest.
    Fd file{::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0)
        return false;
    // A recorder still writing it holds the lock; so does one closing it for good.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Both may have changed while the lock was taken.
    if (QFileInfo::exists(digestFile))
        return false;
    committed = CsvRecordWriter::committed(path);
    if (!committed.haveInfo)
        return false;
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const qint64 size = st.st_size;

    // With 1000 bytes committed, a file of 1200 is cut to 1000. One of 900 cannot be matched to
    // its info, so it keeps what ends at its last line end.
    qint64 keep = committed.bytes;
    if (keep < 0 || keep > size)
        keep = lastLineEnd(file.fd, size);
    if (keep < 0)
        return false;
    // The cut is synced before the digest is made, so a digest does not reach the disk ahead of
    // the content it describes.
    if (keep < size && (::ftruncate(file.fd, off_t(keep)) != 0 || ::fsync(file.fd) != 0)) {
        qWarning().noquote() << "recording: cannot cut" << path
                             << "left by a crash:" << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QString digestError = filedigest::writeDigestFile(path);
    if (!digestError.isEmpty()) {
        qWarning().noquote() << "recording: cannot write the digest of" << path
                             << "left by a crash:" << digestError;
        return false;
    }
    if (committed.bytes > size)
        qWarning().noquote() << "recording: closed" << path << "left by a crash; it holds" << size
                             << "of the" << committed.bytes << "bytes its info counts, kept"
                             << keep;
    else
        qWarning().noquote() << "recording: closed" << path << "left by a crash, kept" << keep
                             << "of its" << size << "bytes";
    return true;
}

} // namespace

namespace csvrecovery {

int closeLeftFiles(const QString &folder)
{
    int closed = 0;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::NoSymLinks);
    // Each mended file adds 1, each one left alone or failed adds 0.
    for (const QString &name : names)
        closed += mend(dir.filePath(name));
    return closed;
}

} // namespace csvrecovery
