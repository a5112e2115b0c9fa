#include "dam/connectdev.h"
#include "globals.h"
#include "recording/storedamrealdata.h"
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

    MainWindow w;
    w.show();
    return a.exec();
}
