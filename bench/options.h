// The one parser of the benchmark's command lines (the two suites' and those
// of its own second processes), and the options of both suites. Each option
// is named once with what it sets; "--name VALUE" takes the next word as its
// value.
#ifndef TANDRY_BENCH_OPTIONS_H
#define TANDRY_BENCH_OPTIONS_H

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.h"

namespace bench {

class OptionParser {
 public:
  // An option without a value.
  void flag(const std::string& name, std::function<void()> apply);
  // An option with a value; `apply` returns false when the value is wrong.
  void value(const std::string& name,
             std::function<bool(const std::string&)> apply);

  void text(const std::string& name, std::string& target);
  void texts(const std::string& name, std::vector<std::string>& target);
  // A number, refused unless the whole value reads as one.
  template <typename Number>
  void number(const std::string& name, Number& target) {
    value(name, [&target](const std::string& v) { return read(v, target); });
  }
  // A value in MiB, stored in bytes.
  void mebibytes(const std::string& name, std::int64_t& bytes);

  // Applies `args` in order, so that later options override earlier ones.
  // False on --help or -h, on an unknown option, a missing or wrong value.
  bool parse(const std::vector<std::string>& args) const;

 private:
  template <typename Number>
  static bool read(const std::string& text, Number& target) {
    std::istringstream in(text);
    Number value{};
    if (!(in >> value) || !in.eof()) return false;
    target = value;
    return true;
  }
  struct Option {
    std::string name;
    bool takesValue = false;
    std::function<bool(const std::string&)> apply;
  };
  std::vector<Option> options_;
};

// The options of a run of either suite; the command suite's ("goals") are
// refused by the library suite and the other way round.
struct SuiteOptions {
  std::int64_t size = kGiB;  // bytes per stream, or of the file
  int runs = 7;              // runs of every way, one per round
  std::string csv;
  std::string markdown;
  std::string command;  // how the run was started, for the report

  // The library suite. A waiting transfer moves about one ring per pause,
  // so a longer stream only repeats the same cycle: the slow rings move
  // this many ring-fulls.
  std::int64_t maxRings = 64;
  double idleSeconds = 10;

  // The command suite.
  std::string tandry;
  std::string compare;  // a second build of the command, for a before/after
  std::string dir = "/dev/shm";
  std::string diskDir;             // also receive into a file here
  std::vector<std::string> cores;  // each a set of cores to pin the runs to
};

// Parses the options of the library suite (`goals` false) or of the command
// suite; false, after the usage on standard error, when they are wrong.
bool parseSuiteOptions(bool goals, const std::vector<std::string>& args,
                       SuiteOptions& o);

}  // namespace bench

#endif  // TANDRY_BENCH_OPTIONS_H
