#include "ui/review/recordloader.h"

#include "review/recordfilereader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// One file's rows as read, kept apart until they are taken into the histories in order.
struct FileRows : RecordSink
{
    QString path;
    int ai = -1;
    int di = -1;
    QVector<qint64> at;
    QVector<bool> timedOut;
    QVector<float> values; // ai + di a row; nothing for a timeout row
    RecordFileReader::Result result;

    void columns(int a, int d) override
    {
        ai = a;
        di = d;
    }
    void sample(qint64 utcMs, const float *a, const float *d) override
    {
        at << utcMs;
        timedOut << false;
        for (int i = 0; i < ai; ++i)
            values << a[i];
        for (int i = 0; i < di; ++i)
            values << d[i];
    }
    void timeout(qint64 utcMs) override
    {
        at << utcMs;
        timedOut << true;
    }
};

// A series' curves and where each row goes.
struct SeriesCurves
{
    int first = 0; // index of the first curve of the series in ReviewData::curves
    int ai = -1;
    int di = 0;
    qint32 lastX = std::numeric_limits<qint32>::min();
    QVector<float> lastDi;
    // The next point of every curve starts a new segment: a timeout row or a stretch without
    // rows came before it.
    bool breakNext = false;
};

// The loader's threads step back for the window's: on a busy machine no core is free, and at
// the same priority the GUI thread would wait behind them for a time slice at every turn of
// its event loop. Qt's thread priorities do nothing for ordinary threads on Linux; the nice
// value of the thread does. Once per thread, as the pool keeps its threads.
void runInBackground()
{
#ifdef Q_OS_LINUX
    constexpr int kBackgroundNice = 10;
    thread_local bool done = false;
    if (!done) {
        setpriority(PRIO_PROCESS, id_t(gettid()), kBackgroundNice);
        done = true;
    }
#endif
}

int rawCapacity(int curves)
{
    // A review holds a whole recording at once; the summaries carry what the budget cannot.
    return ChartHistory::rawCapacityFor(std::size_t(96) << 20, std::max(1, curves));
}

} // namespace

RecordLoader::RecordLoader(QObject *parent) : QObject(parent), readers(new QThreadPool(this))
{
    qRegisterMetaType<QVector<bool>>();
    // The loader's own thread takes the rows into the histories meanwhile: with these, one
    // core stays free for the window.
    readers->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 2));
}

RecordLoader::~RecordLoader()
{
    cancel();
    if (worker) {
        worker->wait();
        delete worker;
    }
}

bool RecordLoader::isRunning() const
{
    return worker && worker->isRunning();
}

void RecordLoader::cancel()
{
    cancelFlag.store(true);
}

void RecordLoader::start(const QString &path)
{
    if (worker) {
        cancel();
        worker->wait();
        delete worker;
        worker = nullptr;
    }
    cancelFlag.store(false);
    data.reset();
    building = std::make_shared<ReviewData>();
    worker = QThread::create([this, path] { run(path); });
    connect(worker, &QThread::finished, this, [this] {
        const bool cancelled = cancelFlag.load();
        data = cancelled ? nullptr : building;
        building.reset();
        emit finished_sig(cancelled);
    });
    worker->start();
}

