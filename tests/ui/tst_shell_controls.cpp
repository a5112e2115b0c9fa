// The main window's form and its chart and recording controls: the recording switch and folder,
// the interval, the folder button, the vertical range, the image export.

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"
#include "tests/support/simprocess.h"
#include "ui/chart/sqchartview.h"
#include "ui/mainwindow.h"
#include "ui/sqtreeview.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>

using shell::MessageBoxCloser;

namespace {
// Both texts are compared for equality with the title and body of each recorded box, so a change
// of wording in the window has to be repeated here.
const QString kRangeTitle = QStringLiteral("指定的纵轴数据范围错误");
const QString kRangeText = QStringLiteral("纵轴的数据范围最小值需小于最大值");
} // namespace

// Stands in for the desktop's opener of file: URLs.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival; an empty list proves that a click opened nothing.
    QList<QUrl> urls;
public slots:
    // QDesktopServices invokes this by its name as a string, so it must stay a slot taking one
    // QUrl, and the class must keep Q_OBJECT.
    void openUrl(const QUrl &url) { urls.append(url); }
};

// Every test function and data row runs between init(), which starts the window through the
// harness, and cleanup(), which stops it. The tests drive the widgets by object name and then look
// at the recorder, the chart, the disk or the list of message boxes that the closer has seen and
// closed. That list grows during a test, so the expected box counts are running totals.
class TstShellControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formCarriesNamesAndTexts_data();
    void formCarriesNamesAndTexts();
    void formSpinBoxes_data();
    void formSpinBoxes();
    void intervalEditReachesRecorderInMilliseconds_data();
    void intervalEditReachesRecorderInMilliseconds();
    void cancelledFolderChoiceLeavesRecordingOff();
    void folderButtonWarnsBeforeAnyFolderThenOpensIt();
    void recordingWritesSimulatorValues();
    void statusBarTellsWhileSavingFails();
    void rangeWarningOncePerEditAndValidRangeApplied();
    void yAutoFitsTheCurvesAndLocksTheRangeBoxes();
    void imageExportWritesProposedNameAsPng();
    void imageExportFailureIsShown_data();
    void imageExportFailureIsShown();

private:
    // Gives null unless a descendant has both this object name and type T. Many callers use the
    // result at once, so a widget renamed or retyped in the form must be changed here too.
    template <typename T>
    T *child(const char *name) const
    {
        return window()->findChild<T *>(QString::fromLatin1(name));
    }
    MainWindow *window() const { return harness.window(); }
    MessageBoxCloser *closer() const { return harness.closer(); }
    QString chooseFolderForRecording(const QString &folder);

    shell::WindowHarness harness;
    // Number of analog readings that arrived without an error since init(); tests wait on it to
    // know that polling is really delivering values.
    int goodAiReports = 0;
};

// A failure here makes Qt Test skip all the test functions, so an unset simulator path shows up as
// one clear message instead of a failed connection in each test that needs the simulator.
void TstShellControls::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstShellControls::init()
{
    // The counter is cleared before the harness starts, because the callback below ties it to the
    // station's signal and later readings must count from zero.
    goodAiReports = 0;
    QVERIFY(harness.start([this](Station *station) {
        // Only reports with err equal to 0 raise the count, so a device that answers with errors
        // leaves the waiting tests to time out.
        connect(station->connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig, this,
                [this](int err, ModbusPort::MB_DATA) { goodAiReports += err == 0 ? 1 : 0; });
    }));
}

