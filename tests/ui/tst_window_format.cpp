// The record format chosen in the window's form, recording from the simulator on a port of its
// own (never 502): the files written have the chosen layout, and the choice is locked while a
// recording runs. The files are read back by independent readers (openpyxl, Python's csv).

#include "tests/support/shellfixture.h"

#include "dam/connectdev.h"
#include "dam/reading.h"
#include "station/station.h"
#include "tests/recording/recordreader.h"
#include "tests/support/simprocess.h"
#include "ui/mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Each data row runs against a fresh window and simulator: init() starts the window and hooks the
// counters to its station, the test starts the simulator and connects to it, and cleanup() takes
// both down. The counters tell the test when enough has been read to start or stop recording.
class TstWindowFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordsInTheChosenFormat_data();
    void recordsInTheChosenFormat();

private:
    // findChild gives null for an unknown object name, so the names passed here must match those
    // of the window's widgets.
    template <typename T>
    T *child(const char *name) const
    {
        return harness.window()->findChild<T *>(QString::fromLatin1(name));
    }
    // Chooses the item with that text as a user does, with the arrow keys.
    bool chooseFormat(const QString &text);
    // Switches recording on and picks the folder in the dialog the window opens.
    QString startRecording(const QString &folder);

    shell::WindowHarness harness;
    std::unique_ptr<SimProcess> sim;
    int goodAiReports = 0;
    int diReadings = 0;
};

namespace {

// The expected header for two analog channels and two digital inputs, as the simulator is started.
// Values begin at column 3, which the row checks below rely on.
const QStringList kTitle{"时间", "UTC", "状态", "通道0", "通道1", "DI0", "DI1"};
const QString kModule = QStringLiteral("HV-FMT2");

} // namespace

// A failure here makes QTest skip all the test functions, so a missing simulator is reported once.
void TstWindowFormat::initTestCase()
{
    QVERIFY2(!SimProcess::binaryPath().isEmpty(), "HALVORO_DAMSIM not set");
}

void TstWindowFormat::init()
{
    // The same test object serves every row, so counts left from the previous one would satisfy
    // the waits too early.
    goodAiReports = 0;
    diReadings = 0;
    QVERIFY(harness.start([this](Station *station) {
        // With this object as context, the lambdas run in its thread, so the plain int counters
        // need no lock.
        connect(station->connection(), &ConnectDev::mbRwAnalysisFinish_aiVal_sig, this,
                [this](int err, ModbusPort::MB_DATA) { goodAiReports += err == 0 ? 1 : 0; });
        connect(station->connection(), &ConnectDev::reading_sig, this, [this](const Reading &r) {
            diReadings += !r.isAnalog() && !r.di.isEmpty() ? 1 : 0;
        });
    }));
}

