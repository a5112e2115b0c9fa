/*
 * Draws a text box with a tail that points at a chart value. setTipText() sizes the box,
 * setTipAnchor() stores the value, and placeNearAnchor() moves the item beside it, so the anchor
 * must be set first. Painting and boundingRect() both map the stored value to pixels afresh, and a
 * drag changes only the item's position, so the tail keeps its target.
 */
#include "ui/chart/callout.h"

#include <QFontMetrics>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtCharts/QChart>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kLayoutSide = 150;
constexpr qreal kInset = 5;
constexpr qreal kRadius = 5;
const QPointF kOffsetFromAnchor(10, -50);
} // namespace

// Both base points lie on the box edge, 10 and 20 pixels from the corner nearest the anchor. Each
// flag below is 0 or 1 and switches its term in the sums on or off.
CalloutTail calloutTailBase(const QRectF &box, const QPointF &anchor)
{
    CalloutTail tail;
    if (box.contains(anchor))
        return tail;
    tail.present = true;

    const qreal top = box.top();
    const qreal left = box.left();
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal cx = left + w * 0.5;
    const qreal cy = top + h * 0.5;

    const int above = anchor.y() <= top;
    const int aboveCenter = anchor.y() > top && anchor.y() <= cy;
    const int belowCenter = anchor.y() > cy && anchor.y() <= top + h;
    const int below = anchor.y() > top + h;

    const int onLeft = anchor.x() <= left;
    const int leftOfCenter = anchor.x() > left && anchor.x() <= cx;
    const int rightOfCenter = anchor.x() > cx && anchor.x() <= left + w;
    const int onRight = anchor.x() > left + w;

    // The nearest corner, counted from the origin where the box is drawn.
    const qreal x = (onRight + rightOfCenter) * w;
    const qreal y = (below + belowCenter) * h;

    // Diagonally outside the box no centre flag is set, so the longer distance picks the edge. For
    // a 100 by 40 box at the origin and an anchor at (-10, 50), the corner is (0, 40), both
    // distances are 10, horizontal wins the tie, and the base runs from (10, 40) to (20, 40).
    const int cornerCase = (above || below) && (onLeft || onRight);
    const int vertical = std::abs(anchor.x() - x) > std::abs(anchor.y() - y);
    const int horizontal = !vertical;

    tail.base1.setX(x + 10 * leftOfCenter - 20 * rightOfCenter
                    + cornerCase * horizontal * (10 * onLeft - 20 * onRight));
    tail.base1.setY(y + 10 * aboveCenter - 20 * belowCenter
                    + cornerCase * vertical * (10 * above - 20 * below));
    tail.base2.setX(x + 20 * leftOfCenter - 10 * rightOfCenter
                    + cornerCase * horizontal * (20 * onLeft - 10 * onRight));
    tail.base2.setY(y + 20 * aboveCenter - 10 * belowCenter
                    + cornerCase * vertical * (20 * above - 10 * below));
    return tail;
}

Callout::Callout(QtCharts::QChart *chart) : QGraphicsItem(chart), ownerChart(chart) {}

void Callout::setTipText(const QString &text)
{
    label = text;
    const QFontMetrics metrics(font);
    textBox =
        QRectF(metrics.boundingRect(QRect(0, 0, kLayoutSide, kLayoutSide), Qt::AlignLeft, label));
    // Shift and growth cancel at the top left: text of 60 by 20 gives a textBox at (5, 5) and a 70
    // by 30 box at the origin, where calloutTailBase() counts from.
    textBox.translate(kInset, kInset);
    // boundingRect() reads box, so the scene must be told before it changes.
    prepareGeometryChange();
    box = textBox.adjusted(-kInset, -kInset, kInset, kInset);
}

void Callout::setTipAnchor(QPointF point)
{
    anchorValue = point;
}

void Callout::placeNearAnchor()
{
    prepareGeometryChange();
    setPos(ownerChart->mapToPosition(anchorValue) + kOffsetFromAnchor);
}

QPointF Callout::anchorInItem() const
{
    return mapFromParent(ownerChart->mapToPosition(anchorValue));
}

QRectF Callout::boundingRect() const
{
    const QPointF a = anchorInItem();
    QRectF r;
    r.setLeft(std::min(box.left(), a.x()));
    r.setRight(std::max(box.right(), a.x()));
    r.setTop(std::min(box.top(), a.y()));
    r.setBottom(std::max(box.bottom(), a.y()));
    return r;
}

void Callout::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option)
    Q_UNUSED(widget)
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);

    const QPointF a = anchorInItem();
    const CalloutTail tail = calloutTailBase(box, a);
    if (tail.present) {
        path.moveTo(tail.base1);
        path.lineTo(a);
        path.lineTo(tail.base2);
        // Merges box and tail into one outline, without a line across the tail's base.
        path = path.simplified();
    }
    painter->setBrush(QColor(255, 255, 255));
    painter->drawPath(path);
    painter->drawText(textBox, label, QTextOption());
}

void Callout::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // If the press were ignored, no moves would arrive here and a drag could not begin.
    event->setAccepted(true);
}

void Callout::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        // The scene re-maps the button-down point into the item as it stands now, so measuring
        // from it would add the whole drag again at every step; the step since the last move
        // keeps the grabbed point under the cursor.
        setPos(pos() + mapToParent(event->pos()) - mapToParent(event->lastPos()));
        event->setAccepted(true);
    } else {
        event->setAccepted(false);
    }
}
