#ifndef PARTITIONPOINT_H
#define PARTITIONPOINT_H

// The first index in [lo, hi) for which pred is false, pred being true on a leading run and
// false after it. The chart's stores hand out values by index, not by iterator, so the standard
// algorithm would need an iterator of its own around them.
template <typename Pred>
int partitionPoint(int lo, int hi, Pred pred)
{
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (pred(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

#endif // PARTITIONPOINT_H
