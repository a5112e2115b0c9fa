/*
 * Supplies recording tests with input and with ways to observe the outcome. Feeder drives a
 * recorder from a timer with numbered readings, the workbook functions hand finished files to a
 * Python script and parse its JSON, and LogCapture collects Qt messages through a process-wide
 * handler. Feeder and the waiting functions depend on a running event loop.
 */
#include "tests/recording/recordingtestutil.h"

#include "dam/defdevinf.h"
#include "recording/storedamrealdata.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace rectest {

QJsonObject readWorkbooks(const QStringList &paths, QString *failure)
{
    QString python = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PYTHON3"));
    if (python.isEmpty())
        python = QStringLiteral("/usr/bin/python3");
    QProcess proc;
    proc.start(python, QStringList{QStringLiteral(DUMPXLSX_PY)} + paths);
    // One process reads all the paths, so the 120-second limit covers the whole batch.
    if (!proc.waitForFinished(120000) || proc.exitStatus() != QProcess::NormalExit
        || proc.exitCode() != 0) {
        if (failure)
            *failure = QString::fromUtf8(proc.readAllStandardError());
        return {};
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(proc.readAllStandardOutput(), &err);
    // Cleared on success, so a caller can test the string for emptiness even if it held an older
    // message.
    if (failure)
        *failure = err.error == QJsonParseError::NoError ? QString() : err.errorString();
    return doc.object();
}

QJsonObject readWorkbook(const QString &path, QString *failure)
{
    return readWorkbooks(QStringList{path}, failure).value(path).toObject();
}

double shownWidth(double stored)
{
    // For example, a stored 9.14 is 63.98 pixels, rounded to 64; less 5 of padding that leaves 59,
    // shown as about 8.43.
    return (std::round(stored * 7) - 5) / 7.0;
}

Feeder::Feeder(StoreDamRealData *rec, int channels, int periodMs)
    : rec(rec), dev(makeDev(QStringLiteral("HV-DAM8"), QList<float>()))
{
    // makeDev() got no values, so the channels are added here; aiCount has to agree with the
    // length of aiList.
    dev->aiCount = qint16(channels);
    for (int i = 0; i < channels; ++i)
        dev->aiList.append(new AiChannel);
    timer.setInterval(periodMs);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        // There is no earlier reading to measure from on the first tick after start(). Later, with
        // a 10 ms period, a gap of 14 ms counts as 4 ms late; an early tick gives a negative
        // number and leaves the maximum alone.
        if (sinceLast.isValid())
            longestLate = std::max(longestLate, sinceLast.elapsed() - timer.interval());
        feed();
        sinceLast.start();
    });
}

// Defined here because unique_ptr needs the complete DefDevInf to delete it, and the header only
// declares that type.
Feeder::~Feeder() = default;

void Feeder::feed()
{
    ++count;
    // All channels carry the reading's number, starting at 1, so any cell of a row identifies its
    // reading.
    for (AiChannel *ch : qAsConst(dev->aiList))
        ch->value = float(count);
    rec->addRealData(dev.get());
}

bool makePlainFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

QStringList recordFiles(const QString &dir)
{
    QFileInfoList infos =
        QDir(dir).entryInfoList(QStringList{QStringLiteral("saveData*.xlsx")}, QDir::Files);
    std::sort(infos.begin(), infos.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const qint64 ta = a.lastModified().toMSecsSinceEpoch();
        const qint64 tb = b.lastModified().toMSecsSinceEpoch();
        // Files with the same modification time fall back to name order, which keeps the result
        // repeatable.
        return ta != tb ? ta < tb : a.fileName() < b.fileName();
    });
    QStringList out;
    for (const QFileInfo &fi : qAsConst(infos))
        out << fi.absoluteFilePath();
    return out;
}

DefDevInf *makeDev(const QString &name, const QList<float> &values)
{
    auto *dev = new DefDevInf;
    dev->name = name;
    dev->aiCount = qint16(values.size());
    for (float v : values) {
        auto *ch = new AiChannel;
        ch->value = v;
        dev->aiList.append(ch);
    }
    return dev;
}

std::atomic<LogCapture *> LogCapture::current{nullptr};

LogCapture::LogCapture()
{
    // Set before the handler is installed, so the first message already has a target; the
    // destructor undoes the two steps in reverse.
    current = this;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    LogCapture *self = current;
    if (!self)
        return;
    // Messages may arrive from several threads while the test reads the lists. They are stored
    // without being passed on to the previous handler.
    std::lock_guard<std::mutex> lock(self->mutex);
    self->captured << msg;
    if (type == QtWarningMsg)
        self->capturedWarnings << msg;
}

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
}

QStringList LogCapture::warnings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return capturedWarnings;
}

int LogCapture::count(const QString &exact) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(captured.count(exact));
}

int LogCapture::countStartingWith(const QString &prefix) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(std::count_if(captured.cbegin(), captured.cend(),
                             [&](const QString &line) { return line.startsWith(prefix); }));
}

bool LogCapture::waitFor(const QString &exact, int times, int timeoutMs) const
{
    // Counts from construction, so a message that arrived before this call satisfies the wait at
    // once.
    return QTest::qWaitFor([&] { return count(exact) >= times; }, timeoutMs);
}

} // namespace rectest
