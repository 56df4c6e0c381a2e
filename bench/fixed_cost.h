// The fixed cost of a transfer, timed as a user's shell pays it: each
// command through `sh -c`, started with posix_spawn and reaped the moment it
// ends (spawn.h) in a plain loop, with none of the harness's control sockets
// in its time.
// The ways run in turn, one of each per round, and each ratio is taken
// round by round, so that a drift of the machine's speed cancels.
#ifndef TANDRY_BENCH_FIXED_COST_H
#define TANDRY_BENCH_FIXED_COST_H

#include <string>

#include "report.h"

namespace bench {

struct FixedCosts {
  bool ok = false;
  std::string error;
  int rounds = 0;
  // Milliseconds of each: the shell alone (`sh -c true`, the spawn's own
  // cost), `tandry --version`, two of them started at once (the floor of
  // two processes starting together) and a 1-byte transfer.
  Spread shell, version, twoVersions, oneByte;
  // Round by round: the 1-byte transfer over `--version`, and over two
  // `--version` at once.
  Spread overVersion, overTwoVersions;
};

// Times the fixed costs of `tandry`, its transfer moving `oneByteFile`.
FixedCosts measureFixedCosts(const std::string& tandry,
                             const std::string& oneByteFile, int rounds);

}  // namespace bench

#endif  // TANDRY_BENCH_FIXED_COST_H