// Qt Test calls this after a failed test body as well. The harness reports its own trouble as
// text, and a non-empty text fails the test that has just run.
void TstShellControls::cleanup()
{
    const QString failure = harness.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Switches recording on and picks the folder in the dialog that follows. The switch must be off on
// entry, since the click toggles it, and it is left on. The result is empty on success and
// otherwise says what went wrong: QVERIFY returns without a value, so it cannot be used in a
// function that returns a QString, and callers check the text themselves.
QString TstShellControls::chooseFolderForRecording(const QString &folder)
{
    auto *record = child<QCheckBox>("cbxSaveDatatoExcel");
    record->click();
    // The click returns while the dialog is still open, so the test can go on to find it and work
    // it from the same thread.
    QFileDialog *dialog = shell::waitForFileDialog(window());
    if (!dialog)
        return QStringLiteral("no folder dialog");
    if (dialog->windowTitle() != QStringLiteral("请选择保存数据的文件夹"))
        return QStringLiteral("folder dialog titled '%1'").arg(dialog->windowTitle());
    if (dialog->fileMode() != QFileDialog::Directory || !dialog->isModal())
        return QStringLiteral("folder dialog is not a modal directory dialog");
    // The spy has to exist before accept(), which emits the signal while it runs.
    QSignalSpy chosen(dialog, &QFileDialog::fileSelected);
    dialog->selectFile(folder);
    // accept() is protected in QFileDialog but public in QDialog. The cast makes it callable, and
    // as it is virtual the file dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
    // The count is tested first, so at(0) is not reached on an empty spy. Comparing as QDir lets a
    // trailing slash or a similar difference in spelling pass.
    if (chosen.count() != 1 || QDir(chosen.at(0).at(0).toString()) != QDir(folder))
        return QStringLiteral("folder not chosen");
    if (!record->isChecked())
        return QStringLiteral("recording switch dropped after choosing a folder");
    return QString();
}

// Each row gives an object name and the Chinese text shown on it. QTestData reads the char
// literals as UTF-8, so this source has to stay in that encoding.
void TstShellControls::formCarriesNamesAndTexts_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");
    QTest::newRow("connect") << "btnSelectCommPort"
                             << "连接设备";
    QTest::newRow("chart group") << "groupBox"
                                 << "曲线设置";
    QTest::newRow("y max label") << "label_3"
                                 << "Y轴最大值";
    QTest::newRow("y min label") << "label_2"
                                 << "Y轴最小值";
    QTest::newRow("export") << "btnChartExportPng"
                            << "导出到图片";
    QTest::newRow("settings") << "btnChartSet"
                              << "更多 设置";
    QTest::newRow("storage group") << "groupBox_2"
                                   << "数据存储";
    QTest::newRow("record") << "cbxSaveDatatoExcel"
                            << "保存数据到文件";
    QTest::newRow("interval label") << "label"
                                    << "存储间隔(秒)";
    QTest::newRow("open folder") << "btnOpenExcelDataDir"
                                 << "打开数据存储文件夹";
}

void TstShellControls::formCarriesNamesAndTexts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    QWidget *w = window()->findChild<QWidget *>(objectName);
    QVERIFY2(w, qPrintable(objectName));
    QString shown;
    // QAbstractButton covers push buttons and check boxes alike. A widget of any other kind leaves
    // the text empty, which then fails the comparison with the row's text.
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        shown = b->text();
    else if (auto *l = qobject_cast<QLabel *>(w))
        shown = l->text();
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        shown = g->title();
    QCOMPARE(shown, text);
}

void TstShellControls::formSpinBoxes_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("value");
    QTest::newRow("y max") << "dsbChartYAxialDisValRangeMax" << -1e19 << 1e26 << 20.0;
    QTest::newRow("y min") << "dsbChartYAxialDisValRangeMin" << -1e19 << 1e26 << 0.0;
    QTest::newRow("interval") << "dSboxSaveExcelSpace" << 0.1 << 1e18 << 1.0;
}

void TstShellControls::formSpinBoxes()
{
    QFETCH(QString, objectName);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, value);
    auto *box = window()->findChild<QDoubleSpinBox *>(objectName);
    QVERIFY2(box, qPrintable(objectName));
    // One decimal is part of the contract: the interval's minimum of 0.1 could not be held with
    // none. The double comparisons below are relative, so 1e26 has some tolerance while an
    // expected 0.0 must be met exactly.
    QCOMPARE(box->decimals(), 1);
    QCOMPARE(box->minimum(), minimum);
    QCOMPARE(box->maximum(), maximum);
    QCOMPARE(box->value(), value);

    // These checks do not depend on the row; they hold for the window as init() leaves it, before
    // any input.
    QCOMPARE(window()->windowTitle(), QStringLiteral("Halvoro"));
    QCOMPARE(window()->size(), QSize(1067, 901));
    QVERIFY(!child<QCheckBox>("cbxSaveDatatoExcel")->isChecked());
}

