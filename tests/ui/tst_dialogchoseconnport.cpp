/*
 * Drives the connection dialog as a user would and compares what its accessors return with what
 * was clicked, typed or set. Serial port names come from g_ports through a replaceable source, so
 * a test plugs a port in or out by assigning that list and pressing the box's arrow. Each test
 * builds its own dialog, wraps it in a Form to reach the widgets by object name, and stops if a
 * widget is missing. The list the port box compares against on a press is shared between dialogs
 * and outlives them, so tests that count rebuilds first bring it level with g_ports. Data-driven
 * tests take their inputs and expected values from the matching _data slot.
 */
#include "ui/dialogchoseconnport.h"
#include "ui/scombobox.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

namespace {
// What the system reports as its serial ports, as the tests plug and unplug them.
QStringList g_ports;

// Filled by captureWarnings while that handler is installed; it is global because a message
// handler is a plain function that carries no state of its own.
QStringList g_warnings;
// Keeps warnings and criticals and drops the rest. While it is installed it replaces Qt's default
// output, so nothing is printed; keep the installed stretch short.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_warnings << msg;
}

// The dialog's widgets looked up by object name. The pointers are borrowed from the dialog, so a
// Form must not outlive the dialog it was built from.
struct Form
{
    // findChild searches all levels and matches both type and name, so a renamed widget or one of
    // another class gives null here. The port box, for example, must really be an SComboBox and
    // not just a QComboBox.
    explicit Form(QDialog &d)
        : rbtUseUart(d.findChild<QRadioButton *>("rbtUseUart")),
          rbtUseEth(d.findChild<QRadioButton *>("rbtUseEth")),
          tabs(d.findChild<QTabWidget *>("tabSelectPortInf")),
          port(d.findChild<SComboBox *>("cbxUartPort")),
          baud(d.findChild<QComboBox *>("cbxBaud")),
          stopBits(d.findChild<QComboBox *>("cbxStopBits")),
          parity(d.findChild<QComboBox *>("cbxParity")),
          devAddr(d.findChild<QSpinBox *>("sbxDevAddr")),
          loadDefaults(d.findChild<QPushButton *>("btnLoadDefUartConf")),
          ip(d.findChild<QLineEdit *>("ltxIpAddr")),
          tcpPort(d.findChild<QSpinBox *>("sbxTcpPort")),
          sure(d.findChild<QPushButton *>("btnSure")),
          cancel(d.findChild<QPushButton *>("btnCancel"))
    {
    }
    // Has to hold before a test uses any of the pointers; a changed form then ends the test with a
    // failed check instead of a null dereference.
    bool complete() const
    {
        return rbtUseUart && rbtUseEth && tabs && port && baud && stopBits && parity && devAddr
               && loadDefaults && ip && tcpPort && sure && cancel;
    }
    QRadioButton *rbtUseUart;
    QRadioButton *rbtUseEth;
    QTabWidget *tabs;
    SComboBox *port;
    QComboBox *baud;
    QComboBox *stopBits;
    QComboBox *parity;
    QSpinBox *devAddr;
    QPushButton *loadDefaults;
    QLineEdit *ip;
    QSpinBox *tcpPort;
    QPushButton *sure;
    QPushButton *cancel;
};

// The item texts in list order, so a comparison also catches ports that are present but in the
// wrong order.
QStringList items(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Asks the box's own style where the arrow is, so the point holds under different styles and box
// sizes. The result is in the box's coordinates, as mouseClick expects.
QPoint arrowPoint(QComboBox *box)
{
    QStyleOptionComboBox opt;
    // initFrom fills in only what widgets have in common, such as rectangle and state; the combo
    // box fields below have to be copied by hand.
    opt.initFrom(box);
    opt.editable = box->isEditable();
    opt.frame = box->hasFrame();
    opt.subControls = QStyle::SC_All;
    return box->style()
        ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, box)
        .center();
}

// Presses on the arrow, where a press opens the list, and closes the list again.
void pressArrow(QComboBox *box, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(box, button, Qt::NoModifier, arrowPoint(box));
    // Without this an open list would stay up and the next press would meet the popup instead of
    // the closed box.
    box->hidePopup();
}

