#ifndef SCOMBOBOX_H
#define SCOMBOBOX_H

#include <QComboBox>

// A combo box that says when it is pressed with the left button, before its list pops up,
// so a slot can refill the items the user is about to see. GUI thread only.
class SComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit SComboBox(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

#endif // SCOMBOBOX_H
