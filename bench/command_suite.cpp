// The command suite, `tandry-bench goals`: the goals of the `tandry` command,
// measured the way a user moves an image:
// a file in tmpfs sent by one process and written to /dev/null by another.
// The same file goes the same way through `cat | cat`, an enlarged pipe, a
// socket pair and a message queue, and `tandry` is tried with several ring
// and chunk sizes in both of its waiting modes. Each side is a process of its
// own, so that wait4 reports its CPU time and its peak memory alone.
#include "command_suite.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "bench_common.h"
#include "command_ways.h"
#include "copy_bound.h"
#include "defaults.h"
#include "links.h"
#include "options.h"
#include "report.h"
#include "stamp.h"

namespace bench {

namespace {

constexpr std::int64_t kMemorySlack = 16 * kMiB;
// The short transfer reported beside the long one.
constexpr std::int64_t kShortFileBytes = 64 * kMiB;

// A row timed rather than rated: the program alone, or a transfer of a few
// bytes, whose time is its fixed cost.
bool timedAlone(const Row& r) {
  return r.kind == "version" || (r.amount > 0 && r.amount < kMiB);
}

void summarize(Way& way, std::int64_t size, double bound) {
  addRuns(way, std::vector<RunSample>(way.runs.begin(), way.runs.end()), size);
  way.ratioBound = way.rate.median / bound;
}

bool makeFile(const std::string& path, std::int64_t size) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> chunk(static_cast<std::size_t>(kMiB));
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = static_cast<char>(i * 131 + 7);
  }
  bool ok = true;
  for (std::int64_t at = 0; ok && at < size; at += kMiB) {
    stampBlocks(chunk.data(), at, kMiB, 0x7a6e);
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::int64_t>(kMiB, size - at));
    ok = ::write(fd, chunk.data(), piece) == static_cast<ssize_t>(piece);
  }
  return ::close(fd) == 0 && ok;
}

// A ring or chunk size of a way, 0 for the command's default.
std::string settingText(std::int64_t bytes) {
  return bytes == 0 ? "default" : sizeText(bytes);
}

bool parseOptions(const std::vector<std::string>& args, CommandOptions& o) {
  OptionParser parser;
  parser.flag("--quick", [&o] { o.size = 256 * kMiB; });
  parser.flag("--no-sweep", [&o] { o.sweep = false; });
  parser.text("--tandry", o.tandry);
  parser.text("--compare", o.compare);
  parser.text("--disk-dir", o.diskDir);
  parser.texts("--cores", o.cores);
  parser.text("--dir", o.dir);
  parser.mebibytes("--size", o.size);
  parser.count("--runs", o.runs);
  parser.count("--sweep-runs", o.sweepRuns);
  parser.text("--csv", o.csv);
  parser.text("--markdown", o.markdown);
  return parser.parse(args) && !o.tandry.empty() && o.size >= kMiB &&
         o.runs >= 1;
}

// The memory a side may use: its ring, two chunks and 16 MiB for the rest.
double memoryBudgetMiB(const Way& w, std::int64_t defaultRing,
                       std::int64_t defaultChunk) {
  const std::int64_t ring = w.ring > 0 ? w.ring : defaultRing;
  const std::int64_t chunk = w.chunk > 0 ? w.chunk : defaultChunk;
  return static_cast<double>(ring + 2 * chunk + kMemorySlack) / kMiB;
}

// The ways of one set of cores, and where its comparisons sit in `ways`.
struct CoreSet {
  std::string cores;
  std::size_t first = 0, end = 0;  // its ways, the sweep included
  std::size_t fixedEnd = 0;        // its ways before the sweep
  int cat = -1, pv = -1, socat = -1, defaults = -1, compare = -1;
  int openssl = -1, sha = -1, compareSha = -1;
  int disk = -1, diskChunk = -1, pvDisk = -1, compareDisk = -1;
  int demo = -1, read = -1, floor = -1, memory = -1;
  int version = -1, oneByte = -1, shortFile = -1;  // the fixed cost
};

std::string coresText(const std::string& cores) {
  if (cores.empty()) return "any core";
  int count = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    pinToCores(cores);
    cpu_set_t pinned;
    sched_getaffinity(0, sizeof(pinned), &pinned);
    count = CPU_COUNT(&pinned);
    sched_setaffinity(0, sizeof(set), &set);
  }
  return "cores " + cores + " (" + std::to_string(count) + ")";
}