// Counts every change to the box's list, so "untouched" can be told from "rebuilt alike".
struct ListChanges
{
    // Counting starts at construction, so create it after any change that should not be counted.
    // It watches the model the box has at that moment.
    explicit ListChanges(QComboBox *box)
        : removed(box->model(), &QAbstractItemModel::rowsRemoved),
          inserted(box->model(), &QAbstractItemModel::rowsInserted),
          reset(box->model(), &QAbstractItemModel::modelReset)
    {
    }
    // Adds up signals, not rows: inserting three rows in one go counts as one. Only zero or more
    // than zero is meaningful to the tests.
    int count() const { return removed.count() + inserted.count() + reset.count(); }
    QSignalSpy removed, inserted, reset;
};

// Makes the shared remembered list equal to the current ports, whatever earlier tests left.
void syncRemembered(QComboBox *box)
{
    // A press makes the dialog compare the system's ports with the remembered list and take them
    // over if they differ, so afterwards the two are equal and a further press changes nothing.
    pressArrow(box);
}

void typeInto(QLineEdit *edit, const QString &text)
{
    // The click gives the field focus, and Ctrl+A then selects the old text so that the first
    // typed key replaces it instead of being inserted into it.
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}
} // namespace

// Lets a ConnChoice travel through a QVariant, which the test data table needs for addColumn and
// QFETCH.
Q_DECLARE_METATYPE(ConnChoice)

