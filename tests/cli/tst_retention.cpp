// Retention: only the recorder's own old files go.

#include "cli/retention.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The file ages and the sweep are both reckoned from this fixed moment, so no result depends on
// the day the test runs.
const QDateTime kNow(QDate(2026, 6, 15), QTime(12, 0));
const QString kOld = QStringLiteral("saveData26_06_01 08_00_00_000.xlsx");
const QString kCurrent = QStringLiteral("saveData26_06_02 08_00_00_000.xlsx");

// Creates a one-byte file and sets its modification time to ageDays before kNow. Fractions count:
// 6.9 days is 596160 seconds. Returns false if any step fails, so callers wrap it in QVERIFY.
bool makeFile(const QString &path, double ageDays)
{
    QFile file(path);
    // The flush has to come before the time is set: a byte still buffered would be written at
    // close and move the modification time to the present.
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1 || !file.flush())
        return false;
    return file.setFileTime(kNow.addSecs(qint64(-ageDays * 86400)),
                            QFileDevice::FileModificationTime);
}

} // namespace

class TstRetention : public QObject
{
    Q_OBJECT

private slots:
    // The test sweeps with a limit of 7 days, so 8.0 and 20.0 lie beyond it and 6.9 just within. A
    // row of 20 days that expects false shows a name that protects the file whatever its age.
    void onlyOldOwnFilesGo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("ageDays");
        QTest::addColumn<bool>("deleted");

        QTest::newRow("own workbook, old") << kOld << 20.0 << true;
        QTest::newRow("its info sidecar") << kOld + ".info.json" << 20.0 << true;
        QTest::newRow("its checksum") << kOld + ".sha256" << 20.0 << true;
        QTest::newRow("own csv, old") << "saveData26_05_01 00_00_00_123.csv" << 8.0 << true;
        QTest::newRow("milliseconds of one digit")
            << "saveData26_05_01 00_00_00_7.xlsx" << 8.0 << true;
        QTest::newRow("milliseconds of two digits")
            << "saveData26_05_01 00_00_00_62.csv.sha256" << 8.0 << true;
        // One to three digits of milliseconds pass in the rows above; a fourth makes the name
        // foreign, even at 20 days.
        QTest::newRow("four digits of milliseconds")
            << "saveData26_05_01 00_00_00_1234.xlsx" << 20.0 << false;
        QTest::newRow("roll-over suffix") << "saveData26_05_01 00_00_00_123-2.xlsx" << 8.0 << true;
        QTest::newRow("module tag")
            << "saveData26_05_01 00_00_00_123_HV-DAM8-2_pts-3-addr2.csv" << 8.0 << true;
        QTest::newRow("module tag after roll-over, its sidecar")
            << "saveData26_05_01 00_00_00_123-1_HV-DAM8_127.0.0.1-502-u1.xlsx.info.json" << 8.0
            << true;
        QTest::newRow("tag with a space")
            << "saveData26_05_01 00_00_00_123_HV DAM8.xlsx" << 8.0 << false;
        QTest::newRow("own workbook, within the days")
            << "saveData26_06_10 08_00_00_000.xlsx" << 6.9 << false;
        // In this row name equals kCurrent, so the test writes the same file twice, with the same
        // age both times.
        QTest::newRow("current file, old") << kCurrent << 20.0 << false;
        // sweep() is given only the workbook's path, so its sidecar must be spared by way of that
        // name.
        QTest::newRow("current file's sidecar") << kCurrent + ".info.json" << 20.0 << false;
        QTest::newRow("other program's workbook") << "report.xlsx" << 20.0 << false;
        QTest::newRow("copy with a changed name")
            << "saveData26_06_01 08_00_00_000 (copy).xlsx" << 20.0 << false;
        QTest::newRow("prefix before the name")
            << "my saveData26_06_01 08_00_00_000.xlsx" << 20.0 << false;
        QTest::newRow("other extension")
            << "saveData26_06_01 08_00_00_000.xlsx.bak" << 20.0 << false;
        QTest::newRow("other sidecar")
            << "saveData26_06_01 08_00_00_000.xlsx.notes" << 20.0 << false;
        QTest::newRow("unfinished temporary")
            << ".saveData26_06_01 08_00_00_000.xlsx.tmp" << 20.0 << false;
        QTest::newRow("short time stamp") << "saveData26_06_01 08_00_00.xlsx" << 20.0 << false;
        QTest::newRow("fallback workbook") << "saveData-fallback.xlsx" << 20.0 << false;
    }

    void onlyOldOwnFilesGo()
    {
        QFETCH(QString, name);
        QFETCH(double, ageDays);
        QFETCH(bool, deleted);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(makeFile(path, ageDays));
        // The current file is also past the limit, so it survives because sweep() is told of it,
        // not because it is young.
        QVERIFY(makeFile(dir.filePath(kCurrent), 20.0));

        QStringList failed;
        const QStringList gone =
            Retention(dir.path(), 7).sweep(kNow, dir.filePath(kCurrent), &failed);
        // Comparing the whole list also catches a deletion that the row didn't ask for.
        QCOMPARE(gone, deleted ? QStringList{QFileInfo(path).absoluteFilePath()} : QStringList());
        QVERIFY(failed.isEmpty());
        QCOMPARE(QFile::exists(path), !deleted);
        QVERIFY(QFile::exists(dir.filePath(kCurrent)));
    }

    // Uses a limit of one day and names no current file, so neither can be the reason why the
    // entries stay.
    void foldersAndLinksAreLeftAlone()
    {
        QTemporaryDir dir;
        // The link's target lives outside the swept folder, so a sweep that followed the link
        // would be seen to delete it there.
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(kOld);
        QVERIFY(makeFile(target, 20.0));
        QVERIFY(QFile::link(target, dir.filePath(kOld)));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("saveData26_06_01 08_00_00_001.xlsx")));
        QVERIFY(Retention(dir.path(), 1).sweep(kNow, QString()).isEmpty());
        QVERIFY(QFile::exists(target));
        QVERIFY(QFileInfo(dir.filePath(kOld)).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TstRetention)
#include "tst_retention.moc"
