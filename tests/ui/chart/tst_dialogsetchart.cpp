/*
 * Drives the chart settings dialog through its widgets and checks the record it hands out. Widgets
 * are looked up by object name, changed as a user would, and the outcome is read either from
 * getValSetChart or from the signal caught by a spy. Confirming sends a record and hides the
 * dialog; Escape hides it without sending. Every slot builds its own dialog, so no input carries
 * over between tests.
 */
#include "ui/chart/dialogsetchart.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

namespace {
// The object names are part of what is tested: renaming a widget in the form ends the run here.
template <typename T>
T *child(QWidget &w, const char *name)
{
    T *c = w.findChild<T *>(QString::fromLatin1(name));
    // QVERIFY expands to a plain return, which a function with a return value cannot use; qFatal
    // stops before a null pointer is dereferenced.
    if (!c)
        qFatal("no child %s", name);
    return c;
}

// Entry i of the spy is the argument list of the i-th emission, and the record is its first
// argument.
ValSetChart recordOf(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<ValSetChart>();
}
} // namespace

class TstDialogSetChart : public QObject
{
    Q_OBJECT
private slots:
    void initialForm()
    {
        DialogSetChart d;
        // The expected texts are UTF-8 literals, so this file has to stay in that encoding.
        QCOMPARE(d.windowTitle(), QString("曲线显示设置"));
        // Checked before the layout is activated below, as that may enlarge the dialog.
        QCOMPARE(d.size(), QSize(342, 257));
        // The dialog is not shown in this test, so isVisible would be false for any child;
        // isHidden tells whether the widget itself was hidden.
        QVERIFY(child<QGroupBox>(d, "gbxHide")->isHidden());
        QCOMPARE(child<QPushButton>(d, "btnSure")->text(), QString("确定"));
        // Laid out: the button keeps the form's place in the bottom right corner (21 px from the
        // right and 13 px from the bottom edge there), give or take the layout's margins, however
        // wide the labels make the dialog.
        d.layout()->activate();
        const QRect sure = child<QPushButton>(d, "btnSure")->geometry();
        // QRect::right is the last pixel inside the button, hence the - 1: in a width of 342 a
        // right edge at 320 leaves 21.
        const int rightGap = d.width() - 1 - sure.right();
        const int bottomGap = d.height() - 1 - sure.bottom();
        QVERIFY2(rightGap <= 21 && bottomGap <= 13,
                 qPrintable(QStringLiteral("gaps %1, %2").arg(rightGap).arg(bottomGap)));
        QVERIFY(sure.width() >= 111 && sure.height() >= 24);
        auto *range = child<QComboBox>(d, "cbxXAxialDisValRangeMode");
        QCOMPARE(range->count(), 2);
        QCOMPARE(range->itemText(0), QString("最近指定时间段"));
        QCOMPARE(range->itemText(1), QString("全部时间段"));
        QCOMPARE(child<QComboBox>(d, "cbxIsDisPoint")->currentText(), QString("否"));
        QCOMPARE(child<QComboBox>(d, "cbxXAxialDisValMode")->itemText(1), QString("日历时间"));
        QVERIFY(!child<QLabel>(d, "lbeNearTimes")->isHidden());

        const ValSetChart v = d.getValSetChart();
        QCOMPARE(v.xAxialDisValMode, 0);
        QCOMPARE(v.xAxialDisValRangeMode, 0);
        QCOMPARE(v.xAxialDisValNearTimeSec, 600);
        QCOMPARE(v.isDisPoint, false);
        QCOMPARE(v.xAxialTitle, QString("时间(S)"));
        QCOMPARE(v.yAxialTitle, QString("采集值"));
        QCOMPARE(v.chartTitle, QString());
    }

