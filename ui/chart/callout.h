#ifndef CALLOUT_H
#define CALLOUT_H

#include <QFont>
#include <QGraphicsItem>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace QtCharts {
class QChart;
}

// Where the tail of a callout meets its box: the two base points, in item coordinates with the
// box at the origin. No tail when the anchor lies inside the box.
struct CalloutTail
{
    bool present = false;
    QPointF base1;
    QPointF base2;
};

CalloutTail calloutTailBase(const QRectF &box, const QPointF &anchor);

// A text box with a tail pointing at a point given in chart values. The anchor is mapped to
// pixels at every repaint so the tail follows the data when the chart is resized or rescaled,
// while the box stays where it was placed. A child item of its chart; GUI thread only.
class Callout : public QGraphicsItem
{
public:
    explicit Callout(QtCharts::QChart *chart);

    void setTipText(const QString &text);
    void setTipAnchor(QPointF point);
    void placeNearAnchor();

    QString tipText() const { return label; }
    QPointF tipAnchor() const { return anchorValue; }
    QRectF textRect() const { return textBox; }
    QRectF boxRect() const { return box; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QPointF anchorInItem() const;

    QString label;
    QRectF textBox;
    QRectF box;
    QPointF anchorValue;
    QFont font;
    QtCharts::QChart *ownerChart;
};

#endif // CALLOUT_H
