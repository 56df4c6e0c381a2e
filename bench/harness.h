// The one way both suites measure: a way of moving bytes is one or two
// processes, started and timed by runSides, and every way of a run is run
// once per round, round after round, so that a change in the machine's load
// during the run touches all of them alike.
#ifndef TANDRY_BENCH_HARNESS_H
#define TANDRY_BENCH_HARNESS_H

#include <functional>
#include <string>
#include <vector>

#include "report.h"

namespace bench {

// One side of a way: a program and how its standard streams are wired.
struct Side {
  Side(std::string program_, std::vector<std::string> args_ = {})
      : program(std::move(program_)), args(std::move(args_)) {}

  std::string program;
  std::vector<std::string> args;
  std::vector<int> keepFds;  // descriptors the process inherits
  int stdinFd = -1;          // its standard input, -1 to keep the bench's
  // Its standard output: a descriptor, or a file that is made for the run
  // ("/dev/null" included); neither keeps the bench's.
  int stdoutFd = -1;
  std::string stdoutPath;
  // The file at stdoutPath is synced after the side has ended, inside the
  // time of the run, as `tandry recv` syncs its file before it confirms.
  bool syncOutput = false;
  // One of the benchmark's own stream sides ("stream-send" and
  // "stream-recv"), which says when it is ready, starts on "go" and times
  // its own part of the stream (see stream.h).
  bool speaks = false;
};

// Runs a way once. A receiver, where there is one, starts at the same time
// as the sender, or once the sender is ready when both speak, and `parentFds`
// (the bench's copies of descriptors that only the sides use) are closed once
// both run. Each side's CPU and peak memory are what wait4 reports of it;
// the time runs from the first start to the last end. Sides that speak give
// their own figures instead: the time from the sender's go to the
// receiver's last byte, and each one's CPU over that stream.
RunSample runSides(const Side& sender, const Side& receiver,
                   const std::vector<int>& parentFds = {});
// Runs a program alone: its time from its start to its end.
RunSample runSides(const Side& alone);

// Runs a way on a fresh key (a uniqueName of `prefix`), and on another one
// while a run fails in the bench's own set-up, as `setUpFailed` tells, at
// most `tries` keys in all: a key whose files name objects that another
// program left (System V keys keep 16 bits of a key file's inode) fails the
// set-up, not the way. A run that fails so on every key says so, with
// `blame` for what failed.
RunSample onFreshKeys(const char* prefix, int tries,
                      const std::function<RunSample(const std::string&)>& run,
                      const std::function<bool(const RunSample&)>& setUpFailed,
                      const std::string& blame);

// A row of a run: what it measures, and how to run it once.
struct Way : Row {
  std::function<RunSample()> run;
  int runsWanted = 0;
  std::vector<RunSample> runs;
};

// Runs every way once uncounted (a warm-up), then `runsWanted` times, one
// run of each per round, each round in a fresh random order, each run
// pinned to its cores; a way that fails is not run again. Then fills each way's
// figures from its runs, each of which moved `amount` bytes.
void runRounds(std::vector<Way>& ways);

}  // namespace bench

#endif  // TANDRY_BENCH_HARNESS_H
