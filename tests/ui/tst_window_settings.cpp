// What the window keeps between runs, and where its file dialogs open. Each run has its own
// settings folder and its own Pictures and Documents folders (through user-dirs.dirs), and a
// working folder that no dialog may open in.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "ui/chart/dialogsetchart.h"
#include "ui/chart/sqchartview.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Matches on type as well as object name, at any depth below parent, and gives null when nothing
// fits.
template <typename T>
T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

} // namespace

// The tests share one temporary root and one settings store, which init() empties. Values are set
// through the window's own widgets and dialogs, then read back after a restart or straight from
// QSettings. File dialogs are driven by emitting their signals.
class TstWindowSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keptSettingsComeBackAfterARestart();
    void dialogsStartInTheUsersFolders_data();
    void dialogsStartInTheUsersFolders();
    void exportIsConfirmedInTheStatusBar();
    void keptWhenTheApplicationQuits();

private:
    // Asked of the harness at each call, so it also serves after harness.restart(). Widgets found
    // through it before a restart have to be looked up again.
    MainWindow *window() const { return harness.window(); }
    // Opens the dialog behind a button or check box and returns it.
    QFileDialog *openFileDialog(const char *trigger);

    shell::WindowHarness harness;
    // Holds the settings, both user folders and the working folder, so it has to last as long as
    // the test object.
    QTemporaryDir root;
    QString pictures;
    QString documents;
};

void TstWindowSettings::initTestCase()
{
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    // Before the first QSettings of the process: it takes its folder then, once.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    // QFile creates no folders, so this one must exist before user-dirs.dirs is opened in it.
    QVERIFY(dir.mkpath(QStringLiteral("config")));
    pictures = dir.filePath(QStringLiteral("Bilder"));
    documents = dir.filePath(QStringLiteral("Dokumente"));
    // QStandardPaths reads the user's folders from this file under XDG_CONFIG_HOME. With a root of
    // /tmp/x its first line is XDG_PICTURES_DIR="/tmp/x/Bilder".
    QFile userDirs(dir.filePath(QStringLiteral("config/user-dirs.dirs")));
    QVERIFY(userDirs.open(QIODevice::WriteOnly));
    userDirs.write(QStringLiteral("XDG_PICTURES_DIR=\"%1\"\nXDG_DOCUMENTS_DIR=\"%2\"\n")
                       .arg(pictures, documents)
                       .toUtf8());
    userDirs.close();
    QVERIFY(dir.mkpath(QStringLiteral("work")));
    // A dialog that falls back on the current folder then opens here, which
    // dialogsStartInTheUsersFolders() tells apart from the home folder.
    QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("work"))));
}

void TstWindowSettings::init()
{
    // The temporary writes the emptied store out as it is destroyed at the end of the statement,
    // before the harness starts a window, so no test begins with values kept by the one before.
    QSettings(QStringLiteral("Halvoro"), QStringLiteral("Halvoro")).clear();
    // Made again for each test, as the folderGone rows delete one of them; mkpath also succeeds
    // when the folder is there.
    QVERIFY(QDir().mkpath(pictures));
    QVERIFY(QDir().mkpath(documents));
    QVERIFY(harness.start());
}

