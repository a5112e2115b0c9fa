#include "dam/connectdev.h"
#include "globals.h"
#include "i18n/translations.h"
#include "recording/storedamrealdata.h"
#include "shutdownsignals.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication a(argc, argv);

    i18n::installTranslators(&a, a.arguments());

    // Both services must exist before the window connects itself to them.
    pConnectDev = new ConnectDev;
    pStoreDamRealData = new StoreDamRealData;

    // SIGINT, SIGTERM and SIGHUP leave the event loop as closing the window does, so the
    // window's destructor below still saves the recorder's pending rows.
    ShutdownSignals shutdownSignals;
    shutdownSignals.quitApplicationOnSignal();

    bool endedBySignal = false;
    QObject::connect(&shutdownSignals, &ShutdownSignals::shutdownRequested,
                     [&endedBySignal](int) { endedBySignal = true; });
    // Written by the recorder while the window deletes it; the window is gone by then, so the
    // user hears of it here. Read only after that deletion has joined the recording thread.
    QString fallbackPath;
    QObject::connect(pStoreDamRealData, &StoreDamRealData::fallbackWritten_sig,
                     [&fallbackPath](const QString &path, qint64) { fallbackPath = path; });

    int result;
    {
        MainWindow w;
        w.show();
        result = a.exec();
    }
    pConnectDev->closeAllDev();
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
