/*
 * Reads zip entries through minizip, either whole with ZipArchive::readAll() or as a stream
 * through ZipEntryDevice. Devices share the archive's handle, and minizip has one current entry
 * per handle, so one device at a time can be open and the archive has to outlive it. Damage met
 * while reading is kept in failed until the next openEntry().
 */
#include "review/zipentry.h"

#include <unzip.h>

#include <QFile>

ZipArchive::ZipArchive(const QString &path)
{
    handle = unzOpen64(QFile::encodeName(path).constData());
}

ZipArchive::~ZipArchive()
{
    if (handle)
        unzClose(handle);
}

bool ZipArchive::contains(const QString &entry)
{
    // Locating also makes the entry current, which openEntry() builds on; the 1 asks for
    // case-sensitive names.
    return handle && unzLocateFile(handle, entry.toUtf8().constData(), 1) == UNZ_OK;
}

bool ZipArchive::readAll(const QString &entry, QByteArray &out)
{
    ZipEntryDevice dev(*this);
    if (!dev.openEntry(entry))
        return false;
    out = dev.readAll();
    const bool ok = !dev.hasError();
    dev.close();
    return ok && !dev.hasError();
}

ZipEntryDevice::ZipEntryDevice(ZipArchive &a) : archive(a) {}

ZipEntryDevice::~ZipEntryDevice()
{
    close();
}

bool ZipEntryDevice::openEntry(const QString &entry)
{
    if (!archive.contains(entry) || unzOpenCurrentFile(archive.handle) != UNZ_OK)
        return false;
    entryOpen = true;
    ended = false;
    failed = false;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool ZipEntryDevice::atEnd() const
{
    return ended && QIODevice::bytesAvailable() == 0;
}

qint64 ZipEntryDevice::bytesAvailable() const
{
    // Unknown until inflated; promise a chunk while the entry goes on, so that readers ask.
    return QIODevice::bytesAvailable() + (ended ? 0 : 1 << 16);
}

void ZipEntryDevice::close()
{
    if (entryOpen) {
        // The CRC is checked only here, and only when the entry was read to its end.
        if (unzCloseCurrentFile(archive.handle) != UNZ_OK && ended)
            failed = true;
        entryOpen = false;
    }
    QIODevice::close();
}

qint64 ZipEntryDevice::readData(char *data, qint64 maxSize)
{
    if (!entryOpen || ended)
        return 0;
    // The cap of 1 MiB keeps the length in range: 4 GiB cast to a 32-bit unsigned would be 0 and
    // look like the end.
    const int n =
        unzReadCurrentFile(archive.handle, data, unsigned(std::min<qint64>(maxSize, 1 << 20)));
    if (n < 0) {
        failed = true;
        ended = true;
        return -1;
    }
    if (n == 0) {
        ended = true;
        // Closing compares the CRC. A mismatch still returns 0 below, so callers learn of it from
        // hasError().
        if (unzCloseCurrentFile(archive.handle) != UNZ_OK)
            failed = true;
        entryOpen = false;
    }
    return n;
}
