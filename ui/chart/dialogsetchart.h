#ifndef DIALOGSETCHART_H
#define DIALOGSETCHART_H

#include "ui/chart/valsetchart.h"

#include <QDialog>

namespace Ui {
class DialogSetChart;
}

// The chart's settings dialog. The chart keeps one for its whole life and reopens it, so the
// controls keep whatever was last typed, confirmed or not. GUI thread only.
class DialogSetChart : public QDialog
{
    Q_OBJECT
public:
    explicit DialogSetChart(QWidget *parent = nullptr);
    ~DialogSetChart() override;

    ValSetChart getValSetChart() const;

signals:
    void chartSetChanged_sig(ValSetChart valSetChart);

private slots:
    void on_btnSure_clicked();
    void on_cbxXAxialDisValRangeMode_currentTextChanged(const QString &arg1);

private:
    Ui::DialogSetChart *ui;
};

#endif // DIALOGSETCHART_H
