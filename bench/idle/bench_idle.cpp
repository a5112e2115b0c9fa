// The whole program's cost while it sits connected to a module: the real main window, driven
// through its connection dialog to 127.0.0.1:502, recorder thread and all. After a warm-up it
// measures the process's CPU time and context switches (every thread) over a window and prints
// one line: "<seconds> s: cpu <percent of one core> %, wake-ups <per second> /s, of them
// voluntary <per second> /s" (voluntary: the thread slept and was woken; the others are
// preemptions, which depend on the load of the machine).
//
//   bench_idle [SECONDS]   (default 60; a module must be listening on 127.0.0.1:502)

#include "dam/connectdev.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <QDir>
#include <QFile>
#include <QMap>

#include <sys/resource.h>

#include <cstdio>

namespace {

struct Usage
{
    double cpuMs;
    long switches;
    long voluntary; // the thread slept and was woken; the rest were preemptions
};

Usage usageNow()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0
                       + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    return {cpu, ru.ru_nvcsw + ru.ru_nivcsw, ru.ru_nvcsw};
}

// Context switches of each thread by name (threads of one name summed), from /proc.
QMap<QString, long> switchesByThread()
{
    QMap<QString, long> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QString name;
        long switches = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromLatin1(line.mid(5).trimmed());
            else if (line.contains("ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
        out[name] += switches;
    }
    return out;
}

// Runs the event loop for ms milliseconds.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool connectThroughDialog(MainWindow &window)
{
    auto *button = window.findChild<QPushButton *>(QStringLiteral("btnSelectCommPort"));
    if (!button)
        return false;
    button->click();
    DialogChoseConnPort *dialog = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        dialog = dialog ? dialog : qobject_cast<DialogChoseConnPort *>(w);
    if (!dialog)
        return false;
    // The address first, so nothing ever goes to the dialog's default one.
    dialog->findChild<QLineEdit *>(QStringLiteral("ltxIpAddr"))
        ->setText(QStringLiteral("127.0.0.1"));
    if (dialog->getIp() != QLatin1String("127.0.0.1"))
        return false;
    dialog->findChild<QRadioButton *>(QStringLiteral("rbtUseEth"))->click();
    dialog->findChild<QPushButton *>(QStringLiteral("btnSure"))->click();
    QElapsedTimer waited;
    waited.start();
    while (button->text() != QStringLiteral("关闭设备连接") && waited.elapsed() < 10000)
        spin(50);
    return button->text() == QStringLiteral("关闭设备连接");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    Station station;
    int rc = 0;
    {
        MainWindow window(&station);
        window.show();
        if (!connectThroughDialog(window)) {
            std::fprintf(stderr, "bench_idle: could not connect to 127.0.0.1:502\n");
            rc = 1;
        } else {
            spin(3000); // warm-up: the first curves, caches and allocations
            const Usage before = usageNow();
            const QMap<QString, long> threadsBefore = switchesByThread();
            QElapsedTimer wall;
            wall.start();
            spin(seconds * 1000);
            const Usage after = usageNow();
            const QMap<QString, long> threadsAfter = switchesByThread();
            const double wallMs = double(wall.elapsed());
            std::printf("%d s: cpu %.2f %%, wake-ups %.1f /s, of them voluntary %.1f /s (", seconds,
                        100.0 * (after.cpuMs - before.cpuMs) / wallMs,
                        1000.0 * double(after.switches - before.switches) / wallMs,
                        1000.0 * double(after.voluntary - before.voluntary) / wallMs);
            // Where the wake-ups come from, thread by thread.
            const char *sep = "";
            for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
                const double rate =
                    1000.0 * double(it.value() - threadsBefore.value(it.key())) / wallMs;
                if (rate >= 0.5) {
                    std::printf("%s%s %.1f", sep, qPrintable(it.key()), rate);
                    sep = ", ";
                }
            }
            std::printf(")\n");
        }
        station.closeSessions();
    }
    return rc;
}
