/*
 * Condenses the runs of each measured way into a row and writes rows out as text. addRuns fills a
 * row's figures; the Markdown and CSV writers then walk a list of columns, each a title and a
 * function that gives a row's cell. NaN stands for a figure that is missing: the text helpers show
 * it as a dash or as "failed", the CSV leaves the field empty. Rows are passed on as pointers, so
 * the rows themselves have to stay in place until the report is written.
 */
#include "report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "bench_common.h"

namespace bench {

// Takes a copy because it sorts. An even count has no middle value, so the two around it are
// averaged: 1, 2, 4 and 10 give a median of 3. No values give a default Spread.
Spread spreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.median =
      n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  s.min = values.front();
  s.max = values.back();
  return s;
}

namespace {

// NaN in `largest` means nothing has been recorded yet. It needs its own test, since comparisons
// with NaN are false and std::max would keep the NaN for good.
void keepLargest(double& largest, double value) {
  if (std::isnan(value)) return;
  largest = std::isnan(largest) ? value : std::max(largest, value);
}

}  // namespace

// A failed run marks the row as failed, with the last failure's message, while the figures still
// come from the runs that worked. `ok` is never set to true here, so it has to be true beforehand.
// With 256 MiB, or 0.25 GiB, a run of 0.5 s gives 500 ms and 0.5 GiB/s, and 0.1 s of sender CPU
// gives 0.4 s per GiB.
void addRuns(Row& row, const std::vector<RunSample>& runs,
             std::int64_t amount) {
  row.amount = amount;
  row.runs = static_cast<int>(runs.size());
  const double gib = static_cast<double>(amount) / kGiB;
  std::vector<double> rates, sender, receiver, milliseconds;
  for (const RunSample& run : runs) {
    if (!run.ok) {
      row.ok = false;
      row.error = run.error;
      continue;
    }
    milliseconds.push_back(run.seconds * 1000);
    rates.push_back(gib / run.seconds);
    sender.push_back(run.senderCpu / gib);
    receiver.push_back(run.receiverCpu / gib);
    keepLargest(row.senderPeakMiB, run.senderPeakBytes / kMiB);
    keepLargest(row.receiverPeakMiB, run.receiverPeakBytes / kMiB);
  }
  // No run worked, or there was none: the spreads and CPU figures stay as they were.
  if (rates.empty()) {
    row.ok = false;
    return;
  }
  row.rate = spreadOf(rates);
  row.milliseconds = spreadOf(milliseconds);
  row.senderCpu = spreadOf(sender).median;
  row.receiverCpu = spreadOf(receiver).median;
}

