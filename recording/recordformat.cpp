/*
 * Turns sample times and values into the texts, numbers and names of the analysis layout. Time
 * stamps go through stamp(), which splits milliseconds into a day and the time within it and gets
 * the date from civilFromDays(). Finite floats go through floatChars() both for CSV fields and for
 * floatCell(), so the two layouts agree on the same digits. Apart from two constant texts in
 * csvLine() nothing is kept between calls.
 */
#include "recording/recordformat.h"

#include "recording/recordrows.h"

#include <QJsonValue>

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr qint64 kDayMs = 86400000;
constexpr double kSerialOfEpoch = 25569; // 1970-01-01 as a spreadsheet serial date

// Rounds down where plain division rounds toward zero. For -1 ms, a / b is 0, but the remainder is
// not zero and the signs differ, so the day is -1 and the time within it 86399999 ms.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's algorithm): one
// record file formats hundreds of thousands of stamps, and QDateTime::toString costs microseconds.
void civilFromDays(qint64 z, int *y, int *m, int *d)
{
    // Moves day 0 to 1 March of year 0, which puts the leap day at the end of each counted year.
    // For z = 0 this gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and
    // year 369 + 1600 + 1 = 1970.
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = int(yoe + era * 400 + (*m <= 2));
}

char *digits(char *p, int value, int width)
{
    // Fills from the right, so 7 at width 3 becomes 007. The value must not be negative, and
    // digits beyond the width are lost, which limits stamp() to years 0 to 9999. No terminating
    // null is written.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// "yyyy-MM-dd<sep>hh:mm:ss.zzz" into out (23 characters).
char *stamp(char *out, qint64 ms, char separator)
{
    const qint64 day = floorDiv(ms, kDayMs);
    // In the range 0 to 86399999 also for times before 1970, thanks to floorDiv(), so no field
    // below can be negative.
    const qint64 inDay = ms - day * kDayMs;
    int y, m, d;
    civilFromDays(day, &y, &m, &d);
    char *p = digits(out, y, 4);
    *p++ = '-';
    p = digits(p, m, 2);
    *p++ = '-';
    p = digits(p, d, 2);
    *p++ = separator;
    p = digits(p, int(inDay / 3600000), 2);
    *p++ = ':';
    p = digits(p, int(inDay / 60000 % 60), 2);
    *p++ = ':';
    p = digits(p, int(inDay / 1000 % 60), 2);
    *p++ = '.';
    return digits(p, int(inDay % 1000), 3);
}

int floatChars(char *out, int size, float value)
{
    // std::to_chars may give a NaN a sign or extra characters, depending on the library; this
    // keeps one fixed text.
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    const auto r = std::to_chars(out, out + size, value);
    return int(r.ptr - out);
}

} // namespace

RecordSample RecordSample::at(const QDateTime &wall, double monotonicMs)
{
    RecordSample s;
    s.utcMs = wall.toMSecsSinceEpoch();
    // The offset in force at that instant, so readings on either side of a daylight-saving change
    // each keep their own.
    s.utcOffsetSecs = wall.offsetFromUtc();
    s.monotonicMs = monotonicMs;
    return s;
}

qint64 RecordSample::localDay() const
{
    // At offset +8 h, 57600000 ms UTC (16:00) becomes 86400000 ms local and so day 1, while the
    // UTC day is still 0.
    return floorDiv(localMs(), kDayMs);
}

QJsonObject RecordSource::tcpLink(const QString &address, int port)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("tcp")},
                       {QStringLiteral("address"), address},
                       {QStringLiteral("port"), port}};
}

QJsonObject RecordSource::serialLink(const QString &device, int baud, const QString &parity,
                                     double stopBits, int address)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("serial")},
                       {QStringLiteral("device"), device},
                       {QStringLiteral("baud"), baud},
                       {QStringLiteral("parity"), parity},
                       {QStringLiteral("stopBits"), stopBits},
                       {QStringLiteral("address"), address}};
}

