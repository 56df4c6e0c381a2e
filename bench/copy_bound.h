// The memory's own limit for a stream, the two-copy bound: one thread
// copying chunks into and out of a buffer larger than the caches, as the two
// sides of a ring do, and the cost of the content check beside it.
#ifndef TANDRY_BENCH_COPY_BOUND_H
#define TANDRY_BENCH_COPY_BOUND_H

#include <cstdint>

#include "report.h"

namespace bench {

// Seconds per GiB of stamping and checking the blocks of a stream, on a
// chunk that stays in the caches, so that nothing but the check is timed.
double checkSecondsPerGiB(std::int64_t chunk, std::int64_t amount);

// `runs` runs of each copy with `chunk`-sized copies of `amount` bytes, the
// runs of the two directions taking turns, and the two-copy bound of
// their medians (and of their minima and maxima).
struct CopyRates {
  Spread in, out, bound;
};
CopyRates measureCopies(std::int64_t chunk, std::int64_t amount, int runs);

}  // namespace bench

#endif  // TANDRY_BENCH_COPY_BOUND_H
