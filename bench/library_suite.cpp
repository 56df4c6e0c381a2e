// The library suite: the library with its own waiting on both sides against
// a reference ring of the same lock and pauses, the other transports and the
// memory's own limit, each stream between this process and a second one.
#include "library_suite.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "copy_bound.h"
#include "idle.h"
#include "library_report.h"
#include "options.h"
#include "report.h"
#include "transfer.h"

namespace bench {

namespace {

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

// Turns the runs of one stream into a row.
Row rowOf(const std::string& kind, const std::string& label,
          const StreamParams& params, const std::vector<RunResult>& runs) {
  Row row;
  row.kind = kind;
  row.label = label;
  row.ring = params.ring;
  row.chunk = params.chunk;
  std::vector<RunSample> samples;
  for (const RunResult& run : runs) {
    RunSample sample;
    sample.ok = run.ok;
    sample.error = run.error;
    sample.seconds = run.seconds;
    sample.senderCpu = run.producerCpu;
    sample.receiverCpu = run.consumerCpu;
    samples.push_back(sample);
  }
  addRuns(row, samples, params.amount);
  return row;
}

// A row of one figure, for the content check and the idle waits: the figure
// stands where a rate would, as the CSV has always given it.
Row figureRow(const std::string& kind, const std::string& label,
              std::int64_t chunk, double figure, bool ok) {
  Row row;
  row.kind = kind;
  row.label = label;
  row.chunk = chunk;
  row.runs = 1;
  row.ok = ok;
  row.rate.median = figure;
  return row;
}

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

bool parseOptions(const std::vector<std::string>& args, Options& o) {
  OptionParser parser;
  parser.flag("--quick", [&o] {
    // A check that everything works and a rough picture, in well under a
    // minute: options given after --quick still override these.
    o.amount = 256 * kMiB;
    o.maxRings = 4;
    o.runs = 3;
    o.idleSeconds = 3;
  });
  parser.mebibytes("--amount", o.amount);
  parser.count("--runs", o.runs);
  parser.number("--max-rings", o.maxRings);
  parser.number("--idle-seconds", o.idleSeconds);
  parser.text("--csv", o.csv);
  parser.text("--markdown", o.markdown);
  if (!parser.parse(args)) return false;
  for (const std::string& a : args) o.command += " " + a;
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
               row.kind.c_str(), row.label.c_str(),
               static_cast<long long>(row.ring / kMiB),
               static_cast<long long>(row.chunk / kKiB),
               row.ok ? (std::to_string(row.rate.median) + " GiB/s").c_str()
                      : ("failed: " + row.error).c_str());
}

// Runs one configuration `runs` times into a row of the report, and says
// how it went.
void measureRow(LibraryReport& report, const std::string& kind,
                const std::string& label, const StreamParams& p, int runs) {
  Row row = rowOf(kind, label, p, runMany(p, runs));
  progress(row);
  report.rows.push_back(row);
}

Row memoryRow(const char* kind, const char* label, std::int64_t chunk) {
  Row row;
  row.kind = kind;
  row.label = label;
  row.chunk = chunk;
  return row;
}

// The copy rows go into `report`; the content check's row, which the CSV
// lists after the streams, is returned.
Row measureMemory(const Options& o, LibraryReport& report) {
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
  return figureRow("check", "stamp and check", kMiB, spreadOf(check).median,
                   true);
}

void measureTransports(const Options& o, LibraryReport& report) {
  std::fprintf(stderr, "pipe, socket pair, message queue\n");
  for (Transport t : {Transport::Pipe, Transport::Socket, Transport::Queue}) {
    for (std::int64_t chunk : {64 * kKiB, kMiB}) {
      StreamParams p;
      p.transport = t;
      p.chunk = chunk;
      p.amount = o.amount;
      measureRow(report, "transport", transportName(t), p, o.runs);
    }
  }
  // The same pipe without the content check shows what the check costs
  // inside a real transfer.
  StreamParams p;
  p.transport = Transport::Pipe;
  p.chunk = kMiB;
  p.amount = o.amount;
  p.check = false;
  measureRow(report, "transport", "pipe, unchecked", p, o.runs);
}

void setRatios(LibraryReport& report) {
  for (Row& r : report.rows) {
    if (r.kind != "tandry" && r.kind != "misaligned") continue;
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
      r.ratioTwoLockReference = r.rate.median / ref->rate.median;
    }
  }
}

void measureLibrary(const Options& o, LibraryReport& report) {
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
    if (r.kind == "tandry" && r.ok && r.rate.median > bestRate) {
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
    measureRow(report, "misaligned", "tandry, malloc'd", p, o.runs);
  }
}

int runBenchmark(const Options& o) {
  const std::int64_t start = nowNs();
  LibraryReport report;
  report.command = o.command;
  report.machine = machineFacts();
  const Row check = measureMemory(o, report);
  measureTransports(o, report);
  measureLibrary(o, report);
  setRatios(report);
  report.rows.push_back(check);
  std::fprintf(stderr, "idle cost of waiting, %.0f s\n", o.idleSeconds);
  const IdleResult idle = measureIdle(o.idleSeconds);
  for (const auto& [label, percent] :
       {std::pair{kIdleReader, idle.readerCorePercent},
        std::pair{kIdleWriter, idle.writerCorePercent}}) {
    Row row = figureRow("idle", label, 0, percent, idle.ok);
    row.error = idle.ok ? "" : idle.error;
    report.rows.push_back(row);
  }
  report.idleSeconds = idle.seconds;
  report.wallSeconds = static_cast<double>(nowNs() - start) / 1e9;

  writeLibraryMarkdown(report, std::cout);
  if (!o.markdown.empty()) {
    std::ofstream md(o.markdown);
    writeLibraryMarkdown(report, md);
  }
  std::ofstream csv(o.csv);
  writeLibraryCsv(report, csv);
  bool allOk = true;
  for (const Row& r : report.rows) allOk &= r.ok;
  return allOk ? 0 : 1;
}

}  // namespace

int librarySuiteMain(const std::vector<std::string>& args) {
  Options options;
  if (!parseOptions(args, options)) {
    usage();
    return 2;
  }
  return runBenchmark(options);
}

}  // namespace bench
