// `send|recv --json`: one JSON object on standard output once the command
// has ended, for scripts, with what the last line on standard error says
// in words.
#ifndef TANDRY_TOOL_JSONSUMMARY_H
#define TANDRY_TOOL_JSONSUMMARY_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>

#include "cli/options.h"

namespace tool {

struct TransferSummary {
  std::int64_t bytes = 0;  // through the channel
  double seconds = 0;      // from the other side's start, as the rate counts
  QByteArray digest;       // the SHA-256, when it was computed
};

// Called by a command as its transfer ends, before its last messages.
void recordTransfer(const TransferSummary& summary);

// {"command":"recv","key":"...","file":"...","bytes":N,"seconds":S,
//  "rate":R,"sha256":"hex"|null,"status":N,"ok":true|false}, one line.
QByteArray summaryJson(const Options& options, const TransferSummary& summary,
                       int status);

// Prints the object for the transfer recorded (or for none) on standard
// output.
void printSummaryJson(const Options& options, int status);

}  // namespace tool

#endif  // TANDRY_TOOL_JSONSUMMARY_H
