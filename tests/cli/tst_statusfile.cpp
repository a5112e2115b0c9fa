// StatusFile: what the file says in each state, and when it is written.

#include "cli/statusfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that is missing, can't be opened or isn't a JSON object gives an empty object, so callers
// can poll it before the first write.
QJsonObject readBack(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The fixed offset of eight hours makes the expected text end in +08:00 whatever the time zone of
// the machine.
const QDateTime kSavedAt(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::OffsetFromUTC, 8 * 3600);

} // namespace

class TstStatusFile : public QObject
{
    Q_OBJECT

private slots:
    // Steps: "connected", "reading", "saved", "fails", "lost", "stopped", "closed" (stopped,
    // told by a session that no longer knows its module); the file as it reads right after the
    // last step (the reading's age is checked apart).
    void contentInEachState_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");

        // Shared by the rows in which a save has happened. It has no braces and no comma at either
        // end, so each row supplies those around it.
        const QString saved = QStringLiteral("\"current_file\":\"/r/saveData.xlsx\",\"rows\":12,"
                                             "\"last_save\":\"2026-03-04T05:06:07.890+08:00\"");
        // With no steps the file must still have each key: null where nothing is known yet, but 0
        // rows and false for saving_fails.
        QTest::newRow("starting") << QStringList()
                                  << "{\"link\":\"connecting\",\"module\":null,"
                                     "\"last_good_reading_age_s\":null,\"current_file\":null,"
                                     "\"rows\":0,\"last_save\":null,\"saving_fails\":false}";
        // The age is 0 in the expected text because the test replaces any small age by 0 before
        // comparing.
        QTest::newRow("connected, reading")
            << QStringList{"connected", "reading"}
            << "{\"link\":\"connected\",\"module\":\"HV-DAM8\",\"last_good_reading_age_s\":0,"
               "\"current_file\":null,\"rows\":0,\"last_save\":null,\"saving_fails\":false}";
        QTest::newRow("saved") << QStringList{"connected", "reading", "saved"}
                               << "{\"link\":\"connected\",\"module\":\"HV-DAM8\","
                                  "\"last_good_reading_age_s\":0,"
                                      + saved + ",\"saving_fails\":false}";
        // A failing save only raises the flag; the file, rows and time of the last good save stay.
        QTest::newRow("saving fails") << QStringList{"connected", "reading", "saved", "fails"}
                                      << "{\"link\":\"connected\",\"module\":\"HV-DAM8\","
                                         "\"last_good_reading_age_s\":0,"
                                             + saved + ",\"saving_fails\":true}";
        // The second "saved" must clear the flag without an explicit setSavingFails(false). No
        // reading arrived in this row, so the age stays null: a save doesn't count as one.
        QTest::newRow("saves again") << QStringList{"connected", "saved", "fails", "saved"}
                                     << "{\"link\":\"connected\",\"module\":\"HV-DAM8\","
                                        "\"last_good_reading_age_s\":null,"
                                            + saved + ",\"saving_fails\":false}";
        // Losing the link keeps the module name, the reading's age and the last save, so the file
        // still tells what was known before.
        QTest::newRow("lost") << QStringList{"connected", "reading", "saved", "lost"}
                              << "{\"link\":\"lost\",\"module\":\"HV-DAM8\","
                                 "\"last_good_reading_age_s\":0,"
                                     + saved + ",\"saving_fails\":false}";
        QTest::newRow("stopped") << QStringList{"connected", "saved", "stopped"}
                                 << "{\"link\":\"stopped\",\"module\":\"HV-DAM8\","
                                    "\"last_good_reading_age_s\":null,"
                                        + saved + ",\"saving_fails\":false}";
        // This step passes an empty module name, yet the file must keep the HV-DAM8 learnt at
        // "connected".
        QTest::newRow("stopped, the session closed")
            << QStringList{"connected", "saved", "closed"}
            << "{\"link\":\"stopped\",\"module\":\"HV-DAM8\",\"last_good_reading_age_s\":null,"
                   + saved + ",\"saving_fails\":false}";
    }

    // Replays the steps on a fresh StatusFile, then checks the file twice: first as the changes
    // left it, then after an explicit write() that brings the age up to date.
    void contentInEachState()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("status.json"));
        // No periodic write within the test: each write seen comes from a change.
        StatusFile status(path, StatusFile::Tuning{3600000});
        for (const QString &step : steps) {
            if (step == QLatin1String("connected"))
                status.setLink(QStringLiteral("connected"), QStringLiteral("HV-DAM8"));
            else if (step == QLatin1String("reading"))
                status.readingArrived();
            else if (step == QLatin1String("saved"))
                status.setSaved(QStringLiteral("/r/saveData.xlsx"), 12, kSavedAt);
            else if (step == QLatin1String("fails"))
                status.setSavingFails(true);
            else if (step == QLatin1String("lost"))
                status.setLink(QStringLiteral("lost"), QStringLiteral("HV-DAM8"));
            else if (step == QLatin1String("stopped"))
                status.setLink(QStringLiteral("stopped"), QStringLiteral("HV-DAM8"));
            else if (step == QLatin1String("closed"))
                status.setLink(QStringLiteral("stopped"), QString());
        }
        // Both sides are compared as parsed objects, so the order of keys and the spacing don't
        // matter. The check below catches a mistyped row, since bad JSON parses to an empty
        // object.
        const QJsonObject want = QJsonDocument::fromJson(expected.toUtf8()).object();
        QVERIFY(!want.isEmpty());
        // Without steps there has been no change, so no file is expected before write(). The age
        // is not among the keys compared here, because a reading alone doesn't cause a write.
        if (!steps.isEmpty()) {
            // Written at the change itself, without waiting for the periodic write.
            const QJsonObject atChange = readBack(path);
            for (const char *key : {"link", "saving_fails", "rows", "current_file"})
                QCOMPARE(atChange.value(QLatin1String(key)), want.value(QLatin1String(key)));
        }
        // The reading's age is told at the next write.
        QVERIFY(status.write());
        QJsonObject got = readBack(path);
        QVERIFY2(!got.isEmpty(), "no status file after the last change");
        // A fresh reading is a few milliseconds old; any age is rounded to whole seconds here.
        QJsonValue age = got.value(QStringLiteral("last_good_reading_age_s"));
        // A null age skips this block and is compared as null, so a row that expects 0 still fails
        // if no reading was recorded, and the reverse.
        if (age.isDouble()) {
            QVERIFY(age.toDouble() >= 0 && age.toDouble() < 5);
            got.insert(QStringLiteral("last_good_reading_age_s"), 0);
        }
        // The time of writing differs on each run, so it is only checked to be a valid date.
        // take() also removes it, as the expected objects have no such key.
        QVERIFY(
            QDateTime::fromString(got.take(QStringLiteral("updated")).toString(), Qt::ISODateWithMs)
                .isValid());
        // Object equality covers the set of keys too, so a field added to the file fails each row
        // until the expected texts are extended.
        QVERIFY2(got == want, QJsonDocument(got).toJson(QJsonDocument::Compact).constData());
    }

    // Several modules: each its own fields, the top level the worst link and the sums.
    void severalModulesSummedUp_data()
    {
        // The rows fix the ranking of links: lost outweighs connecting, which outweighs connected.
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("summary");
        QTest::newRow("all connected")
            << QStringList{"connected", "connected", "connected"} << "connected";
        QTest::newRow("one still connecting")
            << QStringList{"connected", "connecting", "connected"} << "connecting";
        QTest::newRow("one lost") << QStringList{"connecting", "connected", "lost"} << "lost";
        // A stopped module doesn't lower the summary while others run; "stopped" appears at the
        // top only when all have stopped.
        QTest::newRow("one stopped early")
            << QStringList{"stopped", "connected", "connected"} << "connected";
        QTest::newRow("all stopped") << QStringList{"stopped", "stopped", "stopped"} << "stopped";
    }

    // Gives three modules different histories through the index argument, then checks the
    // top-level summary and each entry of the modules array.
    void severalModulesSummedUp()
    {
        QFETCH(QStringList, links);
        QFETCH(QString, summary);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("status.json"));
        StatusFile status(path, StatusFile::Tuning{3600000});
        const QStringList addresses{"127.0.0.1:1502", "/dev/ttyUSB0 #2", "/dev/ttyUSB0 #3"};
        // The indexes 0 to 2 used below follow the order of this list, and each entry must report
        // the address at its index.
        status.setModules(addresses);
        for (int i = 0; i < links.size(); ++i)
            status.setLink(links.at(i), QStringLiteral("HV-%1").arg(i), i);
        // Modules 0 and 1 save 12 and 30 rows, so the top level must say 42. Its last_save is the
        // later of the two times, 05:06:07.890 plus 5 s, which is 05:06:12.890.
        status.setSaved(QStringLiteral("/r/a.csv"), 12, kSavedAt, 0);
        status.setSaved(QStringLiteral("/r/b.csv"), 30, kSavedAt.addSecs(5), 1);
        // One failing module is enough to set the flag at the top, while the entries of the other
        // two must stay false.
        status.setSavingFails(true, 2);
        status.readingArrived(1);

        QVERIFY(status.write()); // a reading alone is no change
        const QJsonObject got = readBack(path);
        QVERIFY(got.value("last_good_reading_age_s").isDouble());
        QCOMPARE(got.value("link").toString(), summary);
        QCOMPARE(got.value("rows").toInt(), 42);
        QCOMPARE(got.value("last_save").toString(),
                 QStringLiteral("2026-03-04T05:06:12.890+08:00"));
        QCOMPARE(got.value("saving_fails").toBool(), true);
        // No single name or file stands for three modules. isNull() is false for an absent key, so
        // these checks also require the keys to be present.
        QVERIFY(got.value("module").isNull());
        QVERIFY(got.value("current_file").isNull());
        const QJsonArray modules = got.value("modules").toArray();
        QCOMPARE(modules.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject m = modules.at(i).toObject();
            QCOMPARE(m.value("address").toString(), addresses.at(i));
            QCOMPARE(m.value("link").toString(), links.at(i));
            QCOMPARE(m.value("module").toString(), QStringLiteral("HV-%1").arg(i));
            QCOMPARE(m.value("saving_fails").toBool(), i == 2);
            // Only module 1 had a reading; the other two must show null rather than borrow its
            // age.
            QCOMPARE(m.value("last_good_reading_age_s").isNull(), i != 1);
        }
        QCOMPARE(modules.at(1).toObject().value("current_file").toString(),
                 QStringLiteral("/r/b.csv"));
        QCOMPARE(modules.at(1).toObject().value("rows").toInt(), 30);
    }

    // One reading and no further change: the age in the file can grow only if the timer rewrites
    // it. Reaching 0.3 s takes about three periods of 100 ms, and QTRY_VERIFY runs the event loop
    // so the timer can fire.
    void rewrittenPeriodicallyWithTheReadingsAge()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("status.json"));
        StatusFile status(path, StatusFile::Tuning{100});
        status.readingArrived();
        QTRY_VERIFY(readBack(path).value(QStringLiteral("last_good_reading_age_s")).toDouble()
                    >= 0.3);
    }

    void unwritableFolderIsReported()
    {
        StatusFile status(QStringLiteral("/nonexistent-folder/status.json"));
        // The spy has to be attached before the first write(), or the one signal of the streak
        // would go uncounted.
        QSignalSpy failed(&status, &StatusFile::writeFailed_sig);
        QVERIFY(!status.write());
        QVERIFY(!status.lastError().isEmpty());
        // Told once per streak of failures, not at every attempt.
        QVERIFY(!status.write());
        QCOMPARE(failed.count(), 1);
        // The second argument of the signal carries the same text as lastError().
        QCOMPARE(failed.first().value(1).toString(), status.lastError());
    }
};

QTEST_GUILESS_MAIN(TstStatusFile)
#include "tst_statusfile.moc"
