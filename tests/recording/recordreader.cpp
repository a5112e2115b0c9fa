/*
 * Reads recordings back through external programs, so the checks do not lean on the code that
 * wrote the files. The CSV and workbook readers share one helper that runs a Python script and
 * parses its JSON output; sidecar and digest checks work from file names derived from the
 * recording's path.
 */
#include "tests/recording/recordreader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QProcessEnvironment>

#include <cmath>
#include <limits>

namespace {

QJsonObject run(const QString &kind, const QStringList &paths, QString *failure)
{
    QString python = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PYTHON3"));
    if (python.isEmpty())
        python = QStringLiteral("/usr/bin/python3");
    QProcess proc;
    proc.start(python, QStringList{QStringLiteral(READRECORDS_PY), kind} + paths);
    // A reader that fails to start, crashes, exceeds 120 seconds or exits with an error gives an
    // empty object.
    if (!proc.waitForFinished(120000) || proc.exitStatus() != QProcess::NormalExit
        || proc.exitCode() != 0) {
        if (failure)
            *failure = QString::fromUtf8(proc.readAllStandardError());
        return {};
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(proc.readAllStandardOutput(), &err);
    if (failure)
        *failure = err.error == QJsonParseError::NoError ? QString() : err.errorString();
    return doc.object();
}

} // namespace

namespace recreader {

QJsonObject readCsv(const QStringList &paths, QString *failure)
{
    return run(QStringLiteral("csv"), paths, failure);
}

QJsonObject readXlsx(const QStringList &paths, QString *failure)
{
    return run(QStringLiteral("xlsx"), paths, failure);
}

QJsonObject sidecar(const QString &path)
{
    QFile f(path + QLatin1String(".info.json"));
    // A missing sidecar and one that is not valid JSON both come back as an empty object.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString checkDigest(const QString &path)
{
    const QFileInfo info(path);
    QProcess proc;
    // sha256sum looks up the names listed in the digest file relative to its working directory.
    proc.setWorkingDirectory(info.absolutePath());
    // Error messages join the normal output, so the returned text holds both.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("sha256sum"),
               {QStringLiteral("-c"), info.fileName() + QLatin1String(".sha256")});
    if (!proc.waitForFinished(30000))
        return QStringLiteral("sha256sum did not finish");
    if (proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0)
        return QString();
    return QString::fromUtf8(proc.readAll());
}

float asFloat(const QJsonValue &v)
{
    if (v.isDouble())
        return float(v.toDouble());
    // JSON has no numbers for NaN or the infinities, so those arrive as strings. Text that is not
    // a number, and null, end up as NaN; "1.5" becomes 1.5.
    const QString t = v.toString();
    if (t == QLatin1String("nan"))
        return std::numeric_limits<float>::quiet_NaN();
    if (t == QLatin1String("inf"))
        return std::numeric_limits<float>::infinity();
    if (t == QLatin1String("-inf"))
        return -std::numeric_limits<float>::infinity();
    bool ok = false;
    const double d = t.toDouble(&ok);
    return ok ? float(d) : std::numeric_limits<float>::quiet_NaN();
}

} // namespace recreader
