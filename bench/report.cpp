#include "report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

namespace bench {

namespace {

std::string fixed(double value, int digits = 2) {
  if (std::isnan(value)) return "–";
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

std::string percent(double ratio) {
  if (std::isnan(ratio)) return "–";
  char text[64];
  std::snprintf(text, sizeof(text), "%.0f %%", ratio * 100.0);
  return text;
}

std::string spread(const Spread& s, int digits = 2) {
  if (std::isnan(s.median)) return "failed";
  return fixed(s.median, digits) + " (" + fixed(s.min, digits) + "–" +
         fixed(s.max, digits) + ")";
}

std::string size(std::int64_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  return std::to_string(bytes / kKiB) + " KiB";
}

std::string rateCell(const Row& r) {
  return r.ok ? spread(r.rate) : "failed: " + r.error;
}

}  // namespace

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

Row rowOf(const std::string& section, const std::string& label,
          const StreamParams& params, const std::vector<RunResult>& runs) {
  Row row;
  row.section = section;
  row.label = label;
  row.ring = params.ring;
  row.chunk = params.chunk;
  row.amount = params.amount;
  row.runs = static_cast<int>(runs.size());
  std::vector<double> rates, producer, consumer;
  const double gib = static_cast<double>(params.amount) / kGiB;
  for (const RunResult& run : runs) {
    if (!run.ok) {
      row.ok = false;
      row.error = run.error;
      continue;
    }
    rates.push_back(gib / run.seconds);
    producer.push_back(run.producerCpu / gib);
    consumer.push_back(run.consumerCpu / gib);
  }
  if (rates.empty()) {
    row.ok = false;
    return row;
  }
  row.rate = spreadOf(rates);
  row.producerCpu = spreadOf(producer).median;
  row.consumerCpu = spreadOf(consumer).median;
  return row;
}

const Row* Report::find(const std::string& section, std::int64_t chunk,
                        std::int64_t ring) const {
  for (const Row& r : rows) {
    if (r.section == section && r.chunk == chunk && r.ring == ring) return &r;
  }
  return nullptr;
}

void writeMarkdown(const Report& report, std::ostream& out) {
  out << "Machine:\n\n" << report.machine << "\n";
  out << "Command: `" << report.command << "`, " << fixed(report.wallSeconds, 0)
      << " s in all. Every figure is the median of the runs with the minimum "
         "and maximum in brackets; CPU is user plus system seconds per GiB "
         "of each side.\n\n";

  out << "Memory limit (one thread, a buffer of 256 MiB):\n\n"
         "| copy | chunk | GiB/s |\n|---|---|---|\n";
  for (const Row& r : report.rows) {
    if (r.section != "memory" && r.section != "memory-bound") continue;
    out << "| " << r.label << " | " << size(r.chunk) << " | " << spread(r.rate)
        << " |\n";
  }
  out << "\nContent check (stamp and check one 8-byte stamp per 4 KiB "
         "block, both sides together): "
      << fixed(report.checkSecondsPerGiB * 1000.0, 2) << " ms per GiB";
  if (const Row* bound = report.find("memory-bound", kMiB)) {
    out << ", "
        << fixed(100.0 * report.checkSecondsPerGiB * bound->rate.median, 2)
        << " % of the time the two-copy bound takes for a GiB";
  }
  out << ".\n\n";

  out << "Other transports (the same stream, the same check):\n\n"
         "| transport | chunk | GiB/s | CPU s/GiB producer | CPU s/GiB "
         "consumer |\n|---|---|---|---|---|\n";
  for (const Row& r : report.rows) {
    if (r.section != "transport") continue;
    out << "| " << r.label << " | " << size(r.chunk) << " | " << rateCell(r)
        << " | " << fixed(r.producerCpu, 3) << " | " << fixed(r.consumerCpu, 3)
        << " |\n";
  }

  out << "\nThe library with its own waiting on both sides, beside the "
         "reference ring (same lock, same 20 ms pauses, one lock per call) "
         "and its form with two locks per call, as the library's calls "
         "make:\n\n"
         "| ring | chunk | moved per run | tandry GiB/s | reference GiB/s | "
         "tandry / reference | two-lock reference GiB/s | tandry / two-lock "
         "reference | tandry / pipe | tandry / two-copy bound | "
         "CPU s/GiB producer | CPU s/GiB consumer |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Row& r : report.rows) {
    if (r.section != "tandry" && r.section != "misaligned") continue;
    const Row* ref = report.find("reference", r.chunk, r.ring);
    const Row* query = report.find("reference-query", r.chunk, r.ring);
    const bool misaligned = r.section == "misaligned";
    out << "| " << size(r.ring) << " | " << size(r.chunk)
        << (misaligned ? ", malloc'd buffers" : "") << " | " << size(r.amount)
        << " | " << rateCell(r) << " | "
        << (ref != nullptr && !misaligned ? rateCell(*ref) : "–") << " | "
        << (misaligned ? "–" : percent(r.ratioReference)) << " | "
        << (query != nullptr && !misaligned ? rateCell(*query) : "–") << " | "
        << (misaligned ? "–" : percent(r.ratioQuery)) << " | "
        << percent(r.ratioPipe) << " | " << percent(r.ratioBound) << " | "
        << fixed(r.producerCpu, 3) << " | " << fixed(r.consumerCpu, 3)
        << " |\n";
  }

