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

    QString tipText() const { return m_text; }
    QPointF tipAnchor() const { return m_anchor; }
    QRectF textRect() const { return m_textRect; }
    QRectF boxRect() const { return m_rect; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QPointF anchorInItem() const;

    QString m_text;
    QRectF m_textRect;
    QRectF m_rect;
    QPointF m_anchor;
    QFont m_font;
    QtCharts::QChart *m_chart;
};

#endif // CALLOUT_H
