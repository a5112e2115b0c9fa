// Soak run: the main window connected to the simulator on 127.0.0.1:502 with recording every
// 100 ms for a given number of minutes, the simulator's link going down for a while every few
// minutes. Samples this process's resident memory every 10 s, counts message boxes and
// reconnects, saves a picture of the connected window, and checks the workbooks' row count.
// Exit code 0 when every outage ended in a reconnect, memory after minute 5 grows by no more than
// 5%, no box but the "lost" ones came up, and the rows (timeout rows counted) match the interval
// within 2%.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"
#include "tests/support/simprocess.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTextStream>

#include <cstdio>

namespace {

// The value comes from the VmRSS line of the process's own status file: "VmRSS:   123456 kB" loses
// its first 6 characters and the blanks, and the part before the next space gives 123456. Returns
// -1 when the file cannot be opened or has no such line.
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
    // Flushed line by line so that progress shows at once even when stdout is a pipe or a file,
    // which would otherwise be buffered in blocks.
    std::fflush(stdout);
}

// Returns the exit code, so main can print the reason and leave in one statement.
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
    parser.addOption({QStringLiteral("ai"), QStringLiteral("Analog inputs of the module."),
                      QStringLiteral("n"), QStringLiteral("32")});
    parser.addOption({QStringLiteral("flap"),
                      QStringLiteral("The simulator's UP,DOWN seconds; empty for a steady link."),
                      QStringLiteral("up,down"), QStringLiteral("285,15")});
    parser.addHelpOption();
    parser.process(app);
    const double minutes = parser.value(QStringLiteral("minutes")).toDouble();
    const QString out = QDir(parser.value(QStringLiteral("out"))).absolutePath();
    const QString records = QDir(out).filePath(QStringLiteral("records"));
    // Text that is not a number converts to 0 and is refused here too. Creating the records folder
    // creates the output folder above it as well.
    if (minutes <= 0 || !QDir().mkpath(records))
        return fail(QStringLiteral("bad options or output folder"));
    // The row count at the end takes in every matching workbook in this folder, so files left from
    // an earlier run would be added to this one's rows.
    if (!QDir(records).entryList({QStringLiteral("saveData*.xlsx")}, QDir::Files).isEmpty())
        return fail(QStringLiteral("the records folder is not empty: ") + records);
    if (SimProcess::binaryPath().isEmpty())
        return fail(QStringLiteral("HALVORO_DAMSIM is not set"));

    Station station;
    auto *window = new MainWindow(&station);
    window->show();
    shell::MessageBoxCloser closer;
    int goodReads = 0;
    // Connected before the dialog is confirmed, so the first reading is counted as well. With app
    // as the context object the lambda runs in the main thread, where the plain counter is also
    // read. Only reads with error 0 count.
    QObject::connect(station.connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig, &app,
                     [&goodReads](int err, ModbusPort::MB_DATA) { goodReads += err == 0; });

    // The port is fixed, so another program already listening on it makes the start fail and ends
    // the run.
    QStringList simArgs{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:502"),
                        QStringLiteral("--ai"),  parser.value(QStringLiteral("ai")),
                        QStringLiteral("--di"),  QStringLiteral("4")};
    if (!parser.value(QStringLiteral("flap")).isEmpty())
        simArgs << QStringLiteral("--flap") << parser.value(QStringLiteral("flap"));
    SimProcess sim(simArgs);
    if (!sim.start())
        return fail(QStringLiteral("the simulator did not start on 127.0.0.1:502"));

    const QString failure = shell::confirmEthernetDialog(window);
    if (!failure.isEmpty())
        return fail(failure);
    auto *connectButton = window->findChild<QPushButton *>(QStringLiteral("btnSelectCommPort"));
    if (!QTest::qWaitFor([&] { return connectButton->text() == QStringLiteral("关闭设备连接"); },
                         10000))
        return fail(QStringLiteral("not connected"));
    // A connected link does not yet prove that values arrive, so recording waits for the first
    // successful read.
    if (!QTest::qWaitFor([&] { return goodReads > 0; }, 5000))
        return fail(QStringLiteral("no analog-input reading"));

    // The interval typed as a user would, then recording switched on into the records folder.
    auto *interval = window->findChild<QDoubleSpinBox *>(QStringLiteral("dSboxSaveExcelSpace"));
    // Selecting the present text makes the typed 0.1 replace it rather than be inserted into it.
    // The row check further down counts on this same interval.
    interval->selectAll();
    QTest::keyClicks(interval, QStringLiteral("0.1"));
    QTest::keyClick(interval, Qt::Key_Return);
    auto *record = window->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"));
    record->click();
    QFileDialog *folderDialog = shell::waitForFileDialog(window);
    if (!folderDialog)
        return fail(QStringLiteral("no folder dialog"));
    folderDialog->selectFile(records);
    // QFileDialog declares accept() protected, so the call goes through the public one of QDialog;
    // being virtual, it still runs the file dialog's own version.
    static_cast<QDialog *>(folderDialog)->accept();
    QElapsedTimer recording;
    recording.start();
    // Compared as QDir objects, so a different spelling of the same folder, such as a trailing
    // slash, does not count as a mismatch.
    if (!record->isChecked() || QDir(station.recorder()->getSaveDir()) != QDir(records))
        return fail(QStringLiteral("recording did not start"));

    // Fractions of a minute work: 0.5 gives 30000 ms.
    const qint64 runMs = qint64(minutes * 60000);
    QList<QPair<qint64, qint64>> rss; // (seconds, kB)
    const QString shot = QDir(out).filePath(QStringLiteral("connected-window.png"));
    bool shotTaken = false;
    bool shotSaved = false;
    qint64 nextSample = 0;
    auto *linkLabel = window->findChild<QLabel *>(QStringLiteral("lbeLinkState"));
    const QString connectedPrefix = QStringLiteral("已连接");
    bool linkUp = true;
    int losses = 0;
    int reconnects = 0;
    QList<qint64> upsAtMs; // when the simulator came back from each outage
    int upsSeen = 0;
    while (recording.elapsed() < runMs) {
        const bool up = linkLabel && linkLabel->text().startsWith(connectedPrefix);
        // Only a change of state is counted, and it is seen by polling: a drop that comes and goes
        // between two passes leaves no trace in the counters.
        if (up != linkUp) {
            say(QStringLiteral("t=%1s link: %2")
                    .arg(recording.elapsed() / 1000)
                    .arg(linkLabel->text()));
            (up ? reconnects : losses) += 1;
            linkUp = up;
        }
        // Counts the whole lines equal to this text since the simulator started. Each one not yet
        // seen gets the time of this pass, which can be slightly later than the moment it was
        // printed.
        const int ups = sim.outputLines().count(QStringLiteral("damsim flap up"));
        for (; upsSeen < ups; ++upsSeen)
            upsAtMs.append(recording.elapsed());
        if (recording.elapsed() >= nextSample) {
            const qint64 kb = residentKb();
            // Labelled with the planned time, not the real one, so a late pass still yields 0, 10,
            // 20 and so on without drift, and the memory check finds a sample at 300.
            rss.append({nextSample / 1000, kb});
            say(QStringLiteral("t=%1s rss=%2kB reads=%3 boxes=%4 link=%5")
                    .arg(nextSample / 1000)
                    .arg(kb)
                    .arg(goodReads)
                    .arg(closer.boxes().size())
                    .arg(linkLabel ? linkLabel->text() : QString()));
            nextSample += 10000;
        }
        // Tried once. A run that ends within 30 s takes no picture and so cannot pass, because the
        // verdict needs shotSaved.
        if (!shotTaken && recording.elapsed() > 30000) {
            shotSaved = window->grab().save(shot, "PNG");
            say(QStringLiteral("window picture: %1 (%2)")
                    .arg(shot, shotSaved ? QStringLiteral("saved") : QStringLiteral("FAILED")));
            shotTaken = true;
        }
        // Runs the event loop; without it the window, the reads and the recording in this thread
        // would stand still.
        QTest::qWait(100);
    }
    rss.append({recording.elapsed() / 1000, residentKb()});

    record->click(); // recording off: the pending rows are written and the file saved
    const double recordedSec = recording.elapsed() / 1000.0;
    // Every workbook of the run (a new one every 10000 rows), read once their sizes settle.
    const QStringList workbooks =
        QDir(records).entryList({QStringLiteral("saveData*.xlsx")}, QDir::Files, QDir::Name);
    int sampleRows = 0;
    int timeoutRows = 0;
    // With no workbook at all this starts false, which fails the run.
    bool settled = !workbooks.isEmpty();
    for (const QString &name : workbooks) {
        const QString workbook = QDir(records).filePath(name);
        QList<QStringList> rows;
        // Steady means two readings in a row with the same non-zero number of rows. The first
        // never matches, since rows is still empty: counts of 9000, 10001 and 10001 settle at the
        // third reading.
        const bool steady = QTest::qWaitFor(
            [&] {
                const QList<QStringList> now = shell::readWorkbook(workbook);
                const bool same = !now.isEmpty() && now.size() == rows.size();
                rows = now;
                return same;
            },
            60000);
        if (!steady)
            say(QStringLiteral("the workbook did not settle: ") + workbook);
        settled = settled && steady;
        // Row 0 is left out of the count. A first cell reading "超时" (timeout) marks a timeout row;
        // the others are samples.
        for (int i = 1; i < rows.size(); ++i)
            (rows.at(i).value(0) == QStringLiteral("超时") ? timeoutRows : sampleRows) += 1;
    }
    const int files = workbooks.size();
    QTest::mouseClick(connectButton, Qt::LeftButton);
    // Deleted while the station it was built on still exists. The button, label and check box
    // pointers are dead from here on.
    delete window;
    station.finishRecording();

    // Memory: the highest sample after minute 5 against the minute-5 sample.
    constexpr qint64 kMemoryBaseSec = 300;
    qint64 base = -1, peakAfter = -1, last = rss.last().second;
    for (const auto &s : rss) {
        // The first usable sample from 300 s on becomes the base and also enters the peak, so the
        // growth is never negative. Until one is found, base stays at -1.
        if (s.first >= kMemoryBaseSec && base < 0)
            base = s.second;
        if (s.first >= kMemoryBaseSec)
            peakAfter = qMax(peakAfter, s.second);
    }
    const int allRows = sampleRows + timeoutRows;
    const double expectedRows = recordedSec / 0.1;
    // Signed, in percent: over 600 s 6000 rows are expected, so 5940 rows give -1%, and up to 120
    // rows either way pass.
    const double rowError = 100.0 * (allRows - expectedRows) / expectedRows;
    say(QStringLiteral("recorded %1 s into %2 file(s): %3 rows (%4 samples, %5 timeout), %6 "
                       "expected at 100 ms (%7%)")
            .arg(recordedSec, 0, 'f', 1)
            .arg(files)
            .arg(allRows)
            .arg(sampleRows)
            .arg(timeoutRows)
            .arg(expectedRows, 0, 'f', 0)
            .arg(rowError, 0, 'f', 2));
    // An outage that ended less than a minute before the end may still be waiting for its retry.
    int outagesDue = 0;
    // With the default 285,15 an outage ends about every 300 s. In a 10-minute run the first is
    // due, while one ending near 600 s falls in the last minute and is not.
    for (qint64 at : upsAtMs)
        outagesDue += at < qint64(recordedSec * 1000) - 60000 ? 1 : 0;
    say(QStringLiteral("outages: %1 (%2 ended a minute before the end), losses seen: %3, "
                       "reconnects: %4")
            .arg(upsSeen)
            .arg(outagesDue)
            .arg(losses)
            .arg(reconnects));
    int otherBoxes = 0;
    for (const shell::SeenBox &b : closer.boxes())
        otherBoxes += b.title == QStringLiteral("连接丢失") ? 0 : 1;
    bool ok = true;
    if (base > 0) {
        const double growth = 100.0 * (peakAfter - base) / base;
        say(QStringLiteral("rss at 300 s %1 kB, peak after %2 kB (%3%), last %4 kB")
                .arg(base)
                .arg(peakAfter)
                .arg(growth, 0, 'f', 2)
                .arg(last));
        ok = ok && growth <= 5.0;
    } else {
        say(QStringLiteral("run shorter than 5 minutes: no memory verdict"));
    }
    say(QStringLiteral("message boxes: %1%2")
            .arg(closer.boxes().size())
            .arg(closer.boxes().isEmpty() ? QString()
                                          : QStringLiteral(" (") + closer.describe() + ")"));
    say(QStringLiteral("good analog-input reads: %1").arg(goodReads));
    // One loss more than the outages that ended is allowed, since the last outage may still be
    // going on when the run stops. Reconnects may exceed the number due, because those of the last
    // minute are counted too.
    ok = ok && otherBoxes == 0 && settled && qAbs(rowError) <= 2.0 && shotSaved
         && reconnects >= outagesDue && losses <= upsSeen + 1;
    say(ok ? QStringLiteral("SOAK PASSED") : QStringLiteral("SOAK FAILED"));
    return ok ? 0 : 1;
}