  out << "\nIdle cost of waiting (" << fixed(report.idleSeconds, 1)
      << " s on an empty ring, and on a full one): ";
  if (!report.idleError.empty()) {
    out << "failed: " << report.idleError << "\n";
  } else {
    out << "reader " << fixed(report.idleReaderPercent, 3)
        << " % of a core, writer " << fixed(report.idleWriterPercent, 3)
        << " % of a core.\n";
  }
}

void writeCsv(const Report& report, std::ostream& out) {
  out << "section,label,ring_bytes,chunk_bytes,amount_bytes,runs,ok,"
         "gibps_median,gibps_min,gibps_max,cpu_producer_s_per_gib,"
         "cpu_consumer_s_per_gib,ratio_pipe,ratio_bound,ratio_reference,"
         "ratio_reference_two_locks\n";
  auto num = [](double v) {
    return std::isnan(v) ? std::string() : fixed(v, 4);
  };
  for (const Row& r : report.rows) {
    out << r.section << "," << csvField(r.label) << "," << r.ring << ","
        << r.chunk << "," << r.amount << "," << r.runs << "," << (r.ok ? 1 : 0)
        << "," << num(r.rate.median) << "," << num(r.rate.min) << ","
        << num(r.rate.max) << "," << num(r.producerCpu) << ","
        << num(r.consumerCpu) << "," << num(r.ratioPipe) << ","
        << num(r.ratioBound) << "," << num(r.ratioReference) << ","
        << num(r.ratioQuery) << "\n";
  }
  out << "check,stamp and check,0,1048576,0,1,1,"
      << num(report.checkSecondsPerGiB) << ",,,,,,,,\n";
  out << "idle,reader % of a core,0,0,0,1,"
      << (report.idleError.empty() ? 1 : 0) << ","
      << num(report.idleReaderPercent) << ",,,,,,,,\n";
  out << "idle,writer % of a core,0,0,0,1,"
      << (report.idleError.empty() ? 1 : 0) << ","
      << num(report.idleWriterPercent) << ",,,,,,,,\n";
}

std::string machineFacts() {
  std::string model = "unknown";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  long long memKiB = 0;
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.rfind("MemTotal:", 0) == 0) {
      memKiB = std::atoll(line.substr(9).c_str());
      break;
    }
  }
  std::string cache;
  std::ifstream l3("/sys/devices/system/cpu/cpu0/cache/index3/size");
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