    void rangeModeShowsSecondsRow()
    {
        DialogSetChart d;
        // isVisible on a child is true only once its window is shown, so the checks below need
        // this.
        d.show();
        auto *range = child<QComboBox>(d, "cbxXAxialDisValRangeMode");
        auto *label = child<QLabel>(d, "lbeNearTimes");
        auto *secs = child<QSpinBox>(d, "sbxXAxialDisValNearTimeSec");
        QVERIFY(label->isVisible() && secs->isVisible());
        range->setCurrentIndex(1);
        QVERIFY(!label->isVisible());
        QVERIFY(!secs->isVisible());
        range->setCurrentIndex(0);
        QVERIFY(label->isVisible() && secs->isVisible());
    }

    void secondsRange_data()
    {
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("kept");
        QTest::newRow("below") << 4 << 5;
        QTest::newRow("lowest") << 5 << 5;
        QTest::newRow("highest") << 99999999 << 99999999;
        QTest::newRow("above") << 100000000 << 99999999;
    }
    void secondsRange()
    {
        QFETCH(int, typed);
        QFETCH(int, kept);
        DialogSetChart d;
        // setValue clamps to the spin box's limits, so 4 becomes 5 and 100000000 becomes 99999999.
        child<QSpinBox>(d, "sbxXAxialDisValNearTimeSec")->setValue(typed);
        QCOMPARE(d.getValSetChart().xAxialDisValNearTimeSec, kept);
    }

    void sureSendsRecordAndHides()
    {
        DialogSetChart d;
        QSignalSpy spy(&d, &DialogSetChart::chartSetChanged_sig);
        // open returns at once, unlike exec, so the test can go on to operate the dialog.
        d.open();
        QVERIFY(d.isVisible());

        child<QComboBox>(d, "cbxXAxialDisValRangeMode")->setCurrentIndex(1);
        child<QSpinBox>(d, "sbxXAxialDisValNearTimeSec")->setValue(50);
        child<QLineEdit>(d, "ltxtXAxialTitle")->clear();
        child<QLineEdit>(d, "ltxtYAxialTitle")->setText("电压");
        child<QLineEdit>(d, "ltxtChartTitle")->setText("试验");
        QTest::mouseClick(child<QPushButton>(d, "btnSure"), Qt::LeftButton);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), 0); // a plain hide sets no result
        QCOMPARE(spy.count(), 1);

        const ValSetChart v = recordOf(spy, 0);
        QCOMPARE(v.xAxialDisValRangeMode, 1);
        QCOMPARE(v.xAxialDisValNearTimeSec, 50); // sent although the row is hidden
        QCOMPARE(v.xAxialTitle, QString());
        QCOMPARE(v.yAxialTitle, QString("电压"));
        QCOMPARE(v.chartTitle, QString("试验"));
        QCOMPARE(v.xAxialDisValMode, 0);
        QCOMPARE(v.isDisPoint, false);

        // Pressed again without changes: an equal record.
        d.open();
        QTest::mouseClick(child<QPushButton>(d, "btnSure"), Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        // The second record is compared as a whole with the first: hiding and reopening must not
        // reset any field.
        QVERIFY(recordOf(spy, 1) == v);
    }

    void escapeSendsNothingAndKeepsTyping()
    {
        DialogSetChart d;
        QSignalSpy spy(&d, &DialogSetChart::chartSetChanged_sig);
        d.open();
        // The key press is sent only once the window is really on screen, and hiding is then
        // polled for with a timeout.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        child<QLineEdit>(d, "ltxtChartTitle")->setText("未确认");
        QTest::keyClick(&d, Qt::Key_Escape);
        QTRY_VERIFY(!d.isVisible());
        QCOMPARE(spy.count(), 0);
        d.open();
        QCOMPARE(child<QLineEdit>(d, "ltxtChartTitle")->text(), QString("未确认"));
        // getValSetChart reads the form as it stands, so it returns text that was typed but never
        // confirmed.
        QCOMPARE(d.getValSetChart().chartTitle, QString("未确认"));
    }
};

// Widgets need a full application object, which the guiless variant would not create.
QTEST_MAIN(TstDialogSetChart)
#include "tst_dialogsetchart.moc"
