// The command suite: the goals of the `tandry` command, measured the way a
// user moves an image, a file in tmpfs sent by one process and written to
// /dev/null by another, beside the other ways of moving the same file. Each
// side is a process of its own, so that wait4 reports its CPU time and its
// peak memory alone.
#include "suites.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "bench_common.h"
#include "command_ways.h"
#include "copy_bound.h"
#include "defaults.h"
#include "fixed_cost.h"
#include "options.h"
#include "report.h"

namespace bench {

namespace {

// The memory a side may use besides its ring and two chunks.
constexpr std::int64_t kMemorySlack = 16 * kMiB;

std::string coresText(const std::string& cores) {
  if (cores.empty()) return "any core";
  const PinnedCores pinned(cores);
  return "cores " + cores + " (" + std::to_string(pinned.count()) + ")";
}

// Each way against the floor of its cores and the two-copy bound; a way
// that failed has no figure to compare.
void setRatios(std::vector<Way>& ways, const CoreSet& set, double bound) {
  const Way* floor = set.find(ways, "floor");
  for (std::size_t i = set.first; i < set.end; ++i) {
    Way& w = ways[i];
    if (!w.ok) continue;
    w.ratioBound = w.rate.median / bound;
    if (floor != nullptr) w.ratioFloor = w.rate.median / floor->rate.median;
  }
}

void writeTable(const std::vector<Way>& ways, const CoreSet& set,
                std::ostream& md) {
  const Columns columns = {
      {"way", [](const Row& r) { return r.label; }},
      {"GiB/s", rateText},
      {"/ cat FILE >/dev/null",
       [](const Row& r) { return percent(r.ratioFloor); }},
      {"/ two-copy bound", [](const Row& r) { return percent(r.ratioBound); }},
      {"CPU s/GiB send", [](const Row& r) { return fixed(r.senderCpu, 3); }},
      {"CPU s/GiB recv", [](const Row& r) { return fixed(r.receiverCpu, 3); }},
      {"peak MiB send", [](const Row& r) { return fixed(r.senderPeakMiB, 0); }},
      {"peak MiB recv",
       [](const Row& r) { return fixed(r.receiverPeakMiB, 0); }},
  };
  std::vector<const Row*> rows;
  for (std::size_t i = set.first; i < set.end; ++i) rows.push_back(&ways[i]);
  writeMarkdownTable(columns, rows, md);
}

const char* verdict(bool met) { return met ? "met" : "not met"; }

// The goals of one set of cores, one line each: what is held to what, the
// figures, and whether it is met. A goal whose ways this run has not got
// is left out; one whose way failed says so.
class GoalLines {
 public:
  GoalLines(const std::vector<Way>& ways, const CoreSet& set, std::ostream& md)
      : ways_(ways), set_(set), md_(md) {}

  bool has(const char* id) const { return set_.ids.count(id) != 0; }
  const Way* way(const char* id) const { return set_.find(ways_, id); }

  // "- TEXT: R × (A against B GiB/s), met" for the way of `a` against that
  // of `b`, with a verdict where `least` is a number.
  void ratio(const std::string& text, const Way* a, const Way* b,
             double least = NAN) {
    if (a == nullptr || b == nullptr) return failed(text);
    const double r = a->rate.median / b->rate.median;
    md_ << "- " << text << ": " << fixed(r) << " × (" << fixed(a->rate.median)
        << " against " << fixed(b->rate.median) << " GiB/s)";
    end(std::isnan(least) ? -1 : r >= least);
  }
  void line(const std::string& text, const std::string& figures, int met = -1) {
    md_ << "- " << text << ": " << figures;
    end(met);
  }
  void failed(const std::string& text) {
    md_ << "- " << text << ": a way failed\n";
  }

