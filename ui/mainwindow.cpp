#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

#include "dam/connectdev.h"
#include "dam/defdevinf.h"
#include "dam/devicesession.h"
#include "recording/storedamrealdata.h"
#include "station/station.h"
#include "ui/imageexport.h"
#include "ui/modulelabel.h"
#include "ui/review/reviewwindow.h"
#include "ui/statusline.h"
#include "ui/windowsettings.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QUrl>
#include <QtCharts/QLineSeries>

namespace {
// Long enough to be read, short enough not to hide the link's state for long.
constexpr int kExportNoteMs = 5000;
} // namespace

MainWindow::MainWindow(Station *station, QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags()),
      ui(new Ui::MainWindow),
      dialogChoseConnPort(nullptr),
      station(station)
{
    ui->setupUi(this);

    dialogChoseConnPort.setModal(true);
    connect(&dialogChoseConnPort, &DialogChoseConnPort::sigClickedSureBtn, this,
            &MainWindow::dialogAddDevSureBtn_slot);

    for (DeviceSession *session : station->sessions())
        connectSession(session);
    connect(station, &Station::sessionAdded_sig, this, &MainWindow::connectSession);
    connect(station, &Station::sessionRemoved_sig, this, &MainWindow::forgetModule);
    statusLine = new StatusLine(statusBar(), station, this);

    connect(station->connection(), &ConnectDev::reading_sig, ui->treeViewDevInf,
            &SQTreeView::diReading_slot);
    ui->treeViewDevInf->setChannelPens([this](const DefDevInf *module, int channel) {
        return ui->chartDisLine->curvePen(module, channel);
    });
    connect(ui->treeViewDevInf, &SQTreeView::closeModuleRequested_sig, this,
            &MainWindow::closeModule);
    // A record file opens with the rest of its series; a folder opens every series in it.
    auto *openMenu = new QMenu(ui->btnOpenRecord);
    connect(openMenu->addAction(tr("打开文件…")), &QAction::triggered, this,
            [this] { openRecord(false); });
    connect(openMenu->addAction(tr("打开文件夹…")), &QAction::triggered, this,
            [this] { openRecord(true); });
    ui->btnOpenRecord->setMenu(openMenu);
    windowSettings = new WindowSettings(this, &dialogChoseConnPort);
    windowSettings->restore();
}

MainWindow::~MainWindow()
{
    // The station goes on without a window: nothing it reports may reach this one.
    station->disconnect(this);
    for (DeviceSession *session : station->sessions())
        session->disconnect(this);
    delete ui;
}

void MainWindow::connectSession(DeviceSession *session)
{
    connect(session, &DeviceSession::identified_sig, this,
            [this, session](DefDevInf *dev) { moduleIdentified(session, dev); });
    connect(session, &DeviceSession::connectFailed_sig, this,
            [this, session] { moduleConnectFailed(session); });
    connect(session, &DeviceSession::aiValues_sig, this, &MainWindow::aiValues_slot);
    connect(session, &DeviceSession::lost_sig, this, &MainWindow::linkLost_slot);
    connect(session, &DeviceSession::reconnected_sig, this, &MainWindow::linkBack_slot);
    connect(session, &DeviceSession::otherModule_sig, this, &MainWindow::otherModule_slot);
    // Each module records on its own; emitted from the recording thread, so these arrive queued.
    if (StoreDamRealData *recorder = station->recorderOf(session))
        connect(recorder, &StoreDamRealData::saveFailed_sig, this,
                &MainWindow::recordingFailed_slot);
}

void MainWindow::on_btnSelectCommPort_clicked()
{
    if (ui->btnSelectCommPort->text() == tr("连接设备")) {
        dialogAdds = false;
        dialogChoseConnPort.show();
        return;
    }
    closeAllModules();
}

void MainWindow::on_btnAddDevice_clicked()
{
    dialogAdds = true;
    dialogChoseConnPort.show();
}

void MainWindow::closeAllModules()
{
    // Also ends any reconnect in progress. The first session stays, closed, for the next
    // connection; the ones added go.
    const QList<DeviceSession *> sessions = station->sessions();
    for (DeviceSession *session : sessions) {
        if (session != station->session())
            station->removeSession(session);
    }
    station->session()->close();
    showUnconnected();
}

