#include "ui/chart/chartsummary.h"

#include <algorithm>

void ChartBucket::add(double value, bool startsSegment)
{
    const float y = float(value);
    if (isEmpty()) {
        first = lo = hi = y;
        breakBefore = startsSegment;
    } else {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    last = y;
}

ChartBucket ChartBucket::join(const ChartBucket &earlier, const ChartBucket &later)
{
    if (earlier.isEmpty())
        return later;
    if (later.isEmpty())
        return earlier;
    ChartBucket b;
    b.first = earlier.first;
    b.breakBefore = earlier.breakBefore;
    b.lo = std::min(earlier.lo, later.lo);
    b.hi = std::max(earlier.hi, later.hi);
    b.last = later.last;
    return b;
}

ChartSummary::ChartSummary(int maxBuckets) : maxBuckets(std::max(2, maxBuckets))
{
    clear();
}

void ChartSummary::clear()
{
    widthShift = 0;
    levels.assign(1, {});
    // Reserved whole, so that growing never holds twice the buckets it needs.
    levels.front().reserve(std::size_t(maxBuckets));
}

void ChartSummary::add(qint64 x, double y, bool startsSegment)
{
    const qint64 j = std::max<qint64>(0, x) >> widthShift;
    std::vector<ChartBucket> &base = levels.front();
    if (j + 1 == qint64(base.size())) {
        base.back().add(y, startsSegment);
        return;
    }
    if (j >= qint64(base.size())) {
        if (j >= maxBuckets) {
            coarsen();
            add(x, y, startsSegment);
            return;
        }
        base.resize(std::size_t(j + 1));
        completeUpperLevels();
    }
    levels.front().back().add(y, startsSegment);
}

void ChartSummary::completeUpperLevels()
{
    // Every level-0 bucket but the newest is complete.
    const qint64 complete = qint64(levels.front().size()) - 1;
    for (int level = 1; (complete >> level) > 0; ++level) {
        if (int(levels.size()) <= level) {
            levels.emplace_back();
            if (level >= kFirstStoredLevel)
                levels.back().reserve(std::size_t(maxBuckets >> level) + 1);
        }
        // The lowest levels above 0 are formed from level 0 when read (at most a few buckets
        // each): storing them would cost three quarters of the memory of all upper levels.
        if (level < kFirstStoredLevel)
            continue;
        std::vector<ChartBucket> &up = levels[std::size_t(level)];
        while (qint64(up.size()) < (complete >> level)) {
            const qint64 k = qint64(up.size());
            up.push_back(ChartBucket::join(bucket(level - 1, 2 * k), bucket(level - 1, 2 * k + 1)));
        }
    }
}

void ChartSummary::coarsen()
{
    // Level 1 is never stored (see completeUpperLevels): the new level 0 comes from the old.
    const std::vector<ChartBucket> &base = levels.front();
    std::vector<ChartBucket> merged;
    merged.reserve(std::size_t(maxBuckets));
    for (std::size_t k = 0; 2 * k < base.size(); ++k)
        merged.push_back(2 * k + 1 < base.size() ? ChartBucket::join(base[2 * k], base[2 * k + 1])
                                                 : base[2 * k]);
    levels.erase(levels.begin());
    if (levels.empty())
        levels.emplace_back();
    levels.front() = std::move(merged);
    ++widthShift;
    // The old upper levels were complete at their old depth and stay valid one level lower;
    // the one that slid below the stored levels is formed when read from now on.
    if (int(levels.size()) >= kFirstStoredLevel)
        std::vector<ChartBucket>().swap(levels[std::size_t(kFirstStoredLevel - 1)]);
}

// The newest buckets of the upper levels are only stored once complete, and the lowest upper
// levels not at all; those are formed from the levels below.
ChartBucket ChartSummary::bucket(int level, qint64 j) const
{
    if (j < 0 || (j << level) >= qint64(levels.front().size()))
        return {};
    if (level < int(levels.size()) && j < qint64(levels[std::size_t(level)].size()))
        return levels[std::size_t(level)][std::size_t(j)];
    return ChartBucket::join(bucket(level - 1, 2 * j), bucket(level - 1, 2 * j + 1));
}

ChartBucket ChartSummary::range(qint64 x0, qint64 x1) const
{
    qint64 a = std::max<qint64>(0, x0) >> widthShift;
    qint64 b = std::max<qint64>(0, x1) >> widthShift;
    ChartBucket left;
    ChartBucket right;
    for (int level = 0; a < b; ++level) {
        if (a & 1)
            left = ChartBucket::join(left, bucket(level, a++));
        if (b & 1)
            right = ChartBucket::join(bucket(level, --b), right);
        a >>= 1;
        b >>= 1;
    }
    return ChartBucket::join(left, right);
}

std::size_t ChartSummary::maxBytes(int maxBuckets)
{
    return 2 * std::size_t(maxBuckets + 1) * sizeof(ChartBucket);
}

std::size_t ChartSummary::memoryBytes() const
{
    std::size_t bytes = sizeof(*this);
    for (const std::vector<ChartBucket> &level : levels)
        bytes += level.capacity() * sizeof(ChartBucket) + sizeof(level);
    return bytes;
}
