// Pictures of the main window connected to the simulator (on a free port of 127.0.0.1), in one
// language, through an outage: connected at the initial size; the module silent (grey values,
// "无响应"); declared lost (the "连接丢失" box over the window); back again ("已重新连接", the gap
// in the curves); and maximised. Then a rig: two more simulators added with "添加设备" until three
// modules are watched, and one of them stopped until it is declared lost. Connects through the
// dialog as a user would, with "断线自动重连" on, records into a temporary folder all along, and
// saves <out>/window-<language>-<stage>.png.

#include "dam/devicesession.h"
#include "i18n/translations.h"
#include "station/station.h"
#include "tests/support/shellfixture.h"
#include "tests/support/simprocess.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// Long enough for the loss rule (10 s) and a retry or two after it.
constexpr int kOutageS = 14;
// Adding two modules and letting their curves run, with room to spare under load.
constexpr int kRigNeedsS = 16;

int fail(const QString &why)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(why));
    return 1;
}

// Names the picture and what the status bar said when it was taken.
bool report(bool ok, QWidget *window, const QString &path, const QSize &size)
{
    const auto *link = window->findChild<QLabel *>(QStringLiteral("lbeLinkState"));
    const auto *record = window->findChild<QLabel *>(QStringLiteral("lbeRecordState"));
    std::printf("%s %dx%d %s  [%s] [%s]\n", qPrintable(path), size.width(), size.height(),
                ok ? "saved" : "NOT SAVED", link ? qPrintable(link->text()) : "",
                record ? qPrintable(record->text()) : "");
    return ok;
}

bool save(QWidget *window, const QString &path)
{
    return report(window->grab().save(path, "PNG"), window, path, window->size());
}

// What the screen shows where the window is, boxes above it included.
bool saveScreen(QWidget *window, const QString &path)
{
    const QRect area = window->frameGeometry();
    const QPixmap shot =
        window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return report(!shot.isNull() && shot.save(path, "PNG"), window, path, shot.size());
}

bool allConnected(const Station &station, int count)
{
    const QList<DeviceSession *> sessions = station.sessions();
    if (sessions.size() != count)
        return false;
    for (const DeviceSession *session : sessions) {
        if (session->state() != DeviceSession::State::Connected)
            return false;
    }
    return true;
}

