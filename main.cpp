#include "i18n/translations.h"
#include "shutdownsignals.h"
#include "station/station.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication a(argc, argv);

    i18n::installTranslators(&a, a.arguments(), i18n::QtTexts::Translated);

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
    return result;
}