 private:
  void end(int met) {
    if (met >= 0) md_ << ", " << verdict(met != 0);
    md_ << "\n";
  }
  const std::vector<Way>& ways_;
  const CoreSet& set_;
  std::ostream& md_;
};

// The rate of the defaults against the floor, the other set of cores and
// the other programs, and what each side holds.
void writeRateGoals(GoalLines& g, const std::vector<Way>& ways,
                    const std::vector<CoreSet>& sets, const CoreSet& set,
                    double bound) {
  const Way* d = g.way("defaults");
  g.ratio(
      "the defaults at least 0.9 × the file read alone (`cat FILE "
      ">/dev/null`)",
      d, g.way("floor"), 0.9);
  if (&set != &sets.front()) {
    g.ratio("the defaults here at least 0.9 × their rate on " +
                coresText(sets.front().cores),
            d, sets.front().find(ways, "defaults"), 0.9);
  }
  // Into a pipe, against each of the programs writing the same pipe, and
  // from a pipe into one, against pv between the same two.
  const Way* pipe = g.way("pipe");
  g.ratio("into a pipe at least `pv -q FILE | cat`", pipe, g.way("pv"), 1.0);
  g.ratio("into a pipe at least `socat FILE - | cat`", pipe,
          g.way("socat-pipe"), 1.0);
  g.ratio("into a pipe at least `mbuffer -i FILE | cat`", pipe,
          g.way("mbuffer-pipe"), 1.0);
  g.ratio("from a pipe into a pipe at least `cat FILE | pv -q | cat`",
          g.way("from-pipe"), g.way("pv-from-pipe"), 1.0);
  if (&set != &sets.front()) {
    g.ratio("into a pipe here at least 0.9 × its rate on " +
                coresText(sets.front().cores),
            pipe, sets.front().find(ways, "pipe"), 0.9);
  }
  if (d != nullptr) {
    g.line("the defaults against the two-copy bound (" + fixed(bound) +
               " GiB/s, 1 MiB copies)",
           percent(d->rate.median / bound));
    const double budget =
        static_cast<double>(tool::kDefaultRingBytes +
                            2 * tool::kDefaultChunkBytes + kMemorySlack) /
        kMiB;
    g.line("each side's peak memory at most the ring, two chunks and 16 MiB (" +
               fixed(budget, 0) + " MiB)",
           fixed(d->senderPeakMiB, 0) + " send, " +
               fixed(d->receiverPeakMiB, 0) + " recv",
           d->senderPeakMiB <= budget && d->receiverPeakMiB <= budget);
  }
}

// The ways that write a file or make a digest, against the programs that do
// the same.
void writeFileGoals(GoalLines& g) {
  g.ratio(
      "`--sha256` on both sides at least 0.9 × `openssl dgst -sha256 "
      "FILE`",
      g.way("sha256"), g.way("openssl"), 0.9);
  g.ratio("to a file in tmpfs at least `cp`", g.way("tmpfs"), g.way("cp"), 1.0);
  if (g.has("disk")) {
    g.ratio("to a file on disk, synced, at least `dd conv=fsync`",
            g.way("disk"), g.way("dd-disk"), 1.0);
  }
}

// The fixed costs of one set of cores, each through `sh -c` in a spawn loop.
struct CoreCosts {
  FixedCosts tandry;
  FixedCosts compare;  // of the build of --compare, when given
};

void writeFixedCosts(GoalLines& g, const CoreCosts& c, std::ostream& md) {
  const FixedCosts& f = c.tandry;
  if (!f.ok) return g.failed("the fixed cost (" + f.error + ")");
  md << "- the fixed cost, each through `sh -c` in a spawn loop, " << f.rounds
     << " rounds in turn: the shell alone " << spreadText(f.shell)
     << " ms, `tandry --version` " << spreadText(f.version)
     << " ms, two of them at once " << spreadText(f.twoVersions)
     << " ms, a 1-byte transfer " << spreadText(f.oneByte) << " ms\n";
  g.line(
      "a 1-byte transfer at most 1.15 × `tandry --version` (round by "
      "round)",
      spreadText(f.overVersion) + " ×", f.overVersion.median <= 1.15);
  g.line("a 1-byte transfer against two `tandry --version` started at once",
         spreadText(f.overTwoVersions) + " ×");
  if (c.compare.ok) {
    g.line("a 1-byte transfer against the compared build's",
           fixed(f.oneByte.median / c.compare.oneByte.median) + " × (" +
               fixed(f.oneByte.median) + " against " +
               fixed(c.compare.oneByte.median) + " ms)");
  }
}

// The fixed cost of a transfer, and the builds compared.
void writeCostGoals(GoalLines& g, const CoreCosts& c, std::ostream& md) {
  writeFixedCosts(g, c, md);
  if (g.has("compare")) {
    g.ratio("the defaults against the compared build", g.way("defaults"),
            g.way("compare"));
    g.ratio("into a pipe against the compared build", g.way("pipe"),
            g.way("compare-pipe"));
  }
}

std::string report(const SuiteOptions& o, const std::vector<Way>& ways,
                   const std::vector<CoreSet>& sets,
                   const std::vector<CoreCosts>& costs, double bound,
                   double seconds) {
  std::ostringstream md;
  md << "Machine:\n\n" << machineFacts() << "\n";
  md << "Command: `" << o.command << "`. A file of " << sizeText(o.size)
     << " in " << o.dir << " to /dev/null";
  if (!o.diskDir.empty()) md << " (and to a file in " << o.diskDir << ")";
  md << ". Every way runs once uncounted, then once per round, each round "
        "in a fresh random order; "
        "the median of the runs with the minimum and maximum in brackets. "
        "CPU is user plus system seconds per GiB of each whole process, "
        "memory the peak resident set of each. The two-copy bound (1 MiB "
        "copies) is "
     << fixed(bound) << " GiB/s. The tool's defaults: --ring "
     << sizeText(tool::kDefaultRingBytes) << ", --chunk "
     << sizeText(tool::kDefaultChunkBytes) << ".\n";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const CoreSet& set = sets[i];
    md << "\n### Pinned to " << coresText(set.cores) << "\n\n";
    writeTable(ways, set, md);
    md << "\nGoals on " << coresText(set.cores) << ":\n\n";
    GoalLines goals(ways, set, md);
    writeRateGoals(goals, ways, sets, set, bound);
    writeFileGoals(goals);
    writeCostGoals(goals, costs[i], md);
  }
  md << "\n" << fixed(seconds, 0) << " s in all.\n";
  return md.str();
}

}  // namespace

