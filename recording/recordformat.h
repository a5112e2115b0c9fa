#ifndef RECORDFORMAT_H
#define RECORDFORMAT_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

// How a recording is written:
// - Text: the compatible workbook, every cell a text (recordrows), the default;
// - Numbers: the analysis layout in a workbook (NumbersXlsxWriter), with a sheet "信息";
// - Csv: the analysis layout as CSV (CsvRecordWriter), one file per local calendar day.
enum class RecordFormat { Text, Numbers, Csv };

// One row of the analysis layout: a reading, or a timeout where none was fresh enough.
// Plain values only, so rows can be queued and handed between threads freely.
struct RecordSample
{
    qint64 utcMs = 0;       // wall-clock time of the reading (of the sampling, on a timeout row)
    int utcOffsetSecs = 0;  // local time's offset from UTC at that instant
    double monotonicMs = 0; // the same instant on a monotonic clock, for spacing and steps
    bool timeout = false;   // a timeout row carries no values
    QVector<float> ai;      // analog inputs
    QVector<quint8> di;     // digital inputs of the latest poll, 0 or 1

    // The local date-time, and the local-day number (days since 1970-01-01 in local time).
    static RecordSample at(const QDateTime &wall, double monotonicMs);
    qint64 localMs() const { return utcMs + qint64(utcOffsetSecs) * 1000; }
    qint64 localDay() const;
};
Q_DECLARE_METATYPE(RecordSample)

// What the info of every file says about where its rows come from.
struct RecordSource
{
    QString module;
    int aiCount = 0;
    int aoCount = 0;
    int diCount = 0;
    int doCount = 0;
    QJsonObject link; // tcpLink() or serialLink(); empty when unknown
    double intervalSeconds = 0;
    QString version;

    static QJsonObject tcpLink(const QString &address, int port);
    static QJsonObject serialLink(const QString &device, int baud, const QString &parity,
                                  double stopBits, int address);
};

// The texts and cells of the analysis layout, built from values only.
namespace recordformat {

// "时间", "UTC", "状态", "通道0" .. "通道<ai-1>", "DI0" .. "DI<di-1>".
QStringList title(int aiCount, int diCount);
// "正常", or "超时" on a timeout row (fixed texts, so that scripts can rely on them).
QString statusText(bool timeout);
// "yyyy-MM-dd hh:mm:ss.zzz" of a local time in milliseconds since the epoch (as if it were UTC).
QByteArray localText(qint64 localMs);
// ISO 8601 with milliseconds and "Z": "yyyy-MM-ddThh:mm:ss.zzzZ".
QByteArray utcText(qint64 utcMs);
// The shortest text that reads back as the same float; "nan", "inf", "-inf".
QByteArray floatText(float value);
// The double nearest to floatText(value): what a reader of the text would get. A spreadsheet
// shows 0.1 for it, not the float's exact 0.100000001490116.
double floatCell(float value);
// A local time as a spreadsheet serial date (days since 1899-12-30, fraction of the day).
double serialDate(qint64 localMs);
// One CSV line with its CRLF; timeout rows keep the columns of aiCount and diCount, empty.
QByteArray csvLine(const RecordSample &s, int aiCount, int diCount);
QByteArray csvTitleLine(int aiCount, int diCount);
// "<folder>/saveData<stamp>[-n][_<tag>].xlsx" as the text layout names its files, ".csv" for
// Csv. The tag tells apart the series of modules recorded at once; the stamp stays first, so the
// names of every series still sort in the order they were written.
QString fileName(const QString &folder, const QDateTime &at, int n, RecordFormat format,
                 const QString &tag = QString());
// text with every character but ASCII letters, digits, '.' and '-' replaced by '-': a part of a
// file name that is safe on any file system and never holds a separator or the tag's '_'.
QString safeNamePart(const QString &text);

} // namespace recordformat

#endif // RECORDFORMAT_H