std::string ratioText(const std::vector<Way>& ways, int a, int b) {
  if (a < 0 || b < 0 || !ways[a].ok || !ways[b].ok) return "–";
  return fixed(ways[a].rate.median / ways[b].rate.median);
}

bool ratioAtLeast(const std::vector<Way>& ways, int a, int b, double least) {
  return a >= 0 && b >= 0 && ways[a].ok && ways[b].ok &&
         ways[a].rate.median >= least * ways[b].rate.median;
}

void addSet(std::vector<Way>& ways, std::vector<CoreSet>& sets,
            const CommandOptions& o, const std::string& cores,
            std::int64_t defaultChunk) {
  CoreSet set;
  set.cores = cores;
  set.first = ways.size();
  auto add = [&](Way w, int runs) {
    w.cores = cores;
    w.runsWanted = runs;
    ways.push_back(w);
    return int(ways.size() - 1);
  };
  set.floor = add(makeWay("cat FILE >/dev/null, the floor", "floor"), o.runs);
  set.cat = add(makeWay("cat FILE | cat", "cat"), o.runs);
  set.pv = add(makeWay("pv -q FILE | cat", "pv"), o.runs);
  set.socat =
      add(makeWay("socat -b 256KiB over a Unix socket", "socat", 0, 256 * kKiB),
          o.runs);
  set.read = add(makeWay("dd if=FILE of=/dev/null, the read alone", "read", 0,
                         defaultChunk),
                 o.runs);
  for (const char* kind : {"pipe", "socket", "queue"}) {
    for (std::int64_t chunk : {64 * kKiB, kMiB}) {
      add(makeWay(kind, kind, 0, chunk), o.runs);
    }
  }
  Way defaults = makeWay("tandry, defaults", "tandry");
  defaults.defaults = true;
  set.defaults = add(defaults, o.runs);
  Way sha = makeWay("tandry --sha256, both sides", "tandry");
  sha.sha256 = true;
  set.sha = add(sha, o.runs);
  set.openssl = add(makeWay("openssl dgst -sha256 FILE", "openssl"), o.runs);
  if (!o.compare.empty()) {
    Way other = makeWay("compared build, defaults", "tandry");
    other.program = o.compare;
    set.compare = add(other, o.runs);
    other.label = "compared build --sha256, both sides";
    other.sha256 = true;
    set.compareSha = add(other, o.runs);
  }
  if (!o.diskDir.empty()) {
    Way disk = makeWay("tandry, defaults, to a file on disk", "tandry");
    disk.toDisk = true;
    set.disk = add(disk, o.runs);
    Way diskChunk =
        makeWay("tandry --chunk 1 MiB, to a file on disk", "tandry", 0, kMiB);
    diskChunk.toDisk = true;
    set.diskChunk = add(diskChunk, o.runs);
    Way pvDisk = makeWay("pv -q FILE >file on disk, synced", "pv-file");
    pvDisk.toDisk = true;
    set.pvDisk = add(pvDisk, o.runs);
    if (!o.compare.empty()) {
      disk.label = "compared build, defaults, to a file on disk";
      disk.program = o.compare;
      set.compareDisk = add(disk, o.runs);
    }
  }
  // The demo's receiver writes its copy to memory: this is the plain
  // transfer that its printed rate compares with.
  Way memory = makeWay("tandry, defaults, to a file in " + o.dir, "tandry");
  memory.toMemory = true;
  set.memory = add(memory, o.runs);
  set.demo = add(makeWay("tandry demo, the rate it prints", "demo"), o.runs);
  set.version =
      add(makeWay("tandry --version, the program alone", "version"), o.runs);
  Way oneByte = makeWay("tandry, defaults, 1 byte", "tandry");
  oneByte.fileBytes = 1;
  set.oneByte = add(oneByte, o.runs);
  if (o.size > kShortFileBytes) {
    Way shortFile = makeWay("tandry, defaults, 64 MiB", "tandry");
    shortFile.fileBytes = kShortFileBytes;
    set.shortFile = add(shortFile, o.runs);
  }
  set.fixedEnd = ways.size();
  if (o.sweep) {
    for (const char* mode : {"library", "poll"}) {
      for (std::int64_t ring :
           {4 * kMiB, 8 * kMiB, 16 * kMiB, 64 * kMiB, 128 * kMiB, 256 * kMiB}) {
        for (std::int64_t chunk : {256 * kKiB, kMiB, 4 * kMiB}) {
          add(makeWay("tandry", "tandry", ring, chunk, mode), o.sweepRuns);
        }
      }
    }
  }
  set.end = ways.size();
  sets.push_back(set);
}

