// tandry-bench: the throughput of libtandry beside a pipe, a socket pair, a
// message queue and the memory's own limit, in one run.
//
// The benchmark's process is always the producer; for every run it starts
// its own executable again as the consumer ("consume", "idle-read" and
// "idle-write" are those second processes' roles).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "goals.h"
#include "idle.h"
#include "memlimit.h"
#include "report.h"
#include "transfer.h"

namespace {

using namespace bench;

struct Options {
  std::int64_t amount = kGiB;
  int runs = 5;
  // A waiting transfer moves about one ring per pause, so a longer stream
  // only repeats the same cycle: the slow rings move this many ring-fulls.
  std::int64_t maxRings = 64;
  double idleSeconds = 10;
  std::string csv = "benchmark.csv";
  std::string markdown;
  std::string command = "tandry-bench";
};

void usage() {
  std::fprintf(
      stderr,
      "usage: tandry-bench [--quick] [--amount MIB] [--runs N]\n"
      "                    [--max-rings N] [--idle-seconds S]\n"
      "                    [--csv FILE] [--markdown FILE]\n"
      "       tandry-bench goals --tandry PROGRAM [--quick] ...\n"
      "  --quick         256 MiB per stream, 4 ring-fulls, 3 runs and a "
      "3 s idle wait\n"
      "  --amount MIB    bytes per stream (default 1024)\n"
      "  --runs N        runs per figure (default 5)\n"
      "  --max-rings N   ring-fulls per run on the slow rings "
      "(default 64)\n"
      "  --idle-seconds  length of the idle wait (default 10)\n"
      "  --csv FILE      where the CSV goes (default benchmark.csv)\n"
      "  --markdown FILE the Markdown table also goes there\n");
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    o.command += " " + a;
    const bool hasValue = i + 1 < argc;
    if (a == "--quick") {
      // A check that everything works and a rough picture, in well under a
      // minute: options given after --quick still override these.
      o.amount = 256 * kMiB;
      o.maxRings = 4;
      o.runs = 3;
      o.idleSeconds = 3;
    } else if (a == "--help" || a == "-h") {
      return false;
    } else if (!hasValue) {
      return false;
    } else if (a == "--amount") {
      o.amount = std::atoll(argv[++i]) * kMiB;
    } else if (a == "--runs") {
      o.runs = std::atoi(argv[++i]);
    } else if (a == "--max-rings") {
      o.maxRings = std::atoll(argv[++i]);
    } else if (a == "--idle-seconds") {
      o.idleSeconds = std::atof(argv[++i]);
    } else if (a == "--csv") {
      o.csv = argv[++i];
    } else if (a == "--markdown") {
      o.markdown = argv[++i];
    } else {
      return false;
    }
    if (hasValue && a != "--quick") o.command += std::string(" ") + argv[i];
  }
  return o.amount >= kMiB && o.runs >= 1 && o.maxRings >= 1;
}

