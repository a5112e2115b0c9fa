// The main window and the connection dialog as laid out: where the widgets start, what grows with
// the window, and that no text is cut off, in both languages and at a larger font.

#include "dam/connectdev.h"
#include "i18n/translations.h"
#include "station/station.h"
#include "ui/chart/dialogsetchart.h"
#include "ui/chart/sqchartview.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"
#include "ui/sqtreeview.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTranslator>

namespace {

QRect rectIn(const QWidget *w, const QWidget *ancestor)
{
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

QString describe(const QString &name, const QRect &at)
{
    return QStringLiteral("%1 at %2,%3 %4x%5")
        .arg(name)
        .arg(at.x())
        .arg(at.y())
        .arg(at.width())
        .arg(at.height());
}

// The part of a widget that its parents leave visible, in its own coordinates.
QRect unclippedRect(const QWidget *w, const QWidget *top)
{
    QRect visible = w->rect();
    QPoint offset(0, 0);
    for (const QWidget *p = w; p != top && p->parentWidget(); p = p->parentWidget()) {
        offset += p->pos();
        visible &= p->parentWidget()->rect().translated(-offset);
    }
    return visible;
}

// A scroll area shows part of its contents by design (the tree's rows, the chart's scene).
bool insideScrollArea(const QWidget *w, const QWidget *top)
{
    for (const QWidget *p = w->parentWidget(); p && p != top; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    }
    return false;
}

// Every shown widget of a window that a parent cuts off, and every label, button and group box
// whose text does not fit.
QStringList clippedTexts(const QWidget *top)
{
    QStringList clipped;
    const auto note = [&clipped](const QWidget *w, const QString &text, QSize need) {
        clipped << QStringLiteral("%1 \"%2\": %3x%4 shown, %5x%6 needed")
                       .arg(w->objectName(), text)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(need.width())
                       .arg(need.height());
    };
    const QList<QWidget *> widgets = top->findChildren<QWidget *>();
    for (const QWidget *w : widgets) {
        if (!w->isVisibleTo(top) || !w->isVisible())
            continue;
        // An empty widget (the menu bar without menus) has nothing to cut.
        if (w->rect().isEmpty() || insideScrollArea(w, top))
            continue;
        if (unclippedRect(w, top) != w->rect()) {
            clipped << QStringLiteral("%1 cut off by its parents").arg(w->objectName());
            continue;
        }
        if (const auto *label = qobject_cast<const QLabel *>(w)) {
            const QSize need = label->fontMetrics().size(Qt::TextShowMnemonic, label->text());
            const QRect room = label->contentsRect();
            if (need.width() > room.width() || need.height() > room.height())
                note(label, label->text(), need);
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
            const QSize need = button->sizeHint();
            if (!button->text().isEmpty()
                && (need.width() > button->width() || need.height() > button->height()))
                note(button, button->text(), need);
        } else if (const auto *group = qobject_cast<const QGroupBox *>(w)) {
            const QSize need = group->minimumSizeHint();
            if (need.width() > group->width() || need.height() > group->height())
                note(group, group->title(), need);
        }
    }
    return clipped;
}

} // namespace

class TstShellLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void startsWhereTheFormPlacesIt_data();
    void startsWhereTheFormPlacesIt();
    void dialogStartsWhereTheFormPlacesIt_data();
    void dialogStartsWhereTheFormPlacesIt();
    void treeAndChartGrowControlsKeepTheirSize();
    void noTextClipped_data();
    void noTextClipped();

private:
    void useFormFont();

    QFont defaultFont;
};

void TstShellLayout::initTestCase()
{
    defaultFont = QApplication::font();
}

void TstShellLayout::cleanup()
{
    QApplication::setFont(defaultFont);
    qDeleteAll(qApp->findChildren<QTranslator *>());
}

// The size of the desktop font the forms were drawn with; a larger font moves the controls.
void TstShellLayout::useFormFont()
{
    QFont font = defaultFont;
    font.setPixelSize(12);
    QApplication::setFont(font);
}

void TstShellLayout::startsWhereTheFormPlacesIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("placed");
    // Which edge the layout keeps: the left column's, the right edge's, or the gap to the chart
    // group. The texts decide how wide the groups are, so only that edge is held.
    QTest::addColumn<QString>("held");
    // Where the fixed form put them, in the central widget's coordinates.
    QTest::newRow("tree") << "treeViewDevInf" << QRect(10, 40, 271, 671) << "left";
    QTest::newRow("chart") << "chartDisLine" << QRect(300, 40, 751, 671) << "left";
    QTest::newRow("connect button") << "btnSelectCommPort" << QRect(20, 770, 150, 61) << "left";
    QTest::newRow("chart group") << "groupBox" << QRect(860, 740, 171, 111) << "right";
    QTest::newRow("recording group") << "groupBox_2" << QRect(690, 740, 151, 111) << "gap";
}

