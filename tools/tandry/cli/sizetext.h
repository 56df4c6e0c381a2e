// Reading sizes written by people (64M, 1GiB, 700MB, 4096) and writing byte
// counts, rates and durations back in the same short form.
#ifndef TANDRY_TOOL_SIZETEXT_H
#define TANDRY_TOOL_SIZETEXT_H

#include <QtCore/QString>
#include <cstdint>

namespace tool {

// Parses a number of bytes with an optional suffix, as dd reads them: K,
// M, G, T or KiB, MiB, GiB, TiB (any letter case) are powers of 1024; kB,
// MB, GB, TB powers of 1000; B a byte. A suffix that people write for
// either (KB, mb) is refused. With a suffix the number may have a fraction
// (1.5G), rounded down to a whole byte. On failure returns false and puts a
// sentence naming the fault into `error`.
bool parseSize(const QString& text, std::int64_t* bytes, QString* error);

// "512B", "9.50KiB", "64.0MiB", "1.00GiB": three significant digits, as
// the progress line shows them; with `spaced` "64.0 MiB", as messages do.
QString formatBytes(double bytes, bool spaced = false);
// A count in both forms, as dd gives it: "268435456 bytes (256 MiB)", and
// "512 bytes" or "1 byte" below a KiB.
QString bytesText(std::int64_t bytes);
// "0:00:07", "1:02:03": hours, minutes and seconds.
QString formatDuration(double seconds);

}  // namespace tool

#endif  // TANDRY_TOOL_SIZETEXT_H