void TstWindowSettings::cleanup()
{
    const QString failure = harness.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Null when no button has that name; callers check the result before using it.
QFileDialog *TstWindowSettings::openFileDialog(const char *trigger)
{
    auto *button = child<QAbstractButton>(window(), trigger);
    if (!button)
        return nullptr;
    // The box must be unticked on entry: setChecked(true) on a ticked one emits no toggled signal.
    if (qobject_cast<QCheckBox *>(button))
        button->setChecked(true);
    else
        QTest::mouseClick(button, Qt::LeftButton);
    return shell::waitForFileDialog(window());
}

void TstWindowSettings::keptSettingsComeBackAfterARestart()
{
    // A connection confirmed (refused: nothing listens on port 1) ...
    QTest::mouseClick(harness.connectButton(), Qt::LeftButton);
    DialogChoseConnPort *dialog = shell::connectionDialog();
    QVERIFY(dialog && dialog->isVisible());
    // The serial fields are filled in although Ethernet is selected; the choice is compared as a
    // whole after the restart.
    ConnChoice chosen;
    chosen.ethernet = true;
    chosen.portName = QStringLiteral("/tmp/ttyKept");
    chosen.baud = 19200;
    chosen.parity = QSerialPort::EvenParity;
    chosen.stopBits = QSerialPort::TwoStop;
    chosen.devAddr = 7;
    chosen.ip = QStringLiteral("127.0.0.1");
    chosen.tcpPort = 1;
    chosen.autoReconnect = false;
    dialog->setChoice(chosen);
    QTest::mouseClick(child<QPushButton>(dialog, "btnSure"), Qt::LeftButton);
    QTRY_COMPARE(harness.closer()->count(QStringLiteral("连接设备失败")), 1);
    // ... and an edit left in the dialog afterwards without a confirmation.
    child<QSpinBox>(dialog, "sbxTcpPort")->setValue(4444);

    // The recording folder, chosen in its dialog; recording stops again.
    QTemporaryDir records;
    QFileDialog *folderDialog = openFileDialog("cbxSaveDatatoExcel");
    QVERIFY(folderDialog);
    folderDialog->setDirectory(records.path());
    // Stands in for the user's pick. The reject() after it closes the dialog without a second
    // selection.
    emit folderDialog->fileSelected(records.path());
    folderDialog->reject();
    child<QCheckBox>(window(), "cbxSaveDatatoExcel")->setChecked(false);

    // An export into a folder of its own.
    QTemporaryDir exports;
    QFileDialog *exportDialog = openFileDialog("btnChartExportPng");
    QVERIFY(exportDialog);
    emit exportDialog->fileSelected(QDir(exports.path()).filePath(QStringLiteral("a.png")));
    exportDialog->reject();
    // Checked without waiting, so the picture has to be written by the time the signal's handlers
    // return.
    QVERIFY(QFileInfo::exists(QDir(exports.path()).filePath(QStringLiteral("a.png"))));

    child<QDoubleSpinBox>(window(), "dSboxSaveExcelSpace")->setValue(2.5);
    child<QDoubleSpinBox>(window(), "dsbChartYAxialDisValRangeMin")->setValue(-5);
    child<QDoubleSpinBox>(window(), "dsbChartYAxialDisValRangeMax")->setValue(45);
    child<QCheckBox>(window(), "cbxChartYAxialAuto")->setChecked(true);

    auto *chart = child<SQChartView>(window(), "chartDisLine");
    DialogSetChart *chartDialog = chart->setDialog();
    child<QComboBox>(chartDialog, "cbxXAxialDisValRangeMode")->setCurrentIndex(0);
    child<QSpinBox>(chartDialog, "sbxXAxialDisValNearTimeSec")->setValue(120);
    child<QLineEdit>(chartDialog, "ltxtChartTitle")->setText(QStringLiteral("炉温"));
    child<QLineEdit>(chartDialog, "ltxtYAxialTitle")->setText(QStringLiteral("°C"));
    QTest::mouseClick(child<QPushButton>(chartDialog, "btnSure"), Qt::LeftButton);
    // Taken after btnSure, so it holds what the chart accepted and serves as the reference after
    // the restart.
    const ValSetChart chartSet = chart->valSetChart();
    // Shows that the edits reached the chart; otherwise two sets of defaults could compare equal
    // further down.
    QCOMPARE(chartSet.chartTitle, QStringLiteral("炉温"));

    window()->resize(900, 700);
    // Waited for, since a window system may apply a resize later.
    QTRY_COMPARE(window()->size(), QSize(900, 700));

    const QString failure = harness.restart();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Dialog and chart pointers from before the restart are not used again; each is fetched anew.
    dialog = shell::connectionDialog();
    QVERIFY(dialog);
    // Compared ahead of the whole choice because QCOMPARE prints both ports on a mismatch, while
    // QVERIFY reports only false.
    QCOMPARE(dialog->choice().tcpPort, chosen.tcpPort);
    QVERIFY(dialog->choice() == chosen);
    QCOMPARE(child<QDoubleSpinBox>(window(), "dSboxSaveExcelSpace")->value(), 2.5);
    QCOMPARE(child<QDoubleSpinBox>(window(), "dsbChartYAxialDisValRangeMin")->value(), -5.0);
    QCOMPARE(child<QDoubleSpinBox>(window(), "dsbChartYAxialDisValRangeMax")->value(), 45.0);
    QVERIFY(child<QCheckBox>(window(), "cbxChartYAxialAuto")->isChecked());
    chart = child<SQChartView>(window(), "chartDisLine");
    QVERIFY(chart->isYAxialAuto());
    QVERIFY(chart->valSetChart() == chartSet);
    // The dialog shows them too, so its next confirmation does not undo them.
    QVERIFY(chart->setDialog()->getValSetChart() == chartSet);
    QCOMPARE(window()->size(), QSize(900, 700));
    // A title as the form has it is the form's, in whatever language the next run speaks.
    const QSettings kept(QStringLiteral("Halvoro"), QStringLiteral("Halvoro"));
    QVERIFY(kept.contains(QStringLiteral("chart/yTitle")));
    // Only the y title was changed, to °C; the x title was left as it was and so must have no key.
    QVERIFY(!kept.contains(QStringLiteral("chart/xTitle")));

    folderDialog = openFileDialog("cbxSaveDatatoExcel");
    QVERIFY(folderDialog);
    // Canonical paths on both sides, so a symbolic link in the temporary path makes no difference.
    QCOMPARE(QFileInfo(folderDialog->directory().absolutePath()).canonicalFilePath(),
             QFileInfo(records.path()).canonicalFilePath());
    folderDialog->reject();
    exportDialog = openFileDialog("btnChartExportPng");
    QVERIFY(exportDialog);
    QCOMPARE(QFileInfo(exportDialog->directory().absolutePath()).canonicalFilePath(),
             QFileInfo(exports.path()).canonicalFilePath());
    exportDialog->reject();
}

void TstWindowSettings::dialogsStartInTheUsersFolders_data()
{
    QTest::addColumn<QByteArray>("trigger");
    QTest::addColumn<bool>("pictures"); // else documents
    QTest::addColumn<bool>("folderGone");
    // A row with folderGone deletes its folder first and then expects the home folder instead.
    QTest::newRow("export in Pictures") << QByteArray("btnChartExportPng") << true << false;
    QTest::newRow("export without Pictures") << QByteArray("btnChartExportPng") << true << true;
    QTest::newRow("folder in Documents") << QByteArray("cbxSaveDatatoExcel") << false << false;
    QTest::newRow("folder without Documents") << QByteArray("cbxSaveDatatoExcel") << false << true;
}

void TstWindowSettings::dialogsStartInTheUsersFolders()
{
    QFETCH(QByteArray, trigger);
    QFETCH(bool, pictures);
    QFETCH(bool, folderGone);
    // The fetched bool hides the member of the same name, hence this->pictures for the path.
    const QString folder = pictures ? this->pictures : documents;
    if (folderGone)
        QVERIFY(QDir(folder).removeRecursively());

    QFileDialog *dialog = openFileDialog(trigger.constData());
    QVERIFY(dialog);
    const QString opened = QFileInfo(dialog->directory().absolutePath()).canonicalFilePath();
    // Closed before the checks, as a failing one returns at once and would leave the dialog open;
    // the folder is read before that.
    dialog->reject();
    QVERIFY2(opened != QDir::current().canonicalPath(), qPrintable(opened));
    QCOMPARE(opened, QFileInfo(folderGone ? QDir::homePath() : folder).canonicalFilePath());
}

void TstWindowSettings::exportIsConfirmedInTheStatusBar()
{
    QFileDialog *dialog = openFileDialog("btnChartExportPng");
    QVERIFY(dialog);
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("图片 (*.png)")});
    QTemporaryDir folder;
    // The name has a space and non-ASCII characters, and the status bar must show it without its
    // folder.
    const QString path = QDir(folder.path()).filePath(QStringLiteral("炉温 1.png"));
    emit dialog->fileSelected(path);
    dialog->reject();
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(window()->statusBar()->currentMessage(), QStringLiteral("图片已导出：炉温 1.png"));
    QVERIFY2(harness.closer()->boxes().isEmpty(), qPrintable(harness.closer()->describe()));
}

// Ctrl+C, SIGTERM and a log-out end the event loop with the window still open.
void TstWindowSettings::keptWhenTheApplicationQuits()
{
    child<QDoubleSpinBox>(window(), "dsbChartYAxialDisValRangeMax")->setValue(33);
    // Fires once exec() is running; a quit() called before the loop starts would have no effect.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCOMPARE(qApp->exec(), 0);
    // Read while the window still exists, since harness.stop() runs only in cleanup(): the value
    // must have been stored by the quit itself.
    const QSettings kept(QStringLiteral("Halvoro"), QStringLiteral("Halvoro"));
    QCOMPARE(kept.value(QStringLiteral("chart/yMax")).toDouble(), 33.0);
}

QTEST_MAIN(TstWindowSettings)
#include "tst_window_settings.moc"