std::uint64_t randomTag() {
  static std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

std::vector<RunResult> runMany(StreamParams params, int runs) {
  std::vector<RunResult> results;
  for (int i = 0; i < runs; ++i) {
    params.tag = randomTag();
    results.push_back(runStream(params));
    if (!results.back().ok) break;  // one failure marks the row
  }
  return results;
}

void progress(const Row& row) {
  std::fprintf(stderr, "  %-10s %-22s ring %5lld MiB chunk %5lld KiB: %s\n",
               row.section.c_str(), row.label.c_str(),
               static_cast<long long>(row.ring / kMiB),
               static_cast<long long>(row.chunk / kKiB),
               row.ok ? (std::to_string(row.rate.median) + " GiB/s").c_str()
                      : ("failed: " + row.error).c_str());
}

Row memoryRow(const char* section, const char* label, std::int64_t chunk) {
  Row row;
  row.section = section;
  row.label = label;
  row.chunk = chunk;
  return row;
}

void measureMemory(const Options& o, Report& report) {
  std::fprintf(stderr, "memory limit\n");
  for (std::int64_t chunk : {64 * kKiB, kMiB}) {
    auto rates = [&](CopyDirection d) {
      std::vector<double> values;
      for (int i = 0; i < o.runs; ++i) {
        values.push_back(copyRate(d, chunk, o.amount));
      }
      return spreadOf(values);
    };
    Row in = memoryRow("memory", "copy in", chunk);
    in.rate = rates(CopyDirection::In);
    Row out = memoryRow("memory", "copy out", chunk);
    out.rate = rates(CopyDirection::Out);
    Row bound = memoryRow("memory-bound", "two-copy bound", chunk);
    bound.rate.median = twoCopyBound(in.rate.median, out.rate.median);
    bound.rate.min = twoCopyBound(in.rate.min, out.rate.min);
    bound.rate.max = twoCopyBound(in.rate.max, out.rate.max);
    Row misaligned = memoryRow("memory", "copy out, 16 B past", chunk);
    misaligned.rate = rates(CopyDirection::OutMisaligned);
    for (Row* r : {&in, &out, &bound, &misaligned}) {
      progress(*r);
      report.rows.push_back(*r);
    }
  }
  std::vector<double> check;
  for (int i = 0; i < o.runs; ++i)
    check.push_back(checkSecondsPerGiB(kMiB, o.amount));
  report.checkSecondsPerGiB = spreadOf(check).median;
}

void measureTransports(const Options& o, Report& report) {
  std::fprintf(stderr, "pipe, socket pair, message queue\n");
  for (Transport t : {Transport::Pipe, Transport::Socket, Transport::Queue}) {
    for (std::int64_t chunk : {64 * kKiB, kMiB}) {
      StreamParams p;
      p.transport = t;
      p.chunk = chunk;
      p.amount = o.amount;
      Row row = rowOf("transport", transportName(t), p, runMany(p, o.runs));
      progress(row);
      report.rows.push_back(row);
    }
  }
  // The same pipe without the content check shows what the check costs
  // inside a real transfer.
  StreamParams p;
  p.transport = Transport::Pipe;
  p.chunk = kMiB;
  p.amount = o.amount;
  p.check = false;
  Row row = rowOf("transport", "pipe, unchecked", p, runMany(p, o.runs));
  progress(row);
  report.rows.push_back(row);
}

void setRatios(Report& report) {
  for (Row& r : report.rows) {
    if (r.section != "tandry" && r.section != "misaligned") continue;
    if (const Row* pipe = report.find("transport", r.chunk)) {
      if (pipe->label == "pipe")
        r.ratioPipe = r.rate.median / pipe->rate.median;
    }
    if (const Row* bound = report.find("memory-bound", r.chunk)) {
      r.ratioBound = r.rate.median / bound->rate.median;
    }
    if (const Row* ref = report.find("reference", r.chunk, r.ring)) {
      r.ratioReference = r.rate.median / ref->rate.median;
    }
    if (const Row* ref = report.find("reference-query", r.chunk, r.ring)) {
      r.ratioQuery = r.rate.median / ref->rate.median;
    }
  }
}

void measureLibrary(const Options& o, Report& report) {
  std::fprintf(stderr, "libtandry and the reference ring\n");
  for (std::int64_t ring : {kMiB, 4 * kMiB, 16 * kMiB, 64 * kMiB, 256 * kMiB}) {
    for (std::int64_t chunk : {64 * kKiB, kMiB}) {
      StreamParams lib;
      lib.transport = Transport::Library;
      lib.ring = ring;
      lib.chunk = chunk;
      lib.amount = std::min(o.amount, ring * o.maxRings);
      StreamParams ref = lib;
      ref.transport = Transport::Reference;
      StreamParams query = lib;
      query.transport = Transport::ReferenceQuery;
      // The extra lock round trip only shows where the pauses do not set
      // the pace; the small rings leave it out to keep the run short.
      const bool withQuery = ring >= 16 * kMiB;
      // Interleaved, so that a change in the machine's load during the run
      // touches all alike.
      std::vector<RunResult> libRuns, refRuns, queryRuns;
      for (int i = 0; i < o.runs; ++i) {
        lib.tag = randomTag();
        ref.tag = randomTag();
        query.tag = randomTag();
        libRuns.push_back(runStream(lib));
        refRuns.push_back(runStream(ref));
        if (withQuery) queryRuns.push_back(runStream(query));
        if (!libRuns.back().ok || !refRuns.back().ok) break;
      }
      Row libRow = rowOf("tandry", "tandry", lib, libRuns);
      Row refRow = rowOf("reference", "reference", ref, refRuns);
      progress(libRow);
      progress(refRow);
      report.rows.push_back(libRow);
      report.rows.push_back(refRow);
      if (withQuery) {
        Row queryRow =
            rowOf("reference-query", "reference, two locks", query, queryRuns);
        progress(queryRow);
        report.rows.push_back(queryRow);
      }
    }
  }
  // Buffers as a plain malloc gives them, on the ring that was fastest with
  // page-aligned ones.
  std::int64_t bestRing = 0;
  double bestRate = 0;
  for (const Row& r : report.rows) {
    if (r.section == "tandry" && r.ok && r.rate.median > bestRate) {
      bestRate = r.rate.median;
      bestRing = r.ring;
    }
  }
  if (bestRing == 0) return;
  for (std::int64_t chunk : {64 * kKiB, kMiB}) {
    StreamParams p;
    p.transport = Transport::Library;
    p.ring = bestRing;
    p.chunk = chunk;
    p.amount = o.amount;
    p.misaligned = true;
    Row row = rowOf("misaligned", "tandry, malloc'd", p, runMany(p, o.runs));
    progress(row);
    report.rows.push_back(row);
  }
}

int runBenchmark(const Options& o) {
  const std::int64_t start = nowNs();
  Report report;
  report.command = o.command;
  report.machine = machineFacts();
  measureMemory(o, report);
  measureTransports(o, report);
  measureLibrary(o, report);
  setRatios(report);
  std::fprintf(stderr, "idle cost of waiting, %.0f s\n", o.idleSeconds);
  const IdleResult idle = measureIdle(o.idleSeconds);
  report.idleError = idle.ok ? "" : idle.error;
  report.idleReaderPercent = idle.readerCorePercent;
  report.idleWriterPercent = idle.writerCorePercent;
  report.idleSeconds = idle.seconds;
  report.wallSeconds = static_cast<double>(nowNs() - start) / 1e9;

  writeMarkdown(report, std::cout);
  if (!o.markdown.empty()) {
    std::ofstream md(o.markdown);
    writeMarkdown(report, md);
  }
  std::ofstream csv(o.csv);
  writeCsv(report, csv);
  bool allOk = idle.ok;
  for (const Row& r : report.rows) allOk &= r.ok;
  return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
  if (role == "consume") return bench::consumerMain(rest);
  if (role == "idle-read" || role == "idle-write") {
    return bench::idleMain(role, rest);
  }
  if (role == "goals") return bench::goalsMain(rest);
  if (role == "file-send" || role == "file-recv") {
    return bench::goalsRoleMain(role, rest);
  }
  Options options;
  if (!parseOptions(argc, argv, options)) {
    usage();
    return 2;
  }
  return runBenchmark(options);
}
