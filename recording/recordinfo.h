#ifndef RECORDINFO_H
#define RECORDINFO_H

#include "recording/recordformat.h"

#include <QJsonObject>
#include <QPair>
#include <QVariant>
#include <QVector>

// What a record file says about itself: where its rows come from and how complete they are.
// Fed the file's rows in order; only values, no clock, no disk.
//
// - Outages: runs of timeout rows. One lasts from the reading before it (the run's first row
//   when the file starts with it) to the first reading after it (its last row while it goes on),
//   on the monotonic clock.
// - Spacing: monotonic time between neighbouring sample rows with no timeout row between; the
//   median (the mean of the middle two for an even count), the 99th percentile (nearest rank) and
//   the largest, the one hole a percentile hides.
// - Wall-clock steps: neighbouring rows whose wall-clock distance differs from their monotonic
//   distance by kWallStepMs or more; the largest is the signed difference of the biggest step.
//
// Not thread-safe; a copy is a snapshot.
class RecordInfo
{
public:
    static constexpr double kWallStepMs = 100;

    struct Series
    {
        QString fileName; // the file's own name, without its folder
        QString format;   // "text", "numbers" or "csv"
        int place = 1;    // 1 for the first file of a recording, then 2, 3 …
        QString previousFile;
    };

    void setSource(const RecordSource &source) { src = source; }
    void setSeries(const Series &s) { series = s; }
    void add(const RecordSample &row);

    qint64 sampleRows() const { return samples; }
    qint64 timeoutRows() const { return timeouts; }

    // The fields, for the sidecar "<file>.info.json".
    QJsonObject toJson() const;
    // The same fields flattened ("module.name", "outages.count" …), numbers as numbers, for a
    // sheet of key and value rows; null values become empty cells.
    QVector<QPair<QString, QVariant>> toRows() const;
    // The sidecar's content: indented UTF-8 JSON.
    QByteArray sidecar() const;

private:
    void closeOutage(double endMs);

    RecordSource src;
    Series series;
    qint64 samples = 0;
    qint64 timeouts = 0;
    bool haveFirst = false;
    RecordSample first; // first and last sample rows, values dropped
    RecordSample last;

    bool havePrevious = false;
    bool previousTimeout = false;
    qint64 previousUtcMs = 0;
    double previousMonoMs = 0;

    bool inOutage = false;
    double outageStartMs = 0;
    double outageLastMs = 0;
    qint64 outages = 0;
    double outageTotalMs = 0;
    double outageLongestMs = 0;

    QVector<float> spacingMs;
    qint64 wallSteps = 0;
    double largestStepMs = 0;
};

#endif // RECORDINFO_H
