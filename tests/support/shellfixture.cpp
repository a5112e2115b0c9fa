/*
 * Runs the main window in a test as a user would, against a simulator on 127.0.0.1. WindowHarness
 * owns the station, the window, the simulator and a closer for message boxes; start() builds the
 * window, connectToSim() links it and stop() takes all of it down in a fixed order. The free
 * functions find dialogs and their widgets by type and object name, and read recorded workbooks
 * back to check the times and kinds of their rows. Functions that return a QString as their
 * verdict give an empty one for success and the reason otherwise.
 */
#include "tests/support/shellfixture.h"

#include "dam/devicesession.h"
#include "station/station.h"
#include "tests/support/simprocess.h"
#include "ui/dialogchoseconnport.h"
#include "ui/mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QTest>

namespace shell {

// Timers on the monotonic clock share one reference point, so a timer started just now gives a
// time comparable with other results of this function. It is not comparable with rowTimeMs(),
// which counts from the epoch.
qint64 monotonicNowMs()
{
    QElapsedTimer t;
    t.start();
    return t.msecsSinceReference();
}

MessageBoxCloser::MessageBoxCloser(QObject *parent) : QObject(parent)
{
    connect(&pollTimer, &QTimer::timeout, this, &MessageBoxCloser::poll);
    // A timer also fires in the nested event loop of a modal box, so the box is closed even while
    // the code that opened it is blocked in exec().
    pollTimer.start(20);
}

int MessageBoxCloser::count(const QString &title) const
{
    int n = 0;
    for (const SeenBox &b : seen)
        n += b.title == title ? 1 : 0;
    return n;
}

QString MessageBoxCloser::describe() const
{
    QStringList lines;
    for (const SeenBox &b : seen)
        lines << b.title + QStringLiteral(": ") + b.text;
    return lines.join(QLatin1Char('\n'));
}

void MessageBoxCloser::poll()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        // Recorded before the click, since closing may let the box's owner destroy it.
        seen.append({box->windowTitle(), box->text(), box->informativeText(), monotonicNowMs()});
        // A box without an OK button is dismissed as if by Escape, so that it cannot hold up the
        // test.
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }
}

WindowHarness::WindowHarness() = default;

WindowHarness::~WindowHarness() = default;

// The closer comes first, so it already exists when the station or the window raises a box.
// beforeWindow can prepare the station before the window reads anything from it.
bool WindowHarness::start(const std::function<void(Station *)> &beforeWindow)
{
    boxCloser = std::make_unique<MessageBoxCloser>();
    stationInUse = std::make_unique<Station>();
    if (beforeWindow)
        beforeWindow(stationInUse.get());
    mainWindow = new MainWindow(stationInUse.get());
    mainWindow->show();
    return QTest::qWaitForWindowExposed(mainWindow);
}

QString WindowHarness::stop()
{
    // Disconnects by the same button a user would press. The check of mainWindow comes first
    // because isConnected() looks the button up in it.
    if (mainWindow && isConnected())
        QTest::mouseClick(connectButton(), Qt::LeftButton);
    // The window was given a plain pointer to the station, so it has to go first.
    delete mainWindow;
    mainWindow = nullptr;
    stationInUse.reset();
    // Counted while the simulator still holds its end, so a port left open would show.
    const int linksLeft = ownConnectionsTo502();
    sim.reset();
    boxCloser.reset();
    return linksLeft == 0 ? QString()
                          : QStringLiteral("%1 links outlived the station that owns their ports")
                                .arg(linksLeft);
}

QString WindowHarness::restart()
{
    // Closing sends the window its close event, which deleting it alone would not do.
    mainWindow->close();
    const QString failure = stop();
    if (!failure.isEmpty())
        return failure;
    // The new window starts with a fresh station that no beforeWindow has prepared. stop() has
    // also dropped the simulator, so a test that needs one must start it again.
    return start() ? QString() : QStringLiteral("the restarted window was not exposed");
}

