#include "review/recordfilereader.h"

#include "recording/csvrecordwriter.h"
#include "recording/recordformat.h"
#include "recording/recordrows.h"
#include "review/xlsxsheetreader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

int codeAt(const QString &s, int k)
{
    return s.at(k).unicode();
}

int codeAt(const QByteArray &s, int k)
{
    return uchar(s.at(k));
}

// Digits from i on, skipping any non-digit lead; -1 when there are none.
template <typename Text>
int takeNumber(const Text &s, int &i)
{
    const int n = int(s.size());
    auto digit = [&s](int k) {
        const int c = codeAt(s, k);
        return c >= '0' && c <= '9' ? c - '0' : -1;
    };
    while (i < n && digit(i) < 0)
        ++i;
    if (i >= n)
        return -1;
    int v = 0;
    for (; i < n && digit(i) >= 0; ++i)
        v = v * 10 + digit(i);
    return v;
}

// Local wall-clock fields to UTC milliseconds. The offset is looked up once per local hour:
// a week of rows then costs a few hundred time-zone look-ups, not one per row.
class LocalClock
{
public:
    qint64 toUtcMs(int y, int mo, int d, int h, int mi, int s, int ms)
    {
        const QDate date(y, mo, d);
        if (!date.isValid() || h > 23 || mi > 59 || s > 60 || ms > 999)
            return std::numeric_limits<qint64>::min();
        const qint64 key = date.toJulianDay() * 24 + h;
        auto it = offsets.constFind(key);
        if (it == offsets.constEnd())
            it = offsets.insert(key, QDateTime(date, QTime(h, 0), Qt::LocalTime).offsetFromUtc());
        const qint64 localMs = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400000LL
                               + ((h * 60 + mi) * 60 + s) * 1000LL + ms;
        return localMs - qint64(it.value()) * 1000;
    }

private:
    QHash<qint64, int> offsets;
};

constexpr qint64 kBadTime = std::numeric_limits<qint64>::min();

// "2026-12-17T23:19:43.123Z" in UTC, or "2026-12-17 23:19:43.123" in local time.
qint64 parseIsoLike(const QByteArray &s, LocalClock &clock, bool utc)
{
    int i = 0;
    const int y = takeNumber(s, i), mo = takeNumber(s, i), d = takeNumber(s, i);
    const int h = takeNumber(s, i), mi = takeNumber(s, i), sec = takeNumber(s, i);
    int ms = 0;
    if (i < s.size() && s.at(i) == '.') {
        const int start = ++i;
        ms = takeNumber(s, i);
        // A fraction of the second: ".5" is 500 ms.
        for (int digits = i - start; digits < 3; ++digits)
            ms *= 10;
        for (int digits = i - start; digits > 3; --digits)
            ms /= 10;
    }
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || ms < 0)
        return kBadTime;
    if (utc) {
        const QDate date(y, mo, d);
        if (!date.isValid() || h > 23 || mi > 59 || sec > 60 || ms > 999)
            return kBadTime;
        return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400000LL
               + ((h * 60 + mi) * 60 + sec) * 1000LL + ms;
    }
    return clock.toUtcMs(y, mo, d, h, mi, sec, ms);
}

// The shortest text that reads back as the float, and "nan", "inf", "-inf"; empty is no value.
float parseFloat(const char *b, const char *e)
{
    float v = kNaN;
    if (b < e && *b == '+')
        ++b;
    if (b == e || std::from_chars(b, e, v).ec != std::errc())
        return kNaN;
    return v;
}

// The text layout: date " yy-MM-dd" and time " hh:mm:ss zzz", or on a timeout row "'yy-MM-dd"
// and "'hh:mm:ss.<ms>" whose milliseconds carry no leading zeros: both end in whole ms.
qint64 parseTextLayoutTime(const QString &date, const QString &time, LocalClock &clock)
{
    int i = 0;
    const int yy = takeNumber(date, i), mo = takeNumber(date, i), d = takeNumber(date, i);
    int j = 0;
    const int h = takeNumber(time, j), mi = takeNumber(time, j), s = takeNumber(time, j);
    const int ms = takeNumber(time, j);
    if (yy < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0 || ms < 0)
        return kBadTime;
    return clock.toUtcMs(2000 + yy, mo, d, h, mi, s, ms);
}