void RecordLoader::run(const QString &path)
{
    runInBackground();
    const QList<RecordSeries> series = RecordSeriesFinder::find(path);
    ReviewData &out = *building;
    int total = 0;
    for (const RecordSeries &s : series)
        total += s.files.size();
    QStringList modules;
    for (const RecordSeries &s : series)
        modules << (s.module.isEmpty() ? QFileInfo(s.files.value(0)).dir().dirName() : s.module);
    out.title = modules.join(QStringLiteral(" · "));
    if (!series.isEmpty() && !series.first().files.isEmpty()) {
        const QStringList &f = series.first().files;
        out.title += QStringLiteral(" — ") + QFileInfo(f.first()).fileName();
        if (f.size() > 1 || series.size() > 1)
            out.title += tr(" 等 %1 个文件").arg(total);
    }

    auto readOne = [this](const QString &file) {
        runInBackground();
        FileRows rows;
        rows.path = file;
        rows.result = RecordFileReader::read(file, rows, &cancelFlag);
        return rows;
    };
    // Each file on a reader of the pool, the results in the order of the files.
    auto readAll = [&](const QStringList &files) {
        QList<QFuture<FileRows>> running;
        for (const QString &f : files)
            running << QtConcurrent::run(readers, readOne, f);
        QList<FileRows> read;
        for (QFuture<FileRows> &r : running)
            read << r.result();
        return read;
    };
    // Files are read a few at a time so that their buffers stay small against the histories.
    const int batch = std::max(2, readers->maxThreadCount());
    const bool several = series.size() > 1;
    QVector<SeriesCurves> curvesOf(series.size());
    qint64 originMs = std::numeric_limits<qint64>::max();
    QVector<QList<FileRows>> firsts(series.size());
    // The first file of every series sets the common origin.
    {
        QStringList heads;
        for (const RecordSeries &s : series)
            heads << s.files.value(0);
        const QList<FileRows> read = readAll(heads);
        for (int i = 0; i < read.size(); ++i) {
            if (!read[i].at.isEmpty())
                originMs = std::min(originMs, read[i].at.first());
            firsts[i] << read[i];
        }
    }
    if (originMs == std::numeric_limits<qint64>::max())
        originMs = 0;
    out.origin = QDateTime::fromMSecsSinceEpoch(originMs, Qt::UTC);
    auto curveName = [&](int si, int c, int ai) {
        return (several ? modules.at(si) + QStringLiteral(" · ") : QString())
               + (c >= ai ? QStringLiteral("DI%1").arg(c - ai) : QStringLiteral("CH%1").arg(c));
    };
    // Every series' first file names its curves: the chart can take them now and needs only
    // the histories at the end. (Else the curves follow with the histories.)
    {
        QStringList names;
        QVector<bool> digital;
        bool all = !series.isEmpty();
        for (int si = 0; si < series.size() && all; ++si) {
            const FileRows &head = firsts[si].first();
            all = head.ai >= 0;
            for (int c = 0; all && c < head.ai + head.di; ++c) {
                names << curveName(si, c, head.ai);
                digital << (c >= head.ai);
            }
        }
        if (all)
            emit curves_sig(names, digital);
    }

    int filesRead = 0;
    for (int si = 0; si < series.size() && !cancelFlag.load(); ++si) {
        const RecordSeries &s = series.at(si);
        SeriesCurves &sc = curvesOf[si];
        auto take = [&](const FileRows &f) {
            ++filesRead;
            if (!f.result.ok && !f.result.cancelled)
                out.problems << QFileInfo(f.path).fileName() + QStringLiteral(": ")
                                    + f.result.error;
            if (f.ai < 0)
                return;
            if (sc.ai < 0) {
                sc.ai = f.ai;
                sc.di = f.di;
                sc.first = out.curves.size();
                sc.lastDi.fill(std::numeric_limits<float>::quiet_NaN(), f.di);
                const int cap = rawCapacity(f.ai + f.di);
                for (int c = 0; c < f.ai + f.di; ++c) {
                    ReviewCurve curve;
                    curve.digital = c >= f.ai;
                    curve.name = curveName(si, c, f.ai);
                    curve.history = std::make_shared<ChartHistory>(cap);
                    out.curves << curve;
                }
            } else if (f.ai != sc.ai || f.di != sc.di) {
                out.problems << QFileInfo(f.path).fileName() + QStringLiteral(": ")
                                    + tr("通道数与同一系列的其他文件不同");
                return;
            }
            const int width = f.ai + f.di;
            int v = 0;
            for (int r = 0; r < f.at.size(); ++r) {
                const qint64 sec = (f.at[r] - originMs) / 1000;
                const qint32 x = qint32(std::max<qint64>(sec, sc.lastX));
                if (f.timedOut[r]) {
                    sc.breakNext = true;
                    ++out.rows;
                    continue;
                }
                const bool breaks = sc.breakNext
                                    || (sc.lastX != std::numeric_limits<qint32>::min()
                                        && x - sc.lastX > kGapSeconds);
                for (int c = 0; c < f.ai; ++c) {
                    const float y = f.values[v + c];
                    if (std::isfinite(y))
                        out.curves[sc.first + c].history->append(x, double(y), breaks);
                }
                // Digital inputs are steps: the old level up to the change, then the new one.
                for (int d = 0; d < f.di; ++d) {
                    const float y = f.values[v + f.ai + d];
                    if (!std::isfinite(y))
                        continue;
                    ChartHistory &h = *out.curves[sc.first + f.ai + d].history;
                    if (!breaks && std::isfinite(sc.lastDi[d]) && sc.lastDi[d] != y)
                        h.append(x, double(sc.lastDi[d]));
                    h.append(x, double(y), breaks);
                    sc.lastDi[d] = y;
                }
                sc.lastX = x;
                sc.breakNext = false;
                v += width;
                ++out.rows;
            }
            ++out.files;
        };
        for (const FileRows &f : firsts[si])
            take(f);
        firsts[si].clear();
        emit progress_sig(filesRead, total, out.rows);
        for (int next = 1; next < s.files.size() && !cancelFlag.load(); next += batch) {
            const QList<FileRows> read = readAll(s.files.mid(next, batch));
            for (const FileRows &f : read)
                take(f);
            emit progress_sig(filesRead, total, out.rows);
        }
    }
}
