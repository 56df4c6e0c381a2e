// The report of the library suite: its rows, the three tables and the
// lines of the content check and the idle cost in Markdown, and the CSV that
// the plot reads.
#ifndef TANDRY_BENCH_LIBRARY_REPORT_H
#define TANDRY_BENCH_LIBRARY_REPORT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "report.h"

namespace bench {

// The labels of the two idle rows.
inline constexpr const char* kIdleReader = "reader % of a core";
inline constexpr const char* kIdleWriter = "writer % of a core";

// The rows of a run, the idle waits' and the content check's among them.
struct LibraryReport {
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

void writeLibraryMarkdown(const LibraryReport& report, std::ostream& out);
void writeLibraryCsv(const LibraryReport& report, std::ostream& out);

}  // namespace bench

#endif  // TANDRY_BENCH_LIBRARY_REPORT_H