float parseValue(const QString &text)
{
    // Values are short ASCII texts; a copy on the stack spares the locale-aware conversion.
    char buf[64];
    const int n = text.size();
    if (n == 0 || n >= int(sizeof buf))
        return kNaN;
    for (int i = 0; i < n; ++i) {
        const ushort c = text.at(i).unicode();
        if (c > 127)
            return kNaN;
        buf[i] = char(c);
    }
    return parseFloat(buf, buf + n);
}

float cellValue(const XlsxSheetReader::Cell &c)
{
    if (c.kind == XlsxSheetReader::Cell::Number)
        return float(c.number);
    if (c.kind == XlsxSheetReader::Cell::Text)
        return parseValue(c.text);
    return kNaN;
}

QString cellText(const XlsxSheetReader::Row &row, int col)
{
    if (col >= row.size())
        return QString();
    const XlsxSheetReader::Cell &c = row.at(col);
    return c.kind == XlsxSheetReader::Cell::Number ? QString::number(c.number) : c.text;
}

QStringList rowTexts(const XlsxSheetReader::Row &row)
{
    QStringList out;
    for (int c = 0; c < row.size(); ++c)
        out << cellText(row, c);
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// The title rows are recognised by the writers' own definitions, so that a reader and a writer
// cannot come to disagree about a column's name.
QStringList texts(const ExcelRow &row)
{
    QStringList out;
    for (const QVariant &v : row)
        out << v.toString();
    return out;
}

// The text layout's leading columns, before its channels.
bool startsAsTextTitle(const QStringList &t)
{
    const QStringList head = texts(recordrows::title(0));
    return t.mid(0, head.size()) == head;
}

// The text layout's title with `ai` channels (and no digital ones).
bool isTextTitle(const QStringList &t, int &ai, int &di)
{
    ai = std::max(0, t.size() - int(recordrows::title(0).size()));
    di = 0;
    return t == texts(recordrows::title(ai));
}

// The analysis layout's title. Its analog columns come first, so their count is the run it shares
// with a title of analog columns alone; the rest are digital.
bool isAnalysisTitle(const QStringList &t, int &ai, int &di)
{
    const int head = recordformat::title(0, 0).size();
    const int channels = t.size() - head;
    if (channels < 0)
        return false;
    const QStringList analogOnly = recordformat::title(channels, 0);
    int shared = head;
    while (shared < t.size() && t.at(shared) == analogOnly.at(shared))
        ++shared;
    ai = shared - head;
    di = channels - ai;
    return t == recordformat::title(ai, di);
}

QString notOurs()
{
    return QCoreApplication::translate("RecordReader", "不是 Halvoro 的记录格式");
}

// The analysis layout's fields after the title: values come from valueAt(col).
struct AnalysisRow
{
    int ai = 0;
    int di = 0;
    QVector<float> aiVals;
    QVector<float> diVals;
    LocalClock clock;

    template <typename ValueAt>
    bool deliver(const QByteArray &local, const QByteArray &utc, bool timedOut, ValueAt valueAt,
                 RecordSink &sink)
    {
        // The UTC text is exact; the local time may be ambiguous around a clock change.
        qint64 at = parseIsoLike(utc, clock, true);
        if (at == kBadTime)
            at = parseIsoLike(local, clock, false);
        if (at == kBadTime)
            return false;
        if (timedOut) {
            sink.timeout(at);
            return true;
        }
        for (int i = 0; i < ai; ++i)
            aiVals[i] = valueAt(3 + i);
        for (int i = 0; i < di; ++i)
            diVals[i] = valueAt(3 + ai + i);
        sink.sample(at, aiVals.constData(), diVals.constData());
        return true;
    }
};

const QByteArray kTimeoutUtf8 = QByteArrayLiteral("\xE8\xB6\x85\xE6\x97\xB6"); // 超时

RecordFileReader::Result readWorkbook(const QString &path, RecordSink &sink,
                                      const std::atomic_bool *cancel)
{
    RecordFileReader::Result res;
    XlsxSheetReader book(path);
    if (!book.open()) {
        res.error = book.errorText();
        return res;
    }
    const bool numbers = book.sheetNames().contains(QStringLiteral("数据"));
    enum class Kind { Unknown, Text, Analysis } kind = Kind::Unknown;
    int ai = 0;
    int di = 0;
    LocalClock clock;
    AnalysisRow analysis;
    QVector<float> aiVals;
    QVector<float> noDi;
    QString bad;
    const bool whole = book.readSheet(
        numbers ? QStringLiteral("数据") : QString(), [&](int, const XlsxSheetReader::Row &row) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                res.cancelled = true;
                return false;
            }
            if (kind == Kind::Unknown) {
                const QStringList titles = rowTexts(row);
                if (isTextTitle(titles, ai, di)) {
                    kind = Kind::Text;
                    aiVals.resize(ai);
                } else if (isAnalysisTitle(titles, ai, di)) {
                    kind = Kind::Analysis;
                    analysis.ai = ai;
                    analysis.di = di;
                    analysis.aiVals.resize(ai);
                    analysis.diVals.resize(di);
                } else {
                    bad = notOurs();
                    return false;
                }
                sink.columns(ai, di);
                return true;
            }
            bool ok;
            if (kind == Kind::Text) {
                const qint64 at = parseTextLayoutTime(cellText(row, 1), cellText(row, 2), clock);
                ok = at != kBadTime;
                if (ok && cellText(row, 1).startsWith(QLatin1Char('\''))) {
                    sink.timeout(at);
                } else if (ok) {
                    for (int i = 0; i < ai; ++i)
                        aiVals[i] = 3 + i < row.size() ? cellValue(row.at(3 + i)) : kNaN;
                    sink.sample(at, aiVals.constData(), noDi.constData());
                }
            } else {
                // The local time may be a date-time number; the UTC text is exact.
                ok = analysis.deliver(
                    row.value(0).kind == XlsxSheetReader::Cell::Text ? row.value(0).text.toUtf8()
                                                                     : QByteArray(),
                    cellText(row, 1).toLatin1(), cellText(row, 2) == QStringLiteral("超时"),
                    [&row](int col) { return col < row.size() ? cellValue(row.at(col)) : kNaN; },
                    sink);
            }
            if (!ok) {
                bad = QCoreApplication::translate("RecordReader", "第 %1 行的时间无法识别")
                          .arg(res.rows + 2);
                return false;
            }
            ++res.rows;
            return true;
        });
    if (res.cancelled)
        return res;
    if (!bad.isEmpty())
        res.error = bad;
    else if (!whole)
        res.error = book.errorText();
    else if (kind == Kind::Unknown)
        res.error = notOurs();
    res.ok = res.error.isEmpty();
    return res;
}

