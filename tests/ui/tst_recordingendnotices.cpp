// The boxes the window shows once its recorder has ended, as main() ends it: a station records
// into a folder that cannot be written, with the home and the temporary folder writable or not,
// and is finished. A path under a plain file is the unwritable folder: not even root can make it.

#include "ui/recordingendnotices.h"

#include "tests/support/shellfixture.h"

#include "dam/defdevinf.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TstRecordingEndNotices : public QObject
{
    Q_OBJECT

private slots:
    void tellsWhereTheRowsWent_data();
    void tellsWhereTheRowsWent();
};

void TstRecordingEndNotices::tellsWhereTheRowsWent_data()
{
    QTest::addColumn<QString>("writable"); // "record", "home", "temp" or "" (none)
    QTest::addColumn<bool>("endedBySignal");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("saved where recorded") << "record" << false << QStringList();
    QTest::newRow("home took them") << "home" << false << QStringList{"数据存储失败"};
    QTest::newRow("temporary folder took them") << "temp" << false << QStringList{"数据存储失败"};
    QTest::newRow("nowhere") << "" << false << QStringList{"数据丢失"};
    // Nobody may be there to close a box after a signal.
    QTest::newRow("nowhere, ended by a signal") << "" << true << QStringList();
}

void TstRecordingEndNotices::tellsWhereTheRowsWent()
{
    QFETCH(QString, writable);
    QFETCH(bool, endedBySignal);
    QFETCH(QStringList, titles);

    // Both made before the temporary folder is taken away.
    QTemporaryDir base;
    QTemporaryDir good;
    QVERIFY(base.isValid() && good.isValid());
    QFile plain(base.filePath(QStringLiteral("afile")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString nowhere = base.filePath(QStringLiteral("afile/sub"));
    QVERIFY2(!QDir().mkpath(nowhere), "the unwritable folder could be made");

    const QByteArray home = qgetenv("HOME");
    const QByteArray tmp = qgetenv("TMPDIR");
    auto restore = qScopeGuard([&] {
        qputenv("HOME", home);
        if (tmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmp);
    });
    qputenv("HOME", QFile::encodeName(writable == QLatin1String("home") ? good.path() : nowhere));
    qputenv("TMPDIR", QFile::encodeName(writable == QLatin1String("temp") ? good.path() : nowhere));

    Station station;
    DefDevInf dev;
    dev.name = QStringLiteral("HV-END2");
    dev.aiCount = 2;
    dev.aiList << new AiChannel << new AiChannel;
    int fed = 0;
    QTimer feed;
    connect(&feed, &QTimer::timeout, this, [&] {
        ++fed;
        dev.aiList.at(0)->value = float(fed);
        station.recorder()->addRealData(&dev);
    });
    feed.start(20);
    station.startRecording(writable == QLatin1String("record") ? good.path() : nowhere, 100);
    // Half a second of readings: a few sampled rows, far short of the recorder's own batch.
    QTRY_VERIFY(fed >= 25);
    feed.stop();
    station.closeSessions();
    station.finishRecording();

    const QList<QMessageBox *> returned = showRecordingEndNotices(station, endedBySignal);
    const QList<QMessageBox *> shown = shell::visibleBoxes();
    QCOMPARE(returned, shown);
    QStringList shownTitles;
    for (QMessageBox *box : shown)
        shownTitles << box->windowTitle();
    QCOMPARE(shownTitles, titles);

    for (QMessageBox *box : shown) {
        const QString text = box->text();
        if (box->windowTitle() == QStringLiteral("数据丢失")) {
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QVERIFY(station.lostRows() > 0);
            QVERIFY2(text.startsWith(QString::number(station.lostRows())
                                     + QStringLiteral(" 行数据无法写入"))
                         && text.contains(QStringLiteral("Not a directory")),
                     qPrintable(text));
        } else {
            QCOMPARE(box->icon(), QMessageBox::Warning);
            // The workbook the rows went to, in the folder that took them.
            const QString path = station.fallbackPath();
            QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(good.path()).absoluteFilePath());
            QVERIFY(QFileInfo(path).isFile());
            QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
        }
        box->button(QMessageBox::Ok)->click();
    }
    QTRY_VERIFY(shell::visibleBoxes().isEmpty());
}

QTEST_MAIN(TstRecordingEndNotices)
#include "tst_recordingendnotices.moc"