bool WindowHarness::startSim(const QStringList &extraArgs)
{
    // The assignment destroys an earlier simulator before the new one is started, as both are told
    // to use the same port.
    sim = std::make_unique<SimProcess>(
        QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:502")} + extraArgs);
    return sim->start();
}

bool WindowHarness::connectToSim(const QStringList &extraArgs)
{
    if (!startSim(extraArgs))
        return false;
    const QString failure = confirmEthernetDialog(mainWindow);
    if (!failure.isEmpty()) {
        qWarning() << failure;
        return false;
    }
    // The button turns with the identity; readings make the link connected.
    return QTest::qWaitFor(
        [this]() {
            return isConnected()
                   && stationInUse->session()->state() == DeviceSession::State::Connected;
        },
        10000);
}

QPushButton *WindowHarness::connectButton() const
{
    return mainWindow->findChild<QPushButton *>(QStringLiteral("btnSelectCommPort"));
}

// Judges by the button's caption, so it needs a window that start() has built and stop() has not
// yet deleted.
bool WindowHarness::isConnected() const
{
    return connectButton()->text() == connectedButtonText();
}

// Hidden dialogs are returned too, so callers that need an open one check isVisible() themselves.
DialogChoseConnPort *connectionDialog()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (auto *d = qobject_cast<DialogChoseConnPort *>(w))
            return d;
    }
    return nullptr;
}

QString confirmEthernetDialog(MainWindow *window, bool clickConnectButton, bool autoReconnect,
                              quint16 tcpPort)
{
    if (clickConnectButton) {
        auto *btn = window->findChild<QPushButton *>(QStringLiteral("btnSelectCommPort"));
        if (!btn)
            return QStringLiteral("no btnSelectCommPort");
        // The click is delivered synchronously and the dialog is looked up right after it. This
        // works only while the dialog opens without blocking in exec().
        QTest::mouseClick(btn, Qt::LeftButton);
    }
    DialogChoseConnPort *dialog = connectionDialog();
    if (!dialog)
        return QStringLiteral("no connection dialog");
    // When the caller opened the dialog, whether it is visible is the caller's to check, as
    // confirmAddModuleDialog() does.
    if (clickConnectButton && !dialog->isVisible())
        return QStringLiteral("connection dialog not shown");

    // The address goes in before anything else, so nothing can ever reach the default address.
    auto *ip = dialog->findChild<QLineEdit *>(QStringLiteral("ltxIpAddr"));
    auto *eth = dialog->findChild<QRadioButton *>(QStringLiteral("rbtUseEth"));
    auto *sure = dialog->findChild<QPushButton *>(QStringLiteral("btnSure"));
    if (!ip || !eth || !sure)
        return QStringLiteral("dialog widgets missing");
    ip->setText(QStringLiteral("127.0.0.1"));
    // Read back through the dialog's own getter, so the test stops before confirming if the dialog
    // would use another address.
    if (dialog->getIp() != QLatin1String("127.0.0.1"))
        return QStringLiteral("dialog address is '%1', not 127.0.0.1").arg(dialog->getIp());
    eth->click();
    auto *reconnect = dialog->findChild<QCheckBox *>(QStringLiteral("cbxAutoReconnect"));
    if (!reconnect)
        return QStringLiteral("no cbxAutoReconnect");
    reconnect->setChecked(autoReconnect);
    // Port 0 leaves the dialog's own value in place.
    if (tcpPort != 0) {
        auto *port = dialog->findChild<QSpinBox *>(QStringLiteral("sbxTcpPort"));
        if (!port)
            return QStringLiteral("no sbxTcpPort");
        port->setValue(tcpPort);
    }
    if (!dialog->isUseEth())
        return QStringLiteral("Ethernet not selected");
    sure->click();
    return QString();
}

