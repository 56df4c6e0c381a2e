#include "fixed_cost.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "bench_common.h"
#include "links.h"
#include "spawn.h"

namespace bench {

namespace {

// The runs before the counted ones: the program's pages and the shell's
// in the page cache.
constexpr int kWarmUps = 3;

// A generous bound on one run, so that a hang fails the row.
constexpr int kRunTimeoutMs = 60000;

// One `sh -c SCRIPT` with the arguments after it as $0, $1, ..., its
// standard output `out`: its milliseconds, or NaN when it could not be
// started or failed.
double timeShell(const std::string& script,
                 const std::vector<std::string>& args, int out) {
  std::vector<std::string> words = {"-c", script};
  words.insert(words.end(), args.begin(), args.end());
  ControlledProcess shell;
  const std::int64_t start = nowNs();
  if (!shell.start("/bin/sh", words, {}, false, -1, out, Launch::Spawn))
    return NAN;
  if (!shell.wait(kRunTimeoutMs)) return NAN;
  return static_cast<double>(nowNs() - start) / 1e6;
}

// The null device, opened once for every run's standard output.
struct NullOutput {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ~NullOutput() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FixedCosts measureFixedCosts(const std::string& tandry, const std::string& file,
                             int rounds) {
  FixedCosts costs;
  if (file.empty()) {
    costs.error = "the 1-byte file cannot be written";
    return costs;
  }
  const std::string version = "exec \"$0\" --version";
  const std::string two = "\"$0\" --version & \"$0\" --version; wait $!";
  const std::string transfer =
      "\"$0\" send -q \"$1\" \"$2\" & \"$0\" recv -q \"$1\" /dev/null && "
      "wait $!";
  const NullOutput null;
  std::vector<double> shell, once, twice, oneByte, overOnce, overTwice;
  for (int round = -kWarmUps; round < rounds; ++round) {
    const double s = timeShell("true", {}, null.fd);
    const double v = timeShell(version, {tandry}, null.fd);
    const double w = timeShell(two, {tandry}, null.fd);
    const double b = timeShell(
        transfer, {tandry, uniqueName("tandry-fixed"), file}, null.fd);
    if (std::isnan(s) || std::isnan(v) || std::isnan(w) || std::isnan(b)) {
      costs.error = "a run failed in round " + std::to_string(round + 1);
      return costs;
    }
    if (round < 0) continue;
    shell.push_back(s);
    once.push_back(v);
    twice.push_back(w);
    oneByte.push_back(b);
    overOnce.push_back(b / v);
    overTwice.push_back(b / w);
  }
  costs.ok = true;
  costs.rounds = rounds;
  costs.shell = spreadOf(shell);
  costs.version = spreadOf(once);
  costs.twoVersions = spreadOf(twice);
  costs.oneByte = spreadOf(oneByte);
  costs.overVersion = spreadOf(overOnce);
  costs.overTwoVersions = spreadOf(overTwice);
  return costs;
}

}  // namespace bench
