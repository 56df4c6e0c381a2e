// The idle cost of waiting: the CPU that a reader waiting on an empty ring,
// and a writer waiting on a full one, use while nothing moves.
#ifndef TANDRY_BENCH_IDLE_H
#define TANDRY_BENCH_IDLE_H

#include <string>
#include <vector>

namespace bench {

struct IdleResult {
  bool ok = false;
  std::string error;
  double readerCorePercent = 0;  // CPU seconds per second, in % of a core
  double writerCorePercent = 0;
  double seconds = 0;  // how long the two sides waited
};

// Both waits run at once, each in a process of its own on a channel of its
// own, for `seconds`; then a Stop ends them.
IdleResult measureIdle(double seconds);

// The waiting side, run in the second process ("idle-read" or
// "idle-write").
int idleMain(const std::string& role, const std::vector<std::string>& args);

}  // namespace bench

#endif  // TANDRY_BENCH_IDLE_H