// Every way once per round, so that a change in the machine's load during
// the run touches all of them alike.
void runRounds(std::vector<Way>& ways, const CommandOptions& o,
               const std::map<std::int64_t, std::string>& files, double bound) {
  int rounds = 0;
  for (const Way& w : ways) rounds = std::max(rounds, w.runsWanted);
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    for (Way& w : ways) {
      if (r >= w.runsWanted || !w.ok) continue;
      if (!pinToCores(w.cores)) {
        std::fprintf(stderr, "goals: cannot pin to cores %s\n",
                     w.cores.c_str());
        w.ok = false;
        continue;
      }
      w.runs.push_back(runWay(w, o, files.at(w.fileBytes)));
      pinToCores("");
      const PairRun& last = w.runs.back();
      if (!last.ok) {
        std::fprintf(
            stderr, "  %s: run %d failed: sender exit %d, receiver exit %d\n",
            w.label.c_str(), r + 1, last.senderStatus, last.receiverStatus);
        w.ok = false;
      }
    }
  }
  for (Way& w : ways) {
    summarize(w, w.fileBytes > 0 ? w.fileBytes : o.size, bound);
    std::fprintf(stderr, "  %-10s %-40s ring %-8s chunk %-8s %-8s %s GiB/s\n",
                 w.cores.c_str(), w.label.c_str(), settingText(w.ring).c_str(),
                 settingText(w.chunk).c_str(), w.mode.c_str(),
                 w.ok ? fixed(w.rate.median).c_str() : "failed");
  }
}

bool isCommand(const Row& r) { return r.kind == "tandry"; }

Columns markdownColumns() {
  return {
      {"way", [](const Row& r) { return r.label; }},
      {"ring",
       [](const Row& r) { return isCommand(r) ? settingText(r.ring) : "–"; }},
      {"chunk",
       [](const Row& r) {
         return r.chunk > 0 || isCommand(r) ? settingText(r.chunk) : "–";
       }},
      {"waiting",
       [](const Row& r) {
         return isCommand(r) ? (r.mode.empty() ? "default" : r.mode) : "–";
       }},
      {"GiB/s",
       [](const Row& r) {
         return timedAlone(r) && r.ok ? spreadText(r.milliseconds) + " ms"
                                      : rateText(r);
       }},
      {"/ cat FILE >/dev/null",
       [](const Row& r) { return percent(r.ratioFloor); }},
      {"/ two-copy bound", [](const Row& r) { return percent(r.ratioBound); }},
      {"CPU s/GiB send", [](const Row& r) { return fixed(r.senderCpu, 3); }},
      {"CPU s/GiB recv", [](const Row& r) { return fixed(r.receiverCpu, 3); }},
      {"peak MiB send", [](const Row& r) { return fixed(r.senderPeakMiB, 0); }},
      {"peak MiB recv",
       [](const Row& r) { return fixed(r.receiverPeakMiB, 0); }},
  };
}

Columns csvColumns() {
  auto number = [](double Row::*field, int digits) {
    return
        [field, digits](const Row& r) { return csvNumber(r.*field, digits); };
  };
  return {
      {"cores", [](const Row& r) { return r.cores; }},
      {"label", [](const Row& r) { return r.label; }},
      {"kind", [](const Row& r) { return r.kind; }},
      {"ring_bytes", [](const Row& r) { return std::to_string(r.ring); }},
      {"chunk_bytes", [](const Row& r) { return std::to_string(r.chunk); }},
      {"mode", [](const Row& r) { return r.mode; }},
      {"runs", [](const Row& r) { return std::to_string(r.runs); }},
      {"ok", [](const Row& r) { return std::string(r.ok ? "1" : "0"); }},
      {"gibps_median", [](const Row& r) { return csvNumber(r.rate.median); }},
      {"gibps_min", [](const Row& r) { return csvNumber(r.rate.min); }},
      {"gibps_max", [](const Row& r) { return csvNumber(r.rate.max); }},
      {"ratio_bound", number(&Row::ratioBound, 4)},
      {"cpu_send_s_per_gib", number(&Row::senderCpu, 4)},
      {"cpu_recv_s_per_gib", number(&Row::receiverCpu, 4)},
      {"peak_send_mib", number(&Row::senderPeakMiB, 1)},
      {"peak_recv_mib", number(&Row::receiverPeakMiB, 1)},
      {"ratio_floor", number(&Row::ratioFloor, 4)},
      {"ms_median",
       [](const Row& r) { return csvNumber(r.milliseconds.median, 3); }},
      {"ms_min", [](const Row& r) { return csvNumber(r.milliseconds.min, 3); }},
      {"ms_max", [](const Row& r) { return csvNumber(r.milliseconds.max, 3); }},
  };
}

}  // namespace

