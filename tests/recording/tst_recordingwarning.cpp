#include "dam/connectdev.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"
#include "tests/recording/recordingtestutil.h"
#include "tests/support/shellfixture.h"
#include "ui/mainwindow.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

// The main window's side of a failing recording: a warning that does not block, once per episode.
class TstRecordingWarning : public QObject
{
    Q_OBJECT
private slots:
    void init() { QVERIFY(harness.start()); }
    void cleanup()
    {
        const QString failure = harness.stop();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    void unwritableFolderWarnsOnceWithoutBlocking();

private:
    shell::WindowHarness harness;
};

void TstRecordingWarning::unwritableFolderWarnsOnceWithoutBlocking()
{
    QTemporaryDir dir;
    QVERIFY(rectest::makePlainFile(dir.filePath(QStringLiteral("afile"))));
    // A folder under a plain file cannot be created or written, not even by root.
    const QString bad = dir.filePath(QStringLiteral("afile/sub"));
    rectest::LogCapture log;
    QSignalSpy failed(harness.station()->recorder(), &StoreDamRealData::saveFailed_sig);

    harness.window()->findChild<QCheckBox *>(QStringLiteral("cbxSaveDatatoExcel"))->click();
    QFileDialog *dialog = shell::waitForFileDialog(harness.window());
    QVERIFY(dialog);
    // The dialog itself only offers folders that exist; the choice is what reaches the recorder.
    emit dialog->fileSelected(bad);
    dialog->hide();

    QVERIFY(failed.wait(5000));
    QTRY_COMPARE(harness.closer()->count(QStringLiteral("数据存储失败")), 1);
    const shell::SeenBox box = harness.closer()->boxes().first();
    QVERIFY2(box.text.contains(bad + QStringLiteral("/saveData")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("文件夹：") + bad), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("Not a directory")), qPrintable(box.text));

    // Later retries of the same episode raise no second box.
    const QString retryFailed = QStringLiteral("ExcelXlsxBase: cannot save workbook");
    QTRY_VERIFY_WITH_TIMEOUT(log.countStartingWith(retryFailed) >= 4, 15000);
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(harness.closer()->count(QStringLiteral("数据存储失败")), 1);
}

QTEST_MAIN(TstRecordingWarning)
#include "tst_recordingwarning.moc"
