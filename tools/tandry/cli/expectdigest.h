// The SHA-256 that `recv --expect-sha256` holds the stream to: given as 64
// hexadecimal digits, or read from a line of sha256sum's output, as a
// published SHA256SUMS file holds them.
#ifndef TANDRY_TOOL_EXPECTDIGEST_H
#define TANDRY_TOOL_EXPECTDIGEST_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace tool {

// Reads `value`: 64 hexadecimal digits in either case, or "@SUMFILE". Of a
// SUMFILE with one line, that line is taken; of one with several, the line
// that names `file` (the receiver's FILE) as sha256sum -c would open it,
// or where none does, the line that names a file of FILE's file name; two
// such lines with different digests are refused. A SUMFILE that is not a
// regular file (a FIFO, which would hold the command before its stop
// signals are heard) is refused. Puts the digest, 64 lowercase digits,
// into `hex`; on failure returns false with the sentence to print.
bool readExpectedDigest(const QString& value, const QString& file,
                        QByteArray* hex, QString* error);

// Whether the stream's digest (32 bytes) is the expected one (`hex`).
bool digestMatches(const QByteArray& digest, const QByteArray& hex);

}  // namespace tool

#endif  // TANDRY_TOOL_EXPECTDIGEST_H
