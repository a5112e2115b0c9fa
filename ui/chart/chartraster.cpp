/*
 * Reduces a curve to one span of rows per pixel column, then fills the spans of several curves
 * into an image. The first step gathers fractional row ranges per column, from the column's own
 * extremes and from the joins between neighbours, and only then rounds, clips and thickens them.
 * The second walks the image column by column from the topmost curve down, tracking the rows
 * already claimed. Rows count downwards, so the largest value has the smallest row.
 */
#include "ui/chart/chartraster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ChartRaster {

namespace {

struct Cover
{
    // Inverted infinities mark a column nothing has touched: lo <= hi fails until the first add.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double a, double b)
    {
        lo = std::min(lo, std::min(a, b));
        hi = std::max(hi, std::max(a, b));
    }
};

} // namespace

QVector<Span> spans(const QVector<ChartColumn> &columns, int width, int height, double yMin,
                    double yMax)
{
    QVector<Span> out(std::max(0, width));
    // The negated comparison also turns away a NaN range; the result then still has width empty
    // spans.
    if (width <= 0 || height <= 0 || !(yMax > yMin) || columns.isEmpty())
        return out;
    const double scale = height / (yMax - yMin);
    // Maps yMax to 0 and yMin to height: for 0..10 on 100 rows, 7.5 lands on row 25.
    auto row = [&](double y) { return (yMax - y) * scale; };

    std::vector<Cover> cover(static_cast<std::size_t>(width));
    const ChartColumn *prev = nullptr;
    for (const ChartColumn &c : columns) {
        const int from = std::max(c.col0, 0);
        const int to = std::min(c.col1, width - 1);
        for (int k = from; k <= to; ++k)
            cover[std::size_t(k)].add(row(c.lo), row(c.hi));
        if (prev && !c.breakBefore) {
            // The join runs from the middle of the previous column to the middle of this one;
            // each column it crosses gets the rows of its piece there.
            const double xa = prev->col1 + 0.5;
            const double xb = c.col0 + 0.5;
            const double ya = row(prev->last);
            const double yb = row(c.first);
            // Only the columns are clipped, not xa and xb, so a join coming from outside the plot
            // enters it at the right height.
            const int k0 = std::max(prev->col1, 0);
            const int k1 = std::min(c.col0, width - 1);
            for (int k = k0; k <= k1; ++k) {
                // Both ends share a pixel column, so the join is vertical; this also keeps the
                // division below from having a zero divisor.
                if (xb <= xa) {
                    cover[std::size_t(k)].add(ya, yb);
                    continue;
                }
                // From column 2 at row 10 to column 5 at row 40, xa is 2.5 and xb 5.5; columns 2
                // to 5 get rows 10..15, 15..25, 25..35 and 35..40.
                const double left = std::max(double(k), xa);
                const double right = std::min(double(k + 1), xb);
                cover[std::size_t(k)].add(ya + (yb - ya) * (left - xa) / (xb - xa),
                                          ya + (yb - ya) * (right - xa) / (xb - xa));
            }
        }
        prev = &c;
    }

    const double limit = double(height);
    Span last;
    for (int k = 0; k < width; ++k) {
        const Cover &c = cover[std::size_t(k)];
        Span s;
        // A value right on the bottom edge maps to row `height` and still shows there.
        if (c.lo <= c.hi && c.hi >= -1 && c.lo <= limit) {
            // Clamping before the conversion keeps far-off values within int. The top + 1 gives a
            // flat line its second row: 25.4 covers rows 25 and 26. Rows are stored as qint16, so
            // the height must fit that type.
            const int top = std::min(int(std::floor(std::max(-1.0, c.lo))), height - 1);
            const int bottom = std::max(int(std::floor(std::min(limit, c.hi))), top + 1);
            s.top = qint16(std::max(0, top));
            s.bottom = qint16(std::min(height - 1, bottom));
        }
        // Two pixels wide: each column also takes the rows of the one to its left.
        Span wide = s;
        if (!last.isEmpty()) {
            wide.top = s.isEmpty() ? last.top : std::min(s.top, last.top);
            wide.bottom = s.isEmpty() ? last.bottom : std::max(s.bottom, last.bottom);
        }
        out[k] = wide;
        // Keeps the span before widening; passing on the widened one would smear the rows ever
        // further right.
        last = s;
    }
    return out;
}

// The spans must have been built for this image's height, as their rows are written as given, and
// colors needs an entry for each curve.
void paint(QImage *image, const QVector<QVector<Span>> &curves, const QVector<QRgb> &colors,
           const QVector<bool> &dashed)
{
    image->fill(Qt::transparent);
    const int width = image->width();
    const int height = image->height();
    // Counted in pixels, since a scan line may be longer than the width.
    const qsizetype stride = image->bytesPerLine() / qsizetype(sizeof(QRgb));
    QRgb *bits = reinterpret_cast<QRgb *>(image->bits());

    // Per column, later curves claim their rows first and earlier ones only fill what is left.
    std::vector<Span> taken;
    taken.reserve(std::size_t(curves.size()) + 1);
    for (int x = 0; x < width; ++x) {
        taken.clear();
        // Columns 0..5 of each ten are drawn and 6..9 skipped. A skipped curve claims no rows, so
        // earlier curves show through its gaps.
        const bool inDashGap = x % (kDashOn + kDashOff) >= kDashOn;
        for (int k = curves.size() - 1; k >= 0; --k) {
            const QVector<Span> &spans = curves.at(k);
            if (x >= spans.size() || (inDashGap && dashed.value(k)))
                continue;
            const Span s = spans.at(x);
            if (s.isEmpty() || s.bottom < 0 || s.top >= height)
                continue;
            const QRgb color = qPremultiply(colors.at(k));
            // Fill the gaps of [top, bottom] between the sorted, disjoint taken spans.
            int row = s.top;
            // With s 10..30 over taken 5..12 and 20..22, this paints 13..19, and the loop after it
            // 23..30.
            for (const Span &t : taken) {
                if (t.bottom < row)
                    continue;
                if (t.top > s.bottom)
                    break;
                for (; row < t.top; ++row)
                    bits[row * stride + x] = color;
                row = std::max(row, t.bottom + 1);
            }
            for (; row <= s.bottom; ++row)
                bits[row * stride + x] = color;
            // Merge s into the taken list.
            Span merged = s;
            auto it = taken.begin();
            // Spans that overlap or merely touch are fused, which keeps the list sorted and
            // disjoint for the next curve; in the example above it becomes the single span 5..30.
            while (it != taken.end() && it->bottom + 1 < merged.top)
                ++it;
            auto end = it;
            while (end != taken.end() && end->top <= merged.bottom + 1) {
                merged.top = std::min(merged.top, end->top);
                merged.bottom = std::max(merged.bottom, end->bottom);
                ++end;
            }
            it = taken.erase(it, end);
            taken.insert(it, merged);
        }
    }
}

} // namespace ChartRaster