class TstDialogChoseConnPort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The lambda reads g_ports at each call, so a test only assigns the list and need not
        // install the source again.
        DialogChoseConnPort::setPortNameSource([] { return g_ports; });
    }
    // Takes the lambda out again once the last test has run, by handing over an empty function.
    void cleanupTestCase() { DialogChoseConnPort::setPortNameSource({}); }

    // Runs first on purpose: it needs the remembered list as the program starts, empty.
    void refreshRebuildsOnChangeAndKeepsSelection()
    {
        g_ports = QStringList{"ttyS0", "ttyUSB0"};
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The box is filled before anything was pressed; the remembered list is still empty at
        // this point.
        QCOMPARE(items(f.port), g_ports);
        // Picks the second port, because keeping the first could not be told from falling back to
        // it.
        f.port->setCurrentIndex(1);

        {
            // Nothing remembered yet: the first press rebuilds.
            ListChanges changes(f.port);
            pressArrow(f.port);
            // The rebuild happens although the texts are the same before and after: what counts is
            // the difference from the remembered list, not from the items in the box.
            QVERIFY(changes.count() > 0);
            QCOMPARE(items(f.port), g_ports);
            QCOMPARE(dlg.getPortName(), QStringLiteral("ttyUSB0"));
        }
        {
            // A fresh counter, so the rebuild of the first press is not included. Ports and
            // remembered list now agree and both presses must leave the model untouched.
            ListChanges changes(f.port);
            pressArrow(f.port);
            pressArrow(f.port);
            QCOMPARE(changes.count(), 0);
            QCOMPARE(f.port->currentIndex(), 1);
        }

        g_ports = QStringList{"ttyACM0", "ttyS0", "ttyUSB0"}; // plugged in
        pressArrow(f.port);
        QCOMPARE(items(f.port), g_ports);
        QCOMPARE(dlg.getPortName(), QStringLiteral("ttyUSB0"));
        // The selection follows the name and not the position: ttyACM0 was put in front, so
        // ttyUSB0 moved from index 1 to 2.
        QCOMPARE(f.port->currentIndex(), 2);

        g_ports = QStringList{"ttyACM0", "ttyS0"}; // the selected one unplugged
        pressArrow(f.port);
        QCOMPARE(items(f.port), g_ports);
        // With the selected name gone, the first entry of the new list becomes current.
        QCOMPARE(dlg.getPortName(), QStringLiteral("ttyACM0"));

        g_ports.clear();
        pressArrow(f.port);
        QCOMPARE(f.port->count(), 0);
        // A null and an empty QString compare equal, so this asks only that no name is left over
        // from the vanished ports.
        QCOMPARE(dlg.getPortName(), QString());
    }

    void rememberedListIsSharedByDialogs()
    {
        g_ports = QStringList{"ttyS1"};
        DialogChoseConnPort first;
        Form a(first);
        QVERIFY(a.complete());
        // Only the first dialog is pressed. If each dialog remembered its own list, the second
        // one's first press below would rebuild its box.
        syncRemembered(a.port);

        DialogChoseConnPort second;
        Form b(second);
        QVERIFY(b.complete());
        // Created after the second dialog has filled its box, so that filling is not counted.
        ListChanges changes(b.port);
        pressArrow(b.port);
        QCOMPARE(changes.count(), 0);
    }

    void onlyLeftPressOnEnabledBoxRefreshes()
    {
        g_ports = QStringList{"ttyS0"};
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        syncRemembered(f.port);
        // Set up after syncRemembered, whose press emits the signal as well.
        QSignalSpy clicked(f.port, &SComboBox::clicked);

        // The ports now differ from the box, so an unwanted refresh would show up as a second
        // item.
        g_ports = QStringList{"ttyS0", "ttyS1"};
        QTest::mouseClick(f.port, Qt::RightButton, Qt::NoModifier, arrowPoint(f.port));
        QVERIFY(!f.port->view()->isVisible());
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(items(f.port), QStringList{"ttyS0"});

        f.port->setEnabled(false);
        // Emitted by hand to get past the widget's own mouse handling: the receiving side must
        // ignore the signal while the box is disabled.
        emit f.port->clicked();
        QCOMPARE(items(f.port), QStringList{"ttyS0"});
        f.port->setEnabled(true);

        // Drops the emission made by hand above, so the count of 1 below belongs to the real press
        // alone.
        clicked.clear();
        // Clicks directly instead of through pressArrow, which would close the list before its
        // visibility can be checked.
        QTest::mouseClick(f.port, Qt::LeftButton, Qt::NoModifier, arrowPoint(f.port));
        QCOMPARE(clicked.count(), 1);
        QVERIFY(f.port->view()->isVisible()); // the press still opens the list
        f.port->hidePopup();
        QCOMPARE(items(f.port), g_ports);
    }

    void typedDevicePath_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("portsLater");
        // It is -1 where the typed text matches no port in the refreshed list.
        QTest::addColumn<int>("selectedLater"); // the item made current by the refresh

        QTest::newRow("pty path, port plugged in")
            << "/dev/pts/7" << QStringList{"ttyS0", "ttyUSB0"} << -1;
        QTest::newRow("by-id link, port unplugged")
            << "/dev/serial/by-id/usb-FTDI_A1-if00-port0" << QStringList{} << -1;
        // The typed name is the second of the two later ports, so the refresh selects index 1
        // rather than leaving it as free text.
        QTest::newRow("name that then appears")
            << "ttyUSB1" << QStringList{"ttyS0", "ttyUSB1"} << 1;
    }
    void typedDevicePath()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, portsLater);
        QFETCH(int, selectedLater);

        g_ports = QStringList{"ttyS0"};
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Makes the remembered list equal to g_ports; otherwise the first press below could
        // rebuild the box and the count of zero would not hold.
        syncRemembered(f.port);
        // A combo box has a line edit only while it is editable, which typing a device path
        // depends on.
        QVERIFY(f.port->lineEdit());

        typeInto(f.port->lineEdit(), typed);
        QCOMPARE(dlg.getPortName(), typed);
        {
            // Ports unchanged: the list is left alone and so is the typed text.
            ListChanges changes(f.port);
            pressArrow(f.port);
            QCOMPARE(changes.count(), 0);
            QCOMPARE(dlg.getPortName(), typed);
        }

        g_ports = portsLater;
        pressArrow(f.port);
        // Typing never adds to the list: it holds the system's ports only.
        QCOMPARE(items(f.port), portsLater);
        // Typed text outlives a refresh even when the new list is empty, unlike a selected list
        // entry, which is replaced when its port disappears.
        QCOMPARE(dlg.getPortName(), typed);
        QCOMPARE(f.port->currentIndex(), selectedLater);
    }

    void formDefaults()
    {
        g_warnings.clear();
        // Installed around the constructor only, since that is where the slots are connected by
        // name. Passing nullptr afterwards brings back Qt's own handler for the rest of the test.
        qInstallMessageHandler(captureWarnings);
        g_ports = QStringList{"ttyS0", "ttyS1"};
        DialogChoseConnPort dlg;
        qInstallMessageHandler(nullptr);
        // A slot whose name matches no object or signal is reported here and never runs.
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));

        Form f(dlg);
        QVERIFY(f.complete());
        QCOMPARE(dlg.windowTitle(), QStringLiteral("选择连接的接口"));
        QCOMPARE(dlg.size(), QSize(245, 347));
        QVERIFY(f.rbtUseUart->isChecked());
        QVERIFY(!f.rbtUseEth->isChecked());
        QVERIFY(dlg.isUseUart());
        QVERIFY(!dlg.isUseEth());
        QCOMPARE(f.tabs->currentIndex(), 0);
        QCOMPARE(f.tabs->tabText(0), QStringLiteral("串口"));
        QCOMPARE(f.tabs->tabText(1), QStringLiteral("以太网"));
        QCOMPARE(items(f.port), g_ports);
        QCOMPARE(dlg.getPortName(), QStringLiteral("ttyS0"));
        QCOMPARE(items(f.baud),
                 (QStringList{"2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
        // Index 2 is 9600, the value that loading the defaults also returns to.
        QCOMPARE(f.baud->currentIndex(), 2);
        QCOMPARE(items(f.stopBits), (QStringList{"1", "2"}));
        QCOMPARE(f.stopBits->currentText(), QStringLiteral("1"));
        QCOMPARE(items(f.parity), (QStringList{"无校验", "奇校验", "偶校验"}));
        QCOMPARE(f.parity->currentIndex(), 0);
        QCOMPARE(f.devAddr->minimum(), 1);
        QCOMPARE(f.devAddr->maximum(), 247);
        QCOMPARE(f.devAddr->value(), 1);
        QCOMPARE(f.loadDefaults->text(), QStringLiteral("载入默认参数"));
        QCOMPARE(f.sure->text(), QStringLiteral("确定"));
        QCOMPARE(f.cancel->text(), QStringLiteral("取消"));

        // The port field sits on the Ethernet page under its label.
        QCOMPARE(f.tcpPort->minimum(), 1);
        QCOMPARE(f.tcpPort->maximum(), 65535);
        QCOMPARE(f.tcpPort->value(), 502);
        QCOMPARE(dlg.getTcpPort(), quint16(502));
        QVERIFY(f.tabs->widget(1)->isAncestorOf(f.tcpPort));
        auto *portLabel = dlg.findChild<QLabel *>("labTcpPort");
        QVERIFY(portLabel);
        QCOMPARE(portLabel->text(), QStringLiteral("端口"));

        QVERIFY(f.ip->validator() != nullptr);
        // Qt reports a mask whose blank is the space without the "; " suffix.
        QCOMPARE(f.ip->inputMask(), QStringLiteral("000.000.000.000"));
        QCOMPARE(f.ip->placeholderText(), QStringLiteral("255.255.255.0"));
        // The displayed text has blanks in unfilled digit places, while getIp must return the
        // address without them, as the next check shows.
        QVERIFY(f.ip->displayText().contains(' ')); // the mask's blanks are on show
        QCOMPARE(dlg.getIp(), QStringLiteral("192.168.1.30"));
        QVERIFY(f.ip->hasAcceptableInput());
    }

    void accessors_data()
    {
        // The first five columns are put into the form, the last four are what the accessors must
        // return.
        QTest::addColumn<int>("baudIndex");
        QTest::addColumn<QString>("stopText");
        QTest::addColumn<QString>("parityText");
        QTest::addColumn<int>("addr");
        QTest::addColumn<QString>("ipText"); // null: the form's own text
        QTest::addColumn<int>("baud");
        QTest::addColumn<QSerialPort::StopBits>("stop");
        QTest::addColumn<QSerialPort::Parity>("parity");
        QTest::addColumn<QString>("ip");

        QTest::newRow("form defaults") << 2 << "1"
                                       << "无校验" << 1 << QString() << 9600 << QSerialPort::OneStop
                                       << QSerialPort::NoParity << "192.168.1.30";
        QTest::newRow("even, two stop bits")
            << 6 << "2"
            << "偶校验" << 247 << "10.0.0.1" << 115200 << QSerialPort::TwoStop
            << QSerialPort::EvenParity << "10.0.0.1";
        QTest::newRow("odd") << 0 << "1"
                             << "奇校验" << 17 << "127.0.0.1" << 2400 << QSerialPort::OneStop
                             << QSerialPort::OddParity << "127.0.0.1";
        // Neither text belongs to the form, so the test adds them as items. The accessors must
        // answer one stop bit and no parity rather than pass on something undefined.
        QTest::newRow("unknown texts fall back")
            << 3 << "1.5"
            << "标记校验" << 2 << "1.2.3.4" << 19200 << QSerialPort::OneStop
            << QSerialPort::NoParity << "1.2.3.4";
        // Reading 030 as octal would give 24; the expected last group is 30.
        QTest::newRow("zero-padded groups read in base 10")
            << 2 << "1"
            << "无校验" << 1 << "192.168.001.030" << 9600 << QSerialPort::OneStop
            << QSerialPort::NoParity << "192.168.1.30";
        // Stripping the leading zeros must leave one digit in each group, not an empty group.
        QTest::newRow("all zeros") << 2 << "1"
                                   << "无校验" << 1 << "000.000.000.000" << 9600
                                   << QSerialPort::OneStop << QSerialPort::NoParity << "0.0.0.0";
    }
    void accessors()
    {
        QFETCH(int, baudIndex);
        QFETCH(QString, stopText);
        QFETCH(QString, parityText);
        QFETCH(int, addr);
        QFETCH(QString, ipText);

        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        f.baud->setCurrentIndex(baudIndex);
        // setCurrentText on a box that cannot be edited selects an existing item only, so a text
        // the form does not offer has to be added first.
        if (f.stopBits->findText(stopText) < 0)
            f.stopBits->addItem(stopText);
        f.stopBits->setCurrentText(stopText);
        if (f.parity->findText(parityText) < 0)
            f.parity->addItem(parityText);
        f.parity->setCurrentText(parityText);
        f.devAddr->setValue(addr);
        // A null string, not merely an empty one, means the address is left as the form set it.
        if (!ipText.isNull())
            f.ip->setText(ipText);

        // QTEST compares with the column of that name in the current data row, so the expected
        // values need no QFETCH.
        QTEST(dlg.getBaud(), "baud");
        QTEST(dlg.getStopBits(), "stop");
        QTEST(dlg.getParity(), "parity");
        QCOMPARE(dlg.getDevAddr(), addr);
        QTEST(dlg.getIp(), "ip");
    }

    void modeToPage()
    {
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTabBar *bar = f.tabs->tabBar();

        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
        // The radio buttons decide the page; clicking a tab must not bring up a page that
        // contradicts the chosen mode.
        QCOMPARE(f.tabs->currentIndex(), 0);

        QTest::mouseClick(f.rbtUseEth, Qt::LeftButton);
        QVERIFY(dlg.isUseEth());
        QVERIFY(!dlg.isUseUart());
        QCOMPARE(f.tabs->currentIndex(), 1);

        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(0).center());
        QCOMPARE(f.tabs->currentIndex(), 1);

        QTest::mouseClick(f.rbtUseUart, Qt::LeftButton);
        QVERIFY(dlg.isUseUart());
        QVERIFY(!dlg.isUseEth());
        QCOMPARE(f.tabs->currentIndex(), 0);
    }

    // Checking a radio button without a click must move the page as well.
    void modeToPageWithoutClick_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("arrow keys") << "keys";
        QTest::newRow("set checked") << "setChecked";
        QTest::newRow("assistive toggle") << "accessible";
    }

    void modeToPageWithoutClick()
    {
        QFETCH(QString, way);
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        dlg.activateWindow();
        // Key events and focus need an active window, so being exposed is not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));

        // Makes the given button the checked one in the way the data row names; the key is used
        // only by the "keys" way.
        const auto check = [&](QRadioButton *button, Qt::Key key) {
            if (way == QLatin1String("keys")) {
                // The key goes to the other button, the one that is checked and focused now: an
                // arrow key moves the check from there to its neighbour in the group.
                QTest::keyClick(button == f.rbtUseEth ? f.rbtUseUart : f.rbtUseEth, key);
            } else if (way == QLatin1String("setChecked")) {
                button->setChecked(true);
            } else {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
                QVERIFY(iface && iface->actionInterface());
                // Triggers the toggle through the accessibility interface, as a screen reader
                // would, with no mouse or key event involved.
                iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }
        };
        f.rbtUseUart->setFocus();
        QTRY_VERIFY(f.rbtUseUart->hasFocus());
        check(f.rbtUseEth, Qt::Key_Down);
        QVERIFY(dlg.isUseEth());
        QCOMPARE(f.tabs->currentIndex(), 1);
        check(f.rbtUseUart, Qt::Key_Up);
        QVERIFY(dlg.isUseUart());
        QCOMPARE(f.tabs->currentIndex(), 0);
    }

    void loadDefaultsLeavesPortModeAndIp()
    {
        g_ports = QStringList{"ttyS0", "ttyUSB0"};
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        // Every field is moved off its default, so below a reset field can be told from one left
        // alone: baud, parity, stop bits and device address go back, port and address stay.
        f.port->setCurrentIndex(1);
        f.baud->setCurrentIndex(6);
        f.parity->setCurrentIndex(2);
        f.stopBits->setCurrentIndex(1);
        f.devAddr->setValue(99);
        f.ip->setText(QStringLiteral("10.1.2.3"));

        QTest::mouseClick(f.loadDefaults, Qt::LeftButton);
        QCOMPARE(dlg.getBaud(), 9600);
        QCOMPARE(f.baud->currentIndex(), 2);
        QCOMPARE(dlg.getParity(), QSerialPort::NoParity);
        QCOMPARE(dlg.getStopBits(), QSerialPort::OneStop);
        QCOMPARE(dlg.getDevAddr(), 1);
        QCOMPARE(dlg.getPortName(), QStringLiteral("ttyUSB0"));
        QCOMPARE(dlg.getIp(), QStringLiteral("10.1.2.3"));
        QVERIFY(dlg.isUseUart());
    }

    void ipEditing_data()
    {
        QTest::addColumn<QString>("start"); // null: the form's own text
        // Null also sends the cursor to the end of the field, so the backspaces work on the start
        // text from the right.
        QTest::addColumn<QString>("typed"); // after select all; null: no select all
        QTest::addColumn<int>("backspaces");
        QTest::addColumn<QString>("retyped");
        QTest::addColumn<QString>("ip");

        QTest::newRow("select all, type") << QString() << "127.0.0.1" << 0 << ""
                                          << "127.0.0.1";
        QTest::newRow("backspace, retype") << QString() << "127.0.0.1" << 1 << "5"
                                           << "127.0.0.5";
        // Every digit place filled: each edit through an incomplete address used to be undone.
        QTest::newRow("full field, select all, type") << "192.168.001.030"
                                                      << "127.0.0.1" << 0 << ""
                                                      << "127.0.0.1";
        // Three backspaces clear the last group, 030, and 30 is typed into it; the other groups
        // must come through unchanged.
        QTest::newRow("full field, backspaces, retype")
            << "192.168.001.030" << QString() << 3 << "30"
            << "192.168.1.30";
        // 15 is the full length of the field, 12 digit places and 3 dots, so nothing of the old
        // address remains. Each typed dot then moves on to the next group.
        QTest::newRow("full field, empty it") << "255.255.255.255" << QString() << 15 << "8.8.8.8"
                                              << "8.8.8.8";
        QTest::newRow("zero-padded typing") << QString() << "192.168.001.030" << 0 << ""
                                            << "192.168.1.30";
        // 3 and 0 are accepted, the second 0 would make 300 and is refused, and the dot then moves
        // on, which leaves 30 in the first group.
        QTest::newRow("group above 255 refused") << QString() << "300.1.1.1" << 0 << ""
                                                 << "30.1.1.1";
        // The letter is dropped and the 0 after it lands in the second group, as if the letter had
        // never been typed.
        QTest::newRow("letters refused") << QString() << "10.a0.0.1" << 0 << ""
                                         << "10.0.0.1";
    }
    void ipEditing()
    {
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(int, backspaces);
        QFETCH(QString, retyped);

        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The address field is on the Ethernet page and has to be on show before it can be clicked
        // and typed into.
        QTest::mouseClick(f.rbtUseEth, Qt::LeftButton);
        QCOMPARE(f.tabs->currentIndex(), 1);
        if (!start.isNull())
            f.ip->setText(start);

        // The click sets the cursor where it lands, so select all or End follows to give the
        // typing a definite starting point.
        QTest::mouseClick(f.ip, Qt::LeftButton);
        if (!typed.isNull()) {
            QTest::keyClick(f.ip, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(f.ip, typed);
        } else {
            QTest::keyClick(f.ip, Qt::Key_End);
        }
        for (int i = 0; i < backspaces; ++i)
            QTest::keyClick(f.ip, Qt::Key_Backspace);
        QTest::keyClicks(f.ip, retyped);

        QTEST(dlg.getIp(), "ip");
        QVERIFY(f.ip->hasAcceptableInput());
    }

    void sureHidesThenSignals()
    {
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        QList<bool> visibleAtSignal;
        // The slot runs during the emission, so it records the visibility at that very moment. A
        // list of exactly one false shows both that the signal came once and that the dialog was
        // already hidden.
        connect(&dlg, &DialogChoseConnPort::sigClickedSureBtn, this,
                [&] { visibleAtSignal << dlg.isVisible(); });
        QTest::mouseClick(f.sure, Qt::LeftButton);
        QCOMPARE(visibleAtSignal, QList<bool>{false});
        QVERIFY(dlg.isHidden());
        // Hidden, not accepted: the main window reads the accessors itself.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void cancelHidesWithoutConfirming()
    {
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        // Both signals are watched because hiding alone does not tell the two buttons apart:
        // cancel must reject once and never confirm.
        QSignalSpy confirmed(&dlg, &DialogChoseConnPort::sigClickedSureBtn);
        QSignalSpy rejected(&dlg, &QDialog::rejected);
        QTest::mouseClick(f.cancel, Qt::LeftButton);
        QVERIFY(dlg.isHidden());
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(confirmed.count(), 0);
    }

    // A kept choice shown by setChoice is what the accessors give back, field by field.
    void choiceRoundTrip_data()
    {
        QTest::addColumn<ConnChoice>("choice");

        ConnChoice serial;
        serial.portName = QStringLiteral("ttyUSB0");
        serial.baud = 115200;
        serial.parity = QSerialPort::EvenParity;
        serial.stopBits = QSerialPort::TwoStop;
        serial.devAddr = 17;
        serial.ip = QStringLiteral("192.168.1.30");
        serial.autoReconnect = false;
        QTest::newRow("serial, listed port") << serial;

        ConnChoice typed = serial;
        // This path is not in the port list the test sets up, so it has to be kept as edited text
        // and not as a selected item.
        typed.portName = QStringLiteral("/tmp/ttyDAM");
        typed.parity = QSerialPort::OddParity;
        QTest::newRow("serial, typed device path") << typed;

        // The serial fields not set here keep ConnChoice's own defaults and must survive the round
        // trip too, although the Ethernet mode is chosen.
        ConnChoice eth;
        eth.ethernet = true;
        eth.portName = QStringLiteral("ttyS0");
        eth.ip = QStringLiteral("10.0.0.7");
        eth.tcpPort = 1502;
        QTest::newRow("ethernet, other port") << eth;

        ConnChoice highest = eth;
        // The top of the port field's range, which also has to pass through the quint16 of
        // getTcpPort without loss.
        highest.tcpPort = 65535;
        highest.devAddr = 247;
        QTest::newRow("ethernet, highest port") << highest;
    }
    void choiceRoundTrip()
    {
        QFETCH(ConnChoice, choice);
        g_ports = QStringList{"ttyS0", "ttyUSB0"};
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        dlg.setChoice(choice);
        QCOMPARE(dlg.isUseEth(), choice.ethernet);
        QCOMPARE(f.tabs->currentIndex(), choice.ethernet ? 1 : 0);
        QCOMPARE(dlg.getPortName(), choice.portName);
        QCOMPARE(dlg.getBaud(), choice.baud);
        QCOMPARE(dlg.getParity(), choice.parity);
        QCOMPARE(dlg.getStopBits(), choice.stopBits);
        QCOMPARE(dlg.getDevAddr(), choice.devAddr);
        QCOMPARE(dlg.getIp(), choice.ip);
        // Cast to int because QCOMPARE wants the same type on both sides.
        QCOMPARE(int(dlg.getTcpPort()), choice.tcpPort);
        QCOMPARE(dlg.isAutoReconnect(), choice.autoReconnect);
        // Compares the choice read back as a whole, in addition to the single accessors above.
        QVERIFY(dlg.choice() == choice);
    }

    // What the form cannot show leaves the field as it was instead of a wrong value.
    void choiceOutsideTheForm()
    {
        DialogChoseConnPort dlg;
        Form f(dlg);
        QVERIFY(f.complete());
        ConnChoice odd;
        // 12345 is not among the listed rates, so the box stays at 9600.
        odd.baud = 12345;
        // The first group exceeds 255, so the form's own address has to stay.
        odd.ip = QStringLiteral("300.1.2.3");
        dlg.setChoice(odd);
        QCOMPARE(dlg.getBaud(), 9600);
        QCOMPARE(dlg.getIp(), QStringLiteral("192.168.1.30"));
    }
};

// Supplies main() with a QApplication and runs the test slots in the order they are declared,
// which the first refresh test relies on. The moc output is included below because the Q_OBJECT
// class lives in this source file.
QTEST_MAIN(TstDialogChoseConnPort)
#include "tst_dialogchoseconnport.moc"