std::string fixed(double value, int digits) {
  if (std::isnan(value)) return "–";
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

std::string percent(double ratio) {
  // Tested here as well, or a missing ratio would read "– %".
  if (std::isnan(ratio)) return "–";
  return fixed(ratio * 100.0, 0) + " %";
}

// Whole MiB are shown as such and the rest in KiB: 1572864 bytes give "1536 KiB". A part of a KiB
// is dropped.
std::string sizeText(std::int64_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  return std::to_string(bytes / kKiB) + " KiB";
}

std::string spreadText(const Spread& s) {
  if (std::isnan(s.median)) return "failed";
  return fixed(s.median) + " (" + fixed(s.min) + "–" + fixed(s.max) + ")";
}

// One failed run is enough to show the failure in place of the rate, even when other runs gave
// figures; the CSV still carries those.
std::string rateText(const Row& row) {
  if (row.ok) return spreadText(row.rate);
  return row.error.empty() ? "failed" : "failed: " + row.error;
}

// The result points into `rows` and keeps its order; adding to that vector afterwards can leave
// the pointers dangling.
std::vector<const Row*> rowsWhere(const std::vector<Row>& rows,
                                  const std::function<bool(const Row&)>& keep) {
  std::vector<const Row*> kept;
  for (const Row& row : rows) {
    if (keep(row)) kept.push_back(&row);
  }
  return kept;
}

namespace {

// A bare pipe would end the cell early. The search goes on two characters further, past the
// backslash and the pipe; one character further it would find the same pipe again without end.
std::string markdownCell(std::string text) {
  for (std::size_t at = text.find('|'); at != std::string::npos;
       at = text.find('|', at + 2)) {
    text.replace(at, 1, "\\|");
  }
  return text;
}

}  // namespace

void writeMarkdownTable(const Columns& columns,
                        const std::vector<const Row*>& rows,
                        std::ostream& out) {
  for (const Column& c : columns) out << "| " << c.title << " ";
  out << "|\n";
  for (std::size_t i = 0; i < columns.size(); ++i) out << "|---";
  out << "|\n";
  for (const Row* row : rows) {
    for (const Column& c : columns)
      out << "| " << markdownCell(c.cell(*row)) << " ";
    out << "|\n";
  }
}

namespace {

std::string csvNumber(double value, int digits = 4) {
  return std::isnan(value) ? std::string() : fixed(value, digits);
}

// Quotes a field that holds a comma, a quote or a line break, and doubles the quotes inside: a "b"
// becomes "a ""b""".
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The order of this list is the order of the CSV's fields, for the header and the rows alike. The
// helpers take pointers to members and return the function that reads that member from a row.
Columns csvColumns() {
  auto number = [](double Row::*field, int digits) {
    return
        [field, digits](const Row& r) { return csvNumber(r.*field, digits); };
  };
  auto spread = [](Spread Row::*field, double Spread::*part, int digits) {
    return [field, part, digits](const Row& r) {
      return csvNumber(r.*field.*part, digits);
    };
  };
  // Generic, because the whole-number fields need not share one type.
  auto integer = [](auto field) {
    return [field](const Row& r) { return std::to_string(r.*field); };
  };
  return {
      {"cores", [](const Row& r) { return r.cores; }},
      {"kind", [](const Row& r) { return r.kind; }},
      {"label", [](const Row& r) { return r.label; }},
      {"ring_bytes", integer(&Row::ring)},
      {"chunk_bytes", integer(&Row::chunk)},
      {"amount_bytes", integer(&Row::amount)},
      {"runs", integer(&Row::runs)},
      {"ok", [](const Row& r) { return std::string(r.ok ? "1" : "0"); }},
      {"gibps_median", spread(&Row::rate, &Spread::median, 4)},
      {"gibps_min", spread(&Row::rate, &Spread::min, 4)},
      {"gibps_max", spread(&Row::rate, &Spread::max, 4)},
      {"ms_median", spread(&Row::milliseconds, &Spread::median, 3)},
      {"ms_min", spread(&Row::milliseconds, &Spread::min, 3)},
      {"ms_max", spread(&Row::milliseconds, &Spread::max, 3)},
      {"cpu_send_s_per_gib", number(&Row::senderCpu, 4)},
      {"cpu_recv_s_per_gib", number(&Row::receiverCpu, 4)},
      {"peak_send_mib", number(&Row::senderPeakMiB, 1)},
      {"peak_recv_mib", number(&Row::receiverPeakMiB, 1)},
      {"ratio_floor", number(&Row::ratioFloor, 4)},
      {"ratio_bound", number(&Row::ratioBound, 4)},
      {"ratio_pipe", number(&Row::ratioPipe, 4)},
      {"ratio_reference", number(&Row::ratioReference, 4)},
  };
}

}  // namespace

void writeCsv(const std::vector<const Row*>& rows, std::ostream& out) {
  const Columns columns = csvColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out << (i > 0 ? "," : "") << csvField(columns[i].title);
  }
  out << "\n";
  for (const Row* row : rows) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      out << (i > 0 ? "," : "") << csvField(columns[i].cell(*row));
    }
    out << "\n";
  }
}

// The Markdown always goes to standard output and also to a file when a path is given. The CSV has
// no such test, so its path has to be set. Existing files are overwritten.
void publish(const std::string& markdown, const std::string& markdownPath,
             const std::string& csvPath, const std::vector<const Row*>& rows) {
  std::cout << markdown;
  if (!markdownPath.empty()) std::ofstream(markdownPath) << markdown;
  std::ofstream csv(csvPath);
  writeCsv(rows, csv);
}

std::string machineFacts() {
  std::string model = "unknown";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // rfind from position 0 tests the start of the line. The first match is enough, as the file
    // repeats the line for each logical CPU; without one the model stays "unknown".
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  long long memKiB = 0;
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.rfind("MemTotal:", 0) == 0) {
      // Skips the nine characters of "MemTotal:"; atoll passes over the spaces and stops before
      // the unit. 16777216 KiB come out as 16.0 GiB.
      memKiB = std::atoll(line.substr(9).c_str());
      break;
    }
  }
  std::string cache;
  std::ifstream l3("/sys/devices/system/cpu/cpu0/cache/index3/size");
  // Where the system has no such entry the read fails and `cache` stays empty, which is printed as
  // "unknown".
  std::getline(l3, cache);
  utsname names{};
  uname(&names);
  char text[512];
  std::snprintf(text, sizeof(text),
                "- cores: %u\n- CPU: %s\n- last-level cache: %s\n"
                "- memory: %.1f GiB\n- kernel: %s %s (%s)\n",
                std::thread::hardware_concurrency(), model.c_str(),
                cache.empty() ? "unknown" : cache.c_str(),
                static_cast<double>(memKiB) / (1024.0 * 1024.0), names.sysname,
                names.release, names.machine);
  return text;
}

}  // namespace bench
