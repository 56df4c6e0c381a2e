/*
 * Collects report names from the log files in a folder and tells a test which came after a mark.
 * The mark is only a count, and each query reads the files again and skips that many names.
 */
#include "reportlog.h"

#include <QtCore/QDir>
#include <QtCore/QStringList>

#include "testsupport.h"

namespace tandry_test {

std::vector<std::string> reportNames(const std::string& folder) {
  std::vector<std::string> names;
  const QDir dir(QString::fromStdString(folder));
  // Sorting by file name keeps the order repeatable; a mark holds only while new names land behind
  // those already counted.
  const QStringList logs = dir.entryList(
      QStringList() << QStringLiteral("*.1.log"), QDir::Files, QDir::Name);
  for (const QString& log : logs) {
    const std::string path = dir.filePath(log).toStdString();
    for (const std::string& line : tandry_test::readLines(path)) {
      // A report line reads "FILE(LINE): in NAME : TIME CODE"; the empty
      // line after it carries nothing.
      const std::size_t start = line.find("): in ");
      if (start == std::string::npos) continue;
      const std::size_t from = start + 6;
      // The spaces matter: in "a.cpp(7): in X::Y : ", from is 13 and end 17, so the "::" stays
      // inside the name.
      const std::size_t end = line.find(" : ", from);
      if (end == std::string::npos) continue;
      names.push_back(line.substr(from, end - from));
    }
  }
  return names;
}

ReportLog::ReportLog(std::string folder) : folder_(std::move(folder)) {
  // Reports already in the folder are not counted as new.
  mark();
}

void ReportLog::mark() { seen_ = reportNames(folder_).size(); }

std::vector<std::string> ReportLog::sinceMark() const {
  const std::vector<std::string> all = reportNames(folder_);
  // Also keeps begin() + seen_ within the list if logs have shrunk or gone.
  if (all.size() <= seen_) return {};
  return std::vector<std::string>(
      all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
}

}  // namespace tandry_test