void TstShellControls::intervalEditReachesRecorderInMilliseconds_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<double>("recorderMs");
    QTest::newRow("2.5 s") << "2.5"
                           << "setSaveSpaceTimsMs 2500" << 2500.0;
    QTest::newRow("0.1 s") << "0.1"
                           << "setSaveSpaceTimsMs 100" << 100.0;
    QTest::newRow("12.3 s") << "12.3"
                            << "setSaveSpaceTimsMs 12300" << 12300.0;
}

// Types seconds as a user would and expects the recorder to hold milliseconds: "12.3" must arrive
// as 12300.
void TstShellControls::intervalEditReachesRecorderInMilliseconds()
{
    QFETCH(QString, typed);
    QFETCH(QString, logged);
    QFETCH(double, recorderMs);
    auto *box = child<QDoubleSpinBox>("dSboxSaveExcelSpace");
    // With the old text selected, the typed digits replace it instead of being added to the 1.0
    // already in the box.
    box->selectAll();
    QTest::keyClicks(box, typed);
    // Must be set up before Return is pressed. Qt Test also fails the test if the announced
    // message never comes, so this line checks the logged value as well as silencing it.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(logged));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(harness.station()->recorder()->saveSpaceTimsMs(), recorderMs);
}

void TstShellControls::cancelledFolderChoiceLeavesRecordingOff()
{
    auto *record = child<QCheckBox>("cbxSaveDatatoExcel");
    record->click();
    QFileDialog *dialog = shell::waitForFileDialog(window());
    QVERIFY(dialog);
    QVERIFY(record->isChecked()); // stays checked while the folder is being chosen
    // Announced before the rejection that prints it; if the message did not appear, the test would
    // fail.
    QTest::ignoreMessage(QtDebugMsg, "rejected");
    dialog->reject();
    QVERIFY(!record->isChecked());
    // Cancelling must leave no folder behind in the recorder, besides clearing the check box.
    QVERIFY(harness.station()->recorder()->getSaveDir().isEmpty());
}

void TstShellControls::folderButtonWarnsBeforeAnyFolderThenOpensIt()
{
    UrlCatcher catcher;
    // From here on, file: URLs go to the catcher instead of the desktop, so no file browser opens
    // and the exact URL can be examined.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "openUrl");
    auto *open = child<QPushButton>("btnOpenExcelDataDir");

    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_COMPARE(closer()->boxes().size(), 1);
    QCOMPARE(closer()->boxes().at(0).title, QStringLiteral("打开存储目录失败"));
    QCOMPARE(closer()->boxes().at(0).text, QStringLiteral("没有数据被存储。"));
    QVERIFY(catcher.urls.isEmpty());

    // Characters that mean something in a URL must reach the file browser as part of the name.
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // If this name were pasted into a URL as raw text, '#' would begin the fragment and the path
    // would end after "rec ". The comparison with toLocalFile() below therefore needs the name to
    // come back whole.
    const QString folder = base.filePath(QStringLiteral("rec #1 ?50%"));
    QVERIFY(QDir().mkpath(folder));
    const QString failure = chooseFolderForRecording(folder);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    child<QCheckBox>("cbxSaveDatatoExcel")->click(); // recording off; the folder stays known

    QTest::mouseClick(open, Qt::LeftButton);
    // Unregistered ahead of the comparisons, because a failing one returns from the function at
    // once and the handler would stay in place.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls.size(), 1);
    QVERIFY(catcher.urls.at(0).isLocalFile());
    QCOMPARE(catcher.urls.at(0).toLocalFile(), folder);
    // Still the one box from the first click: opening a known folder must not warn.
    QCOMPARE(closer()->boxes().size(), 1);
}

