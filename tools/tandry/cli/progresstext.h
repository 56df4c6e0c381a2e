// The text of a transfer's progress line, in the manner of pv: bytes
// done, elapsed time, current and average rate, and with a known size a
// bar, the percentage and the time left; and the summary line that takes
// its place at the end.
#ifndef TANDRY_TOOL_PROGRESSTEXT_H
#define TANDRY_TOOL_PROGRESSTEXT_H

#include <QtCore/QString>
#include <cstdint>

namespace tool {

struct ProgressState {
  std::int64_t done = 0;
  std::int64_t total = -1;  // -1 while the size is not known
  double elapsedSeconds = 0;
  double currentRate = 0;  // bytes per second over the last second or so
  double averageRate = 0;  // bytes per second since the start
  QString note;            // what the transfer waits for, if anything
};

// One line no wider than `columns` - 3, so that the terminal never wraps
// it: the parts that matter least are left out first.
QString progressLine(const ProgressState& state, int columns);

// The last line, with the count in both forms as dd gives it:
// "sent 268435456 bytes (256 MiB) in 0.48 s, 533 MiB/s".
QString summaryLine(const char* verb, const ProgressState& state);

}  // namespace tool

#endif  // TANDRY_TOOL_PROGRESSTEXT_H
