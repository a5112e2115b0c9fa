#include "ui/chart/chartnavigation.h"

#include <algorithm>
#include <cmath>

namespace ChartNavigation {

Range zoomed(const Range &range, double anchor, int angleDelta)
{
    const double span = range.second - range.first;
    if (!(span > 0) || angleDelta == 0)
        return range;
    const double wanted = span * std::pow(kZoomPerNotch, angleDelta / 120.0);
    const double newSpan = std::min(std::max(wanted, kMinSpanSec), kMaxSpanSec);
    // Where the anchor sits along the axis, 0 at the left end and 1 at the right; an anchor
    // outside the range (the caller only passes cursor positions inside the plot) is pulled in.
    const double share = std::min(std::max((anchor - range.first) / span, 0.0), 1.0);
    const double min = anchor - share * newSpan;
    return {min, min + newSpan};
}

Range panned(const Range &start, double dxPixels, double plotWidth)
{
    if (!(plotWidth > 0))
        return start;
    const double shift = -dxPixels * (start.second - start.first) / plotWidth;
    return {start.first + shift, start.second + shift};
}

bool visibleExtremes(const QVector<ChartColumn> &columns, double xMin, double xMax, double *lo,
                     double *hi)
{
    bool any = false;
    for (const ChartColumn &c : columns) {
        // Raw columns span their points' own x; summaries the interval [x0, x1).
        const bool inside =
            c.fromRaw ? (c.x1 >= xMin && c.x0 <= xMax) : (c.x1 > xMin && c.x0 <= xMax);
        if (!inside)
            continue;
        // A NaN or an infinity in the data must not stretch the axis out of sight.
        for (double y : {c.lo, c.hi}) {
            if (!std::isfinite(y))
                continue;
            *lo = any ? std::min(*lo, y) : y;
            *hi = any ? std::max(*hi, y) : y;
            any = true;
        }
    }
    return any;
}

Range fittedRange(double lo, double hi)
{
    double margin = (hi - lo) * kFitMargin;
    if (!(margin > 0)) {
        // A flat line: the same share of its value, but at least half a unit, which the
        // axis' two-decimal labels can still tell apart.
        const double size = std::max(std::abs(lo), std::abs(hi));
        margin = std::max(size * kFitMargin, kFlatMargin);
    }
    return {lo - margin, hi + margin};
}

Range usableRange(double min, double max)
{
    if (min < max)
        return {min, max};
    if (min > max)
        return {max, min};
    return fittedRange(min, max);
}

double niceStep(double span, int maxSteps)
{
    if (!(span > 0) || !std::isfinite(span) || maxSteps <= 0)
        return 0;
    const double raw = span / maxSteps;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        // A hair of tolerance: 0.3 in 3 steps must give 0.1, not 0.2.
        if (m * power >= raw * (1 - 1e-9))
            return m * power;
    }
    return 10 * power;
}

int decimalsFor(double step, int atLeast)
{
    if (!(step > 0) || !std::isfinite(step))
        return atLeast;
    const int needed = int(std::ceil(-std::log10(step) - 1e-9));
    return std::max(atLeast, std::min(needed, 15));
}

} // namespace ChartNavigation
