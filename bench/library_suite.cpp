// The library suite: the library with its own waiting on both sides against
// a reference ring of the same lock and pauses, a pipe and the memory's own
// limit, each stream between two processes of its own, and its report:
// three tables and the lines of the content check and the idle cost.
#include "suites.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench_common.h"
#include "copy_bound.h"
#include "harness.h"
#include "idle.h"
#include "options.h"
#include "report.h"
#include "stream.h"

namespace bench {

namespace {

// The labels of the two idle rows.
constexpr const char* kIdleReader = "reader % of a core";
constexpr const char* kIdleWriter = "writer % of a core";

// The rows of a run, the idle waits' and the content check's among them.
struct LibraryReport {
  // The `kind` strings ("memory", "memory-bound", "check", "transport", "tandry", "reference",
  // "idle") are the keys by which the ratios and the tables pick their rows. A kind spelt
  // differently where it is made and where it is looked up gives an empty table or a missing
  // ratio, not an error.
  std::vector<Row> rows;
  double idleSeconds = 0;
  std::string machine;  // the machine's facts, one line each
  std::string command;  // how the run was started
  double wallSeconds = 0;

  // The first row of `kind` with these sizes, or of this label.
  const Row* find(const std::string& kind, std::int64_t chunk,
                  std::int64_t ring = 0) const;
  const Row* find(const std::string& kind, const std::string& label) const;
};

// The first row that matches decides: if it failed the answer is null, and no later row is tried.
// Rows without a ring, such as the pipe's and the memory's, are found with the default ring of 0.
// The pointer refers into `rows`, so it must not be kept across an insertion.
const Row* LibraryReport::find(const std::string& kind, std::int64_t chunk,
                               std::int64_t ring) const {
  for (const Row& r : rows) {
    // A row that failed is no measure of another.
    if (r.kind == kind && r.chunk == chunk && r.ring == ring)
      return r.ok ? &r : nullptr;
  }
  return nullptr;
}

// Unlike the search by sizes, this one hands back failed rows too, so that the caller can print
// their error; it has to look at `ok` before using the figure.
const Row* LibraryReport::find(const std::string& kind,
                               const std::string& label) const {
  for (const Row& r : rows) {
    if (r.kind == kind && r.label == label) return &r;
  }
  return nullptr;
}

// Two chunks and five rings give 2 pipe streams and 2 * 5 * 2 = 20 ring streams. The 1 MiB chunk
// has to stay in the list: the content check is set against the memory bound of that chunk.
constexpr std::int64_t kChunks[] = {64 * kKiB, kMiB};
constexpr std::int64_t kRings[] = {kMiB, 4 * kMiB, 16 * kMiB, 64 * kMiB,
                                   256 * kMiB};

// A row of one figure, for the memory's rates, the content check and the
// idle waits: the figure stands where a rate would, as the CSV gives it.
Row figureRow(const std::string& kind, const std::string& label,
              std::int64_t chunk, const Spread& figure, int runs = 1,
              bool ok = true) {
  Row row;
  row.kind = kind;
  row.label = label;
  row.chunk = chunk;
  row.runs = runs;
  row.ok = ok;
  row.rate = figure;
  return row;
}

Spread single(double figure) {
  Spread s;
  s.median = figure;
  return s;
}

void measureMemory(const SuiteOptions& o, LibraryReport& report) {
  std::fprintf(stderr, "memory limit\n");
  for (std::int64_t chunk : kChunks) {
    const CopyRates rates = measureCopies(chunk, o.size, o.runs);
    // The string literals decay to `const char*` inside the tuples, so the three have one type and
    // the braced list can be deduced. The bound gets a kind of its own because a search by sizes
    // cannot tell apart rows of the same kind and chunk.
    for (const auto& [kind, label, rate] :
         {std::tuple{"memory", "copy in", rates.in},
          std::tuple{"memory", "copy out", rates.out},
          std::tuple{"memory-bound", "two-copy bound", rates.bound}}) {
      report.rows.push_back(figureRow(kind, label, chunk, rate, o.runs));
    }
  }
}

// The row is returned, not added, so that the caller can measure it ahead of the streams and still
// place it after them. Only the median of the runs is kept.
Row checkRow(const SuiteOptions& o) {
  std::vector<double> check;
  for (int i = 0; i < o.runs; ++i) {
    check.push_back(checkSecondsPerGiB(kMiB, o.size));
  }
  return figureRow("check", "stamp and check", kMiB,
                   single(spreadOf(check).median), o.runs);
}

Way streamWay(const std::string& kind, const std::string& label,
              const StreamParams& p, int runs) {
  Way w;
  w.kind = kind;
  w.label = label;
  w.ring = p.ring;
  w.chunk = p.chunk;
  w.amount = p.amount;
  w.runsWanted = runs;
  // `p` is captured by copy: the closure runs later, in runRounds, when the parameters it was made
  // from are gone.
  w.run = [p] { return runStream(p); };
  return w;
}

// Every stream of the suite, in the order of the report.
std::vector<Way> streamWays(const SuiteOptions& o) {
  std::vector<Way> ways;
  auto params = [&o](Transport t, std::int64_t ring, std::int64_t chunk) {
    StreamParams p;
    p.transport = t;
    p.ring = ring;
    p.chunk = chunk;
    // A small ring moves at most `maxRings` times its own size. With a limit of 64 and a size of 1
    // GiB, a 1 MiB ring moves 64 MiB and a 256 MiB ring the full 1 GiB. The pipe has ring 0, which
    // would make the product 0, so it takes the full size.
    p.amount = ring > 0 ? std::min(o.size, ring * o.maxRings) : o.size;
    return p;
  };
  for (std::int64_t chunk : kChunks) {
    ways.push_back(streamWay("transport", "pipe",
                             params(Transport::Pipe, 0, chunk), o.runs));
  }
  for (std::int64_t ring : kRings) {
    for (std::int64_t chunk : kChunks) {
      ways.push_back(streamWay(
          "tandry", "tandry", params(Transport::Library, ring, chunk), o.runs));
      ways.push_back(streamWay("reference", "reference",
                               params(Transport::Reference, ring, chunk),
                               o.runs));
    }
  }
  return ways;
}

// Each ratio divides two medians at the same chunk: 6 GiB/s against a pipe's 8 gives 0.75. Where
// the other row is missing or failed, the ratio keeps the value a fresh Row has. The rows of the
// streams and of the memory must already be in the report.
void setRatios(LibraryReport& report) {
  for (Row& r : report.rows) {
    if (r.kind != "tandry" || !r.ok) continue;
    if (const Row* pipe = report.find("transport", r.chunk)) {
      r.ratioPipe = r.rate.median / pipe->rate.median;
    }
    if (const Row* bound = report.find("memory-bound", r.chunk)) {
      r.ratioBound = r.rate.median / bound->rate.median;
    }
    if (const Row* ref = report.find("reference", r.chunk, r.ring)) {
      r.ratioReference = r.rate.median / ref->rate.median;
    }
  }
}

void measureIdleRows(const SuiteOptions& o, LibraryReport& report) {
  std::fprintf(stderr, "idle cost of waiting, %.0f s\n", o.idleSeconds);
  const IdleResult idle = measureIdle(o.idleSeconds);
  for (const auto& [label, percent] :
       {std::pair{kIdleReader, idle.readerCorePercent},
        std::pair{kIdleWriter, idle.writerCorePercent}}) {
    // Both rows take the one `ok` of the measurement, so a failure on either side marks both as
    // failed with the same error.
    Row row = figureRow("idle", label, 0, single(percent), 1, idle.ok);
    row.error = idle.ok ? "" : idle.error;
    report.rows.push_back(row);
  }
  report.idleSeconds = idle.seconds;
}

// Only reads the report: ratios, idle seconds and wall time have to be filled in before the call.
void writeLibraryMarkdown(const LibraryReport& report, std::ostream& out) {
  out << "Machine:\n\n" << report.machine << "\n";
  out << "Command: `" << report.command << "`, " << fixed(report.wallSeconds, 0)
      << " s in all. Every figure is the median of the runs with the minimum "
         "and maximum in brackets; CPU is user plus system seconds per GiB "
         "of each side.\n\n";

  out << "Memory limit (one thread, a buffer of 256 MiB):\n\n";
  const Column chunk{"chunk", [](const Row& r) { return sizeText(r.chunk); }};
  writeMarkdownTable(
      {{"copy", [](const Row& r) { return r.label; }},
       chunk,
       {"GiB/s", [](const Row& r) { return spreadText(r.rate); }}},
      rowsWhere(report.rows,
                [](const Row& r) {
                  return r.kind == "memory" || r.kind == "memory-bound";
                }),
      out);
  const Row* check = report.find("check", kMiB);
  // NaN stands for a missing check and carries through the products below, where a 0 would read as
  // a check that costs nothing.
  const double checkSeconds = check != nullptr ? check->rate.median : NAN;
  out << "\nContent check (stamp and check one 8-byte stamp per 4 KiB "
         "block, both sides together): "
      << fixed(checkSeconds * 1000.0, 2) << " ms per GiB";
  if (const Row* bound = report.find("memory-bound", kMiB)) {
    // Seconds per GiB times GiB per second is the share of the bound's time: a check of 0.002 s
    // against a bound of 8 GiB/s gives 100 * 0.002 * 8 = 1.6 %.
    out << ", " << fixed(100.0 * checkSeconds * bound->rate.median, 2)
        << " % of the time the two-copy bound takes for a GiB";
  }
  out << ".\n\n";

  const Column producerCpu{"CPU s/GiB producer",
                           [](const Row& r) { return fixed(r.senderCpu, 3); }};
  const Column consumerCpu{"CPU s/GiB consumer", [](const Row& r) {
                             return fixed(r.receiverCpu, 3);
                           }};
  out << "A pipe enlarged to 1 MiB (the same stream, the same check):\n\n";
  writeMarkdownTable(
      {{"transport", [](const Row& r) { return r.label; }},
       chunk,
       {"GiB/s", rateText},
       producerCpu,
       consumerCpu},
      rowsWhere(report.rows,
                [](const Row& r) { return r.kind == "transport"; }),
      out);

  out << "\nThe library with its own waiting on both sides, beside the "
         "reference ring (the same lock, the same 20 ms pauses, two locks "
         "per call as the library's calls take):\n\n";
  writeMarkdownTable(
      {{"ring", [](const Row& r) { return sizeText(r.ring); }},
       chunk,
       {"moved per run", [](const Row& r) { return sizeText(r.amount); }},
       {"tandry GiB/s", rateText},
       {"reference GiB/s",
        [&report](const Row& r) {
          // Looked up again for its own rate and spread, as the row holds only the ratio to it. A
          // failed reference comes back as null and is printed as "failed".
          const Row* ref = report.find("reference", r.chunk, r.ring);
          return ref != nullptr ? rateText(*ref) : "failed";
        }},
       {"tandry / reference",
        [](const Row& r) { return percent(r.ratioReference); }},
       {"tandry / pipe", [](const Row& r) { return percent(r.ratioPipe); }},
       {"tandry / two-copy bound",
        [](const Row& r) { return percent(r.ratioBound); }},
       producerCpu,
       consumerCpu},
      rowsWhere(report.rows, [](const Row& r) { return r.kind == "tandry"; }),
      out);

  out << "\nIdle cost of waiting (" << fixed(report.idleSeconds, 1)
      << " s on an empty ring, and on a full one): ";
  const Row* reader = report.find("idle", kIdleReader);
  const Row* writer = report.find("idle", kIdleWriter);
  // Testing the reader's `ok` covers the writer as well, since measureIdleRows gives both rows the
  // same one.
  if (reader == nullptr || writer == nullptr || !reader->ok) {
    out << "failed: " << (reader != nullptr ? reader->error : "not run")
        << "\n";
  } else {
    out << "reader " << fixed(reader->rate.median, 3) << " % of a core, writer "
        << fixed(writer->rate.median, 3) << " % of a core.\n";
  }
}

}  // namespace

int librarySuiteMain(const std::vector<std::string>& args) {
  SuiteOptions o;
  if (!parseSuiteOptions(false, args, o)) return 2;
  const std::int64_t start = nowNs();
  LibraryReport report;
  report.command = o.command;
  report.machine = machineFacts();
  measureMemory(o, report);
  const Row check = checkRow(o);
  std::fprintf(stderr, "the streams, %d rounds\n", o.runs);
  std::vector<Way> ways = streamWays(o);
  runRounds(ways);
  // Each Way is sliced to its Row here, leaving the closure and the single samples behind. This
  // has to follow runRounds, which fills in the figures, and come before setRatios, which looks
  // for the streams among the report's rows.
  report.rows.insert(report.rows.end(), ways.begin(), ways.end());
  setRatios(report);
  report.rows.push_back(check);
  measureIdleRows(o, report);
  // Taken before the Markdown is written, because its text quotes this time; the writing itself is
  // therefore not counted.
  report.wallSeconds = static_cast<double>(nowNs() - start) / 1e9;
  std::ostringstream md;
  writeLibraryMarkdown(report, md);
  publish(md.str(), o.markdown, o.csv,
          rowsWhere(report.rows, [](const Row&) { return true; }));
  // A failed row does not hold back the report, which is published by now; it only turns the exit
  // status to 1. Status 2 is kept for options that do not parse.
  bool allOk = true;
  for (const Row& r : report.rows) allOk &= r.ok;
  return allOk ? 0 : 1;
}

}  // namespace bench