int commandSuiteMain(const std::vector<std::string>& args) {
  SuiteOptions o;
  if (!parseSuiteOptions(true, args, o)) return 2;
  const std::int64_t start = nowNs();
  SampleFiles files(o.dir);
  const double bound = measureCopies(kMiB, o.size, 3).bound.median;

  std::vector<Way> ways;
  std::vector<CoreSet> sets;
  if (o.cores.empty()) o.cores.push_back("");
  for (const std::string& cores : o.cores) {
    sets.emplace_back();
    if (!addCoreSet(o, cores, files, ways, sets.back())) {
      std::fprintf(stderr, "goals: cannot write the files to %s\n",
                   o.dir.c_str());
      return 1;
    }
  }
  runRounds(ways);
  std::vector<CoreCosts> costs;
  bool costsOk = true;
  for (const CoreSet& set : sets) {
    setRatios(ways, set, bound);
    std::fprintf(stderr, "fixed costs on %s\n", coresText(set.cores).c_str());
    const PinnedCores pinned(set.cores);
    costs.emplace_back();
    if (!pinned.ok()) {
      costs.back().tandry.error = "cannot pin to cores " + set.cores;
      costsOk = false;
      continue;
    }
    const std::string oneByte = files.of(1);
    costs.back().tandry = measureFixedCosts(o.tandry, oneByte, o.runs * 4);
    if (!o.compare.empty())
      costs.back().compare = measureFixedCosts(o.compare, oneByte, o.runs * 4);
    costsOk = costsOk && costs.back().tandry.ok &&
              (o.compare.empty() || costs.back().compare.ok);
  }

  const std::string md = report(o, ways, sets, costs, bound,
                                static_cast<double>(nowNs() - start) / 1e9);
  std::vector<const Row*> rows;
  for (const Way& w : ways) rows.push_back(&w);
  publish(md, o.markdown, o.csv, rows);
  // The report is written either way; a way that failed fails the run.
  const bool allOk =
      std::all_of(ways.begin(), ways.end(), [](const Way& w) { return w.ok; });
  return allOk && costsOk ? 0 : 1;
}

}  // namespace bench
