#ifndef SHELLFIXTURE_H
#define SHELLFIXTURE_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>

class DialogChoseConnPort;
class MainWindow;
class Station;
class QFileDialog;
class QPushButton;
class QWidget;
class SimProcess;

class QMessageBox;

namespace shell {

// Milliseconds on the monotonic clock that QElapsedTimer reads.
qint64 monotonicNowMs();

struct SeenBox
{
    QString title;
    QString text;
    QString informativeText;
    qint64 atMs; // monotonicNowMs() when first seen
};

// Closes every message box that comes up, once, and remembers what it said. Polls from a timer,
// so it also reaches boxes that run their own event loop inside a slot.
class MessageBoxCloser : public QObject
{
    Q_OBJECT
public:
    explicit MessageBoxCloser(QObject *parent = nullptr);
    QList<SeenBox> boxes() const { return seen; }
    int count(const QString &title) const;
    // "title: text" of every box seen, for failure messages.
    QString describe() const;

private:
    void poll();
    QTimer pollTimer;
    QList<SeenBox> seen;
};

// The connect button's text while a module is connected, in the language installed.
inline QString connectedButtonText()
{
    return QCoreApplication::translate("MainWindow", "关闭设备连接");
}

// One test's station (connection, session, recorder), its main window, the message-box closer
// and the module simulator. start() in init(), stop() in cleanup().
class WindowHarness
{
public:
    WindowHarness();
    ~WindowHarness();
    WindowHarness(const WindowHarness &) = delete;
    WindowHarness &operator=(const WindowHarness &) = delete;

    // Starts the closer, makes a fresh station, hands it to beforeWindow (so a test hears of
    // every report before the window does) and shows a fresh window on it.
    // False when the window was not exposed.
    bool start(const std::function<void(Station *)> &beforeWindow = {});
    // Disconnects when connected, deletes the window, then the station (which saves the pending
    // rows and must take every port with it), stops the simulator and the closer. Empty string on
    // success, else what went wrong.
    QString stop();
    // Closes the window as the user closes it (that is when it keeps its settings), then stop()s
    // and start()s afresh: the next run of the program on the same settings. Empty string on
    // success, else what went wrong.
    QString restart();

    // Launches the simulator on 127.0.0.1:502 with these extra arguments.
    bool startSim(const QStringList &extraArgs);
    // startSim(), then connects the window through the dialog and waits until it is connected
    // (the module identified and its readings arriving).
    bool connectToSim(const QStringList &extraArgs);

    MainWindow *window() const { return mainWindow; }
    Station *station() const { return stationInUse.get(); }
    MessageBoxCloser *closer() const { return boxCloser.get(); }
    QPushButton *connectButton() const;
    bool isConnected() const;

private:
    std::unique_ptr<Station> stationInUse;
    MainWindow *mainWindow = nullptr;
    std::unique_ptr<MessageBoxCloser> boxCloser;
    std::unique_ptr<SimProcess> sim;
};

// The connection dialog among the top-level windows, shown or not; nullptr when there is none.
DialogChoseConnPort *connectionDialog();

// Clicks the connect button, fills the connection dialog for Ethernet at 127.0.0.1 and confirms.
// Returns an empty string on success, else what went wrong (nothing is confirmed then).
// autoReconnect sets the dialog's "断线自动重连" box; a tcpPort other than 0 its port field.
QString confirmEthernetDialog(MainWindow *window, bool clickConnectButton = true,
                              bool autoReconnect = true, quint16 tcpPort = 0);

// Clicks "添加设备" (shown once a module is connected) and fills the dialog it opens as
// confirmEthernetDialog does, for the module on tcpPort. Empty on success, else what went wrong.
QString confirmAddModuleDialog(MainWindow *window, quint16 tcpPort, bool autoReconnect = true);

// Clicks opener (the connect button or "添加设备"; nullptr when the dialog is open already),
// chooses the serial line portName at device address devAddr and confirms. Empty string on
// success, else what went wrong (nothing is confirmed then).
QString confirmSerialDialog(QPushButton *opener, const QString &portName, int devAddr = 1);

// The message boxes on screen now, and the one among them with this title (nullptr if none).
QList<QMessageBox *> visibleBoxes();
QMessageBox *visibleBox(const QString &title);

// Number of this process's TCP connections to port 502 that are established.
int ownConnectionsTo502();

// The visible QFileDialog child of the window, waiting for it up to timeoutMs.
QFileDialog *waitForFileDialog(QWidget *window, int timeoutMs = 5000);

// Workbook cells as text, row by row, read with openpyxl; empty on any failure.
QList<QStringList> readWorkbook(const QString &path);

// The newest saveData*.xlsx in a folder, or an empty string.
QString newestWorkbook(const QString &folder);

// Epoch milliseconds of a sample row's date and time cells (" yy-MM-dd", " hh:mm:ss zzz"), or -1.
qint64 rowTimeMs(const QStringList &row);

// Whether rows (title left out) cover the time from fromMs to toMs: the first row at most
// leadMs after fromMs, the last at most maxGapMs before toMs, and no two neighbours further
// apart than maxGapMs. Empty when they do, else the first place they do not.
QString checkRowCoverage(const QList<QStringList> &rows, qint64 fromMs, qint64 toMs, qint64 leadMs,
                         qint64 maxGapMs);

// The runs of a recording's rows (title left out): "S" for samples, "T" for timeout rows, one
// letter per run, so a lost and found module reads "STS".
QString runsOfRows(const QList<QStringList> &rows);

} // namespace shell

#endif // SHELLFIXTURE_H
