// What the tool says to a person: errors and notes on standard error, the
// SHA-256 line where it does not mix with the data.
#ifndef TANDRY_TOOL_MESSAGES_H
#define TANDRY_TOOL_MESSAGES_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace tool {

// "tandry: <message>" on standard error.
void printError(const QString& message);
// A line of text on standard output, flushed at once.
void printOut(const QString& text);
// "<hex>  <name>", the form sha256sum prints, on standard output or, when
// standard output carries the data, on standard error.
void printDigest(const QByteArray& digest, const QString& name,
                 bool toStandardError);
// A file's name as the messages quote it: "standard input" for "-".
QString fileLabel(const QString& file, bool input);

}  // namespace tool

#endif  // TANDRY_TOOL_MESSAGES_H