int linesWith(const SimProcess &sim, const QString &substring)
{
    int n = 0;
    for (const QString &line : sim.outputLines())
        n += line.contains(substring) ? 1 : 0;
    return n;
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
                      QStringLiteral("Seconds of curves before the first picture."),
                      QStringLiteral("s"), QStringLiteral("20")});
    parser.addHelpOption();
    parser.process(app);
    const QString out = QDir(parser.value(QStringLiteral("out"))).absolutePath();
    const int runS = parser.value(QStringLiteral("run")).toInt();
    if (!QDir().mkpath(out) || runS <= 0)
        return fail(QStringLiteral("bad options or output folder"));
    if (SimProcess::binaryPath().isEmpty())
        return fail(QStringLiteral("HALVORO_DAMSIM is not set"));

    const QString language =
        i18n::installTranslators(&app, {app.arguments().value(0), QStringLiteral("--lang"),
                                        parser.value(QStringLiteral("lang"))});
    // Up for the first picture and a little more, then down long enough to be declared lost.
    SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--ai"),
                    QStringLiteral("8"), QStringLiteral("--di"), QStringLiteral("4"),
                    QStringLiteral("--flap"), QStringLiteral("%1,%2").arg(runS + 2).arg(kOutageS)});
    if (!sim.start())
        return fail(QStringLiteral("the simulator did not start"));

    auto station = std::make_unique<Station>();
    std::unique_ptr<MainWindow> window(new MainWindow(station.get()));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return fail(QStringLiteral("the window was not shown"));
    DeviceSession *session = station->session();
    const QString dialogFailure =
        shell::confirmEthernetDialog(window.get(), true, true, sim.tcpPort());
    if (!dialogFailure.isEmpty())
        return fail(dialogFailure);
    if (!QTest::qWaitFor([session] { return session->state() == DeviceSession::State::Connected; },
                         10000))
        return fail(QStringLiteral("not connected to the simulator"));
    // Recording through the outage, so the pictures show its line too.
    QTemporaryDir records;
    window->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"))->click();
    QFileDialog *folderDialog = shell::waitForFileDialog(window.get());
    if (!records.isValid() || !folderDialog)
        return fail(QStringLiteral("no recording folder"));
    folderDialog->selectFile(records.path());
    static_cast<QDialog *>(folderDialog)->accept(); // QFileDialog hides its override
    QTest::qWait(runS * 1000);

    const QString stem = QDir(out).filePath(QStringLiteral("window-") + language);
    bool ok = save(window.get(), stem + QStringLiteral("-initial.png"));

    // The module falls silent: grey values and "无响应" a few seconds in.
    if (!sim.waitForOutput(QStringLiteral("damsim flap down"), 10000))
        return fail(QStringLiteral("the simulator did not go down"));
    QTest::qWait(4500);
    ok = save(window.get(), stem + QStringLiteral("-outage-silent.png")) && ok;

    // Declared lost: the box over the window, with the automatic reconnect's note.
    const QString lostTitle = QCoreApplication::translate("MainWindow", "连接丢失");
    if (!QTest::qWaitFor([&] { return shell::visibleBox(lostTitle) != nullptr; }, 15000))
        return fail(QStringLiteral("no lost box"));
    QPointer<QMessageBox> box = shell::visibleBox(lostTitle);
    QTest::qWait(500);
    ok = saveScreen(window.get(), stem + QStringLiteral("-outage-lost.png")) && ok;

    // Back: the box has gone by itself; the curves go on after a gap.
    const QString flapUp = QStringLiteral("damsim flap up");
    if (!sim.waitForOutput(flapUp, 20000))
        return fail(QStringLiteral("the simulator did not come back"));
    QElapsedTimer upFor;
    upFor.start();
    if (!QTest::qWaitFor([&] { return box.isNull() || !box->isVisible(); }, 20000))
        return fail(QStringLiteral("the lost box stayed after the outage"));
    QTest::qWait(6000);
    ok = saveScreen(window.get(), stem + QStringLiteral("-after-outage.png")) && ok;

    window->showMaximized();
    // Without a window manager nothing maximises the window: give it the screen by hand.
    const QRect screen = window->screen()->availableGeometry();
    if (!QTest::qWaitFor([&] { return window->size() == screen.size(); }, 2000))
        window->setGeometry(screen);
    // A few chart ticks, so the curves are drawn again for the new size.
    QTest::qWait(2000);
    ok = save(window.get(), stem + QStringLiteral("-maximised.png")) && ok;

    // The rig: all three modules up at once, so the first must be in its served stretch long
    // enough; otherwise after its next outage (its lost box closes itself when it is back).
    if (upFor.elapsed() > (runS + 2 - kRigNeedsS) * 1000) {
        if (!QTest::qWaitFor([&] { return linesWith(sim, flapUp) >= 2; }, 40000)
            || !QTest::qWaitFor([&] { return shell::visibleBox(lostTitle) == nullptr; }, 20000))
            return fail(QStringLiteral("the simulator did not come back a second time"));
    }
    // Their own names and values, so their rows and curves tell them apart.
    SimProcess simB({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--name"), QStringLiteral("HV-DAM8-B"), QStringLiteral("--ai"),
                     QStringLiteral("8"), QStringLiteral("--di"), QStringLiteral("4")});
    SimProcess simC({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--name"), QStringLiteral("HV-DAM8-C"), QStringLiteral("--ai"),
                     QStringLiteral("8"), QStringLiteral("--di"), QStringLiteral("4"),
                     QStringLiteral("--ai-values"),
                     QStringLiteral("1.5,3.5,5.5,7.5,9.5,11.5,13.5,15.5")});
    if (!simB.start() || !simC.start())
        return fail(QStringLiteral("the rig's simulators did not start"));
    int modules = 1;
    for (const SimProcess *added : {&simB, &simC}) {
        ++modules;
        const QString addFailure = shell::confirmAddModuleDialog(window.get(), added->tcpPort());
        if (!addFailure.isEmpty())
            return fail(addFailure);
        if (!QTest::qWaitFor([&] { return allConnected(*station, modules); }, 10000))
            return fail(QStringLiteral("module %1 was not added").arg(modules));
    }
    // Long enough for the added modules' curves to be lines rather than dots.
    QTest::qWait(10000);
    ok = save(window.get(), stem + QStringLiteral("-rig.png")) && ok;

    // The first module goes for good: lost after 10 s, while the other two go on.
    sim.stop();
    if (!QTest::qWaitFor([&] { return shell::visibleBox(lostTitle) != nullptr; }, 20000))
        return fail(QStringLiteral("no lost box in the rig"));
    shell::visibleBox(lostTitle)->close();
    QTest::qWait(1000);
    ok = save(window.get(), stem + QStringLiteral("-rig-one-lost.png")) && ok;

    window->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"))->click();
    for (DeviceSession *each : station->sessions())
        each->close();
    window.reset();
    station.reset();
    return ok ? 0 : 1;
}
