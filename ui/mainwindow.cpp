#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "globals.h"
#include "recording/storedamrealdata.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QUrl>

namespace {
constexpr quint16 kIdentityStartAddr = 0xA000;
constexpr quint16 kAiStartAddr = 0x0200;
constexpr short kModbusTcpPort = 502;
constexpr qint64 kLostAfterMs = 10000;

bool isReadAt(const ModbusPort::MB_DATA &rec, quint16 startAddr)
{
    return rec.rw == 1 && quint16(rec.unit.startAddress()) == startAddr;
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags()), ui(new Ui::MainWindow), dialogChoseConnPort(nullptr)
{
    ui->setupUi(this);

    dialogChoseConnPort.setModal(true);
    connect(&dialogChoseConnPort, &DialogChoseConnPort::sigClickedSureBtn, this,
            &MainWindow::dialogAddDevSureBtn_slot);

    aiOkTimer.start();

    connect(pConnectDev, &ConnectDev::mbRwAnalysisFinish_sig, this,
            &MainWindow::mbRwAnalysisFinish_slot);
    connect(pConnectDev, &ConnectDev::mbRwAnalysisFinish_aiVal_sig, this,
            &MainWindow::mbRwAnalysisFinish_aiVal_slot);
}

MainWindow::~MainWindow()
{
    if (pStoreDamRealData) {
        delete pStoreDamRealData;
        pStoreDamRealData = nullptr;
    }
    delete ui;
}

void MainWindow::on_btnSelectCommPort_clicked()
{
    if (ui->btnSelectCommPort->text() == tr("连接设备")) {
        dialogChoseConnPort.show();
        return;
    }
    if (!pConnectDev)
        return;

    pConnectDev->closeAllDev();
    abandonPendingAttempt();
    connectedPort = nullptr;
    ui->btnSelectCommPort->setText(tr("连接设备"));
    ui->treeViewDevInf->clearDisDevInf();
    ui->chartDisLine->clearDis();
    if (ui->cbxSaveDatatoExcel->isChecked())
        ui->cbxSaveDatatoExcel->setChecked(false);
}

void MainWindow::dialogAddDevSureBtn_slot()
{
    // One module at a time: while one is connected (or lost but not yet closed by the user) a
    // confirmation has nothing to start.
    if (ui->btnSelectCommPort->text() != tr("连接设备"))
        return;
    // A newer confirmation replaces an attempt still waiting for its identity, so two modules
    // never feed the same curves and recording.
    abandonPendingAttempt();

    int result = -1;
    if (dialogChoseConnPort.isUseEth()) {
        result = pConnectDev->addEthDev(dialogChoseConnPort.getIp(), kModbusTcpPort);
    } else if (dialogChoseConnPort.isUseUart()) {
        result = pConnectDev->addUartDev(
            dialogChoseConnPort.getPortName(), dialogChoseConnPort.getBaud(),
            uchar(dialogChoseConnPort.getDevAddr()), dialogChoseConnPort.getParity(),
            dialogChoseConnPort.getStopBits());
    } else {
        return;
    }
    // A port that cannot be opened shows nothing; its outcome never arrives.
    if (result == 0)
        attemptPort = newestPort();
}

void MainWindow::mbRwAnalysisFinish_slot(int err, ModbusPort::MB_DATA curMbData)
{
    if (!isReadAt(curMbData, kIdentityStartAddr))
        return;
    if (curMbData.mbPort != attemptPort.data()) {
        // The outcome of an attempt that was abandoned: its port is closed already, closing it
        // again also stops polling should its module have been accepted after all.
        if (curMbData.mbPort && curMbData.mbPort != connectedPort.data())
            curMbData.mbPort->closePort();
        return;
    }
    attemptPort = nullptr;

    if (err != 0) {
        if (curMbData.mbPort)
            curMbData.mbPort->closePort();
        QMessageBox::warning(this, tr("连接设备失败"),
                             tr("没有收到这响应，请检查通信线路和通信参数。"));
        return;
    }

    auto *dev = static_cast<DefDevInf *>(curMbData.userdata);
    const double yMin = ui->dsbChartYAxialDisValRangeMin->value();
    const double yMax = ui->dsbChartYAxialDisValRangeMax->value();
    ui->treeViewDevInf->addDisDevInf(dev);
    ui->chartDisLine->startDis(dev, yMin, yMax);
    ui->btnSelectCommPort->setText(QStringLiteral("关闭设备连接"));
    connectedPort = curMbData.mbPort;
    aiOkTimer.restart();
}

void MainWindow::mbRwAnalysisFinish_aiVal_slot(int err, ModbusPort::MB_DATA curMbData)
{
    if (!isReadAt(curMbData, kAiStartAddr))
        return;
    if (connectedPort.isNull() || curMbData.mbPort != connectedPort.data())
        return;

    if (err == 0) {
        aiOkTimer.restart();
        auto *dev = static_cast<DefDevInf *>(curMbData.userdata);
        ui->treeViewDevInf->refreshAiDisDevInf(dev);
        ui->chartDisLine->addAiVal(dev);
        if (pStoreDamRealData)
            pStoreDamRealData->addRealData(dev);
        return;
    }

    if (aiOkTimer.elapsed() > kLostAfterMs) {
        ui->chartDisLine->pauseDis();
        connectedPort->closePort();
        // Reports still draining from the closed port must not raise the box again.
        connectedPort = nullptr;
        QMessageBox::warning(this, tr("连接丢失"),
                             tr("没有收到这响应，请检查通信线路，并关闭后重新连接。"));
    }
}

void MainWindow::on_cbxSaveDatatoExcel_stateChanged(int arg1)
{
    Q_UNUSED(arg1)
    if (!ui->cbxSaveDatatoExcel->isChecked()) {
        if (pStoreDamRealData)
            pStoreDamRealData->closeSave();
        return;
    }

    auto *dialog = new QFileDialog(this, QString(), QString(), QString());
    dialog->setModal(true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setWindowTitle(QStringLiteral("请选择保存数据的文件夹"));
    connect(dialog, &QFileDialog::fileSelected, dialog, [this](const QString &folder) {
        if (!pStoreDamRealData)
            return;
        pStoreDamRealData->openSave(folder);
        pStoreDamRealData->setSaveSpaceTimsMs(float(ui->dSboxSaveExcelSpace->value() * 1000));
    });
    connect(dialog, &QFileDialog::rejected, dialog, [this]() {
        qDebug() << "rejected";
        ui->cbxSaveDatatoExcel->setChecked(false);
    });
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    dialog->show();
}

void MainWindow::on_btnOpenExcelDataDir_clicked()
{
    const QString dir =
        pStoreDamRealData ? QDir::toNativeSeparators(pStoreDamRealData->getSaveDir()) : QString();
    if (dir.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("打开存储目录失败"),
                             QStringLiteral("没有数据被存储。"));
        return;
    }
    // A folder name may hold '#', '?' or '%'; only a URL built from the path keeps them literal.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(dir)));
}

void MainWindow::on_dSboxSaveExcelSpace_editingFinished()
{
    const float ms = float(ui->dSboxSaveExcelSpace->value() * 1000);
    qDebug() << "setSaveSpaceTimsMs" << ms;
    if (pStoreDamRealData)
        pStoreDamRealData->setSaveSpaceTimsMs(ms);
}

void MainWindow::on_btnChartSet_clicked()
{
    ui->chartDisLine->openSetDialog();
}

void MainWindow::on_btnChartExportPng_clicked()
{
    auto *dialog = new QFileDialog(this, QString(), QString(), QString());
    dialog->setModal(true);
    // A save dialog must accept names that do not exist yet, and the proposed name carries no
    // suffix of its own, so the image format comes from the default suffix.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setWindowTitle(QString());
    dialog->setNameFilter(tr("Images (*.png)"));
    dialog->setDirectory(QStringLiteral("."));
    dialog->setViewMode(QFileDialog::List);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->selectFile(QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd hh_mm_ss")));
    connect(dialog, &QFileDialog::fileSelected, dialog, [this](const QString &path) {
        if (path.isEmpty())
            return;
        ui->chartDisLine->grab().toImage().save(path);
    });
    connect(dialog, &QFileDialog::rejected, dialog, []() { qDebug() << "rejected"; });
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    dialog->show();
}

void MainWindow::on_dsbChartYAxialDisValRangeMax_editingFinished()
{
    applyYAxialRange();
}

void MainWindow::on_dsbChartYAxialDisValRangeMin_editingFinished()
{
    applyYAxialRange();
}

void MainWindow::applyYAxialRange()
{
    if (yRangeWarningOpen)
        return;
    const double yMin = ui->dsbChartYAxialDisValRangeMin->value();
    const double yMax = ui->dsbChartYAxialDisValRangeMax->value();
    if (yMin < yMax) {
        ui->chartDisLine->setYAxialDisValRange(yMin, yMax);
        return;
    }
    yRangeWarningOpen = true;
    QMessageBox::warning(this, QStringLiteral("指定的纵轴数据范围错误"),
                         QStringLiteral("纵轴的数据范围最小值需小于最大值"));
    yRangeWarningOpen = false;
}

void MainWindow::abandonPendingAttempt()
{
    if (attemptPort.isNull())
        return;
    // Closing discards the queued identity read, so the abandoned attempt reports nothing more.
    attemptPort->closePort();
    attemptPort = nullptr;
}

ModbusPort *MainWindow::newestPort() const
{
    return pConnectDev->portList.isEmpty() ? nullptr : pConnectDev->portList.last();
}