void TstShellControls::recordingWritesSimulatorValues()
{
    // The simulator gets three analog channels with fixed values, one of them negative, so that
    // every data row of the workbook can be predicted exactly.
    QVERIFY(harness.connectToSim(
        {"--ai", "3", "--di", "1", "--name", "HV-REC3", "--ai-values", "12.5,-0.25,1000"}));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    auto *interval = child<QDoubleSpinBox>("dSboxSaveExcelSpace");
    // A tenth of a second between rows gives enough of them within the short waits below.
    interval->setValue(0.1);
    // The title row takes its channels from the readings seen so far.
    QTRY_VERIFY(goodAiReports > 0);

    const QString failure = chooseFolderForRecording(folder.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(QDir(harness.station()->recorder()->getSaveDir()), QDir(folder.path()));
    QTRY_VERIFY(!shell::newestWorkbook(folder.path()).isEmpty());
    // Counts from the moment the workbook exists, so the ten further readings all fall within the
    // recording.
    const int before = goodAiReports;
    QTRY_VERIFY_WITH_TIMEOUT(goodAiReports - before >= 10, 5000);

    child<QCheckBox>("cbxSaveDatatoExcel")->click();
    const QString workbook = shell::newestWorkbook(folder.path());
    QList<QStringList> rows;
    // The assignment sits inside the retried condition, so the workbook is read afresh on each try
    // and rows keeps the last result. Four rows are the title and at least three of data.
    QTRY_VERIFY_WITH_TIMEOUT((rows = shell::readWorkbook(workbook)).size() >= 4, 10000);
    // Three fixed columns plus one for each of the simulator's three channels make the six cells
    // that each later row must have.
    QCOMPARE(rows.at(0), (QStringList{"设备", "日期", "时间", "通道0", "通道1", "通道2"}));
    const QRegularExpression date(QStringLiteral("^ \\d\\d-\\d\\d-\\d\\d$"));
    const QRegularExpression time(QStringLiteral("^ \\d\\d:\\d\\d:\\d\\d \\d\\d\\d$"));
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows.at(i);
        QCOMPARE(row.size(), 6);
        QCOMPARE(row.at(0), QStringLiteral("HV-REC3"));
        QVERIFY2(date.match(row.at(1)).hasMatch(), qPrintable(row.at(1)));
        QVERIFY2(time.match(row.at(2)).hasMatch(), qPrintable(row.at(2)));
        // Values are stored as text with three decimals: 12.5 becomes "12.500" and -0.25 becomes
        // "-0.250".
        QCOMPARE(row.mid(3), (QStringList{"12.500", "-0.250", "1000.000"}));
    }
    QVERIFY2(closer()->boxes().isEmpty(), qPrintable(closer()->describe()));
}

void TstShellControls::statusBarTellsWhileSavingFails()
{
    QVERIFY(harness.connectToSim({"--ai", "2"}));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder under a plain file cannot be created or written, not even by root.
    const QString blocker = dir.filePath(QStringLiteral("afile"));
    QFile plain(blocker);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString bad = dir.filePath(QStringLiteral("afile/sub"));
    child<QDoubleSpinBox>("dSboxSaveExcelSpace")->setValue(0.1);
    child<QCheckBox>("cbxSaveDatatoExcel")->click();
    QFileDialog *dialog = shell::waitForFileDialog(window());
    QVERIFY(dialog);
    // The dialog lists only folders that exist; the choice is what reaches the recorder.
    emit dialog->fileSelected(bad);
    // The dialog is hidden, not rejected: a rejection counts as a cancelled choice and would
    // switch recording off again.
    dialog->hide();

    auto *record = child<QLabel>("lbeRecordState");
    // The .+ between the brackets demands that a reason follows the file name, whatever the system
    // calls it.
    const QRegularExpression failing(QStringLiteral("^保存失败：saveData.*\\.xlsx（.+）$"));
    QTRY_VERIFY2_WITH_TIMEOUT(failing.match(record->text()).hasMatch(), qPrintable(record->text()),
                              10000);
    QVERIFY(record->isVisible());

    // The folder comes back: the next retry saves, and the line says so.
    QVERIFY(QFile::remove(blocker));
    QVERIFY(QDir().mkpath(bad));
    const QRegularExpression saving(
        QStringLiteral("^正在记录 saveData.*\\.xlsx · 已采集 \\d+ 行 · 已保存 \\d+ 行 · "
                       "最后保存 \\d\\d:\\d\\d:\\d\\d$"));
    QTRY_VERIFY2_WITH_TIMEOUT(saving.match(record->text()).hasMatch(), qPrintable(record->text()),
                              15000);
    // Switched off while the folder still exists: dir deletes it when this function returns, which
    // is before cleanup() stops the harness.
    child<QCheckBox>("cbxSaveDatatoExcel")->click();
}

