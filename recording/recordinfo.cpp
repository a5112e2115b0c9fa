/*
 * Gathers figures on how complete and evenly spaced a file's rows are. add() compares each row
 * with the one before it and updates counts, outages, spacings and clock steps, so rows must come
 * in file order. toJson() derives the summary without changing that state and can be called
 * repeatedly while rows still arrive. toRows() and sidecar() both render toJson(), so a field
 * added there appears in both.
 */
#include "recording/recordinfo.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// Rounds to whole milliseconds before dividing: 1234.6 ms gives 1.235 s.
double seconds(double ms)
{
    return std::round(ms) / 1000.0;
}

QJsonValue instant(bool have, const RecordSample &s)
{
    if (!have)
        return QJsonValue::Null;
    return QJsonObject{
        {QStringLiteral("local"), QString::fromLatin1(recordformat::localText(s.localMs()))},
        {QStringLiteral("utc"), QString::fromLatin1(recordformat::utcText(s.utcMs))}};
}

// Nested objects add their key to the prefix, and an empty object, such as an unknown link, leaves
// no row at all. Null is handled apart because toVariant() would give a QVariant holding a null
// pointer, not an empty one.
void flatten(const QString &prefix, const QJsonObject &o, QVector<QPair<QString, QVariant>> *out)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (it->isObject())
            flatten(key, it->toObject(), out);
        else
            out->append({key, it->isNull() ? QVariant() : it->toVariant()});
    }
}

} // namespace

void RecordInfo::add(const RecordSample &row)
{
    if (havePrevious) {
        const double wallMs = double(row.utcMs - previousUtcMs);
        const double monoMs = row.monotonicMs - previousMonoMs;
        // Positive when the wall clock jumped ahead: 1500 ms on the wall against 1000 ms monotonic
        // is a step of 500. Timeout rows are compared too.
        const double step = wallMs - monoMs;
        if (std::fabs(step) >= kWallStepMs) {
            ++wallSteps;
            if (std::fabs(step) > std::fabs(largestStepMs))
                largestStepMs = step;
        }
    }

    if (row.timeout) {
        ++timeouts;
        // Only the first timeout of a run opens an outage. With a reading at 1000 ms, timeouts at
        // 4000 and 5000 and a reading at 6000, it starts at 1000 and lasts 5000 ms.
        if (!inOutage) {
            inOutage = true;
            ++outages;
            // From the last reading when there is one in this file.
            outageStartMs = havePrevious && !previousTimeout ? previousMonoMs : row.monotonicMs;
        }
        outageLastMs = row.monotonicMs;
    } else {
        ++samples;
        // The gap that ends an outage goes into the outage figures only; as a spacing too it would
        // distort the median and the percentile.
        if (inOutage)
            closeOutage(row.monotonicMs);
        else if (havePrevious)
            spacingMs.append(float(row.monotonicMs - previousMonoMs));
        if (!haveFirst) {
            // Only the times of this row are reported, so the channel values are dropped and
            // copies of the info stay smaller.
            first = row;
            first.ai.clear();
            first.di.clear();
            haveFirst = true;
        }
        last = row;
        last.ai.clear();
        last.di.clear();
    }

    // Set for readings and timeouts alike, and only at the end, because everything above still
    // needs the values of the row before.
    havePrevious = true;
    previousTimeout = row.timeout;
    previousUtcMs = row.utcMs;
    previousMonoMs = row.monotonicMs;
}

void RecordInfo::closeOutage(double endMs)
{
    const double length = endMs - outageStartMs;
    outageTotalMs += length;
    outageLongestMs = std::max(outageLongestMs, length);
    inOutage = false;
}

QJsonObject RecordInfo::toJson() const
{
    // An outage still going on counts up to its latest timeout row.
    double total = outageTotalMs;
    // Works on local copies because the outage may go on: added to the members, its time would be
    // counted again when closeOutage() runs.
    double longest = outageLongestMs;
    if (inOutage) {
        total += outageLastMs - outageStartMs;
        longest = std::max(longest, outageLastMs - outageStartMs);
    }

    // Stays null, not 0, when there is no spacing to measure, as in a file with a single reading.
    QJsonValue median = QJsonValue::Null;
    QJsonValue p99 = QJsonValue::Null;
    QJsonValue largest = QJsonValue::Null;
    if (!spacingMs.isEmpty()) {
        // Sorts a copy, since this method is const; the cost grows with the number of readings at
        // each call.
        QVector<float> sorted = spacingMs;
        std::sort(sorted.begin(), sorted.end());
        const int n = sorted.size();
        // For 1000, 1000, 1200 and 5000 ms the middle two are 1000 and 1200, so the median is 1.1
        // s.
        median = seconds(n % 2 ? sorted.at(n / 2)
                               : (double(sorted.at(n / 2 - 1)) + double(sorted.at(n / 2))) / 2);
        // For 150 spacings the rank is 149, at index 148. With fewer than 100 the rank equals n,
        // so the percentile is the largest value.
        const int rank = int(std::ceil(0.99 * n));
        p99 = seconds(sorted.at(std::max(1, rank) - 1));
        largest = seconds(sorted.last());
    }

    // Both instants depend on haveFirst, because the first reading sets first and last together.
    // QJsonObject sorts its keys, so the order written here is not the order in the output.
    return QJsonObject{
        {QStringLiteral("file"), series.fileName},
        {QStringLiteral("format"), series.format},
        {QStringLiteral("module"), QJsonObject{{QStringLiteral("name"), src.module},
                                               {QStringLiteral("ai"), src.aiCount},
                                               {QStringLiteral("ao"), src.aoCount},
                                               {QStringLiteral("di"), src.diCount},
                                               {QStringLiteral("do"), src.doCount}}},
        {QStringLiteral("link"), src.link},
        {QStringLiteral("intervalSeconds"), src.intervalSeconds},
        {QStringLiteral("version"), src.version},
        {QStringLiteral("firstSample"), instant(haveFirst, first)},
        {QStringLiteral("lastSample"), instant(haveFirst, last)},
        {QStringLiteral("sampleRows"), samples},
        {QStringLiteral("timeoutRows"), timeouts},
        {QStringLiteral("outages"),
         QJsonObject{{QStringLiteral("count"), outages},
                     {QStringLiteral("totalSeconds"), seconds(total)},
                     {QStringLiteral("longestSeconds"), seconds(longest)}}},
        {QStringLiteral("spacing"), QJsonObject{{QStringLiteral("medianSeconds"), median},
                                                {QStringLiteral("p99Seconds"), p99},
                                                {QStringLiteral("largestSeconds"), largest}}},
        {QStringLiteral("wallClockSteps"),
         QJsonObject{{QStringLiteral("count"), wallSteps},
                     {QStringLiteral("largestSeconds"), seconds(largestStepMs)}}},
        {QStringLiteral("series"),
         QJsonObject{{QStringLiteral("place"), series.place},
                     {QStringLiteral("previousFile"), series.previousFile}}}};
}

QVector<QPair<QString, QVariant>> RecordInfo::toRows() const
{
    QVector<QPair<QString, QVariant>> out;
    flatten(QString(), toJson(), &out);
    return out;
}

QByteArray RecordInfo::sidecar() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
}