// The fields of one CSV line without its line end, as [begin, end) pairs into line. Quoted
// fields (which Halvoro does not write) are unquoted into spare.
void splitCsv(const QByteArray &line, QVector<QPair<const char *, const char *>> &fields,
              QList<QByteArray> &spare)
{
    fields.resize(0);
    spare.clear();
    const char *p = line.constData();
    const char *const end = p + line.size();
    for (;;) {
        if (p < end && *p == '"') {
            QByteArray field;
            for (++p; p < end; ++p) {
                if (*p == '"' && p + 1 < end && p[1] == '"')
                    field += *p++;
                else if (*p == '"')
                    break;
                else
                    field += *p;
            }
            spare << field;
            fields.append(
                qMakePair(spare.last().constData(), spare.last().constData() + field.size()));
            p = static_cast<const char *>(std::memchr(p, ',', size_t(end - p)));
        } else {
            const char *comma = static_cast<const char *>(std::memchr(p, ',', size_t(end - p)));
            fields.append(qMakePair(p, comma ? comma : end));
            p = comma;
        }
        if (!p)
            break;
        ++p;
    }
}

RecordFileReader::Result readCsv(const QString &path, RecordSink &sink,
                                 const std::atomic_bool *cancel)
{
    RecordFileReader::Result res;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        res.error = file.errorString();
        return res;
    }
    AnalysisRow analysis;
    bool titled = false;
    QVector<QPair<const char *, const char *>> f;
    QList<QByteArray> spare;
    QByteArray raw;
    auto field = [&f](int i) {
        return i < f.size() ? QByteArray::fromRawData(f[i].first, int(f[i].second - f[i].first))
                            : QByteArray();
    };
    // The info names how far the record goes (a killed save may have left more, which no info
    // counts, and a file being recorded grows past it while it is read). Up to there the lines
    // are whole; a cut one is damage, as in a file without that size.
    const qint64 committed = CsvRecordWriter::committed(path).bytes;
    const qint64 end = committed >= 0 ? std::min(committed, file.size()) : file.size();
    while (file.pos() < end) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            res.cancelled = true;
            return res;
        }
        raw = file.readLine();
        if (file.pos() > end)
            raw.chop(int(file.pos() - end));
        if (!raw.endsWith('\n')) {
            // A crash leaves at most the start of a line; the whole ones before it stand.
            res.error = QCoreApplication::translate("RecordReader", "文件被截断（第 %1 行不完整）")
                            .arg(res.rows + 2);
            return res;
        }
        raw.chop(raw.endsWith("\r\n") ? 2 : 1);
        if (!titled) {
            if (raw.startsWith("\xEF\xBB\xBF"))
                raw.remove(0, 3);
            QStringList titles;
            splitCsv(raw, f, spare);
            for (int i = 0; i < f.size(); ++i)
                titles << QString::fromUtf8(field(i));
            if (!isAnalysisTitle(titles, analysis.ai, analysis.di)) {
                res.error = notOurs();
                return res;
            }
            analysis.aiVals.resize(analysis.ai);
            analysis.diVals.resize(analysis.di);
            sink.columns(analysis.ai, analysis.di);
            titled = true;
            continue;
        }
        if (raw.isEmpty())
            continue;
        splitCsv(raw, f, spare);
        const bool ok = analysis.deliver(
            field(0), field(1), field(2) == kTimeoutUtf8,
            [&f](int col) {
                return col < f.size() ? parseFloat(f[col].first, f[col].second) : kNaN;
            },
            sink);
        if (!ok) {
            res.error = QCoreApplication::translate("RecordReader", "第 %1 行的时间无法识别")
                            .arg(res.rows + 2);
            return res;
        }
        ++res.rows;
    }
    if (!titled)
        res.error = notOurs();
    res.ok = res.error.isEmpty();
    return res;
}

