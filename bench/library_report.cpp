/*
 * Turns the rows of a finished library run into Markdown for people and CSV for the plot. Both
 * writers only read the report: they pick rows by kind, and the Markdown one also uses the find
 * lookups to set a row beside its reference, the content check and the idle waits. The ratios are
 * taken from the rows as they stand, so they have to be filled in before either writer is called.
 */
#include "library_report.h"

#include "bench_common.h"

namespace bench {

// The first match wins, so the order of the rows matters where several share kind and sizes, as
// the transports do. The pointer leads into `rows` and is lost once the vector grows.
const Row* LibraryReport::find(const std::string& kind, std::int64_t chunk,
                               std::int64_t ring) const {
  for (const Row& r : rows) {
    if (r.kind == kind && r.chunk == chunk && r.ring == ring) return &r;
  }
  return nullptr;
}

const Row* LibraryReport::find(const std::string& kind,
                               const std::string& label) const {
  for (const Row& r : rows) {
    if (r.kind == kind && r.label == label) return &r;
  }
  return nullptr;
}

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
  // The check's row keeps seconds per GiB in the field where other rows keep a rate. NAN stands
  // for a check that was not run, so that it cannot pass for a cost of zero.
  const double checkSeconds = check != nullptr ? check->rate.median : NAN;
  out << "\nContent check (stamp and check one 8-byte stamp per 4 KiB "
         "block, both sides together): "
      << fixed(checkSeconds * 1000.0, 2) << " ms per GiB";
  if (const Row* bound = report.find("memory-bound", kMiB)) {
    // The bound needs 1 / rate seconds for a GiB, so the share is the check's seconds times the
    // rate: 0.002 s at 5 GiB/s is 100 * 0.002 * 5 = 1 %.
    out << ", " << fixed(100.0 * checkSeconds * bound->rate.median, 2)
        << " % of the time the two-copy bound takes for a GiB";
  }
  out << ".\n\n";

  const Column producerCpu{"CPU s/GiB producer",
                           [](const Row& r) { return fixed(r.senderCpu, 3); }};
  const Column consumerCpu{"CPU s/GiB consumer", [](const Row& r) {
                             return fixed(r.receiverCpu, 3);
                           }};
  out << "Other transports (the same stream, the same check):\n\n";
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
         "reference ring (same lock, same 20 ms pauses, one lock per call) "
         "and its form with two locks per call, as the library's calls "
         "make:\n\n";
  // The malloc'd rows have no reference of their own.
  auto isMisaligned = [](const Row& r) { return r.kind == "misaligned"; };
  // Builds the cell function for one kind of reference. It looks up the row with the same chunk
  // and ring each time a cell is written, and gives a dash where there is none, as for the small
  // rings that have no two-lock row. The report is held by reference and must outlive the column.
  auto referenceRate = [&report, isMisaligned](const char* kind) {
    return [&report, isMisaligned, kind](const Row& r) {
      const Row* ref = report.find(kind, r.chunk, r.ring);
      return ref != nullptr && !isMisaligned(r) ? rateText(*ref) : "–";
    };
  };
  writeMarkdownTable(
      {{"ring", [](const Row& r) { return sizeText(r.ring); }},
       {"chunk",
        [isMisaligned](const Row& r) {
          return sizeText(r.chunk) +
                 (isMisaligned(r) ? ", malloc'd buffers" : "");
        }},
       {"moved per run", [](const Row& r) { return sizeText(r.amount); }},
       {"tandry GiB/s", rateText},
       {"reference GiB/s", referenceRate("reference")},
       {"tandry / reference",
        [isMisaligned](const Row& r) {
          return isMisaligned(r) ? "–" : percent(r.ratioReference);
        }},
       {"two-lock reference GiB/s", referenceRate("reference-query")},
       {"tandry / two-lock reference",
        [isMisaligned](const Row& r) {
          return isMisaligned(r) ? "–" : percent(r.ratioTwoLockReference);
        }},
       {"tandry / pipe", [](const Row& r) { return percent(r.ratioPipe); }},
       {"tandry / two-copy bound",
        [](const Row& r) { return percent(r.ratioBound); }},
       producerCpu,
       consumerCpu},
      rowsWhere(report.rows,
                [](const Row& r) {
                  // The rows with malloc'd buffers share this table with the aligned ones; the
                  // cells above tell them apart by kind.
                  return r.kind == "tandry" || r.kind == "misaligned";
                }),
      out);

  out << "\nIdle cost of waiting (" << fixed(report.idleSeconds, 1)
      << " s on an empty ring, and on a full one): ";
  const Row* reader = report.find("idle", kIdleReader);
  const Row* writer = report.find("idle", kIdleWriter);
  // measureIdleRows gives both idle rows the same ok and error, so the reader's stand for the
  // pair.
  if (reader == nullptr || writer == nullptr || !reader->ok) {
    out << "failed: " << (reader != nullptr ? reader->error : "not run")
        << "\n";
  } else {
    // In the idle rows the median is a percentage of a core, not a rate.
    out << "reader " << fixed(reader->rate.median, 3) << " % of a core, writer "
        << fixed(writer->rate.median, 3) << " % of a core.\n";
  }
}

void writeLibraryCsv(const LibraryReport& report, std::ostream& out) {
  // Makes a cell function from a pointer to a member, so that each numeric column names only its
  // field. `integer` below does the same for whole numbers; its `auto` parameter takes a pointer
  // to a field of any integer type.
  auto number = [](double Row::*field) {
    return [field](const Row& r) { return csvNumber(r.*field); };
  };
  auto integer = [](auto field) {
    return [field](const Row& r) { return std::to_string(r.*field); };
  };
  // Every row goes out, whatever its kind, so the section column decides how the gibps columns are
  // to be read: they hold seconds per GiB in the check's row and a percentage of a core in the
  // idle rows.
  writeCsvTable(
      {{"section", [](const Row& r) { return r.kind; }},
       {"label", [](const Row& r) { return r.label; }},
       {"ring_bytes", integer(&Row::ring)},
       {"chunk_bytes", integer(&Row::chunk)},
       {"amount_bytes", integer(&Row::amount)},
       {"runs", integer(&Row::runs)},
       {"ok", [](const Row& r) { return std::string(r.ok ? "1" : "0"); }},
       {"gibps_median", [](const Row& r) { return csvNumber(r.rate.median); }},
       {"gibps_min", [](const Row& r) { return csvNumber(r.rate.min); }},
       {"gibps_max", [](const Row& r) { return csvNumber(r.rate.max); }},
       {"cpu_producer_s_per_gib", number(&Row::senderCpu)},
       {"cpu_consumer_s_per_gib", number(&Row::receiverCpu)},
       {"ratio_pipe", number(&Row::ratioPipe)},
       {"ratio_bound", number(&Row::ratioBound)},
       {"ratio_reference", number(&Row::ratioReference)},
       {"ratio_reference_two_locks", number(&Row::ratioTwoLockReference)}},
      rowsWhere(report.rows, [](const Row&) { return true; }), out);
}

}  // namespace bench
