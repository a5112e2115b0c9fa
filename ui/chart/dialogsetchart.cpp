#include "ui/chart/dialogsetchart.h"
#include "ui_dialogsetchart.h"

DialogSetChart::DialogSetChart(QWidget *parent) : QDialog(parent), ui(new Ui::DialogSetChart)
{
    qRegisterMetaType<ValSetChart>("ValSetChart");
    ui->setupUi(this);
    // The value mode and the point toggle are kept for the record's layout but never offered.
    ui->gbxHide->hide();
}

DialogSetChart::~DialogSetChart()
{
    delete ui;
}

ValSetChart DialogSetChart::getValSetChart() const
{
    ValSetChart v;
    v.xAxialDisValMode = ui->cbxXAxialDisValMode->currentIndex();
    v.xAxialDisValRangeMode = ui->cbxXAxialDisValRangeMode->currentIndex();
    v.xAxialDisValNearTimeSec = ui->sbxXAxialDisValNearTimeSec->value();
    v.isDisPoint = ui->cbxIsDisPoint->currentIndex() != 0;
    v.xAxialTitle = ui->ltxtXAxialTitle->text();
    v.yAxialTitle = ui->ltxtYAxialTitle->text();
    v.chartTitle = ui->ltxtChartTitle->text();
    return v;
}

void DialogSetChart::on_btnSure_clicked()
{
    const ValSetChart v = getValSetChart();
    emit chartSetChanged_sig(v);
    // A plain hide: the chart reads the record from the signal, not from the result code.
    hide();
}

void DialogSetChart::on_cbxXAxialDisValRangeMode_currentTextChanged(const QString &arg1)
{
    if (arg1 == tr("最近指定时间段")) {
        ui->lbeNearTimes->show();
        ui->sbxXAxialDisValNearTimeSec->show();
    } else if (arg1 == tr("全部时间段")) {
        ui->lbeNearTimes->hide();
        ui->sbxXAxialDisValNearTimeSec->hide();
    }
}
