#include "dam/connectdev.h"
#include "globals.h"
#include "recording/storedamrealdata.h"
#include "shutdownsignals.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication a(argc, argv);

    QTranslator translator;
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    for (const QString &locale : uiLanguages) {
        const QString baseName = QStringLiteral("Halvoro_") + QLocale(locale).name();
        if (translator.load(QStringLiteral(":/i18n/") + baseName)) {
            a.installTranslator(&translator);
            break;
        }
    }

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