int commandSuiteMain(const std::vector<std::string>& args) {
  CommandOptions o;
  if (!parseOptions(args, o)) {
    std::fprintf(stderr,
                 "usage: tandry-bench goals --tandry PROGRAM [--quick] "
                 "[--size MIB]\n       [--runs N] [--sweep-runs N] "
                 "[--no-sweep] [--dir DIR] [--disk-dir DIR]\n       "
                 "[--cores LIST]... [--compare PROGRAM] [--csv FILE] "
                 "[--markdown FILE]\n");
    return 2;
  }
  const std::int64_t wallStart = nowNs();
  // The command's defaults as this tree builds it; a --compare build of
  // other defaults is held to these.
  const std::int64_t defaultRing = tool::kDefaultRingBytes;
  const std::int64_t defaultChunk = tool::kDefaultChunkBytes;
  const std::string file = o.dir + "/" + uniqueName("tandry-goals") + ".iso";
  if (!makeFile(file, o.size)) {
    std::fprintf(stderr, "goals: cannot write %s\n", file.c_str());
    ::unlink(file.c_str());
    return 1;
  }

  std::vector<double> in, out;
  for (int i = 0; i < 3; ++i) {
    in.push_back(copyRate(CopyDirection::In, kMiB, o.size));
    out.push_back(copyRate(CopyDirection::Out, kMiB, o.size));
  }
  const double bound = twoCopyBound(spreadOf(in).median, spreadOf(out).median);

  std::vector<Way> ways;
  std::vector<CoreSet> sets;
  if (o.cores.empty()) o.cores.push_back("");
  for (const std::string& cores : o.cores) {
    addSet(ways, sets, o, cores, defaultChunk);
  }
  // The files of the fixed cost's rows, beside the run's (size 0).
  std::map<std::int64_t, std::string> files{{0, file}};
  for (const Way& w : ways) {
    if (w.fileBytes == 0 || files.count(w.fileBytes) != 0) continue;
    const std::string path =
        o.dir + "/" + uniqueName("tandry-goals-short") + ".iso";
    files[w.fileBytes] = path;
    if (!makeFile(path, w.fileBytes)) {
      std::fprintf(stderr, "goals: cannot write %s\n", path.c_str());
      for (const auto& made : files) ::unlink(made.second.c_str());
      return 1;
    }
  }
  runRounds(ways, o, files, bound);
  for (const auto& made : files) ::unlink(made.second.c_str());
  for (const CoreSet& set : sets) {
    const Way& floor = ways[std::size_t(set.floor)];
    for (std::size_t i = set.first; i < set.end && floor.ok; ++i) {
      if (timedAlone(ways[i])) {
        // Its time is its figure: a rate or CPU per GiB of a byte says
        // nothing.
        ways[i].rate = Spread();
        ways[i].ratioBound = ways[i].senderCpu = ways[i].receiverCpu = NAN;
        continue;
      }
      ways[i].ratioFloor = ways[i].rate.median / floor.rate.median;
    }
  }

  std::ostringstream md;
  md << "Machine:\n\n" << machineFacts() << "\n";
  md << "A file of " << o.size / kMiB << " MiB in " << o.dir << " to /dev/null";
  if (!o.diskDir.empty()) md << " (and to a file in " << o.diskDir << ")";
  md << ". Every way runs once per round, the rounds one after the other; "
        "the median of the runs with the minimum and maximum in brackets. "
        "CPU is user plus system seconds per GiB of each whole process, "
        "memory the peak resident set of each. The two-copy bound (1 MiB "
        "copies) is "
     << fixed(bound) << " GiB/s. The tool's defaults: --ring "
     << settingText(defaultRing) << ", --chunk " << settingText(defaultChunk)
     << ".\n";
  for (const CoreSet& set : sets) {
    md << "\n### Pinned to " << coresText(set.cores) << "\n\n";
    std::vector<const Row*> rows;
    for (std::size_t i = set.first; i < set.end; ++i) rows.push_back(&ways[i]);
    writeMarkdownTable(markdownColumns(), rows, md);

    const Way* bestOther = nullptr;
    const Way* bestPipe = nullptr;
    for (std::size_t i = set.first; i < set.fixedEnd; ++i) {
      const Way& w = ways[i];
      if (!w.ok || w.kind == "tandry" || w.kind == "openssl" ||
          w.kind == "demo" || w.kind == "read" || w.kind == "floor" ||
          w.toDisk || w.toMemory || w.fileBytes > 0 || w.kind == "version") {
        continue;
      }
      if (bestOther == nullptr || w.rate.median > bestOther->rate.median) {
        bestOther = &w;
      }
      if ((w.kind == "pipe" || w.kind == "cat") &&
          (bestPipe == nullptr || w.rate.median > bestPipe->rate.median)) {
        bestPipe = &w;
      }
    }
    auto meetsCpu = [&](const Way& w) {
      return bestPipe != nullptr && w.senderCpu <= bestPipe->senderCpu / 2 &&
             w.receiverCpu <= bestPipe->receiverCpu / 2;
    };
    auto meetsMemory = [&](const Way& w) {
      const double budget = memoryBudgetMiB(w, defaultRing, defaultChunk);
      return w.senderPeakMiB <= budget && w.receiverPeakMiB <= budget;
    };
    auto verdict = [](bool met) { return met ? "met" : "not met"; };
    const Way& d = ways[std::size_t(set.defaults)];
    md << "\nGoals on " << coresText(set.cores) << ":\n\n";
    md << "- the defaults ahead of `pv -q FILE | cat`: "
       << ratioText(ways, set.defaults, set.pv) << " × ("
       << fixed(d.rate.median) << " against "
       << fixed(ways[std::size_t(set.pv)].rate.median) << " GiB/s), "
       << verdict(set.pv >= 0 && ways[std::size_t(set.pv)].ok && d.ok &&
                  d.rate.median > ways[std::size_t(set.pv)].rate.median)
       << "\n";
    md << "- `--sha256` on both sides at least half of `openssl dgst "
          "-sha256 FILE`: "
       << ratioText(ways, set.sha, set.openssl) << " × ("
       << fixed(ways[std::size_t(set.sha)].rate.median) << " against "
       << fixed(ways[std::size_t(set.openssl)].rate.median) << " GiB/s), "
       << verdict(ratioAtLeast(ways, set.sha, set.openssl, 0.5)) << "\n";
    md << "- the cost of `--sha256`: " << ratioText(ways, set.sha, set.defaults)
       << " × the rate of the defaults\n";
    md << "- the defaults against `cat FILE | cat`: "
       << ratioText(ways, set.defaults, set.cat)
       << " ×; against socat over a Unix socket with 256 KiB blocks: "
       << ratioText(ways, set.defaults, set.socat) << " ×\n";
    if (d.ok) {
      md << "- the defaults at 90 % of the file read alone (`cat FILE "
            ">/dev/null`, "
         << fixed(ways[std::size_t(set.floor)].rate.median)
         << " GiB/s): " << percent(d.ratioFloor) << ", "
         << verdict(d.ratioFloor >= 0.9) << "\n";
    }
    if (&set != &sets.front()) {
      const CoreSet& first = sets.front();
      md << "- the defaults here against " << coresText(first.cores)
         << ", at least 0.9 ×: "
         << ratioText(ways, set.defaults, first.defaults) << " ×, "
         << verdict(ratioAtLeast(ways, set.defaults, first.defaults, 0.9))
         << "\n";
    }
    if (bestOther != nullptr && d.ok) {
      md << "- faster than the best of the others (" << bestOther->label
         << (bestOther->chunk > 0 ? " " + settingText(bestOther->chunk) : "")
         << ", " << fixed(bestOther->rate.median)
         << " GiB/s): " << fixed(d.rate.median) << " GiB/s, "
         << verdict(d.rate.median > bestOther->rate.median) << "\n";
    }
    if (bestPipe != nullptr && d.ok) {
      md << "- at most half the pipe's CPU per GiB (fastest pipe: "
         << fixed(bestPipe->senderCpu, 3) << " send, "
         << fixed(bestPipe->receiverCpu, 3)
         << " recv): " << fixed(d.senderCpu, 3) << " send, "
         << fixed(d.receiverCpu, 3) << " recv, " << verdict(meetsCpu(d))
         << "\n";
    }
    if (d.ok) {
      md << "- memory at most the ring, two chunks and 16 MiB ("
         << fixed(memoryBudgetMiB(d, defaultRing, defaultChunk), 0)
         << " MiB): " << fixed(d.senderPeakMiB, 0) << " send, "
         << fixed(d.receiverPeakMiB, 0) << " recv, " << verdict(meetsMemory(d))
         << "\n";
      md << "- 70 % of the two-copy bound: "
         << fixed(100.0 * d.rate.median / bound, 0) << " %, "
         << verdict(d.rate.median >= 0.7 * bound) << "\n";
    }
    if (set.disk >= 0) {
      md << "- to a file on disk, against `pv -q FILE >file` and its sync: "
         << ratioText(ways, set.disk, set.pvDisk)
         << " × (--chunk 1 MiB: " << ratioText(ways, set.diskChunk, set.pvDisk)
         << " ×)\n";
    }
    md << "- the file read alone (`dd`, one process, "
       << settingText(defaultChunk)
       << " reads): " << fixed(ways[std::size_t(set.read)].rate.median)
       << " GiB/s; the defaults reach "
       << ratioText(ways, set.defaults, set.read) << " × of it\n";
    if (set.demo >= 0) {
      md << "- the rate `tandry demo` prints: "
         << fixed(ways[std::size_t(set.demo)].rate.median) << " GiB/s, "
         << ratioText(ways, set.demo, set.defaults)
         << " × the defaults' rate here, "
         << ratioText(ways, set.demo, set.memory)
         << " × the defaults' to a file in " << o.dir
         << " (the demo writes its copy to /dev/shm)\n";
    }
    const Way& version = ways[std::size_t(set.version)];
    const Way& oneByte = ways[std::size_t(set.oneByte)];
    if (version.ok && oneByte.ok) {
      const double ratio =
          oneByte.milliseconds.median / version.milliseconds.median;
      md << "- a 1-byte transfer within 1.3 × of `tandry --version`: "
         << fixed(oneByte.milliseconds.median) << " against "
         << fixed(version.milliseconds.median) << " ms, " << fixed(ratio)
         << " ×, " << verdict(ratio <= 1.3) << "\n";
    }
    if (set.shortFile >= 0 && ways[std::size_t(set.shortFile)].ok && d.ok) {
      md << "- a 64 MiB transfer: "
         << fixed(ways[std::size_t(set.shortFile)].rate.median) << " GiB/s, "
         << ratioText(ways, set.shortFile, set.defaults) << " × the rate of "
         << o.size / kMiB << " MiB\n";
    }
    if (set.compare >= 0) {
      md << "- against the compared build: defaults "
         << ratioText(ways, set.defaults, set.compare) << " ×, --sha256 "
         << ratioText(ways, set.sha, set.compareSha) << " ×";
      if (set.compareDisk >= 0) {
        md << ", to disk " << ratioText(ways, set.disk, set.compareDisk)
           << " ×";
      }
      md << "\n";
    }
    const Way* recommended = nullptr;
    for (std::size_t i = set.fixedEnd; i < set.end; ++i) {
      const Way& w = ways[i];
      if (!w.ok || !meetsCpu(w) || !meetsMemory(w)) continue;
      if (recommended == nullptr || w.rate.median > recommended->rate.median) {
        recommended = &w;
      }
    }
    if (recommended != nullptr) {
      md << "\nFastest setting of the sweep that keeps the CPU and memory "
            "goals: --ring "
         << settingText(recommended->ring) << " --chunk "
         << settingText(recommended->chunk) << " --wait-mode "
         << recommended->mode << ", " << fixed(recommended->rate.median)
         << " GiB/s.\n";
    } else if (o.sweep) {
      md << "\nNo setting of the sweep keeps both the CPU and the memory "
            "goals.\n";
    }
  }
  md << "\n"
     << fixed(static_cast<double>(nowNs() - wallStart) / 1e9, 0)
     << " s in all.\n";

  std::cout << md.str();
  if (!o.markdown.empty()) std::ofstream(o.markdown) << md.str();
  std::vector<const Row*> rows;
  for (const Way& w : ways) rows.push_back(&w);
  std::ofstream csv(o.csv);
  writeCsvTable(csvColumns(), rows, csv);
  // The report is written either way; a way that failed fails the run.
  const bool allOk =
      std::all_of(ways.begin(), ways.end(), [](const Way& w) { return w.ok; });
  return allOk ? 0 : 1;
}

}  // namespace bench