void MainWindow::showUnconnected()
{
    shownModules.clear();
    ui->btnSelectCommPort->setText(tr("连接设备"));
    ui->btnAddDevice->hide();
    ui->treeViewDevInf->clearDisDevInf();
    ui->chartDisLine->clearDis();
    if (ui->cbxSaveDatatoExcel->isChecked())
        ui->cbxSaveDatatoExcel->setChecked(false);
}

int MainWindow::shownIndex(const DeviceSession *session) const
{
    for (int i = 0; i < shownModules.size(); ++i) {
        if (shownModules.at(i).session == session)
            return i;
    }
    return -1;
}

void MainWindow::closeModule(DefDevInf *dev)
{
    DeviceSession *session = nullptr;
    for (const ShownModule &shown : qAsConst(shownModules))
        session = shown.dev == dev ? shown.session : session;
    if (!session)
        return;
    if (shownModules.size() == 1) {
        closeAllModules();
        return;
    }
    station->removeSession(session);
    // The station has told of it already; this is for a session it would not let go.
    forgetModule(session);
}

void MainWindow::forgetModule(DeviceSession *session)
{
    const int i = shownIndex(session);
    if (i < 0)
        return;
    DefDevInf *dev = shownModules.takeAt(i).dev;
    if (shownModules.isEmpty()) {
        showUnconnected();
        return;
    }
    ui->treeViewDevInf->removeDisDevInf(dev);
    ui->chartDisLine->removeModule(dev);
    relabelModules();
}

void MainWindow::relabelModules()
{
    QVector<ModuleLabel::Module> modules;
    for (const ShownModule &shown : qAsConst(shownModules)) {
        const LinkSettings &link = shown.session->settings();
        ModuleLabel::Module m;
        m.name = shown.dev->name;
        m.tcp = link.kind == LinkSettings::Kind::Tcp;
        m.host = link.host;
        m.tcpPort = link.tcpPort;
        m.device = link.portName;
        m.unit = link.devId;
        modules << m;
    }
    const QStringList labels = ModuleLabel::labels(modules);
    for (int i = 0; i < shownModules.size(); ++i) {
        ui->treeViewDevInf->setModuleLabel(shownModules.at(i).dev, labels.at(i));
        ui->chartDisLine->setModuleLabel(shownModules.at(i).dev, labels.at(i));
    }
}

void MainWindow::dialogAddDevSureBtn_slot()
{
    const bool connected = ui->btnSelectCommPort->text() != tr("连接设备");
    // "添加设备" adds a module beside those shown; the connect button's dialog starts the first,
    // and while one is connected (or lost but not yet closed by the user) it has nothing to
    // start. Once everything was closed with the add dialog still open, it starts the first.
    const bool adding = dialogAdds && connected;
    dialogAdds = false;
    if (connected && !adding)
        return;

    LinkSettings link;
    if (dialogChoseConnPort.isUseEth()) {
        link.kind = LinkSettings::Kind::Tcp;
        link.host = dialogChoseConnPort.getIp();
        link.tcpPort = dialogChoseConnPort.getTcpPort();
    } else if (dialogChoseConnPort.isUseUart()) {
        link.kind = LinkSettings::Kind::Serial;
        link.portName = dialogChoseConnPort.getPortName();
        link.baud = dialogChoseConnPort.getBaud();
        link.devId = uchar(dialogChoseConnPort.getDevAddr());
        link.parity = dialogChoseConnPort.getParity();
        link.stopBits = dialogChoseConnPort.getStopBits();
    } else {
        return;
    }
    DeviceSession *session = adding ? station->addSession() : station->session();
    // A port that cannot be opened has no outcome to wait for: say so at once.
    if (session->open(link, dialogChoseConnPort.isAutoReconnect()) != 0) {
        showConnectFailed(station->connection()->addFailureText());
        if (adding)
            station->removeSession(session);
    }
}

