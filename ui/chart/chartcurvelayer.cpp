#include "ui/chart/chartcurvelayer.h"

#include <QPainter>

#include <cmath>
#include <utility>

namespace {
// Above the series (which draw nothing) and the grid, below the legend and the callout.
constexpr qreal kLayerZ = 4.5;

// An image of the given size over storage that is kept from one size to the next and only
// ever grows. The plot area changes size several times while a chart settles (legend, axis
// labels); a fresh image each time would have the system hand out and clear its memory anew,
// which costs as much as drawing three dozen curves into it.
QImage imageOver(std::vector<uchar> *storage, const QSize &size)
{
    if (size.isEmpty())
        return QImage();
    const qsizetype bytesPerLine = qsizetype(size.width()) * qsizetype(sizeof(QRgb));
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(size.height());
    if (storage->size() < bytes)
        storage->resize(bytes);
    return QImage(storage->data(), size.width(), size.height(), int(bytesPerLine),
                  QImage::Format_ARGB32_Premultiplied);
}
} // namespace

ChartCurveLayer::ChartCurveLayer(QGraphicsItem *parent) : QGraphicsItem(parent)
{
    setZValue(kLayerZ);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void ChartCurveLayer::setCurveCount(int count)
{
    curves.resize(count);
    markStale(true);
}

void ChartCurveLayer::removeCurves(int first, int count)
{
    if (first < 0 || count <= 0 || first + count > curves.size())
        return;
    curves.remove(first, count);
    markStale(false);
}

void ChartCurveLayer::setColumns(int curve, QVector<ChartColumn> columns)
{
    if (curve < 0 || curve >= curves.size())
        return;
    curves[curve].columns = std::move(columns);
    curves[curve].spansStale = true;
    markStale(false);
}

QVector<ChartColumn> ChartCurveLayer::takeColumns(int curve)
{
    if (curve < 0 || curve >= curves.size())
        return {};
    return std::exchange(curves[curve].columns, QVector<ChartColumn>());
}

void ChartCurveLayer::reserveColumns(int curve, int count)
{
    if (curve < 0 || curve >= curves.size() || !curves.at(curve).columns.isEmpty())
        return;
    // Resized up and down again: the storage stays, written once, with no columns in it.
    QVector<ChartColumn> &columns = curves[curve].columns;
    columns.resize(count);
    columns.resize(0);
}

void ChartCurveLayer::setCurveStyle(int curve, const QColor &color, bool visible, bool dashed)
{
    if (curve < 0 || curve >= curves.size())
        return;
    Curve &c = curves[curve];
    if (c.color == color && c.visible == visible && c.dashed == dashed)
        return;
    c.color = color;
    c.visible = visible;
    c.dashed = dashed;
    markStale(false);
}

void ChartCurveLayer::setPointsVisible(bool on)
{
    if (pointsVisible == on)
        return;
    pointsVisible = on;
    markStale(false);
}

void ChartCurveLayer::setPlotArea(const QRectF &area)
{
    setPos(area.topLeft());
    const QSize newSize(int(std::lround(area.width())), int(std::lround(area.height())));
    if (newSize == size)
        return;
    prepareGeometryChange();
    size = newSize;
    markStale(true);
}

void ChartCurveLayer::setYRange(double min, double max)
{
    if (min == yMin && max == yMax)
        return;
    yMin = min;
    yMax = max;
    markStale(true);
}

void ChartCurveLayer::markStale(bool allSpans)
{
    if (allSpans) {
        for (Curve &c : curves)
            c.spansStale = true;
    }
    imageStale = true;
    update();
}

void ChartCurveLayer::rebuild() const
{
    for (Curve &c : curves) {
        if (c.spansStale) {
            c.spans = ChartRaster::spans(c.columns, size.width(), size.height(), yMin, yMax);
            c.spansStale = false;
        }
    }
    if (!imageStale)
        return;
    if (cache.size() != size)
        cache = imageOver(&pixels, size);
    QVector<QVector<ChartRaster::Span>> shown;
    QVector<QRgb> colors;
    QVector<bool> dashed;
    shown.reserve(curves.size());
    colors.reserve(curves.size());
    dashed.reserve(curves.size());
    for (const Curve &c : qAsConst(curves)) {
        shown.append(c.visible ? c.spans : QVector<ChartRaster::Span>());
        colors.append(c.color.rgba());
        dashed.append(c.dashed);
    }
    if (!cache.isNull()) {
        ChartRaster::paint(&cache, shown, colors, dashed);
        if (pointsVisible)
            paintPoints();
    }
    imageStale = false;
}

void ChartCurveLayer::paintPoints() const
{
    // A dot a little wider than the line, so that the points stand out on it.
    constexpr qreal kDotRadius = 2.5;
    if (!(yMax > yMin))
        return;
    QPainter painter(&cache);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double scale = size.height() / (yMax - yMin);
    for (const Curve &c : qAsConst(curves)) {
        if (!c.visible)
            continue;
        painter.setBrush(c.color);
        for (const ChartColumn &col : c.columns) {
            // Summaries stand for many points each: there is no single point to mark.
            if (!col.fromRaw || col.col1 < 0 || col.col0 >= size.width())
                continue;
            const qreal x = col.col0 + 0.5;
            for (double y : {col.first, col.lo, col.hi, col.last})
                painter.drawEllipse(QPointF(x, (yMax - y) * scale), kDotRadius, kDotRadius);
        }
    }
}

int ChartCurveLayer::curveAt(const QPointF &pos, int tolerance) const
{
    rebuild();
    const int x = int(std::floor(pos.x()));
    const int y = int(std::floor(pos.y()));
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return -1;
    for (int k = curves.size() - 1; k >= 0; --k) {
        const Curve &c = curves.at(k);
        if (!c.visible)
            continue;
        for (int col = std::max(0, x - tolerance); col <= x + tolerance && col < c.spans.size();
             ++col) {
            const ChartRaster::Span s = c.spans.at(col);
            if (!s.isEmpty() && s.top - tolerance <= y && y <= s.bottom + tolerance)
                return k;
        }
    }
    return -1;
}

void ChartCurveLayer::prepareImage(const QSize &ahead)
{
    const QSize room = ahead.expandedTo(size);
    if (room.isEmpty())
        return;
    const std::size_t bytes = std::size_t(room.width()) * std::size_t(room.height()) * sizeof(QRgb);
    // The image lies over the storage: it is made again over the storage that replaces it.
    if (pixels.size() < bytes) {
        pixels.resize(bytes);
        cache = QImage();
        imageStale = true;
    }
}

bool ChartCurveLayer::hasAnythingToDraw() const
{
    for (const Curve &c : qAsConst(curves)) {
        if (c.visible && !c.columns.isEmpty())
            return true;
    }
    return false;
}

QImage ChartCurveLayer::image() const
{
    rebuild();
    // A shallow copy would lie over storage the next size may free.
    return cache.copy();
}

QVector<ChartRaster::Span> ChartCurveLayer::spans(int curve) const
{
    rebuild();
    return curves.value(curve).spans;
}

QRectF ChartCurveLayer::boundingRect() const
{
    return QRectF(QPointF(0, 0), QSizeF(size));
}

void ChartCurveLayer::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    // An empty chart, as a recording's is while it loads, costs no image memory (see
    // imageOver) in the turn that first shows it.
    if (!hasAnythingToDraw())
        return;
    rebuild();
    if (!cache.isNull())
        painter->drawImage(QPointF(0, 0), cache);
}
