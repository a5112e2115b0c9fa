// A window started with "--fresh" (this program's own arguments carry it): the forms' defaults,
// and the kept settings left as they were until the user changes something.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// Gives an empty array when the file cannot be opened, the same result as for an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Runs the main window over a throwaway settings file that init() refills before each test. One
// test expects the forms to show defaults and the file to stay byte for byte the same across a
// restart, the other expects a changed field to reach the file. The order matters: initTestCase()
// redirects the settings folder before init() first opens QSettings.
class TstWindowFresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keptSettingsAreNeitherShownNorOverwritten();
    void aChangeIsKept();

private:
    MainWindow *window() const { return harness.window(); }

    shell::WindowHarness harness;
    QTemporaryDir config;
    QString settingsFile;
};

void TstWindowFresh::initTestCase()
{
    QVERIFY(QApplication::arguments().contains(QStringLiteral("--fresh")));
    QVERIFY(config.isValid());
    // Must come before the first QSettings is made, or the clear() in init() would wipe the
    // settings of whoever runs the test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    settingsFile = QDir(config.path()).filePath(QStringLiteral("Halvoro/Halvoro.conf"));
}

void TstWindowFresh::init()
{
    // What an earlier run kept.
    QSettings kept(QStringLiteral("Halvoro"), QStringLiteral("Halvoro"));
    kept.clear();
    kept.setValue(QStringLiteral("connection/ethernet"), true);
    kept.setValue(QStringLiteral("connection/tcpPort"), 1502);
    kept.setValue(QStringLiteral("connection/ip"), QStringLiteral("10.0.0.9"));
    kept.setValue(QStringLiteral("chart/yMax"), 77.0);
    kept.setValue(QStringLiteral("chart/yAuto"), true);
    kept.setValue(QStringLiteral("recording/interval"), 9.5);
    // Writes the values to disk now, so that the file exists for the check below and the window
    // starts with them in place.
    kept.sync();
    QVERIFY(QFileInfo::exists(settingsFile));
    QVERIFY(harness.start());
}

void TstWindowFresh::cleanup()
{
    const QString failure = harness.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TstWindowFresh::keptSettingsAreNeitherShownNorOverwritten()
{
    // Each value checked below differs from the kept one, such as port 502 against 1502, so a form
    // filled from the file would fail.
    const QByteArray before = fileBytes(settingsFile);
    DialogChoseConnPort *dialog = shell::connectionDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isUseUart());
    QCOMPARE(int(dialog->getTcpPort()), 502);
    QCOMPARE(dialog->getIp(), QStringLiteral("192.168.1.30"));
    QCOMPARE(window()->findChild<QDoubleSpinBox *>("dsbChartYAxialDisValRangeMax")->value(), 20.0);
    QVERIFY(!window()->findChild<QCheckBox *>("cbxChartYAxialAuto")->isChecked());
    QCOMPARE(window()->findChild<QDoubleSpinBox *>("dSboxSaveExcelSpace")->value(), 1.0);

    const QString failure = harness.restart();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(fileBytes(settingsFile), before);
}

void TstWindowFresh::aChangeIsKept()
{
    // 60 is neither the default 20 nor the kept 77, so finding it afterwards proves that this
    // change was stored.
    window()->findChild<QDoubleSpinBox *>("dsbChartYAxialDisValRangeMax")->setValue(60);
    const QString failure = harness.restart();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Reads the store directly, since a fresh window shows its defaults and not what was kept.
    QSettings kept(QStringLiteral("Halvoro"), QStringLiteral("Halvoro"));
    QCOMPARE(kept.value(QStringLiteral("chart/yMax")).toDouble(), 60.0);
}

// QTest reads its own options from the command line and refuses ones it does not know, so only
// the application object is given "--fresh".
int main(int argc, char *argv[])
{
    std::vector<char *> appArgs(argv, argv + argc);
    char fresh[] = "--fresh";
    appArgs.push_back(fresh);
    // Counted before the closing null is added: with argc 1 this is 2, while the vector ends up
    // holding 3 entries. QApplication keeps a reference to the count and uses the array, so both
    // are declared before it and outlive it.
    int appArgc = int(appArgs.size());
    appArgs.push_back(nullptr);
    QApplication app(appArgc, appArgs.data());
    TstWindowFresh test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_fresh.moc"
