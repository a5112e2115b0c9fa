#include "tests/support/shellfixture.h"
#include "ui/chart/charthistory.h"
#include "ui/chart/sqchartview.h"
#include "ui/review/recordloader.h"
#include "ui/review/reviewwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QChart>
#include <QtTest>

#include <atomic>

#include <unistd.h>

namespace {

const QDateTime kStart(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime);

QString stampName(const QDateTime &at, const QString &suffix)
{
    return QStringLiteral("saveData") + at.toString(QStringLiteral("yy_MM_dd hh_mm_ss_"))
           + QString::number(at.time().msec()) + suffix;
}

// A CSV of the analysis layout: one row a second from firstSec on; rows listed in timeouts are
// timeout rows. Channel c reads c + sec / 1000.
void writeCsv(const QString &path, int firstSec, int rows, const QSet<int> &timeouts = {},
              bool cutShort = false)
{
    QByteArray out = QStringLiteral("\xFEFF时间,UTC,状态,通道0,通道1,DI0\r\n").toUtf8();
    for (int r = 0; r < rows; ++r) {
        const int sec = firstSec + r;
        const QDateTime at = kStart.addSecs(sec);
        QString line = at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char(',')
                       + at.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
        if (timeouts.contains(sec))
            line += QStringLiteral(",超时,,,");
        else
            line += QStringLiteral(",正常,%1,%2,%3")
                        .arg(sec / 1000.0)
                        .arg(1 + sec / 1000.0)
                        .arg(sec % 2);
        out += line.toUtf8() + "\r\n";
    }
    if (cutShort)
        out += "2026-03-0";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(out), qint64(out.size()));
}

// Rows of the whole history of a curve, read through its raw store.
int segmentStarts(const ChartHistory &h)
{
    int starts = 0;
    const ChartPointStore &raw = h.raw();
    for (int i = 1; i < raw.size(); ++i)
        starts += raw.startsSegment(i) ? 1 : 0;
    return starts;
}

} // namespace

class TestReviewWindow : public QObject
{
    Q_OBJECT
private slots:
    void opensEverySeriesOfAFolder();
    void timeoutRowsAndHolesBreakTheCurves();
    void unreadableFilesAreNamedOnceAndTheRestOpens();
    void cancelClosesTheWindow();
    void aPathWithoutRecordsSaysSo();
    void theLoaderThreadsStepBackForTheWindow();
};

void TestReviewWindow::opensEverySeriesOfAFolder()
{
    QTemporaryDir dir;
    // Module A: two files of one series, one after the other. Module B: its own series.
    writeCsv(dir.filePath(stampName(kStart, QStringLiteral(".csv"))), 0, 50);
    writeCsv(dir.filePath(stampName(kStart.addSecs(50), QStringLiteral(".csv"))), 50, 50);
    writeCsv(dir.filePath(stampName(kStart.addSecs(5), QStringLiteral(" HV-DAM16 #3.csv"))), 5, 20);
    if (QTest::currentTestFailed())
        return;

    QPointer<ReviewWindow> w = ReviewWindow::openPath(dir.path());
    QVERIFY(w);
    // The window showed its chart with the axes already in: they are not laid out again
    // when the curves come.
    QCOMPARE(w->findChild<SQChartView *>()->chart()->axes().size(), 2);
    QSignalSpy loaded(w.data(), &ReviewWindow::loaded_sig);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    QCOMPARE(loaded.at(0).at(0).toBool(), false);
    const std::shared_ptr<ReviewData> data = w->data();
    QVERIFY(data);
    QCOMPARE(data->files, 3);
    QCOMPARE(data->rows, qint64(120));
    QVERIFY2(data->problems.isEmpty(), qPrintable(data->problems.join(QLatin1Char('\n'))));
    // Two modules, each as its own group of curves: 2 AI and 1 DI each.
    QCOMPARE(data->curves.size(), 6);
    QStringList names;
    for (const ReviewCurve &c : data->curves)
        names << c.name;
    QVERIFY2(names.filter(QStringLiteral("HV-DAM16 #3 · CH1")).size() == 1,
             qPrintable(names.join(QLatin1Char(','))));
    // The chart took its curves while the files were still read: they are the ones loaded.
    QStringList charted;
    for (const QtCharts::QAbstractSeries *s : w->findChild<SQChartView *>()->chart()->series())
        charted << s->name();
    QCOMPARE(charted, names);
    QVERIFY(w->windowTitle().contains(QStringLiteral("HV-DAM16 #3")));
    w->close();
    QTRY_VERIFY(!w);
}

void TestReviewWindow::timeoutRowsAndHolesBreakTheCurves()
{
    QTemporaryDir dir;
    // Rows 0..29 with a timeout row at 10 s; the second file starts after a 20 s hole.
    writeCsv(dir.filePath(stampName(kStart, QStringLiteral(".csv"))), 0, 30, {10});
    writeCsv(dir.filePath(stampName(kStart.addSecs(50), QStringLiteral(".csv"))), 50, 10);
    if (QTest::currentTestFailed())
        return;
    QPointer<ReviewWindow> w = ReviewWindow::openPath(dir.path());
    QVERIFY(w);
    QSignalSpy loaded(w.data(), &ReviewWindow::loaded_sig);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    const std::shared_ptr<ReviewData> data = w->data();
    QVERIFY(data);
    // The histories now belong to the chart: read them there.
    const SQChartView *chart = w->findChild<SQChartView *>();
    QVERIFY(chart);
    QCOMPARE(segmentStarts(chart->history(0)), 2);
    QCOMPARE(chart->history(0).raw().size(), 29 + 10);
    w->close();
    QTRY_VERIFY(!w);
}