void TstWindowFormat::cleanup()
{
    // The result is checked last because QVERIFY2 returns on failure, which would leave the
    // simulator running into the next row.
    const QString failure = harness.stop();
    sim.reset();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

bool TstWindowFormat::chooseFormat(const QString &text)
{
    auto *combo = child<QComboBox>("cbxSaveFormat");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    // Home goes to the first item, then Down steps until the text matches. The bound on i ends the
    // search when no item has that text, and the function then returns false.
    for (int i = 0; i < combo->count() && combo->currentText() != text; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    return combo->currentText() == text;
}

// Returns an empty string on success and otherwise the reason. QVERIFY cannot be used here because
// it returns without a value.
QString TstWindowFormat::startRecording(const QString &folder)
{
    child<QCheckBox>("cbxSaveDatatoExcel")->click();
    QFileDialog *dialog = shell::waitForFileDialog(harness.window());
    if (!dialog)
        return QStringLiteral("no folder dialog");
    // The spy has to exist before accept(), which is what emits fileSelected.
    QSignalSpy chosen(dialog, &QFileDialog::fileSelected);
    dialog->selectFile(folder);
    // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
    if (chosen.count() != 1)
        return QStringLiteral("folder not chosen");
    return QString();
}

void TstWindowFormat::recordsInTheChosenFormat_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("csv");
    QTest::newRow("numbers") << QStringLiteral("Excel（数值）") << false;
    QTest::newRow("CSV") << QStringLiteral("CSV") << true;
}

void TstWindowFormat::recordsInTheChosenFormat()
{
    QFETCH(QString, item);
    QFETCH(bool, csv);
    // Port 0 asks for any free port; the real one is known only after start() and is read from
    // tcpPort(). The values given here are the ones expected in the files below.
    sim = std::make_unique<SimProcess>(QStringList{"--tcp", "127.0.0.1:0", "--ai", "2",
                                                   "--ai-values", "1.5,-2.25", "--di", "2",
                                                   "--di-values", "1,0", "--name", kModule});
    QVERIFY(sim->start());
    QVERIFY(sim->tcpPort() != 0 && sim->tcpPort() != 502);
    const QString failure =
        shell::confirmEthernetDialog(harness.window(), true, true, sim->tcpPort());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_VERIFY_WITH_TIMEOUT(harness.isConnected(), 10000);
    // The title row takes its channels from the readings seen so far, and every row its digital
    // inputs from the latest poll: both have been read before recording starts.
    QTRY_VERIFY(goodAiReports > 0 && diReadings > 0);

    // The format must be chosen before recording starts, since the box is locked from then on.
    QVERIFY(chooseFormat(item));
    child<QDoubleSpinBox>("dSboxSaveExcelSpace")->setValue(0.1);
    // The folder and its files are deleted when this function returns, so all reading back happens
    // within it.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString started = startRecording(folder.path());
    QVERIFY2(started.isEmpty(), qPrintable(started));
    auto *combo = child<QComboBox>("cbxSaveFormat");
    QVERIFY2(!combo->isEnabled(), "the format can be changed while recording");
    // Counted from here, so that reports from before the recording do not shorten the wait for ten
    // new ones.
    const int before = goodAiReports;
    QTRY_VERIFY_WITH_TIMEOUT(goodAiReports - before >= 10, 10000);
    child<QCheckBox>("cbxSaveDatatoExcel")->click();
    QVERIFY(combo->isEnabled());
    QCOMPARE(combo->currentText(), item);

    const QString pattern =
        csv ? QStringLiteral("saveData*.csv") : QStringLiteral("saveData*.xlsx");
    const QStringList files = QDir(folder.path()).entryList({pattern}, QDir::Files);
    // Also guards files.first() below, which needs a non-empty list.
    QCOMPARE(files.size(), 1);
    const QString path = QDir(folder.path()).filePath(files.first());
    // Closed for good by the switch-off: its digest comes last.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + QStringLiteral(".sha256")), 10000);
    QCOMPARE(recreader::checkDigest(path), QString());

    // Counts the rows marked "正常"; it must equal the sampleRows figure stored with the recording.
    QString readFailure;
    int readings = 0;
    if (csv) {
        const QJsonObject file = recreader::readCsv({path}, &readFailure).value(path).toObject();
        QVERIFY2(readFailure.isEmpty() && !file.contains("error"), qPrintable(readFailure));
        QVERIFY(file.value("bom").toBool());
        const QJsonArray rows = file.value("rows").toArray();
        QCOMPARE(rows.at(0).toVariant().toStringList(), kTitle);
        const QRegularExpression local(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
        // Row 0 is the title. Rows in another state still have their time checked, but not their
        // values.
        for (int i = 1; i < rows.size(); ++i) {
            const QStringList row = rows.at(i).toVariant().toStringList();
            QVERIFY2(local.match(row.value(0)).hasMatch(), qPrintable(row.join(',')));
            if (row.value(2) != QStringLiteral("正常"))
                continue;
            ++readings;
            // Compared as text, so the spelling counts as well: "1.50" would fail against "1.5".
            QCOMPARE(row.mid(3), (QStringList{"1.5", "-2.25", "1", "0"}));
        }
        // What the sidecar says of the module and the link comes through the window.
        const QJsonObject info = recreader::sidecar(path);
        QCOMPARE(info.value("module").toObject().value("name").toString(), kModule);
        QCOMPARE(info.value("link").toObject().value("port").toInt(), int(sim->tcpPort()));
        QCOMPARE(info.value("sampleRows").toInt(), readings);
    } else {
        const QJsonObject file = recreader::readXlsx({path}, &readFailure).value(path).toObject();
        QVERIFY2(readFailure.isEmpty() && !file.contains("error"), qPrintable(readFailure));
        QCOMPARE(file.value("sheets").toVariant().toStringList(), (QStringList{"数据", "信息"}));
        const QJsonObject sheets = file.value("rows").toObject();
        const QJsonArray rows = sheets.value("数据").toArray();
        QStringList title;
        for (const QJsonValue &c : rows.at(0).toArray())
            title << c.toArray().at(0).toString();
        QCOMPARE(title, kTitle);
        for (int i = 1; i < rows.size(); ++i) {
            const QJsonArray row = rows.at(i).toArray();
            // [value, openpyxl data type, number format]
            QCOMPARE(row.at(0).toArray().at(1).toString(), QStringLiteral("d"));
            QCOMPARE(row.at(0).toArray().at(2).toString(),
                     QStringLiteral("yyyy-mm-dd hh:mm:ss.000"));
            if (row.at(2).toArray().at(0).toString() != QStringLiteral("正常"))
                continue;
            ++readings;
            const QList<double> values{1.5, -2.25, 1, 0};
            // Column 3 + c holds value c: c = 1 checks column 4, 通道1, against -2.25. These values
            // are exact in binary, so == is enough.
            for (int c = 0; c < values.size(); ++c) {
                const QJsonArray cell = row.at(3 + c).toArray();
                // The type must be "n": a cell holding the text "1.5" would not pass as a number.
                QVERIFY2(cell.at(1).toString() == QStringLiteral("n")
                             && cell.at(0).toDouble() == values.at(c),
                         qPrintable(QStringLiteral("row %1 column %2").arg(i).arg(3 + c)));
            }
        }
        // The second sheet holds a key and a value per row. Its keys are dotted, as in
        // "module.name", where the CSV sidecar nests objects.
        QMap<QString, QVariant> info;
        for (const QJsonValue &r : sheets.value("信息").toArray()) {
            const QJsonArray row = r.toArray();
            info.insert(row.at(0).toArray().at(0).toString(),
                        row.at(1).toArray().at(0).toVariant());
        }
        QCOMPARE(info.value("module.name").toString(), kModule);
        QCOMPARE(info.value("link.port").toInt(), int(sim->tcpPort()));
        QCOMPARE(info.value("sampleRows").toInt(), readings);
    }
    // Without this, a file with no "正常" rows would pass, as the loops above would have skipped
    // every value check.
    QVERIFY2(readings >= 5, qPrintable(QString::number(readings)));
}

// Unlike a guiless main, this one creates a QApplication, which the widgets need.
QTEST_MAIN(TstWindowFormat)
#include "tst_window_format.moc"
