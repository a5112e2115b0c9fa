#include "ui/review/reviewwindow.h"

#include "review/recordseries.h"
#include "ui/chart/sqchartview.h"
#include "ui/imageexport.h"
#include "ui/review/recordloader.h"
#include "ui_reviewwindow.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>

#include <malloc.h>

namespace {

// A box that goes away by itself when closed and never holds up its caller.
void openBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
             const QString &details = QString())
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!details.isEmpty())
        box->setDetailedText(details);
    box->open();
}

} // namespace

ReviewWindow *ReviewWindow::openPath(const QString &path, QWidget *boxParent)
{
    if (!RecordSeriesFinder::holdsRecords(path)) {
        openBox(boxParent, QMessageBox::Warning, tr("打开记录"),
                tr("%1 中没有 Halvoro 的记录文件。").arg(QDir::toNativeSeparators(path)));
        return nullptr;
    }
    auto *w = new ReviewWindow;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    w->load->start(path);
    return w;
}

ReviewWindow::ReviewWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), ui(new Ui::ReviewWindow), load(new RecordLoader(this))
{
    ui->setupUi(this);
    setWindowTitle(tr("记录回看"));
    ui->btnExportImage->setEnabled(false);
    // The chart's axes are laid out with the window's first show, not again after it.
    ui->chartView->beginRecording();
    progress = new QProgressDialog(this);
    progress->setWindowModality(Qt::WindowModal);
    progress->setWindowTitle(tr("正在读取记录"));
    progress->setCancelButtonText(tr("取消"));
    // Short loads show no dialog at all; past half a second the user sees how far it got.
    progress->setMinimumDuration(500);
    progress->setRange(0, 0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    connect(progress, &QProgressDialog::canceled, load, &RecordLoader::cancel);
    connect(load, &RecordLoader::progress_sig, this, &ReviewWindow::showProgress);
    connect(load, &RecordLoader::curves_sig, this, &ReviewWindow::prepareCurves);
    connect(load, &RecordLoader::finished_sig, this, &ReviewWindow::loadFinished);
    connect(ui->btnWholePeriod, &QPushButton::clicked, ui->chartView, &SQChartView::followLatest);
    connect(ui->chkYAuto, &QCheckBox::toggled, ui->chartView, &SQChartView::setYAxialAuto);
    connect(ui->chkShowDi, &QCheckBox::toggled, this, &ReviewWindow::showDigital);
    connect(ui->btnExportImage, &QPushButton::clicked, this, &ReviewWindow::exportImage);
}

ReviewWindow::~ReviewWindow()
{
    // The loader and the chart go first, so that the memory of the curves is free by the end.
    delete load;
    delete ui->chartView;
    delete ui;
    // A week's curves are some hundred megabytes in blocks of a few kilobytes, freed but kept
    // by the allocator in the arenas of the threads that built them: the next recording opened
    // would start its peak that much higher. Hand them back.
    ::malloc_trim(0);
}

void ReviewWindow::showProgress(int filesRead, int filesTotal, qint64 rowsRead)
{
    progress->setRange(0, filesTotal);
    progress->setValue(filesRead);
    progress->setLabelText(tr("已读取 %1 / %2 个文件 · %3 行")
                               .arg(filesRead)
                               .arg(filesTotal)
                               .arg(QLocale().toString(rowsRead)));
}

void ReviewWindow::loadFinished(bool cancelled)
{
    progress->reset();
    progress->hide();
    if (cancelled) {
        emit loaded_sig(true);
        close();
        return;
    }
    shown = load->result();
    setWindowTitle(shown->title);
    ui->lblSummary->setText(
        tr("自 %1 起 · %2 个文件 · %3 行")
            .arg(shown->origin.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
            .arg(shown->files)
            .arg(shown->rows));
    if (!curvesPrepared) {
        QStringList names;
        QVector<bool> digital;
        for (const ReviewCurve &c : qAsConst(shown->curves)) {
            names << c.name;
            digital << c.digital;
        }
        prepareCurves(names, digital);
    }
    // The histories follow in a later turn of the event loop, after the window has painted
    // what came before: each step alone is short.
    QTimer::singleShot(1, this, [this] {
        std::vector<ChartHistory> histories;
        histories.reserve(std::size_t(shown->curves.size()));
        for (const ReviewCurve &c : qAsConst(shown->curves))
            histories.push_back(std::move(*c.history));
        ui->chartView->showRecording(std::move(histories));
        ui->chartView->setYAxialAuto(ui->chkYAuto->isChecked());
        ui->btnExportImage->setEnabled(true);
        if (!shown->problems.isEmpty()) {
            openBox(this, QMessageBox::Warning, tr("部分文件无法读取"),
                    tr("以下文件未能完整读取，其余文件已打开：\n%1")
                        .arg(shown->problems.join(QLatin1Char('\n'))));
        }
        emit loaded_sig(false);
    });
}

void ReviewWindow::prepareCurves(const QStringList &names, const QVector<bool> &digital)
{
    // Building three dozen series and their legend is a step of its own, done while the files
    // are still read when the first ones name the curves.
    QVector<bool> visible;
    for (bool d : digital)
        visible << (!d || ui->chkShowDi->isChecked());
    ui->chartView->prepareRecording(names, visible);
    curvesPrepared = true;
}

void ReviewWindow::showDigital(bool on)
{
    if (!shown)
        return;
    for (int i = 0; i < shown->curves.size(); ++i)
        if (shown->curves.at(i).digital)
            ui->chartView->setCurveVisible(i, on);
}

void ReviewWindow::exportImage()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    auto *dialog = new QFileDialog(this, tr("导出图片"), folder, tr("PNG 图片 (*.png)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->selectFile(
        windowTitle().section(QStringLiteral(" — "), 0, 0) + QLatin1Char(' ')
        + QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd hh_mm_ss")));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        QString reason;
        if (!ImageExport::save(ui->chartView->grab().toImage(), path, &reason))
            openBox(this, QMessageBox::Warning, tr("导出图片失败"),
                    tr("图片未能保存到 %1").arg(QDir::toNativeSeparators(path)), reason);
    });
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    dialog->open();
}
