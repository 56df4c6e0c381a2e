// The error reports that the library appended to its logs in a private
// temporary folder, by operation name, so that a test can tell exactly which
// reports one call wrote.
#ifndef TANDRY_TESTS_STREAM_REPORTLOG_H
#define TANDRY_TESTS_STREAM_REPORTLOG_H

#include <cstddef>
#include <string>
#include <vector>

namespace tandry_test {

// The operation names of every report in every first log ("*.1.log") in
// `folder`, in the order written. A unit test links the library's objects
// into its own executable, so its log is named after that executable; a
// process test's log is named after the shared library. Both are found.
std::vector<std::string> reportNames(const std::string& folder);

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

#endif  // TANDRY_TESTS_STREAM_REPORTLOG_H
