#ifndef BENCH_REVIEW_GEN_H
#define BENCH_REVIEW_GEN_H

#include <QString>

// A week of recording at 1 s, as the recorder writes it: `files` files of `rows` rows and
// `channels` analog inputs (plus 4 digital inputs in the analysis layouts), one folder per
// layout ("text", "numbers", "csv") under root. Existing folders are kept.
bool generateWeek(const QString &root, int files, int rows, int channels);

#endif // BENCH_REVIEW_GEN_H
