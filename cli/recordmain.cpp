// halvoro-record: one module polled and recorded without a desktop.

#include "cli/recordoptions.h"
#include "cli/recordrunner.h"
#include "halvorolog.h"
#include "i18n/translations.h"
#include "shutdownsignals.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A terminal or the journal wants the status lines, not the trace of every request:
    // --trace or QT_LOGGING_RULES turn it on.
    const QStringList args = halvorolog::applyCommandLine(app.arguments());
    // The window's rule; without widgets there are no Qt texts worth translating.
    i18n::installTranslators(&app, args, i18n::QtTexts::English);

    RecordOptions opts;
    QString error;
    if (!parseRecordOptions(args.mid(1), opts, error)) {
        std::fprintf(stderr, "halvoro-record: %s\n\n%s", error.toLocal8Bit().constData(),
                     recordUsage().toLocal8Bit().constData());
        return 2;
    }
    if (opts.help) {
        std::fputs(recordUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }

    RecordRunner runner(opts);
    ShutdownSignals shutdown;
    QObject::connect(&shutdown, &ShutdownSignals::shutdownRequested, &runner,
                     [&runner](int) { runner.finish(0); });
    runner.start();
    return app.exec();
}
