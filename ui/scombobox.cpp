#include "ui/scombobox.h"

#include <QMouseEvent>

SComboBox::SComboBox(QWidget *parent) : QComboBox(parent) {}

void SComboBox::mousePressEvent(QMouseEvent *event)
{
    // Emitted first and synchronously: the base handler is what opens the list.
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QComboBox::mousePressEvent(event);
}