QString confirmAddModuleDialog(MainWindow *window, quint16 tcpPort, bool autoReconnect)
{
    auto *add = window->findChild<QPushButton *>(QStringLiteral("btnAddDevice"));
    if (!add || !add->isVisible())
        return QStringLiteral("no visible btnAddDevice");
    QTest::mouseClick(add, Qt::LeftButton);
    DialogChoseConnPort *dialog = connectionDialog();
    if (!dialog || !dialog->isVisible())
        return QStringLiteral("connection dialog not shown");
    // Passing false keeps btnSelectCommPort from being pressed while the dialog opened by
    // btnAddDevice is waiting.
    return confirmEthernetDialog(window, false, autoReconnect, tcpPort);
}

QString confirmSerialDialog(QPushButton *opener, const QString &portName, int devAddr)
{
    // A null opener means that the dialog is already open.
    if (opener)
        QTest::mouseClick(opener, Qt::LeftButton);
    DialogChoseConnPort *dialog = connectionDialog();
    if (!dialog || !dialog->isVisible())
        return QStringLiteral("connection dialog not shown");
    auto *uart = dialog->findChild<QRadioButton *>(QStringLiteral("rbtUseUart"));
    auto *port = dialog->findChild<QComboBox *>(QStringLiteral("cbxUartPort"));
    auto *address = dialog->findChild<QSpinBox *>(QStringLiteral("sbxDevAddr"));
    auto *sure = dialog->findChild<QPushButton *>(QStringLiteral("btnSure"));
    if (!uart || !port || !address || !sure)
        return QStringLiteral("dialog widgets missing");
    uart->click();
    // A pseudo-terminal is not among the lines the dialog lists by itself.
    if (port->findText(portName) < 0)
        port->addItem(portName);
    port->setCurrentIndex(port->findText(portName));
    address->setValue(devAddr);
    // Line and address are read back through the dialog, since a spin box clamps a value outside
    // its range without any error.
    if (!dialog->isUseUart() || dialog->getPortName() != portName)
        return QStringLiteral("serial line %1 not selected").arg(portName);
    if (dialog->getDevAddr() != devAddr)
        return QStringLiteral("device address is %1, not %2")
            .arg(dialog->getDevAddr())
            .arg(devAddr);
    sure->click();
    return QString();
}

QList<QMessageBox *> visibleBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

