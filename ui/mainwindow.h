#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "ui/dialogchoseconnport.h"

#include <QMainWindow>
#include <QPointer>

class DefDevInf;
class DeviceSession;
class QMessageBox;
class Station;
class StatusLine;
class WindowSettings;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

// The program's only top-level window: the connect/disconnect button, the device tree, the live
// chart and the recording controls.
//
// It shows and drives a Station (the connection, the sessions, the recorder) that outlives it.
// Every module identified gets its row in the tree and its curves in the chart; "添加设备" adds
// one more module through the same dialog, "关闭此设备" on a module's row closes that module
// alone, and "关闭设备连接" closes them all.
//
// Threading: GUI thread only. Every slot runs there, including the session's, which run inside
// a port's report: every box opened from them is opened with open(), never exec(). The
// recorder has its own worker thread; this class only calls its GUI-side operations.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(Station *station, QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void on_btnSelectCommPort_clicked();
    void on_btnAddDevice_clicked();
    void dialogAddDevSureBtn_slot();
    void aiValues_slot(DefDevInf *dev);
    void linkLost_slot();
    void linkBack_slot();
    void otherModule_slot(const QString &name);
    void recordingFailed_slot(const QString &filePath, const QString &folder,
                              const QString &reason);
    void on_cbxSaveDatatoExcel_stateChanged(int arg1);
    void on_btnOpenExcelDataDir_clicked();
    void on_dSboxSaveExcelSpace_editingFinished();
    void on_btnChartSet_clicked();
    void on_btnChartExportPng_clicked();
    void on_dsbChartYAxialDisValRangeMax_editingFinished();
    void on_dsbChartYAxialDisValRangeMin_editingFinished();
    void on_cbxChartYAxialAuto_toggled(bool checked);

private:
    // Every report of a session reaches the window through here, for the first session and
    // for each one that joins.
    void connectSession(DeviceSession *session);
    void moduleIdentified(DeviceSession *session, DefDevInf *dev);
    void moduleConnectFailed(DeviceSession *session);
    // A module's curves end at its loss; the time axis stands only while no module is left up.
    void moduleLost(DeviceSession *session);
    // "关闭此设备": that module alone, or everything when it is the only one.
    void closeModule(DefDevInf *dev);
    // Its row and curves go; called again when the station drops the session, which is fine.
    void forgetModule(DeviceSession *session);
    void closeAllModules();
    // The window as before any connection.
    void showUnconnected();
    // Names each module's row and curves by what sets it apart, once more than one is shown.
    void relabelModules();
    void applyYAxialRange();
    // A warning that does not block: the window goes on showing values behind it.
    // Opens a record file (or, with folder, a folder of them) in a review window.
    void openRecord(bool folder);
    QMessageBox *openWarning(const QString &title, const QString &text);
    void showConnectFailed(const QString &reason);
    void showExportFailed(const QString &path, const QString &reason);

    Ui::MainWindow *ui;
    DialogChoseConnPort dialogChoseConnPort;
    Station *const station;
    // The modules on show, in the order they were identified, with their sessions. The block is
    // kept here: a session forgets it when closed, before the station tells of its leaving.
    struct ShownModule
    {
        DeviceSession *session = nullptr;
        DefDevInf *dev = nullptr;
    };
    QList<ShownModule> shownModules;
    int shownIndex(const DeviceSession *session) const;
    // The dialog was opened by "添加设备": its confirmation adds a module.
    bool dialogAdds = false;
    // The open "lost" box of an unattended run; a further loss while it is up raises no second.
    QPointer<QMessageBox> lostBox;
    StatusLine *statusLine = nullptr;
    WindowSettings *windowSettings = nullptr;

    // Set while the range warning is up: the spin box finishes editing a second time when the
    // box takes the focus, which must not stack a second warning on the first.
    bool yRangeWarningOpen = false;
};

#endif // MAINWINDOW_H
