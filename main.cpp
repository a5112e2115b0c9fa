#include "halvorolog.h"
#include "i18n/translations.h"
#include "shutdownsignals.h"
#include "station/station.h"
#include "ui/mainwindow.h"
#include "ui/recordingendnotices.h"
#include "ui/review/reviewwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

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
    station.finishRecording();
    // The boxes are open already; each exec() waits for its own, skipping any closed meanwhile.
    QList<QPointer<QMessageBox>> notices;
    for (QMessageBox *box : showRecordingEndNotices(station, endedBySignal))
        notices << box;
    for (const QPointer<QMessageBox> &box : qAsConst(notices)) {
        if (box)
            box->exec();
    }
    return result;
}
