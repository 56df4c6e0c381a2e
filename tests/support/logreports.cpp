/*
 * Reads the library's report logs back into fields and tells a test which reports were added
 * between two points. A log is taken as pairs of lines, a report and then an empty line. ReportLog
 * stores no reports, only a count: each query rereads the folder and skips that many names, so new
 * reports must come last in the folder's order.
 */
#include "logreports.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <regex>
#include <utility>

#include "testsupport.h"

namespace tandry_test {

bool parseReportLine(const std::string& line, Report& report) {
  static const std::regex pattern(
      R"(^(.+)\(([0-9]+)\): in (\S+) : ([0-9]{4}/[0-9]{2}/[0-9]{2} )"
      R"([0-9]{2}:[0-9]{2}:[0-9]{2}) ([0-9a-f]{8})$)");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return false;
  report.file = match[1];
  report.line = std::stoi(match[2]);
  report.name = match[3];
  report.time = match[4];
  report.code = match[5];
  return true;
}

std::vector<Report> readReports(const std::string& path, bool& wellFormed) {
  std::vector<Report> reports;
  wellFormed = true;
  const std::string text = tandry_test::readFile(path);
  // An empty log counts as well formed.
  if (text.empty()) return reports;
  if (text.find('\r') != std::string::npos || text.back() != '\n')
    wellFormed = false;
  const std::vector<std::string> lines = tandry_test::readLines(path);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    Report report;
    // The size test must come before lines[i + 1] is read. Reports before a bad pair are kept.
    if (!parseReportLine(lines[i], report) || i + 1 >= lines.size() ||
        !lines[i + 1].empty()) {
      wellFormed = false;
      break;
    }
    reports.push_back(report);
  }
  return reports;
}

std::vector<std::string> reportNames(const std::string& path) {
  bool wellFormed = true;
  std::vector<std::string> names;
  for (const Report& report : readReports(path, wellFormed))
    names.push_back(report.name);
  EXPECT_TRUE(wellFormed) << "log:\n" << tandry_test::readFile(path);
  return names;
}

std::vector<std::string> reportNamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  const QDir dir(QString::fromStdString(folder));
  const QStringList logs = dir.entryList(
      QStringList() << QStringLiteral("*.1.log"), QDir::Files, QDir::Name);
  // Reports are ordered by log name first, not by time across logs.
  for (const QString& log : logs) {
    const std::vector<std::string> more =
        reportNames(dir.filePath(log).toStdString());
    names.insert(names.end(), more.begin(), more.end());
  }
  return names;
}

ReportLog::ReportLog(std::string folder) : folder_(std::move(folder)) {
  mark();
}

void ReportLog::mark() { seen_ = reportNamesInFolder(folder_).size(); }

std::vector<std::string> ReportLog::sinceMark() const {
  const std::vector<std::string> all = reportNamesInFolder(folder_);
  // With 3 seen and 5 now, the last 2 are returned; a shrunken list gives none.
  if (all.size() <= seen_) return {};
  return std::vector<std::string>(
      all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
}

}  // namespace tandry_test