QString moduleInJson(const QJsonObject &o)
{
    for (const QString &key : {QStringLiteral("module"), QStringLiteral("模块")}) {
        const QJsonValue v = o.value(key);
        if (v.isString())
            return v.toString();
        if (v.isObject()) {
            const QJsonObject m = v.toObject();
            return m.value(QStringLiteral("name")).toString();
        }
    }
    return QString();
}

} // namespace

namespace RecordFileReader {

Layout layoutByName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
        return Layout::TextXlsx;
    if (suffix == QLatin1String("csv"))
        return Layout::Csv;
    return Layout::Unknown;
}

Result read(const QString &path, RecordSink &sink, const std::atomic_bool *cancel)
{
    switch (layoutByName(path)) {
    case Layout::Csv: return readCsv(path, sink, cancel);
    case Layout::TextXlsx:
    case Layout::NumbersXlsx: return readWorkbook(path, sink, cancel);
    case Layout::Unknown: break;
    }
    Result res;
    res.error = notOurs();
    return res;
}

QString moduleOf(const QString &path)
{
    // The information beside a file or in its own sheet names the module.
    QFile side(CsvRecordWriter::sidecarPath(path));
    if (side.open(QIODevice::ReadOnly)) {
        const QString m = moduleInJson(QJsonDocument::fromJson(side.readAll()).object());
        if (!m.isEmpty())
            return m;
    }
    if (layoutByName(path) != Layout::TextXlsx)
        return QString();
    XlsxSheetReader book(path);
    if (!book.open())
        return QString();
    QString module;
    if (book.sheetNames().contains(QStringLiteral("信息"))) {
        book.readSheet(QStringLiteral("信息"), [&module](int, const XlsxSheetReader::Row &row) {
            const QString key = cellText(row, 0);
            if (key == QLatin1String("module.name") || key == QStringLiteral("模块")) {
                module = cellText(row, 1);
                return false;
            }
            return true;
        });
        return module;
    }
    // The text layout names the module in the first column of each sample row; the analysis
    // layout only in its information.
    bool textLayout = false;
    book.readSheet(QString(), [&](int row, const XlsxSheetReader::Row &cells) {
        if (row == 0) {
            textLayout = startsAsTextTitle(rowTexts(cells));
            return textLayout;
        }
        if (cellText(cells, 1).startsWith(QLatin1Char('\'')))
            return row < 50;
        module = cellText(cells, 0);
        return false;
    });
    return module;
}

} // namespace RecordFileReader
