// The one report model of both suites: a row of figures per measured way,
// made from its runs, the one way to write a number, Markdown tables of rows
// for people and the one CSV of both suites for tools such as the plot.
#ifndef TANDRY_BENCH_REPORT_H
#define TANDRY_BENCH_REPORT_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// The median, minimum and maximum of a set of runs.
struct Spread {
  double median = NAN;
  double min = NAN;
  double max = NAN;
};
Spread spreadOf(std::vector<double> values);

// What one run of a way gave. The sender is the side that reads the source
// (the library suite's producer), the receiver the other.
struct RunSample {
  bool ok = false;
  std::string error;  // why the run failed, when it says
  double seconds = 0;
  int senderExit = -1;   // the exit status of the sender, or of the side alone
  double senderCpu = 0;  // user plus system seconds
  double receiverCpu = 0;
  double senderPeakBytes = NAN;  // peak resident set; NaN when not measured
  double receiverPeakBytes = NAN;
};

// One measured way of moving bytes and the figures of its runs.
struct Row {
  // What the row measures. The library suite: memory, memory-bound,
  // transport, tandry, reference, check, idle;
  // the command suite: what moves the file (floor, tandry, pv, socat,
  // mbuffer, openssl, cp, dd).
  std::string kind;
  std::string label;
  std::string cores;  // the cores the runs were pinned to, empty for any
  std::int64_t ring = 0;
  std::int64_t chunk = 0;
  std::int64_t amount = 0;  // bytes per run
  int runs = 0;
  bool ok = true;
  std::string error;
  Spread rate;          // GiB/s
  Spread milliseconds;  // of each run, start to end
  // CPU seconds per GiB of each side, the median of the runs.
  double senderCpu = NAN;
  double receiverCpu = NAN;
  // Peak resident MiB of each side, the largest of the runs.
  double senderPeakMiB = NAN;
  double receiverPeakMiB = NAN;
  double ratioPipe = NAN;       // to the pipe with the same chunk
  double ratioBound = NAN;      // to the two-copy bound
  double ratioFloor = NAN;      // to the file read alone, `cat F >/dev/null`
  double ratioReference = NAN;  // to the reference ring of the same sizes
};

// Fills the rate, CPU and memory of `row` from its runs, each of which moved
// `amount` bytes; one failed run marks the row failed.
void addRuns(Row& row, const std::vector<RunSample>& runs, std::int64_t amount);

// Numbers as both suites write them: "–" where there is none.
std::string fixed(double value, int digits = 2);
std::string percent(double ratio);             // 0.42 as "42 %"
std::string sizeText(std::int64_t bytes);      // "64 KiB", "4 MiB"
std::string spreadText(const Spread& spread);  // "1.23 (1.01–1.40)"
std::string rateText(const Row& row);          // its spread, or why it failed

// A column of a table: its title and the cell of a row.
struct Column {
  std::string title;
  std::function<std::string(const Row&)> cell;
};
using Columns = std::vector<Column>;

std::vector<const Row*> rowsWhere(const std::vector<Row>& rows,
                                  const std::function<bool(const Row&)>& keep);

// A Markdown table, a '|' in a cell escaped.
void writeMarkdownTable(const Columns& columns,
                        const std::vector<const Row*>& rows, std::ostream& out);
// The CSV of either suite: a header line, then one line per row with every
// field of Row, empty where a number is missing, a field in double quotes
// (its own quotes doubled) where it holds a comma, a quote or a line break.
void writeCsv(const std::vector<const Row*>& rows, std::ostream& out);

// A suite's report: the Markdown on standard output and, where
// `markdownPath` is given, in that file too, and the CSV of `rows` in
// `csvPath`.
void publish(const std::string& markdown, const std::string& markdownPath,
             const std::string& csvPath, const std::vector<const Row*>& rows);

// Cores, CPU model, memory and kernel, without host names or paths; one
// Markdown list item each.
std::string machineFacts();

}  // namespace bench

#endif  // TANDRY_BENCH_REPORT_H
