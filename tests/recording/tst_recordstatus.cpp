// The recording's status line in each state the recorder's sample and save signals lead to.

#include "recording/recordstatus.h"

#include <QtTest>

#include <functional>

namespace {

// The seven milliseconds do not show in the expected texts, which end in 14:05:09. Every save uses
// this same time, so only the file name and the row counts tell one save from another.
const QDateTime kSavedAt(QDate(2026, 3, 15), QTime(14, 5, 9, 7));
const QString kFile = QStringLiteral("/data/run/saveData26_03_15 14_05_00_1.xlsx");
// The file a roll-over starts.
const QString kNextFile = QStringLiteral("/data/run/saveData26_03_15 16_51_40_1.xlsx");

} // namespace

using Steps = std::function<void(RecordStatus &)>;
// QTest::addColumn and QFETCH carry the steps through the meta-type system, which needs this
// declaration. The macro has to stand at global scope, so the alias is kept out of the anonymous
// namespace.
Q_DECLARE_METATYPE(Steps)

// Stands for one module's recorder: what it emits reaches the status with it as the sender.
class FakeRecorder : public QObject
{
    Q_OBJECT
public:
    explicit FakeRecorder(RecordStatus *status)
    {
        // Both objects live in the test's thread, so the slots run inside the emit and the text
        // can be compared right after it, without an event loop.
        connect(this, &FakeRecorder::rowsSampled_sig, status, &RecordStatus::rowsSampled);
        connect(this, &FakeRecorder::saveSucceeded_sig, status, &RecordStatus::saveSucceeded);
    }

signals:
    // A running total for the recording, not the rows added since the last signal.
    void rowsSampled_sig(qint64 rows);
    // Here rows is the total held by the file at path, so it starts again from a low number after
    // a roll-over.
    void saveSucceeded_sig(const QString &path, qint64 rows, const QDateTime &at);
};

class TstRecordStatus : public QObject
{
    Q_OBJECT

private slots:
    void textFollowsTheSaves_data();
    void textFollowsTheSaves();
    void rowsOfSeveralRecordersAddUp();
};

// Each row pairs a sequence of calls with the text expected after the last one. The steps call the
// slots directly, so there is no signal sender to tell recorders apart, and a new path counts as a
// roll-over.
void TstRecordStatus::textFollowsTheSaves_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("text");

    QTest::newRow("not recording") << Steps([](RecordStatus &) {}) << QString();
    // A save that arrives while recording is off must leave the line empty.
    QTest::newRow("saves while not recording")
        << Steps([](RecordStatus &s) { s.saveSucceeded(kFile, 5, kSavedAt); }) << QString();
    QTest::newRow("recording, nothing saved yet")
        << Steps([](RecordStatus &s) { s.setRecording(true); })
        << QStringLiteral("正在记录 · 尚未保存");
    // The two counts are kept apart: 3015 sampled less 3012 saved leaves 3 rows still waiting for
    // a save.
    QTest::newRow("sampled and saved")
        << Steps([](RecordStatus &s) {
               s.setRecording(true);
               s.rowsSampled(3015);
               s.saveSucceeded(kFile, 3012, kSavedAt);
           })
        << QStringLiteral(
               "正在记录 saveData26_03_15 14_05_00_1.xlsx · 已采集 3015 行 · 已保存 3012 行 · "
               "最后保存 14:05:09");
    // A save of 0 rows is enough to name the file. The sampled totals 1 and 2 replace each other,
    // so the line says 2, not 3.
    QTest::newRow("sampling goes on between saves")
        << Steps([](RecordStatus &s) {
               s.setRecording(true);
               s.saveSucceeded(kFile, 0, kSavedAt);
               s.rowsSampled(1);
               s.rowsSampled(2);
           })
        << QStringLiteral("正在记录 saveData26_03_15 14_05_00_1.xlsx · 已采集 2 行 · 已保存 0 行 · "
                          "最后保存 14:05:09");
    // For the same path 10000 replaces 9000; the new path then adds to it, 10000 + 20 = 10020.
    QTest::newRow("a roll-over keeps the rows of the file before")
        << Steps([](RecordStatus &s) {
               s.setRecording(true);
               s.saveSucceeded(kFile, 9000, kSavedAt);
               s.saveSucceeded(kFile, 10000, kSavedAt);
               s.rowsSampled(10020);
               s.saveSucceeded(kNextFile, 20, kSavedAt);
           })
        << QStringLiteral("正在记录 saveData26_03_15 16_51_40_1.xlsx · 已采集 10020 行 · "
                          "已保存 10020 行 · 最后保存 14:05:09");
    // A failure and recovery between the two files must not drop the first file's rows: 10000 + 30
    // = 10030.
    QTest::newRow("the next file failing first, then saved")
        << Steps([](RecordStatus &s) {
               s.setRecording(true);
               s.saveSucceeded(kFile, 10000, kSavedAt);
               s.saveFailed(kNextFile, QStringLiteral("/data/run"), QStringLiteral("x"));
               s.saveRecovered(kNextFile);
               s.saveSucceeded(kNextFile, 30, kSavedAt);
               s.rowsSampled(10031);
           })
        << QStringLiteral("正在记录 saveData26_03_15 16_51_40_1.xlsx · 已采集 10031 行 · "
                          "已保存 10030 行 · 最后保存 14:05:09");
    // If the first run's state survived, the new path would pass for a roll-over and the line
    // would show 50 saved rows instead of 0.
    QTest::newRow("switched on again counts from nought")
        << Steps([](RecordStatus &s) {
               s.setRecording(true);
               s.rowsSampled(50);
               s.saveSucceeded(kFile, 50, kSavedAt);
               s.setRecording(false);
               s.setRecording(true);
               s.saveSucceeded(kNextFile, 0, kSavedAt);
           })
        << QStringLiteral("正在记录 saveData26_03_15 16_51_40_1.xlsx · 已采集 0 行 · 已保存 0 行 · "
                          "最后保存 14:05:09");
    QTest::newRow("failing") << Steps([](RecordStatus &s) {
        s.setRecording(true);
        s.saveSucceeded(kFile, 10, kSavedAt);
        s.saveFailed(kFile, QStringLiteral("/data/run"), QStringLiteral("No space left on device"));
    }) << QStringLiteral("保存失败：saveData26_03_15 14_05_00_1.xlsx（No space left on device）");
    // With no file path to name, the line falls back on the last part of the folder, "gone" from
    // "/gone".
    QTest::newRow("failing before the first file") << Steps([](RecordStatus &s) {
        s.setRecording(true);
        s.saveFailed(QString(), QStringLiteral("/gone"), QStringLiteral("Permission denied"));
    }) << QStringLiteral("保存失败：gone（Permission denied）");
    QTest::newRow("recovered, then saved")
        << Steps([](RecordStatus &s) {
               s.setRecording(true);
               s.saveFailed(kFile, QStringLiteral("/data/run"), QStringLiteral("x"));
               s.saveRecovered(kFile);
               s.rowsSampled(41);
               s.saveSucceeded(kFile, 40, kSavedAt);
           })
        << QStringLiteral(
               "正在记录 saveData26_03_15 14_05_00_1.xlsx · 已采集 41 行 · 已保存 40 行 · "
               "最后保存 14:05:09");
    QTest::newRow("switched on again forgets the last run") << Steps([](RecordStatus &s) {
        s.setRecording(true);
        s.saveFailed(kFile, QStringLiteral("/data/run"), QStringLiteral("x"));
        s.setRecording(false);
        s.setRecording(true);
    }) << QStringLiteral("正在记录 · 尚未保存");
    // The fallback is reported after recording is off, so this text must show although the line is
    // otherwise empty then. It gives the full path, unlike the other states.
    QTest::newRow("fallback stays after the stop") << Steps([](RecordStatus &s) {
        s.setRecording(true);
        s.saveFailed(kFile, QStringLiteral("/data/run"), QStringLiteral("x"));
        s.setRecording(false);
        s.fallbackWritten(QStringLiteral("/home/u/saveData-fallback.xlsx"), 77);
    }) << QStringLiteral("未能保存的 77 行已写入 /home/u/saveData-fallback.xlsx");
}

