#ifndef CHARTCURVELAYER_H
#define CHARTCURVELAYER_H

#include "ui/chart/chartdecimate.h"
#include "ui/chart/chartraster.h"

#include <QColor>
#include <QGraphicsItem>
#include <QImage>
#include <QVector>

#include <vector>

// Draws the chart's curves over its plot area from their columns (see ChartDecimate and, for
// why the series do not draw, SQChartView). The curves are turned into pixel spans and painted
// into an image that is kept until the columns, the Y range, the plot area or a curve's style
// change. With the points shown, every raw value a column holds gets a dot, as a series marks
// its points.
// GUI thread only.
class ChartCurveLayer : public QGraphicsItem
{
public:
    explicit ChartCurveLayer(QGraphicsItem *parent);

    void setCurveCount(int count);
    // Drops count curves from first on; the ones after move down.
    void removeCurves(int first, int count);
    int curveCount() const { return curves.size(); }
    void setColumns(int curve, QVector<ChartColumn> columns);
    // The curve's columns handed out, to be filled anew and set again, its storage and all;
    // the curve holds none meanwhile.
    QVector<ChartColumn> takeColumns(int curve);
    // Storage for `count` columns of a curve that has none yet, its pages touched now rather
    // than when the first columns are drawn, which may come at a moment that must be short.
    void reserveColumns(int curve, int count);
    const QVector<ChartColumn> &columns(int curve) const { return curves.at(curve).columns; }
    // A dashed curve leaves every few columns out.
    void setCurveStyle(int curve, const QColor &color, bool visible, bool dashed = false);
    bool isCurveVisible(int curve) const { return curves.at(curve).visible; }
    void setPointsVisible(bool on);
    void setPlotArea(const QRectF &area);
    void setYRange(double min, double max);

    // The topmost visible curve drawn within `tolerance` pixels of pos (item coordinates),
    // or -1.
    int curveAt(const QPointF &pos, int tolerance) const;
    // Makes the image's storage ready for a plot of `size` (or the current one if larger),
    // its memory touched now: the first paint of curves then takes none anew. Until a curve
    // has columns to draw, painting makes no image at all.
    void prepareImage(const QSize &size);
    // The curves as they are painted now.
    QImage image() const;
    // Rows a curve covers in each pixel column.
    QVector<ChartRaster::Span> spans(int curve) const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    struct Curve
    {
        QVector<ChartColumn> columns;
        QVector<ChartRaster::Span> spans;
        bool spansStale = true;
        QColor color;
        bool visible = true;
        bool dashed = false;
    };

    void paintPoints() const;
    bool hasAnythingToDraw() const;

    void markStale(bool allSpans);
    void rebuild() const;

    // Spans and image are built on demand, from paint and the const accessors alike.
    mutable QVector<Curve> curves;
    QSize size;
    double yMin = 0;
    double yMax = 1;
    bool pointsVisible = false;
    // The image lies over these bytes (see imageOver), so image() hands out a copy.
    mutable std::vector<uchar> pixels;
    mutable QImage cache;
    mutable bool imageStale = true;
};

#endif // CHARTCURVELAYER_H
