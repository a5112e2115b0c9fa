// Soak run: the main window connected to the simulator on 127.0.0.1:502 with recording every
// 100 ms for a given number of minutes. Samples this process's resident memory every 10 s, counts
// message boxes, saves a picture of the connected window, and checks the workbook's row count.
// Exit code 0 when memory stays within 10% of its minute-2 level, no box came up and the rows
// match the interval within 2%.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "globals.h"
#include "recording/storedamrealdata.h"
#include "tests/support/simprocess.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTextStream>

#include <cstdio>

namespace {

qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

int fail(const QString &why)
{
    say(QStringLiteral("SOAK FAILED: ") + why);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("Run length."), QStringLiteral("n"),
                      QStringLiteral("10")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Output folder."),
                      QStringLiteral("dir"), QStringLiteral("soak-out")});
    parser.addHelpOption();
    parser.process(app);
    const double minutes = parser.value(QStringLiteral("minutes")).toDouble();
    const QString out = QDir(parser.value(QStringLiteral("out"))).absolutePath();
    const QString records = QDir(out).filePath(QStringLiteral("records"));
    if (minutes <= 0 || !QDir().mkpath(records))
        return fail(QStringLiteral("bad options or output folder"));
    if (!QDir(records).entryList({QStringLiteral("saveData*.xlsx")}, QDir::Files).isEmpty())
        return fail(QStringLiteral("the records folder is not empty: ") + records);
    if (SimProcess::binaryPath().isEmpty())
        return fail(QStringLiteral("HALVORO_DAMSIM is not set"));

    pConnectDev = new ConnectDev;
    pStoreDamRealData = new StoreDamRealData;
    auto *window = new MainWindow;
    window->show();
    shell::MessageBoxCloser closer;
    int goodReads = 0;
    QObject::connect(pConnectDev, &ConnectDev::mbRwAnalysisFinish_aiVal_sig, &app,
                     [&goodReads](int err, ModbusPort::MB_DATA) { goodReads += err == 0; });

    SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:502"),
                    QStringLiteral("--ai"), QStringLiteral("8"), QStringLiteral("--di"),
                    QStringLiteral("4")});
    if (!sim.start())
        return fail(QStringLiteral("the simulator did not start on 127.0.0.1:502"));

    const QString failure = shell::confirmEthernetDialog(window);
    if (!failure.isEmpty())
        return fail(failure);
    auto *connectButton = window->findChild<QPushButton *>(QStringLiteral("btnSelectCommPort"));
    if (!QTest::qWaitFor([&] { return connectButton->text() == QStringLiteral("关闭设备连接"); },
                         10000))
        return fail(QStringLiteral("not connected"));
    if (!QTest::qWaitFor([&] { return goodReads > 0; }, 5000))
        return fail(QStringLiteral("no analog-input reading"));

    // The interval typed as a user would, then recording switched on into the records folder.
    auto *interval = window->findChild<QDoubleSpinBox *>(QStringLiteral("dSboxSaveExcelSpace"));
    interval->selectAll();
    QTest::keyClicks(interval, QStringLiteral("0.1"));
    QTest::keyClick(interval, Qt::Key_Return);
    auto *record = window->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"));
    record->click();
    QFileDialog *folderDialog = shell::waitForFileDialog(window);
    if (!folderDialog)
        return fail(QStringLiteral("no folder dialog"));
    folderDialog->selectFile(records);
    static_cast<QDialog *>(folderDialog)->accept();
    QElapsedTimer recording;
    recording.start();
    if (!record->isChecked() || QDir(pStoreDamRealData->getSaveDir()) != QDir(records))
        return fail(QStringLiteral("recording did not start"));

    const qint64 runMs = qint64(minutes * 60000);
    QList<QPair<qint64, qint64>> rss; // (seconds, kB)
    const QString shot = QDir(out).filePath(QStringLiteral("connected-window.png"));
    bool shotTaken = false;
    bool shotSaved = false;
    qint64 nextSample = 0;
    while (recording.elapsed() < runMs) {
        if (recording.elapsed() >= nextSample) {
            const qint64 kb = residentKb();
            rss.append({nextSample / 1000, kb});
            say(QStringLiteral("t=%1s rss=%2kB reads=%3 boxes=%4")
                    .arg(nextSample / 1000)
                    .arg(kb)
                    .arg(goodReads)
                    .arg(closer.boxes().size()));
            nextSample += 10000;
        }
        if (!shotTaken && recording.elapsed() > 30000) {
            shotSaved = window->grab().save(shot, "PNG");
            say(QStringLiteral("window picture: %1 (%2)")
                    .arg(shot, shotSaved ? QStringLiteral("saved") : QStringLiteral("FAILED")));
            shotTaken = true;
        }
        QTest::qWait(100);
    }
    rss.append({recording.elapsed() / 1000, residentKb()});

    record->click(); // recording off: the pending rows are written and the file saved
    const double recordedSec = recording.elapsed() / 1000.0;
    const QString workbook = shell::newestWorkbook(records);
    QList<QStringList> rows;
    const bool settled = QTest::qWaitFor(
        [&] {
            const QList<QStringList> now = shell::readWorkbook(workbook);
            const bool same = !now.isEmpty() && now.size() == rows.size();
            rows = now;
            return same;
        },
        60000);
    if (!settled)
        say(QStringLiteral("the workbook did not settle: ") + workbook);
    const int files =
        QDir(records).entryList({QStringLiteral("saveData*.xlsx")}, QDir::Files).size();
    QTest::mouseClick(connectButton, Qt::LeftButton);
    delete window;

    // Memory: the highest sample after minute 2 against the minute-2 sample.
    qint64 base = -1, peakAfter = -1, last = rss.last().second;
    for (const auto &s : rss) {
        if (s.first >= 120 && base < 0)
            base = s.second;
        if (s.first >= 120)
            peakAfter = qMax(peakAfter, s.second);
    }
    const int sampleRows = rows.size() - 1;
    const double expectedRows = recordedSec / 0.1;
    const double rowError = 100.0 * (sampleRows - expectedRows) / expectedRows;
    say(QStringLiteral("recorded %1 s into %2 file(s): %3 rows, %4 expected at 100 ms (%5%)")
            .arg(recordedSec, 0, 'f', 1)
            .arg(files)
            .arg(sampleRows)
            .arg(expectedRows, 0, 'f', 0)
            .arg(rowError, 0, 'f', 2));
    bool ok = true;
    if (base > 0) {
        const double growth = 100.0 * (peakAfter - base) / base;
        say(QStringLiteral("rss at 120 s %1 kB, peak after %2 kB (%3%), last %4 kB")
                .arg(base)
                .arg(peakAfter)
                .arg(growth, 0, 'f', 2)
                .arg(last));
        ok = ok && growth <= 10.0;
    } else {
        say(QStringLiteral("run shorter than 2 minutes: no memory verdict"));
    }
    say(QStringLiteral("message boxes: %1%2")
            .arg(closer.boxes().size())
            .arg(closer.boxes().isEmpty() ? QString()
                                          : QStringLiteral(" (") + closer.describe() + ")"));
    say(QStringLiteral("good analog-input reads: %1").arg(goodReads));
    ok = ok && closer.boxes().isEmpty() && settled && files == 1 && qAbs(rowError) <= 2.0
         && shotSaved;
    say(ok ? QStringLiteral("SOAK PASSED") : QStringLiteral("SOAK FAILED"));
    return ok ? 0 : 1;
}
