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
// It shows and drives a Station (the connection, the session, the recorder) that outlives it.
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
    void dialogAddDevSureBtn_slot();
    void deviceIdentified_slot(DefDevInf *dev);
    void connectFailed_slot();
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
    // The station's session: the connection, its loss rule and its automatic reconnect.
    DeviceSession *session = nullptr;
    // The open "lost" box of an unattended run; a further loss while it is up raises no second.
    QPointer<QMessageBox> lostBox;
    StatusLine *statusLine = nullptr;
    WindowSettings *windowSettings = nullptr;

    // Set while the range warning is up: the spin box finishes editing a second time when the
    // box takes the focus, which must not stack a second warning on the first.
    bool yRangeWarningOpen = false;
};

#endif // MAINWINDOW_H
