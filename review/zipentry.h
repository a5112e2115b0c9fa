#ifndef ZIPENTRY_H
#define ZIPENTRY_H

#include <QIODevice>
#include <QString>

#include <memory>

// One zip archive opened for reading (minizip, the zip library libxlsxwriter itself writes
// with; a second zip library in the same process would claim the same symbols).
// Not thread-safe; one per thread.
class ZipArchive
{
public:
    explicit ZipArchive(const QString &path);
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool isOpen() const { return handle != nullptr; }
    bool contains(const QString &entry);
    // The whole entry; false when it is missing or damaged.
    bool readAll(const QString &entry, QByteArray &out);

private:
    friend class ZipEntryDevice;
    void *handle = nullptr;
};

// An entry of an open archive as a sequential device, inflated as it is read: what a
// QXmlStreamReader needs to stream a sheet. Damage (a bad CRC, a cut-short entry) shows as
// hasError() once the reader meets it.
class ZipEntryDevice : public QIODevice
{
public:
    explicit ZipEntryDevice(ZipArchive &archive);
    ~ZipEntryDevice() override;

    bool openEntry(const QString &entry);
    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    void close() override;
    bool hasError() const { return failed; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    ZipArchive &archive;
    bool entryOpen = false;
    bool ended = false;
    bool failed = false;
};

#endif // ZIPENTRY_H
