// The split of queued rows by local calendar day that gives a CSV recording one file a day.

#include "recording/recorddays.h"
#include "recording/recordformat.h"

#include <QtTest>

using recorddays::kNoDay;

// Each queue in the data table is kept in a QVariant, so addColumn and QFETCH need ExcelRows known
// to the meta-type system.
Q_DECLARE_METATYPE(ExcelRows)

namespace {

// An hour east of UTC, so that local midnight is not UTC's: the day must be the local one.
constexpr int kOffsetSecs = 3600;

// The day is one of March 2024. Midnight of the 16th here is 23:00 UTC on the 15th, so code that
// took the UTC day would see all four rows of "across local midnight" as the 15th and answer 4
// instead of 2.
QDateTime at(int day, const QTime &time)
{
    return QDateTime(QDate(2024, 3, day), time, Qt::OffsetFromUTC, kOffsetSecs);
}

// A queued row as the recorder makes it: its cells, then its sample.
ExcelRow sampled(int day, const QTime &time = QTime(12, 0))
{
    return ExcelRow{QStringLiteral("HV-DAM8"),
                    QVariant::fromValue(RecordSample::at(at(day, time), 0))};
}

const ExcelRow kNoSample{QStringLiteral("设备")};

// Day numbers are compared only with others from dayOf, so the tests do not depend on which day it
// counts from.
qint64 localDay(int day)
{
    return recorddays::dayOf(at(day, QTime(12, 0)));
}

} // namespace

class TstRecordDays : public QObject
{
    Q_OBJECT

private slots:
    void firstOfLaterDay_data();
    void firstOfLaterDay();
    void tallyKnowsTheLatestDay_data();
    void tallyKnowsTheLatestDay();
};

void TstRecordDays::firstOfLaterDay_data()
{
    QTest::addColumn<ExcelRows>("rows");
    QTest::addColumn<qint64>("day");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");

    const ExcelRows sameDay{sampled(15), sampled(15, QTime(0, 0)), sampled(15, QTime(23, 59))};
    QTest::newRow("empty queue") << ExcelRows() << localDay(15) << 0 << 0;
    QTest::newRow("all of the file's day") << sameDay << localDay(15) << 3 << 3;
    // Only a later day splits the queue. Rows of an earlier day go along with the open file, so
    // the answer is the whole count.
    QTest::newRow("all of an earlier day") << sameDay << localDay(16) << 3 << 3;
    const ExcelRows midnight{sampled(15, QTime(23, 59, 59, 999)), sampled(15, QTime(23, 59, 59)),
                             sampled(16, QTime(0, 0)), sampled(16, QTime(0, 0, 1))};
    QTest::newRow("across local midnight") << midnight << localDay(15) << 4 << 2;
    // Rows 0 and 1 are looked at and neither is later, so the answer is count itself, although row
    // 2 is of the 16th.
    QTest::newRow("the later day beyond count") << midnight << localDay(15) << 2 << 2;
    const ExcelRows setBack{sampled(15), sampled(16, QTime(0, 0)), sampled(15, QTime(23, 0)),
                            sampled(16, QTime(0, 1))};
    // Row 1 is already of the 16th, so the split comes there. Row 2 is of the 15th again but stays
    // behind it, which keeps the queue's order.
    QTest::newRow("clock set back after midnight") << setBack << localDay(15) << 4 << 1;
    QTest::newRow("clock set back, new day's file") << setBack << localDay(16) << 4 << 4;
    QTest::newRow("a row without a sample is of no day")
        << ExcelRows{kNoSample, sampled(15), sampled(16)} << localDay(15) << 3 << 2;
    // kNoDay lies before every real day: row 0 is passed over for want of a sample, and row 1
    // counts as later.
    QTest::newRow("before the first file every sample is later")
        << ExcelRows{kNoSample, sampled(15)} << kNoDay << 2 << 1;
}

void TstRecordDays::firstOfLaterDay()
{
    QFETCH(ExcelRows, rows);
    QFETCH(qint64, day);
    QFETCH(int, count);
    QFETCH(int, expected);
    QCOMPARE(recorddays::firstOfLaterDay(rows, day, count), expected);
}

void TstRecordDays::tallyKnowsTheLatestDay_data()
{
    // Steps: "+15" adds a row of the 15th, "-16" removes one of the 16th, "+n" and "-n" a row
    // without a sample, "c" clears.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<qint64>("latest");

    QTest::newRow("nothing queued") << "" << kNoDay;
    QTest::newRow("only rows without a sample") << "+n +n -n" << kNoDay;
    QTest::newRow("one day") << "+15 +15 +n" << localDay(15);
    QTest::newRow("across midnight") << "+15 +16 +16" << localDay(16);
    QTest::newRow("clock set back: the later day stays") << "+15 +16 +15" << localDay(16);
    QTest::newRow("the earlier day saved") << "+15 +16 -15" << localDay(16);
    // The 16th loses its only row while two of the 15th remain, so the latest day must fall back.
    // A tally that kept just a maximum would fail here.
    QTest::newRow("the later day saved or dropped") << "+15 +16 +15 -16" << localDay(15);
    QTest::newRow("one of two later rows saved") << "+15 +16 +16 -16" << localDay(16);
    QTest::newRow("all saved") << "+15 +16 -15 -16" << kNoDay;
    QTest::newRow("cleared") << "+15 +16 c" << kNoDay;
    QTest::newRow("cleared, then queued again") << "+16 c +15" << localDay(15);
}

void TstRecordDays::tallyKnowsTheLatestDay()
{
    QFETCH(QString, steps);
    QFETCH(qint64, latest);
    recorddays::DayTally tally;
    // Skipping empty parts makes the empty text of "nothing queued" no steps at all.
    for (const QString &step : steps.split(' ', Qt::SkipEmptyParts)) {
        if (step == "c") {
            tally.clear();
            continue;
        }
        const QString what = step.mid(1);
        // A removed row is built anew, always at noon, so it matches the added one by its day and
        // not by identity.
        const ExcelRow row = what == "n" ? kNoSample : sampled(what.toInt());
        if (step.startsWith('+'))
            tally.add(row);
        else
            tally.remove(row);
    }
    QCOMPARE(tally.latest(), latest);
}

QTEST_GUILESS_MAIN(TstRecordDays)
#include "tst_recorddays.moc"
