#include "recording/csvrecordwriter.h"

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
    if (!titled && pending.isEmpty()) {
        // The rows tell the title's width best (the digital inputs come with them): the title
        // waits for the first of them.
    } else if (!titled) {
        // The title is on disk for good once written, so it takes the widest row known now.
        aiColumns = module.value(QStringLiteral("ai")).toInt();
        diColumns = module.value(QStringLiteral("di")).toInt();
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
    QString reason =
        sidecar.prepare(sidecarPath(filePath), sidecarWithSize(info, sizeOnDisk + out.size()));
    if (!reason.isEmpty())
        return reason;

    qint64 done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(fd, out.constData() + done, size_t(out.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = errnoText(n < 0 ? errno : ENOSPC);
            // A part of a line must not stay: the next write starts where this one did.
            if (done > 0 && ::ftruncate(fd, sizeOnDisk) != 0)
                reason += QLatin1String("; ") + errnoText(errno);
            sidecar.discard();
            return reason;
        }
        done += n;
    }
    sizeOnDisk += done;
    titled = titled || !out.isEmpty();
    pending.clear();

    reason = sidecar.commit();
    if (::fdatasync(fd) != 0 && reason.isEmpty())
        reason = errnoText(errno);
    return reason;
}

void CsvRecordWriter::release()
{
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    fd = -1;
    pending.clear();
}