void MainWindow::moduleIdentified(DeviceSession *session, DefDevInf *dev)
{
    // The curves first: the tree shows their colours.
    if (!ui->chartDisLine->isStarted()) {
        const double yMin = ui->dsbChartYAxialDisValRangeMin->value();
        const double yMax = ui->dsbChartYAxialDisValRangeMax->value();
        ui->chartDisLine->startDis(dev, yMin, yMax);
    } else {
        ui->chartDisLine->addModule(dev);
    }
    ui->treeViewDevInf->addDisDevInf(dev);
    if (shownIndex(session) < 0)
        shownModules.append({session, dev});
    relabelModules();
    ui->btnSelectCommPort->setText(tr("关闭设备连接"));
    ui->btnAddDevice->show();
}

void MainWindow::moduleConnectFailed(DeviceSession *session)
{
    showConnectFailed(session->failureText());
    // An added module that never came leaves nothing behind; the first session stays.
    if (session != station->session() && shownIndex(session) < 0)
        station->removeSession(session);
}

void MainWindow::moduleLost(DeviceSession *session)
{
    const int i = shownIndex(session);
    if (i >= 0)
        ui->chartDisLine->breakCurves(shownModules.at(i).dev);
    else
        ui->chartDisLine->breakCurves();
    for (const ShownModule &shown : qAsConst(shownModules)) {
        if (shown.session != session && shown.session->state() == DeviceSession::State::Connected)
            return;
    }
    ui->chartDisLine->pauseDis();
}

void MainWindow::showConnectFailed(const QString &reason)
{
    openWarning(tr("连接设备失败"), tr("没有收到这响应，请检查通信线路和通信参数。"))
        ->setInformativeText(reason);
}

void MainWindow::aiValues_slot(DefDevInf *dev)
{
    ui->treeViewDevInf->refreshAiDisDevInf(dev);
    ui->chartDisLine->addAiVal(dev);
}

void MainWindow::linkLost_slot()
{
    // The curves end here and start again when the module is back: no line across the outage.
    moduleLost(qobject_cast<DeviceSession *>(sender()));
    const QString title = tr("连接丢失");
    const QString text = tr("没有收到这响应，请检查通信线路，并关闭后重新连接。");
    // A run of losses overnight leaves one box to acknowledge.
    if (lostBox)
        return;
    lostBox = openWarning(title, text);
    auto *lost = qobject_cast<DeviceSession *>(sender());
    if (!lost)
        lost = station->session();
    if (!lost->autoReconnects())
        return;
    // Halvoro is already at it: the box must not send the user to do it by hand, and it has
    // nothing left to say once the module is back.
    lostBox->setInformativeText(tr("正在自动重连，连接恢复后此提示自动关闭。"));
    QMessageBox *box = lostBox;
    connect(lost, &DeviceSession::reconnected_sig, box, [box] { box->done(QMessageBox::Ok); });
    // Retries that stopped (another module answered) no longer make that promise.
    connect(lost, &DeviceSession::otherModule_sig, box,
            [box] { box->setInformativeText(QString()); });
}

void MainWindow::linkBack_slot()
{
    ui->chartDisLine->resumeDis();
}

void MainWindow::otherModule_slot(const QString &name)
{
    openWarning(tr("重新连接失败"),
                tr("重新连接后应答的是另一台设备%1，已停止自动重连。请关闭后重新连接。")
                    .arg(name.isEmpty() ? QString() : QStringLiteral("（%1）").arg(name)));
}

