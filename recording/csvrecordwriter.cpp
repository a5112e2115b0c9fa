/*
 * Keeps record rows in memory and appends them to a CSV file in batches, replacing the JSON info
 * beside it with each batch. A file is created first, rows are then held, and each write turns the
 * held rows into bytes and commits them together with an info that names the resulting size. The
 * size, the title flag and the held rows change only after a successful save, so a failed one can
 * be repeated from the same state.
 */
#include "recording/csvrecordwriter.h"

#include "recording/detachedappend.h"
#include "recording/preparedreplace.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kBytesKey = QStringLiteral("bytes");

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray sidecarWithSize(const RecordInfo &info, qint64 bytes)
{
    QJsonObject o = info.toJson();
    o.insert(kBytesKey, bytes);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

} // namespace

CsvRecordWriter::~CsvRecordWriter()
{
    release();
}

QString CsvRecordWriter::sidecarPath(const QString &path)
{
    return path + QLatin1String(".info.json");
}

// A missing info, broken JSON or another format leaves haveInfo false. A missing or negative size
// keeps bytes at -1, with haveInfo true.
CsvRecordWriter::Committed CsvRecordWriter::committed(const QString &path)
{
    Committed c;
    QFile side(sidecarPath(path));
    if (!side.open(QIODevice::ReadOnly))
        return c;
    const QJsonObject o = QJsonDocument::fromJson(side.readAll()).object();
    if (o.value(QStringLiteral("format")).toString() != QLatin1String("csv"))
        return c;
    c.haveInfo = true;
    const QJsonValue bytes = o.value(kBytesKey);
    if (bytes.isDouble() && bytes.toDouble() >= 0)
        c.bytes = qint64(bytes.toDouble());
    return c;
}

QString CsvRecordWriter::create(const QString &path, const RecordInfo &)
{
    release();
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes this fail on an existing file instead of overwriting it; O_APPEND puts each
    // write at the end.
    fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0666);
    if (fd < 0)
        return errnoText(errno);
    // Nobody else has the new file yet, so this cannot block. Where the file system keeps no
    // such locks the recording goes on unlocked: recovery, unable to lock it either, leaves it.
    (void)::flock(fd, LOCK_EX);
    prepared::syncFolder(QFileInfo(path).absolutePath());
    filePath = path;
    sizeOnDisk = 0;
    titled = false;
    aiColumns = diColumns = 0;
    pending.clear();
    return QString();
}

void CsvRecordWriter::hold(const RecordSample &row)
{
    pending.append(row);
}

QString CsvRecordWriter::write(const RecordInfo &info)
{
    if (fd < 0)
        return QStringLiteral("the file is closed");

    QByteArray out;
    const QJsonObject module = info.toJson().value(QStringLiteral("module")).toObject();
    // With no title and no rows nothing is appended, yet the info is still saved and counts 0
    // bytes.
    if (!titled && pending.isEmpty()) {
        // The rows tell the title's width best (the digital inputs come with them): the title
        // waits for the first of them.
    } else if (!titled) {
        // The title is on disk for good once written, so it takes the widest row known now.
        aiColumns = module.value(QStringLiteral("ai")).toInt();
        diColumns = module.value(QStringLiteral("di")).toInt();
        // If the info names 8 analog inputs and the held rows carry 6 and 10, the title gets 10.
        // Later batches keep these widths.
        for (const RecordSample &s : qAsConst(pending)) {
            aiColumns = std::max(aiColumns, int(s.ai.size()));
            diColumns = std::max(diColumns, int(s.di.size()));
        }
        out = QByteArray("\xEF\xBB\xBF") + recordformat::csvTitleLine(aiColumns, diColumns);
    }
    out.reserve(out.size() + pending.size() * (64 + aiColumns * 12 + diColumns * 2));
    for (const RecordSample &s : qAsConst(pending))
        out.append(recordformat::csvLine(s, aiColumns, diColumns));

    prepared::File sidecar;
    // Names the size as it will be after the append: 1000 bytes on disk and 250 new ones give
    // 1250. Until the rename the old info still counts 1000.
    QString reason =
        sidecar.prepare(sidecarPath(filePath), sidecarWithSize(info, sizeOnDisk + out.size()));
    if (!reason.isEmpty())
        return reason;

    // A failed open is tolerated: with -1 the save skips syncing the folder.
    const int folderFd = ::open(QFile::encodeName(sidecar.targetFolder()).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const detachedappend::Outcome saved = detachedappend::appendThenRename(
        fd, sizeOnDisk, out, sidecar.temporary(), sidecar.target(), folderFd);
    if (folderFd >= 0)
        ::close(folderFd);
    if (!saved.ok()) {
        sidecar.discard();
        return errnoText(saved.appendError ? saved.appendError : saved.renameError);
    }
    // From here the rows are in the file even if syncing failed. The state therefore moves on
    // before that error is returned; otherwise the next write would append the same rows again.
    sidecar.renamedElsewhere();
    sizeOnDisk += out.size();
    titled = titled || !out.isEmpty();
    pending.clear();
    return saved.syncError ? errnoText(saved.syncError) : QString();
}

// Can be called repeatedly. Rows still held are discarded, not written. The sync comes before the
// close because closing drops the lock that keeps recovery away.
void CsvRecordWriter::release()
{
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    fd = -1;
    pending.clear();
}
