// The figures of a benchmark run and their two forms: a Markdown table for
// people and a CSV for tools such as the plot.
#ifndef TANDRY_BENCH_REPORT_H
#define TANDRY_BENCH_REPORT_H

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "transfer.h"

namespace bench {

// The median, minimum and maximum of a set of runs.
struct Spread {
  double median = NAN;
  double min = NAN;
  double max = NAN;
};
Spread spreadOf(std::vector<double> values);

struct Row {
  std::string section;  // memory, transport, tandry, reference, misaligned
  std::string label;
  std::int64_t ring = 0;
  std::int64_t chunk = 0;
  std::int64_t amount = 0;  // bytes per run
  int runs = 0;
  bool ok = true;
  std::string error;
  Spread rate;               // GiB/s
  double producerCpu = NAN;  // CPU seconds per GiB, median of the runs
  double consumerCpu = NAN;
  double ratioPipe = NAN;       // to the pipe with the same chunk
  double ratioBound = NAN;      // to the two-copy bound with the same chunk
  double ratioReference = NAN;  // to the reference ring of the same sizes
  double ratioQuery = NAN;      // to its form with two locks per call
};

// Turns the runs of one stream into a row.
Row rowOf(const std::string& section, const std::string& label,
          const StreamParams& params, const std::vector<RunResult>& runs);

struct Report {
  std::vector<Row> rows;
  double checkSecondsPerGiB = NAN;
  double idleReaderPercent = NAN;
  double idleWriterPercent = NAN;
  double idleSeconds = 0;
  std::string idleError;
  std::string machine;  // the machine's facts, one line each
  std::string command;  // how the run was started
  double wallSeconds = 0;

  const Row* find(const std::string& section, std::int64_t chunk,
                  std::int64_t ring = 0) const;
};

void writeMarkdown(const Report& report, std::ostream& out);
void writeCsv(const Report& report, std::ostream& out);

// Cores, CPU model, memory and kernel, without host names or paths.
std::string machineFacts();

}  // namespace bench

#endif  // TANDRY_BENCH_REPORT_H