void TstShellLayout::startsWhereTheFormPlacesIt()
{
    QFETCH(QString, name);
    QFETCH(QRect, placed);
    QFETCH(QString, held);
    useFormFont();

    Station station;
    MainWindow window(&station);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(1067, 901));
    const QWidget *w = window.findChild<QWidget *>(name);
    QVERIFY(w);
    const QRect at = rectIn(w, window.centralWidget());
    const QString where = describe(name, at);
    // Layout margins move the controls a little, and the added Y range row makes the groups
    // taller, which takes that much from the chart.
    const int slack = 24;
    QVERIFY2(qAbs(at.y() - placed.y()) <= slack, qPrintable(where));
    QVERIFY2(qAbs(at.bottom() - placed.bottom()) <= slack, qPrintable(where));
    if (held == QLatin1String("left")) {
        QVERIFY2(qAbs(at.x() - placed.x()) <= 2, qPrintable(where));
        QVERIFY2(qAbs(at.width() - placed.width()) <= 2, qPrintable(where));
    } else if (held == QLatin1String("right")) {
        QVERIFY2(qAbs(at.right() - placed.right()) <= 2, qPrintable(where));
    } else {
        const QRect chartGroup =
            rectIn(window.findChild<QWidget *>(QStringLiteral("groupBox")), window.centralWidget());
        QVERIFY2(qAbs(chartGroup.left() - at.right() - (860 - 841)) <= 2, qPrintable(where));
    }
}

void TstShellLayout::dialogStartsWhereTheFormPlacesIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("serial mode") << "rbtUseUart" << QRect(20, 10, 205, 22);
    QTest::newRow("Ethernet mode") << "rbtUseEth" << QRect(20, 36, 205, 22);
    QTest::newRow("pages") << "tabSelectPortInf" << QRect(10, 66, 225, 208);
    QTest::newRow("reconnect") << "cbxAutoReconnect" << QRect(20, 276, 205, 22);
    QTest::newRow("confirm") << "btnSure" << QRect(80, 304, 85, 30);
}

void TstShellLayout::dialogStartsWhereTheFormPlacesIt()
{
    QFETCH(QString, name);
    QFETCH(QRect, placed);
    useFormFont();

    DialogChoseConnPort dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(245, 347));
    const QWidget *w = dialog.findChild<QWidget *>(name);
    QVERIFY(w);
    const QRect at = rectIn(w, &dialog);
    const QString where = describe(name, at);
    // Layout spacing and the widgets' own heights move them by a few pixels.
    const int slack = 10;
    QVERIFY2(qAbs(at.x() - placed.x()) <= slack, qPrintable(where));
    QVERIFY2(qAbs(at.y() - placed.y()) <= slack, qPrintable(where));
    QVERIFY2(qAbs(at.width() - placed.width()) <= slack, qPrintable(where));
    QVERIFY2(qAbs(at.height() - placed.height()) <= slack, qPrintable(where));
}

void TstShellLayout::treeAndChartGrowControlsKeepTheirSize()
{
    Station station;
    MainWindow window(&station);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList controls{"btnSelectCommPort", "groupBox", "groupBox_2"};
    const auto sizes = [&window](const QStringList &names) {
        QList<QSize> out;
        for (const QString &n : names)
            out << window.findChild<QWidget *>(n)->size();
        return out;
    };
    auto *tree = window.findChild<SQTreeView *>(QStringLiteral("treeViewDevInf"));
    auto *chart = window.findChild<SQChartView *>(QStringLiteral("chartDisLine"));
    const QSize treeBefore = tree->size();
    const QSize chartBefore = chart->size();
    const QList<QSize> controlsBefore = sizes(controls);

    window.resize(1600, 1000);
    QTRY_COMPARE(window.size(), QSize(1600, 1000));
    QTRY_VERIFY(chart->width() > chartBefore.width());
    QVERIFY(chart->height() > chartBefore.height());
    QVERIFY(tree->height() > treeBefore.height());
    QVERIFY(tree->width() >= treeBefore.width());
    QCOMPARE(sizes(controls), controlsBefore);
    // The controls stay below the chart, at the right edge as before.
    auto *chartGroup = window.findChild<QWidget *>(QStringLiteral("groupBox"));
    QVERIFY(rectIn(chartGroup, &window).top() > rectIn(chart, &window).bottom());
    QCOMPARE(rectIn(chart, &window).right() - rectIn(chartGroup, &window).right(), 20);
}

void TstShellLayout::noTextClipped_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<qreal>("pointSize"); // 0: the platform's own font size
    // 9 pt is the X desktop's default font (what the run script gets under Xvfb); 13.5 pt is the
    // same at 150 %.
    QTest::newRow("Chinese, platform font") << "zh_CN" << 0.0;
    QTest::newRow("Chinese 100 %") << "zh_CN" << 9.0;
    QTest::newRow("Chinese 150 %") << "zh_CN" << 13.5;
    QTest::newRow("English, platform font") << "en" << 0.0;
    QTest::newRow("English 100 %") << "en" << 9.0;
    QTest::newRow("English 150 %") << "en" << 13.5;
}

void TstShellLayout::noTextClipped()
{
    QFETCH(QString, language);
    QFETCH(qreal, pointSize);
    QCOMPARE(i18n::installTranslators(
                 qApp, {QStringLiteral("halvoro"), QStringLiteral("--lang"), language}),
             language);
    if (pointSize > 0) {
        QFont font = defaultFont;
        font.setPointSizeF(pointSize);
        QApplication::setFont(font);
    }

    Station station;
    MainWindow window(&station);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList clipped = clippedTexts(&window);

    DialogChoseConnPort dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    clipped += clippedTexts(&dialog);
    // The Ethernet page is only shown in Ethernet mode.
    dialog.findChild<QRadioButton *>(QStringLiteral("rbtUseEth"))->click();
    clipped += clippedTexts(&dialog);

    DialogSetChart *chartSettings = window.findChild<SQChartView *>()->setDialog();
    chartSettings->show();
    QVERIFY(QTest::qWaitForWindowExposed(chartSettings));
    clipped += clippedTexts(chartSettings);
    chartSettings->hide();
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TstShellLayout)
#include "tst_shell_layout.moc"
