// The ways of moving a file that the command suite compares, each a Way of
// the harness: `tandry send` and `tandry recv`, and what a user would use
// instead or measures beside it.
#ifndef TANDRY_BENCH_COMMAND_WAYS_H
#define TANDRY_BENCH_COMMAND_WAYS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "options.h"

namespace bench {

// The files that a run moves, one of each size, made in a folder when first
// asked for and removed with this object.
class SampleFiles {
 public:
  explicit SampleFiles(std::string dir) : dir_(std::move(dir)) {}
  ~SampleFiles();
  SampleFiles(const SampleFiles&) = delete;
  SampleFiles& operator=(const SampleFiles&) = delete;

  // The path of the file of `bytes`, or empty when it cannot be written.
  std::string of(std::int64_t bytes);

 private:
  std::string dir_;
  std::map<std::int64_t, std::string> paths_;
};

// The ways of one set of cores, in the order of the report. Each has an
// id by which the goals find it: floor, defaults, pipe, pv, socat-pipe,
// mbuffer-pipe, from-pipe, pv-from-pipe, sha256, openssl, tmpfs, cp, disk
// and dd-disk (with --disk-dir), and compare and compare-pipe for the build
// of --compare.
struct CoreSet {
  std::string cores;
  std::size_t first = 0, end = 0;  // its ways in the run's list
  std::map<std::string, std::size_t> ids;

  // The way of `id`, or null when this run has none or it failed.
  const Way* find(const std::vector<Way>& ways, const std::string& id) const;
};

// Adds the ways of a set of cores to `ways`; false when a file cannot be
// written.
bool addCoreSet(const SuiteOptions& o, const std::string& cores,
                SampleFiles& files, std::vector<Way>& ways, CoreSet& set);

}  // namespace bench

#endif  // TANDRY_BENCH_COMMAND_WAYS_H
