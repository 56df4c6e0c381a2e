// Reading the library's log the way a person would: as a list of reports,
// each a report line followed by an empty line.
#ifndef TANDRY_TESTS_LOGREPORTS_H
#define TANDRY_TESTS_LOGREPORTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace tandry_test {

// Operation names of reports, in the order written: what a test expects.
using Names = std::vector<std::string>;

struct Report {
  std::string file;  // the call site's source file
  int line = 0;      // and its line
  std::string name;  // "TandryFileImp::GetLeftSize"
  std::string time;  // "yyyy/MM/dd hh:mm:ss"
  std::string code;  // eight lowercase hex digits
};

// True when `line` is a report line; fills `report` from it.
bool parseReportLine(const std::string& line, Report& report);

// The reports in the log file at `path`, in order; an absent file holds
// none. `wellFormed` becomes false when the file holds anything else: a
// line that is not a report, a report without its empty line, a carriage
// return or a last line without its line feed.
std::vector<Report> readReports(const std::string& path, bool& wellFormed);

// Just the operation names of the reports in the log at `path`. The test
// that calls it fails when the log is not well formed.
std::vector<std::string> reportNames(const std::string& path);

// The operation names of the reports in every first log ("*.1.log") in
// `folder`, file by file. A unit test links the library's objects into its
// own executable, so its log is named after that executable; a process
// test's log is named after the shared library. Both are found.
std::vector<std::string> reportNamesInFolder(const std::string& folder);

// Remembers how many reports a folder holds, so that a test can ask for the
// ones written since.
class ReportLog {
 public:
  explicit ReportLog(std::string folder);
  // Forgets the reports written so far.
  void mark();
  // The names of the reports written since the last mark.
  std::vector<std::string> sinceMark() const;

 private:
  std::string folder_;
  std::size_t seen_ = 0;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_LOGREPORTS_H