namespace recordformat {

QStringList title(int aiCount, int diCount)
{
    QStringList t{QStringLiteral("时间"), QStringLiteral("UTC"), QStringLiteral("状态")};
    for (int i = 0; i < aiCount; ++i)
        t << QStringLiteral("通道") + QString::number(i);
    for (int i = 0; i < diCount; ++i)
        t << QStringLiteral("DI") + QString::number(i);
    return t;
}

QString statusText(bool timeout)
{
    return timeout ? QStringLiteral("超时") : QStringLiteral("正常");
}

QByteArray localText(qint64 localMs)
{
    char buf[32];
    // stamp() runs while the arguments are evaluated, so buf is filled before the constructor
    // copies from it; its end pointer gives the length.
    return QByteArray(buf, int(stamp(buf, localMs, ' ') - buf));
}

QByteArray utcText(qint64 utcMs)
{
    char buf[32];
    char *end = stamp(buf, utcMs, 'T');
    *end++ = 'Z';
    return QByteArray(buf, int(end - buf));
}

QByteArray floatText(float value)
{
    char buf[32];
    return QByteArray(buf, floatChars(buf, sizeof buf, value));
}

double floatCell(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char buf[32];
    const int n = floatChars(buf, sizeof buf, value);
    // std::from_chars leaves its output untouched on failure, so the widened float is the
    // fallback.
    double out = double(value);
    std::from_chars(buf, buf + n, out);
    return out;
}

double serialDate(qint64 localMs)
{
    const qint64 day = floorDiv(localMs, kDayMs);
    // For -21600000 ms the day is -1 and 64800000 ms remain, which gives 25569 - 1 + 0.75 =
    // 25568.75.
    return kSerialOfEpoch + double(day) + double(localMs - day * kDayMs) / double(kDayMs);
}

QByteArray csvLine(const RecordSample &s, int aiCount, int diCount)
{
    static const QByteArray normal = statusText(false).toUtf8();
    static const QByteArray timeout = statusText(true).toUtf8();
    QByteArray line;
    line.reserve(64 + aiCount * 16 + diCount * 2);
    char buf[32];
    line.append(buf, int(stamp(buf, s.localMs(), ' ') - buf));
    line.append(',');
    char *end = stamp(buf, s.utcMs, 'T');
    *end++ = 'Z';
    line.append(buf, int(end - buf));
    line.append(',');
    line.append(s.timeout ? timeout : normal);
    // The counts decide the columns, not the sample: missing values leave empty fields and surplus
    // ones are dropped, so lines match csvTitleLine() for the same counts. A timeout with 2 analog
    // and 1 digital column ends in three commas. std::to_chars ignores the locale, so a decimal
    // comma can never split a field.
    for (int i = 0; i < aiCount; ++i) {
        line.append(',');
        if (!s.timeout && i < s.ai.size())
            line.append(buf, floatChars(buf, sizeof buf, s.ai.at(i)));
    }
    for (int i = 0; i < diCount; ++i) {
        line.append(',');
        if (!s.timeout && i < s.di.size())
            line.append(s.di.at(i) ? '1' : '0');
    }
    line.append("\r\n", 2);
    return line;
}

QByteArray csvTitleLine(int aiCount, int diCount)
{
    return title(aiCount, diCount).join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QString fileName(const QString &folder, const QDateTime &at, int n, RecordFormat format,
                 const QString &tag)
{
    QString name = recordrows::fileName(folder, at, n);
    const QLatin1String xlsx(".xlsx");
    // The ending comes off first so that the tag lands before it: x.xlsx with tag A becomes
    // x_A.csv for Csv. The tag is added as it is; safeNamePart() makes a text fit for it.
    if (name.endsWith(xlsx))
        name.chop(xlsx.size());
    if (!tag.isEmpty())
        name += QLatin1Char('_') + tag;
    return name + (format == RecordFormat::Csv ? QLatin1String(".csv") : xlsx);
}

QString safeNamePart(const QString &text)
{
    QString out = text;
    // Works on UTF-16 units, so the length stays the same and a character made of two units
    // becomes two dashes. Different texts can end up equal: a/b and a_b both give a-b.
    for (QChar &c : out) {
        const ushort u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                          || u == '.' || u == '-';
        if (!keep)
            c = QLatin1Char('-');
    }
    return out;
}

} // namespace recordformat
