#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "communication/modbusport.h"
#include "ui/dialogchoseconnport.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

// The program's only top-level window: the connect/disconnect button, the device tree, the live
// chart and the recording controls.
//
// Threading: GUI thread only. Every slot runs there, including the two analysis slots, which
// ConnectDev calls directly from inside a port's report. The recorder it drives
// (pStoreDamRealData) has its own worker thread; this class only calls its GUI-side operations.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void on_btnSelectCommPort_clicked();
    void dialogAddDevSureBtn_slot();
    void mbRwAnalysisFinish_slot(int err, ModbusPort::MB_DATA curMbData);
    void mbRwAnalysisFinish_aiVal_slot(int err, ModbusPort::MB_DATA curMbData);
    void on_cbxSaveDatatoExcel_stateChanged(int arg1);
    void on_btnOpenExcelDataDir_clicked();
    void on_dSboxSaveExcelSpace_editingFinished();
    void on_btnChartSet_clicked();
    void on_btnChartExportPng_clicked();
    void on_dsbChartYAxialDisValRangeMax_editingFinished();
    void on_dsbChartYAxialDisValRangeMin_editingFinished();

private:
    void applyYAxialRange();
    void abandonPendingAttempt();
    ModbusPort *newestPort() const;

    Ui::MainWindow *ui;
    DialogChoseConnPort dialogChoseConnPort;
    QElapsedTimer aiOkTimer;

    // The port of the attempt whose identity read has not been answered yet, and the port of the
    // accepted module. Only reports from these two are acted on, so a module abandoned by a newer
    // attempt, or one already disconnected, can never raise a box or feed the display.
    QPointer<ModbusPort> attemptPort;
    QPointer<ModbusPort> connectedPort;

    // Set while the range warning is up: the spin box finishes editing a second time when the
    // box takes the focus, which must not stack a second warning on the first.
    bool yRangeWarningOpen = false;
};

#endif // MAINWINDOW_H
