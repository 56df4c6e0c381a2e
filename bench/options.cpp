/*
 * Turns command-line words into settings. Each registration stores a name, whether a value follows
 * and a callback that writes to the caller's variable; parse() then walks the words and runs the
 * callbacks in order. parseSuiteOptions registers what the chosen suite accepts, sets the defaults
 * that depend on the suite, parses, and checks the result as a whole.
 */
#include "options.h"

#include <cstdio>

#include "bench_common.h"

namespace bench {

void OptionParser::flag(const std::string& name, std::function<void()> apply) {
  // Wrapped to the same shape as an option with a value, so parse() can call both alike; the empty
  // string is ignored.
  options_.push_back({name, false, [apply](const std::string&) {
                        apply();
                        return true;
                      }});
}

void OptionParser::value(const std::string& name,
                         std::function<bool(const std::string&)> apply) {
  options_.push_back({name, true, std::move(apply)});
}

// The callback keeps a reference to `target`, which therefore has to outlive every call of
// parse().
void OptionParser::text(const std::string& name, std::string& target) {
  value(name, [&target](const std::string& v) {
    target = v;
    return true;
  });
}

void OptionParser::texts(const std::string& name,
                         std::vector<std::string>& target) {
  value(name, [&target](const std::string& v) {
    target.push_back(v);
    return true;
  });
}

// "256" is stored as 268435456. The number is read into a local first, so a value that does not
// read leaves `bytes` as it was.
void OptionParser::mebibytes(const std::string& name, std::int64_t& bytes) {
  value(name, [&bytes](const std::string& v) {
    std::int64_t mebibytes = 0;
    if (!read(v, mebibytes)) return false;
    bytes = mebibytes * kMiB;
    return true;
  });
}

// Callbacks run as the words are met, so after a false return the options before the bad word have
// already changed their targets.
bool OptionParser::parse(const std::vector<std::string>& args) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") return false;
    const Option* option = nullptr;
    // The search does not stop at a match, so of two options registered under one name the later
    // one wins.
    for (const Option& each : options_) {
      if (each.name == word) option = &each;
    }
    if (option == nullptr) return false;
    if (!option->takesValue) {
      option->apply(std::string());
      continue;
    }
    // The next word is taken as the value whatever it looks like: in "--csv --help" the file is
    // named "--help".
    if (i + 1 >= args.size() || !option->apply(args[++i])) return false;
  }
  return true;
}

namespace {

const char kUsage[] =
    "usage: tandry-bench [options]          the library suite\n"
    "       tandry-bench goals --tandry PROGRAM [options]\n"
    "                                       the command suite\n"
    "both:\n"
    "  --quick          a short check that all works, with a rough picture\n"
    "  --size MIB       bytes per stream, or of the file (default 1024)\n"
    "  --runs N         runs of every way, one per round (default 7)\n"
    "  --csv FILE       where the CSV goes (default benchmark.csv, or\n"
    "                   benchmark-goals.csv for goals)\n"
    "  --markdown FILE  the Markdown report also goes there\n"
    "the library suite:\n"
    "  --max-rings N    ring-fulls per run on the slow rings (default 64)\n"
    "  --idle-seconds S length of the idle wait (default 10)\n"
    "goals:\n"
    "  --tandry PROGRAM the command to measure\n"
    "  --compare PROGRAM\n"
    "                   a second build of it, measured beside it\n"
    "  --dir DIR        where the file is, a tmpfs (default /dev/shm)\n"
    "  --disk-dir DIR   a folder on a disc to receive into as well\n"
    "  --cores LIST     cores to pin the runs to, as 10,11 or 10-14;\n"
    "                   each one given is a section of the report\n";

}  // namespace

bool parseSuiteOptions(bool goals, const std::vector<std::string>& args,
                       SuiteOptions& o) {
  OptionParser parser;
  parser.mebibytes("--size", o.size);
  parser.number("--runs", o.runs);
  parser.text("--csv", o.csv);
  parser.text("--markdown", o.markdown);
  // An option of the other suite is not registered here, so parse() refuses it as unknown.
  if (goals) {
    // The command's goals are measured on 1 GiB; 256 MiB gives the same
    // rows a quarter of the time.
    parser.flag("--quick", [&o] { o.size = 256 * kMiB; });
    parser.text("--tandry", o.tandry);
    parser.text("--compare", o.compare);
    parser.text("--dir", o.dir);
    parser.text("--disk-dir", o.diskDir);
    parser.texts("--cores", o.cores);
  } else {
    // Order decides: "--quick --size 512" runs with 512 MiB, "--size 512 --quick" with 256 MiB.
    parser.flag("--quick", [&o] {
      // Options given after --quick still override these.
      o.size = 256 * kMiB;
      o.maxRings = 4;
      o.idleSeconds = 3;
    });
    parser.number("--max-rings", o.maxRings);
    parser.number("--idle-seconds", o.idleSeconds);
  }
  // Set before parse(), so that a --csv among the arguments replaces the default.
  o.csv = goals ? "benchmark-goals.csv" : "benchmark.csv";
  o.command = goals ? "tandry-bench goals" : "tandry-bench";
  for (const std::string& a : args) o.command += " " + a;
  // Limits are checked after all options are applied, so an early value that a later one replaces
  // does no harm. A size of 0 or less is refused here, as is a goals run without --tandry.
  const bool ok = parser.parse(args) && o.size >= kMiB && o.runs >= 1 &&
                  o.maxRings >= 1 && (!goals || !o.tandry.empty());
  if (!ok) std::fputs(kUsage, stderr);
  return ok;
}

}  // namespace bench
