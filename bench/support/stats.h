#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include <vector>

// The benchmarks' summary of repeated timings.

// The middle value (the upper one of an even count), so one run held up by the machine does not
// move the figure; 0 for no values.
double median(std::vector<double> values);

#endif // BENCHSTATS_H