QMessageBox *MainWindow::openWarning(const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void MainWindow::recordingFailed_slot(const QString &filePath, const QString &folder,
                                      const QString &reason)
{
    // Once per failure episode; the rows stay queued meanwhile, so this is a warning only.
    openWarning(
        tr("数据存储失败"),
        tr("无法保存数据文件：%1\n文件夹：%2\n原因：%3\n未保存的数据会保留，待保存成功后写入。")
            .arg(QDir::toNativeSeparators(filePath), folder, reason));
}

void MainWindow::on_cbxSaveDatatoExcel_stateChanged(int arg1)
{
    Q_UNUSED(arg1)
    // The format belongs to a whole recording: it cannot change while one runs.
    ui->cbxSaveFormat->setEnabled(!ui->cbxSaveDatatoExcel->isChecked());
    if (!ui->cbxSaveDatatoExcel->isChecked()) {
        station->stopRecording();
        return;
    }

    auto *dialog = new QFileDialog(this, QString(), QString(), QString());
    dialog->setModal(true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setWindowTitle(tr("请选择保存数据的文件夹"));
    dialog->setDirectory(windowSettings->recordDialogFolder());
    connect(dialog, &QFileDialog::fileSelected, dialog, [this](const QString &folder) {
        windowSettings->setRecordFolder(folder);
        station->setRecordFormat(RecordFormat(ui->cbxSaveFormat->currentIndex()));
        station->startRecording(folder, ui->dSboxSaveExcelSpace->value() * 1000);
    });
    connect(dialog, &QFileDialog::rejected, dialog, [this]() {
        qDebug() << "rejected";
        ui->cbxSaveDatatoExcel->setChecked(false);
    });
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    dialog->show();
}

void MainWindow::openRecord(bool folder)
{
    const QString start = windowSettings->recordDialogFolder();
    auto *dialog = new QFileDialog(this, tr("打开记录…"), start, tr("记录文件 (*.xlsx *.csv)"));
    dialog->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString &path) { ReviewWindow::openPath(path, this); });
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    dialog->open();
}

void MainWindow::on_btnOpenExcelDataDir_clicked()
{
    StoreDamRealData *recorder = station->recorder();
    const QString dir = recorder ? QDir::toNativeSeparators(recorder->getSaveDir()) : QString();
    if (dir.isEmpty()) {
        QMessageBox::warning(this, tr("打开存储目录失败"), tr("没有数据被存储。"));
        return;
    }
    // A folder name may hold '#', '?' or '%'; only a URL built from the path keeps them literal.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(dir)));
}

void MainWindow::on_dSboxSaveExcelSpace_editingFinished()
{
    const float ms = float(ui->dSboxSaveExcelSpace->value() * 1000);
    qDebug() << "setSaveSpaceTimsMs" << ms;
    for (DeviceSession *session : station->sessions()) {
        if (StoreDamRealData *recorder = station->recorderOf(session))
            recorder->setSaveSpaceTimsMs(ms);
    }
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
    dialog->setNameFilter(tr("图片 (*.png)"));
    dialog->setDirectory(windowSettings->exportDialogFolder());
    dialog->setViewMode(QFileDialog::List);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->selectFile(QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd hh_mm_ss")));
    connect(dialog, &QFileDialog::fileSelected, dialog, [this](const QString &path) {
        if (path.isEmpty())
            return;
        QString reason;
        if (!ImageExport::save(ui->chartDisLine->grab().toImage(), path, &reason)) {
            showExportFailed(path, reason);
            return;
        }
        windowSettings->setExportPath(path);
        statusBar()->showMessage(tr("图片已导出：%1").arg(QFileInfo(path).fileName()),
                                 kExportNoteMs);
    });
    connect(dialog, &QFileDialog::rejected, dialog, []() { qDebug() << "rejected"; });
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    dialog->show();
}

void MainWindow::showExportFailed(const QString &path, const QString &reason)
{
    openWarning(tr("导出图片失败"), tr("图片未能保存到 %1").arg(QDir::toNativeSeparators(path)))
        ->setInformativeText(reason);
}

void MainWindow::on_dsbChartYAxialDisValRangeMax_editingFinished()
{
    applyYAxialRange();
}

void MainWindow::on_dsbChartYAxialDisValRangeMin_editingFinished()
{
    applyYAxialRange();
}

void MainWindow::on_cbxChartYAxialAuto_toggled(bool checked)
{
    // The fitted range replaces the typed one, so the boxes would only mislead while it rules.
    ui->dsbChartYAxialDisValRangeMax->setEnabled(!checked);
    ui->dsbChartYAxialDisValRangeMin->setEnabled(!checked);
    ui->chartDisLine->setYAxialAuto(checked);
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
    QMessageBox::warning(this, tr("指定的纵轴数据范围错误"),
                         tr("纵轴的数据范围最小值需小于最大值"));
    yRangeWarningOpen = false;
}
