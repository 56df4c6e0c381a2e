// The ways of moving the file that the command suite compares, and one run
// of each: every side a process of its own, so that wait4 reports its CPU
// time and its peak memory alone.
#ifndef TANDRY_BENCH_COMMAND_WAYS_H
#define TANDRY_BENCH_COMMAND_WAYS_H

#include <cstdint>
#include <string>
#include <vector>

#include "bench_common.h"
#include "report.h"

namespace bench {

struct CommandOptions {
  std::string tandry;
  std::string compare;  // a second build of the command, for a before/after
  std::string dir = "/dev/shm";
  std::string diskDir;  // also receive into a file here (a disk, not tmpfs)
  std::vector<std::string> cores;  // each a set of cores to pin the runs to
  std::int64_t size = kGiB;
  int runs = 5;
  int sweepRuns = 3;
  bool sweep = true;
  std::string csv = "tandry-goals.csv";
  std::string markdown;
};

// One run of a way. A program run alone has no receiver, which used nothing.
struct PairRun : RunSample {
  int senderStatus = -1;  // exit statuses, for the report of a failure
  int receiverStatus = -1;
};

// One line of the comparison: a way of moving the file, how it is run, and
// its runs. Its kind says what moves the file: floor (the read alone), cat,
// pv, pv-file, socat, openssl, read, pipe, socket, queue, tandry, demo or
// version (`tandry --version`, the start and end of the program alone); a
// ring, chunk or mode of 0 or empty is the command's default.
struct Way : Row {
  std::string program;    // the command when not --tandry (--compare)
  bool sha256 = false;    // tandry with --sha256 on both sides
  bool toDisk = false;    // the receiver writes a file in --disk-dir
  bool toMemory = false;  // the receiver writes a file in --dir (tmpfs)
  // Moves a file of this many bytes instead of the run's: the fixed cost
  // of a transfer and a short one's rate.
  std::int64_t fileBytes = 0;
  bool defaults = false;
  int runsWanted = 0;
  std::vector<PairRun> runs;
};

Way makeWay(const std::string& label, const std::string& kind,
            std::int64_t ring = 0, std::int64_t chunk = 0,
            const std::string& mode = std::string());

// Runs `way` once, moving `file`.
PairRun runWay(const Way& way, const CommandOptions& o,
               const std::string& file);

}  // namespace bench

#endif  // TANDRY_BENCH_COMMAND_WAYS_H