void TstShellControls::rangeWarningOncePerEditAndValidRangeApplied()
{
    QVERIFY(harness.connectToSim({"--ai", "2", "--di", "0"}));
    // value(0) gives null when the chart has no vertical axis, and the cast gives null for an axis
    // of another type; the check below catches both.
    auto *yAxis = qobject_cast<QtCharts::QValueAxis *>(
        child<SQChartView>("chartDisLine")->chart()->axes(Qt::Vertical).value(0));
    QVERIFY(yAxis);
    QCOMPARE(yAxis->min(), 0.0);
    QCOMPARE(yAxis->max(), 20.0);

    struct Step
    {
        const char *box;
        const char *typed;
        bool warns;
        double min, max; // the chart's range afterwards
    };
    // The steps build on each other. A minimum of 20 equals the maximum of 20 and is refused, so 0
    // to 20 stays; 10 is taken. A maximum of 5 lies below that 10 and is refused, so 10 to 20
    // stays; 30 is taken. Reordering the steps changes the expected ranges.
    const Step steps[] = {
        {"dsbChartYAxialDisValRangeMin", "20", true, 0, 20},
        {"dsbChartYAxialDisValRangeMin", "10", false, 10, 20},
        {"dsbChartYAxialDisValRangeMax", "5", true, 10, 20},
        {"dsbChartYAxialDisValRangeMax", "30", false, 10, 30},
    };
    int warnings = 0;
    for (const Step &s : steps) {
        auto *box = child<QDoubleSpinBox>(s.box);
        // A closed box does not hand the activation back on every platform.
        window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window()));
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        box->selectAll();
        QTest::keyClicks(box, QString::fromLatin1(s.typed));
        QTest::keyClick(box, Qt::Key_Return);
        warnings += s.warns ? 1 : 0;
        // The box is closed from a timer inside its own event loop; a second, nested one would
        // come up as soon as the first took the focus.
        QTRY_COMPARE(closer()->boxes().size(), warnings);
        // Success here means that the wait runs out: for 200 ms no further box may appear, which
        // adds that time to every step.
        QVERIFY(!QTest::qWaitFor([&]() { return closer()->boxes().size() > warnings; }, 200));
        QCOMPARE(yAxis->min(), s.min);
        QCOMPARE(yAxis->max(), s.max);
    }
    for (const shell::SeenBox &b : closer()->boxes()) {
        QCOMPARE(b.title, kRangeTitle);
        QCOMPARE(b.text, kRangeText);
    }
}

void TstShellControls::yAutoFitsTheCurvesAndLocksTheRangeBoxes()
{
    QVERIFY(harness.connectToSim({"--ai", "2", "--di", "0", "--ai-values", "2,8"}));
    auto *chart = child<SQChartView>("chartDisLine");
    auto *yAuto = child<QCheckBox>("cbxChartYAxialAuto");
    auto *yMax = child<QDoubleSpinBox>("dsbChartYAxialDisValRangeMax");
    auto *yMin = child<QDoubleSpinBox>("dsbChartYAxialDisValRangeMin");
    QVERIFY(yAuto && yMax && yMin);
    QVERIFY(!yAuto->isChecked());
    // Both curves need at least one point before the range is fitted, or the fit would not yet
    // cover both 2 and 8.
    QTRY_VERIFY_WITH_TIMEOUT(chart->historyCount(0) > 0 && chart->historyCount(1) > 0, 5000);
    const auto yRangeIs = [chart](double min, double max) {
        return qAbs(chart->axisY()->min() - min) < 1e-6 && qAbs(chart->axisY()->max() - max) < 1e-6;
    };
    QVERIFY(yRangeIs(0, 20));

    // On the box itself: the check box is as wide as its column, its text is not.
    const QPoint box(5, yAuto->height() / 2);
    QTest::mouseClick(yAuto, Qt::LeftButton, Qt::NoModifier, box);
    QVERIFY(yAuto->isChecked());
    // The curves hold 2 and 8: the range is theirs with 5 % of it either side.
    QTRY_VERIFY2(
        yRangeIs(1.7, 8.3),
        qPrintable(
            QStringLiteral("%1 .. %2").arg(chart->axisY()->min()).arg(chart->axisY()->max())));
    QVERIFY(!yMax->isEnabled());
    QVERIFY(!yMin->isEnabled());

    QTest::mouseClick(yAuto, Qt::LeftButton, Qt::NoModifier, box);
    // Checked without waiting: switching off must bring back the range of the two boxes at once,
    // not with the next reading.
    QVERIFY(yRangeIs(0, 20));
    QVERIFY(yMax->isEnabled() && yMin->isEnabled());
    QVERIFY2(closer()->boxes().isEmpty(), qPrintable(closer()->describe()));
}

