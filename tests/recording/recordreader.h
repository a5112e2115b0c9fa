#ifndef RECORDREADER_H
#define RECORDREADER_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The analysis-layout files read back by independent readers (readrecords.py: Python's csv
// module and openpyxl), and the checks around them.
namespace recreader {

// One object per path (see readrecords.py); empty with *failure set when the reader failed.
QJsonObject readCsv(const QStringList &paths, QString *failure = nullptr);
QJsonObject readXlsx(const QStringList &paths, QString *failure = nullptr);
// The sidecar "<path>.info.json", parsed.
QJsonObject sidecar(const QString &path);
// Runs `sha256sum -c <path>.sha256` in the file's folder; empty when it passes, else its output.
QString checkDigest(const QString &path);
// A value as Python printed it (a number, or "nan"/"inf"/"-inf"), as the float it reads back as.
float asFloat(const QJsonValue &v);

} // namespace recreader

#endif // RECORDREADER_H
