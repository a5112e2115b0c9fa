#include "halvorolog.h"
#include "i18n/translations.h"
#include "shutdownsignals.h"
#include "station/station.h"
#include "ui/mainwindow.h"
#include "ui/review/reviewwindow.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication a(argc, argv);

    // Quiet unless --trace (or QT_LOGGING_RULES) asks for every request; never held up by a
    // slow reader of standard error.
    const QStringList args = halvorolog::applyCommandLine(a.arguments());
    i18n::installTranslators(&a, args, i18n::QtTexts::Translated);

    // SIGINT, SIGTERM and SIGHUP leave the event loop as closing the window does, so the
    // station's end below still saves the recorder's pending rows.
    ShutdownSignals shutdownSignals;
    shutdownSignals.quitApplicationOnSignal();
    bool endedBySignal = false;
    QObject::connect(&shutdownSignals, &ShutdownSignals::shutdownRequested,
                     [&endedBySignal](int) { endedBySignal = true; });

    Station station;
    int result;
    {
        MainWindow w(&station);
        w.show();
        // halvoro --open PATH: a record file or a folder of them, beside the live window.
        const int open = args.indexOf(QStringLiteral("--open"));
        if (open > 0 && open + 1 < args.size())
            ReviewWindow::openPath(args.at(open + 1), &w);
        result = a.exec();
    }
    station.closeSessions();
    const QString fallbackPath = station.finishRecording();
    // After a signal nobody may be there to close a box (log-out, shutdown); the line the
    // recorder wrote to standard error has to do.
    if (!fallbackPath.isEmpty() && !endedBySignal) {
        QMessageBox::warning(
            nullptr, QCoreApplication::translate("main", "数据存储失败"),
            QCoreApplication::translate("main", "记录文件夹无法写入，未保存的数据已写入：\n%1")
                .arg(QDir::toNativeSeparators(fallbackPath)));
    }
    // The user was told unsaved rows would be kept; when they could go nowhere, say so.
    if (station.lostRows() > 0 && !endedBySignal) {
        QMessageBox::critical(
            nullptr, QCoreApplication::translate("main", "数据丢失"),
            QCoreApplication::translate(
                "main", "%1 行数据无法写入记录文件夹、主目录或临时文件夹，已丢失。\n%2")
                .arg(station.lostRows())
                .arg(station.lostReason()));
    }
    return result;
}