void TstShellControls::imageExportWritesProposedNameAsPng()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QTest::mouseClick(child<QPushButton>("btnChartExportPng"), Qt::LeftButton);
    QFileDialog *dialog = shell::waitForFileDialog(window());
    QVERIFY(dialog);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("图片 (*.png)")});

    // The proposal is the time of the click; confirming it as it stands must write the picture.
    const QStringList proposed = dialog->selectedFiles();
    QCOMPARE(proposed.size(), 1);
    // The suffix is dropped here, so the name selected below has none and the written file shows
    // whether .png is added for the user.
    const QString name = QFileInfo(proposed.at(0)).completeBaseName();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d_\\d\\d_\\d\\d$"))
                 .match(name)
                 .hasMatch(),
             qPrintable(name));
    // Only the folder is changed, so that the picture lands in the temporary one; the proposed
    // name is then selected again.
    dialog->setDirectory(folder.path());
    dialog->selectFile(name);
    QSignalSpy chosen(dialog, &QFileDialog::fileSelected);
    static_cast<QDialog *>(dialog)->accept();
    QCOMPARE(chosen.count(), 1);

    const QString expected = QDir(folder.path()).filePath(name + QStringLiteral(".png"));
    QVERIFY2(QFileInfo(expected).size() > 0, qPrintable(expected));
    QImage image(expected, "PNG");
    QVERIFY(!image.isNull());
    // The exported picture must cover the whole chart widget, pixel for pixel in size.
    QCOMPARE(image.size(), child<SQChartView>("chartDisLine")->size());
    QVERIFY2(closer()->boxes().isEmpty(), qPrintable(closer()->describe()));
}

// Each row names a target that cannot be written: a folder that does not exist, a name already
// held by a folder, a suffix that is no image format, and no suffix at all.
void TstShellControls::imageExportFailureIsShown_data()
{
    QTest::addColumn<QString>("name");      // inside a fresh folder
    QTest::addColumn<QString>("reasonHas"); // besides being there at all
    QTest::newRow("folder gone") << "gone/chart.png"
                                 << "";
    QTest::newRow("a folder in the way") << "taken.png"
                                         << "";
    QTest::newRow("unknown suffix") << "chart.xyz"
                                    << "xyz";
    QTest::newRow("no suffix") << "chart"
                               << "";
}

void TstShellControls::imageExportFailureIsShown()
{
    QFETCH(QString, name);
    QFETCH(QString, reasonHas);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Made for every row, though only one row aims at it, so the check of what is left in the
    // folder is the same for all.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("taken.png")));
    const QString path = QDir(folder.path()).filePath(name);

    QTest::mouseClick(child<QPushButton>("btnChartExportPng"), Qt::LeftButton);
    QFileDialog *dialog = shell::waitForFileDialog(window());
    QVERIFY(dialog);
    // Sends the path straight to the window's handler, since the dialog's own checks could refuse
    // or alter such a name before the export saw it.
    emit dialog->fileSelected(path);
    dialog->reject();

    const QString title = QStringLiteral("导出图片失败");
    QTRY_COMPARE(closer()->count(title), 1);
    const shell::SeenBox box = closer()->boxes().constLast();
    QCOMPARE(box.title, title);
    // The path is looked for with the platform's separators, so on Windows the box has to show
    // backslashes.
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(path)), qPrintable(box.text));
    QVERIFY2(!box.informativeText.isEmpty() && box.informativeText.contains(reasonHas),
             qPrintable(box.informativeText));
    // Nothing half-written is left where the picture should have gone.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("taken.png")});
}

// Supplies main() with the application object the widgets need. The .moc include after it is
// required because the Q_OBJECT classes are defined in this source and not in a header.
QTEST_MAIN(TstShellControls)
#include "tst_shell_controls.moc"