QMessageBox *visibleBox(const QString &title)
{
    for (QMessageBox *box : visibleBoxes()) {
        if (box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

// Collects the socket inodes behind this process's descriptors, then counts the established
// connections in the kernel's TCP tables that have one of them. This relies on Linux's /proc.
int ownConnectionsTo502()
{
    QSet<QString> ownInodes;
    const QDir fdDir(QStringLiteral("/proc/self/fd"));
    const QStringList fds = fdDir.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files);
    for (const QString &fd : fds) {
        const QString target = QFile::symLinkTarget(fdDir.filePath(fd));
        const int at = target.indexOf(QLatin1String("socket:["));
        // The link target ends like socket:[12345]. Skipping the 8 characters of the prefix and
        // chopping the bracket leaves 12345.
        if (at >= 0)
            ownInodes.insert(target.mid(at + 8).chopped(1));
    }
    int n = 0;
    // A connection made through an IPv6 socket is listed only in the second table, even if its
    // peer has an IPv4 address.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine(); // header
        while (!f.atEnd()) {
            const QStringList cols =
                QString::fromLatin1(f.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (cols.size() < 10)
                continue;
            // Column 2 is the remote end with its port in hexadecimal: 0x01F6 is 256 + 240 + 6 =
            // 502. An accepted socket on the simulator's side has 502 as its local port and does
            // not match. Column 3 is the state, 01 for established, and column 9 the inode.
            const bool toPort502 = cols.at(2).endsWith(QLatin1String(":01F6"));
            const bool established = cols.at(3) == QLatin1String("01");
            if (toPort502 && established && ownInodes.contains(cols.at(9)))
                ++n;
        }
    }
    return n;
}

QFileDialog *waitForFileDialog(QWidget *window, int timeoutMs)
{
    QFileDialog *shown = nullptr;
    // The dialog is reported through the pointer; whether it came in time is its being set.
    (void)QTest::qWaitFor(
        [&]() {
            const QList<QFileDialog *> dialogs = window->findChildren<QFileDialog *>();
            for (QFileDialog *d : dialogs) {
                if (d->isVisible())
                    shown = d;
            }
            return shown != nullptr;
        },
        timeoutMs);
    return shown;
}

// Has Python's openpyxl turn the active sheet into JSON, one array of strings per row, with empty
// cells as empty strings. A failed or timed-out script gives an empty list, just as a sheet
// without rows does, so callers should treat empty as a failure.
QList<QStringList> readWorkbook(const QString &path)
{
    QString python = qEnvironmentVariable("PYTHON3");
    if (python.isEmpty())
        python = QStringLiteral("/usr/bin/python3");
    const QString script =
        QStringLiteral("import json, sys, openpyxl\n"
                       "wb = openpyxl.load_workbook(sys.argv[1])\n"
                       "ws = wb.active\n"
                       "print(json.dumps([['' if c is None else str(c) for c in r]"
                       " for r in ws.iter_rows(values_only=True)]))\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, path});
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QList<QStringList> rows;
    const QJsonArray arr = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    for (const QJsonValue &r : arr) {
        QStringList cells;
        for (const QJsonValue &c : r.toArray())
            cells << c.toString();
        rows << cells;
    }
    return rows;
}

QString newestWorkbook(const QString &folder)
{
    // QDir::Time sorts by modification time with the latest first.
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("saveData*.xlsx")}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : files.first().absoluteFilePath();
}

qint64 rowTimeMs(const QStringList &row)
{
    // Cells 1 and 2 hold date and time. A row too short to have them yields empty texts, hence an
    // invalid time and -1.
    const QDateTime t =
        QDateTime::fromString(row.value(1).trimmed() + QLatin1Char(' ') + row.value(2).trimmed(),
                              QStringLiteral("yy-MM-dd hh:mm:ss zzz"));
    // Two-digit years parse into the 1900s.
    return t.isValid() ? t.addYears(100).toMSecsSinceEpoch() : -1;
}

// Looks for a late first row, a gap between neighbours and an early end. With fromMs 1000, leadMs
// 500 and maxGapMs 300, rows at 1400, 1650 and 2000 pass the first check, as 400 is within 500,
// but fail at the third row: 2000 - 1650 = 350.
QString checkRowCoverage(const QList<QStringList> &rows, qint64 fromMs, qint64 toMs, qint64 leadMs,
                         qint64 maxGapMs)
{
    if (rows.isEmpty())
        return QStringLiteral("no rows");
    qint64 previous = -1;
    for (int i = 0; i < rows.size(); ++i) {
        const qint64 t = rowTimeMs(rows.at(i));
        if (t < 0)
            return QStringLiteral("row %1 has no time: %2").arg(i).arg(rows.at(i).join('|'));
        if (i == 0 && t - fromMs > leadMs)
            return QStringLiteral("the first row comes %1 ms after the start").arg(t - fromMs);
        if (previous >= 0 && t - previous > maxGapMs)
            return QStringLiteral("%1 ms between rows %2 and %3")
                .arg(t - previous)
                .arg(i)
                .arg(i + 1);
        previous = t;
    }
    // The loop leaves the last row's time in previous, and the end is held to the same limit as
    // the gaps.
    if (toMs - previous > maxGapMs)
        return QStringLiteral("the last row comes %1 ms before the end").arg(toMs - previous);
    return QString();
}

// Reduces the rows to one letter per run: T where the first cell is the timeout mark, S for the
// rest. Two plain rows, three timeouts and one plain row give STS, so a test can check the order
// without knowing how many rows there were.
QString runsOfRows(const QList<QStringList> &rows)
{
    QString runs;
    for (const QStringList &row : rows) {
        const QChar kind = row.value(0) == QStringLiteral("超时") ? 'T' : 'S';
        if (!runs.endsWith(kind))
            runs += kind;
    }
    return runs;
}

} // namespace shell