void TstRecordStatus::textFollowsTheSaves()
{
    QFETCH(Steps, steps);
    QFETCH(QString, text);
    RecordStatus status;
    int changes = 0;
    // Connected before the steps run, so that a change made by the first of them is counted too.
    connect(&status, &RecordStatus::changed_sig, this, [&changes]() { ++changes; });
    steps(status);
    QCOMPARE(status.text(), text);
    // Whatever changed the text was announced.
    if (!text.isEmpty())
        QVERIFY(changes > 0);
}

// Each module's recorder writes a file of its own: the line counts them and names the latest.
void TstRecordStatus::rowsOfSeveralRecordersAddUp()
{
    RecordStatus status;
    status.setRecording(true);
    FakeRecorder first(&status);
    FakeRecorder second(&status);
    const QString otherFile =
        QStringLiteral("/data/run/saveData26_03_15 14_05_00_2 HV-DAM8 2.xlsx");
    // Totals are kept per sender: 12 here and 7 from the second recorder give the 19 sampled rows.
    first.rowsSampled_sig(12);
    first.saveSucceeded_sig(kFile, 10, kSavedAt);
    second.rowsSampled_sig(7);
    // Until the second module saves, there is one file to name.
    QCOMPARE(status.text(), QStringLiteral("正在记录 saveData26_03_15 14_05_00_1.xlsx · "
                                           "已采集 19 行 · 已保存 10 行 · 最后保存 14:05:09"));
    // Each module saves its own file in turn: neither file is a roll-over of the other.
    second.saveSucceeded_sig(otherFile, 5, kSavedAt);
    // The path differs from the one saved just before, but not from this sender's own last path.
    // The counts are replaced, 12 + 7 = 19; taking each change of path for a roll-over would give
    // 10 + 5 + 12 + 7 = 34.
    first.saveSucceeded_sig(kFile, 12, kSavedAt);
    second.saveSucceeded_sig(otherFile, 7, kSavedAt);
    QCOMPARE(status.text(),
             QStringLiteral("正在记录 2 个文件，最新 saveData26_03_15 14_05_00_2 HV-DAM8 2.xlsx · "
                            "已采集 19 行 · 已保存 19 行 · 最后保存 14:05:09"));
    // A roll-over of one module's file is still one file of that module.
    first.saveSucceeded_sig(kNextFile, 1, kSavedAt);
    // The first recorder now has 12 + 1 = 13 rows in two files and the second 7, which makes 20.
    // No new sampled total was emitted, so that figure stays at 19: neither count is derived from
    // the other.
    QCOMPARE(status.text(),
             QStringLiteral("正在记录 2 个文件，最新 saveData26_03_15 16_51_40_1.xlsx · "
                            "已采集 19 行 · 已保存 20 行 · 最后保存 14:05:09"));
}

QTEST_GUILESS_MAIN(TstRecordStatus)
#include "tst_recordstatus.moc"