void TestReviewWindow::unreadableFilesAreNamedOnceAndTheRestOpens()
{
    QTemporaryDir dir;
    const QString good = stampName(kStart, QStringLiteral(".csv"));
    const QString cut = stampName(kStart.addSecs(100), QStringLiteral(".csv"));
    const QString broken = stampName(kStart.addSecs(200), QStringLiteral(".xlsx"));
    writeCsv(dir.filePath(good), 0, 100);
    writeCsv(dir.filePath(cut), 100, 40, {}, true);
    {
        QFile f(dir.filePath(broken));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PK\x03\x04 cut short by a crash");
    }
    QPointer<ReviewWindow> w = ReviewWindow::openPath(dir.filePath(good));
    QVERIFY(w);
    QSignalSpy loaded(w.data(), &ReviewWindow::loaded_sig);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    const QString title = QStringLiteral("部分文件无法读取");
    QTRY_VERIFY(shell::visibleBox(title));
    QMessageBox *box = shell::visibleBox(title);
    QVERIFY(box->text().contains(cut));
    QVERIFY(box->text().contains(broken));
    QVERIFY(!box->text().contains(good));
    box->close();
    // The whole lines of the file cut short are kept.
    QCOMPARE(w->data()->rows, qint64(140));
    w->close();
    QTRY_VERIFY(!w);
}

void TestReviewWindow::cancelClosesTheWindow()
{
    QTemporaryDir dir;
    for (int f = 0; f < 40; ++f)
        writeCsv(dir.filePath(stampName(kStart.addSecs(f * 3000), QStringLiteral(".csv"))),
                 f * 3000, 3000);
    if (QTest::currentTestFailed())
        return;
    QPointer<ReviewWindow> w = ReviewWindow::openPath(dir.path());
    QVERIFY(w);
    QSignalSpy loaded(w.data(), &ReviewWindow::loaded_sig);
    QSignalSpy progress(w->loader(), &RecordLoader::progress_sig);
    // The worker waits at its first report of progress until the dialog's button was pressed:
    // a quick machine cannot read all files before the cancel arrives.
    QSemaphore pressed;
    std::atomic_int readWhenHeld{-1};
    connect(
        w->loader(), &RecordLoader::progress_sig, this,
        [&](int filesRead) {
            int none = -1;
            if (readWhenHeld.compare_exchange_strong(none, filesRead))
                pressed.acquire();
        },
        Qt::DirectConnection);
    QTRY_VERIFY_WITH_TIMEOUT(readWhenHeld.load() >= 0, 20000);
    QVERIFY(readWhenHeld.load() < 40);
    emit w->progressDialog()->canceled();
    pressed.release();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    // The reading stopped there.
    QCOMPARE(progress.last().at(0).toInt(), readWhenHeld.load());
    QTRY_VERIFY(!w);
}

void TestReviewWindow::aPathWithoutRecordsSaysSo()
{
    QTemporaryDir dir;
    QVERIFY(!ReviewWindow::openPath(dir.path()));
    const QString title = QStringLiteral("打开记录");
    QTRY_VERIFY(shell::visibleBox(title));
    shell::visibleBox(title)->close();
}

namespace {

// The nice value of each thread of this process, by thread id.
QMap<QString, int> threadNiceness()
{
    QMap<QString, int> nice;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // After the command name in parentheses: state is field 3, nice field 19.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        nice.insert(tid, fields.value(19 - 3).toInt());
    }
    return nice;
}

} // namespace

void TestReviewWindow::theLoaderThreadsStepBackForTheWindow()
{
#ifndef Q_OS_LINUX
    QSKIP("thread nice values are read from /proc");
#endif
    QTemporaryDir dir;
    writeCsv(dir.filePath(stampName(kStart, QStringLiteral(".csv"))), 0, 20);
    writeCsv(dir.filePath(stampName(kStart.addSecs(20), QStringLiteral(".csv"))), 20, 20);
    if (QTest::currentTestFailed())
        return;
    const QString gui = QString::number(gettid());
    const int guiNice = threadNiceness().value(gui);
    RecordLoader loader;
    QSignalSpy finished(&loader, &RecordLoader::finished_sig);
    loader.start(dir.path());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    // The readers stay in their pool for a while after the load: they were stepped back.
    const QMap<QString, int> after = threadNiceness();
    QCOMPARE(after.value(gui), guiNice);
    int stepped = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        stepped += it.value() > guiNice ? 1 : 0;
    QVERIFY2(stepped > 0, "no thread runs below the window's priority");
}

QTEST_MAIN(TestReviewWindow)
#include "tst_reviewwindow.moc"
