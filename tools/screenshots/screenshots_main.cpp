// Pictures of the main window connected to the simulator on 127.0.0.1:502, in one language: at the
// initial size and maximised. Connects through the dialog as a user would, lets the curves run
// for a while, then saves <out>/window-<language>-initial.png and -maximised.png.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "i18n/translations.h"
#include "tests/support/simprocess.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(why));
    return 1;
}

bool save(QWidget *window, const QString &path)
{
    const bool ok = window->grab().save(path, "PNG");
    std::printf("%s %dx%d %s\n", qPrintable(path), window->width(), window->height(),
                ok ? "saved" : "NOT SAVED");
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("lang"), QStringLiteral("Interface language (zh_CN or en)."),
                      QStringLiteral("language"), QStringLiteral("zh_CN")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Output folder."),
                      QStringLiteral("dir"), QStringLiteral("out")});
    parser.addOption({QStringLiteral("run"),
                      QStringLiteral("Seconds of curves before the picture."), QStringLiteral("s"),
                      QStringLiteral("20")});
    parser.addHelpOption();
    parser.process(app);
    const QString out = QDir(parser.value(QStringLiteral("out"))).absolutePath();
    const int runMs = parser.value(QStringLiteral("run")).toInt() * 1000;
    if (!QDir().mkpath(out) || runMs <= 0)
        return fail(QStringLiteral("bad options or output folder"));
    if (SimProcess::binaryPath().isEmpty())
        return fail(QStringLiteral("HALVORO_DAMSIM is not set"));

    const QString language =
        i18n::installTranslators(&app, {app.arguments().value(0), QStringLiteral("--lang"),
                                        parser.value(QStringLiteral("lang"))});
    shell::WindowHarness harness;
    if (!harness.start())
        return fail(QStringLiteral("the window was not shown"));
    if (!harness.connectToSim({QStringLiteral("--ai"), QStringLiteral("8"), QStringLiteral("--di"),
                               QStringLiteral("4")}))
        return fail(QStringLiteral("not connected to the simulator on 127.0.0.1:502"));
    QTest::qWait(runMs);

    MainWindow *window = harness.window();
    const QString stem = QDir(out).filePath(QStringLiteral("window-") + language);
    bool ok = save(window, stem + QStringLiteral("-initial.png"));

    window->showMaximized();
    // Without a window manager nothing maximises the window: give it the screen by hand.
    const QRect screen = window->screen()->availableGeometry();
    if (!QTest::qWaitFor([&] { return window->size() == screen.size(); }, 2000))
        window->setGeometry(screen);
    // A few chart ticks, so the curves are drawn again for the new size.
    QTest::qWait(2000);
    ok = save(window, stem + QStringLiteral("-maximised.png")) && ok;

    if (!harness.closer()->boxes().isEmpty())
        std::printf("message boxes: %s\n", qPrintable(harness.closer()->describe()));
    const QString stopped = harness.stop();
    if (!stopped.isEmpty())
        return fail(stopped);
    return ok ? 0 : 1;
}
