#include "dam/connectdev.h"
#include "globals.h"
#include "i18n/translations.h"
#include "recording/storedamrealdata.h"
#include "shutdownsignals.h"
#include "ui/mainwindow.h"

#include <QApplication>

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

    int result;
    {
        MainWindow w;
        w.show();
        result = a.exec();
    }
    pConnectDev->closeAllDev();
    return result;
}
