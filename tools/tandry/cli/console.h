// What the tool says to a person and what it knows of its standard
// streams: errors and notes on standard error, the SHA-256 line where it
// does not mix with the data, and whether each stream is a terminal. What
// the system tells of the streams comes from console_posix.cpp or
// console_win.cpp.
#ifndef TANDRY_TOOL_CONSOLE_H
#define TANDRY_TOOL_CONSOLE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace tool {

// "tandry: <message>" on standard error.
void printError(const QString& message);
// The bytes that printError(message) writes, for a message composed ahead
// of a moment when no Qt call may run (a signal handler).
QByteArray errorText(const QString& message);
// The same with `details` below it, wrapped to lines of at most 78 columns
// and indented, so that the first line stays short enough to read at a
// glance on a terminal of 80 columns.
void printError(const QString& message, const QString& details);
// `text` wrapped at spaces into lines of at most `width` characters, each
// after `indent`; a word longer than the width keeps a line of its own.
QString wrapText(const QString& text, int width, const QString& indent);
// "/tmp (TMPDIR is not set)" or "/var/tmp (set by TMPDIR)": the temporary
// folder, where both sides find the channel, and where it came from.
QString temporaryFolderText();
// A line of text on standard output, flushed at once.
void printOut(const QString& text);
// Why a write of printOut or printDigest to standard output failed (a full
// disc, a closed pipe), or empty while every one went through.
QString standardOutputFailure();
// "<hex>  <name>\n", as sha256sum prints it: a name with a backslash, a
// newline or a carriage return in it has them escaped (\\, \n, \r) and the
// line starts with a backslash, so that a name cannot end the line early
// and sha256sum -c reads the line back.
QString sha256sumLine(const QByteArray& digest, const QString& name);
// sha256sumLine() on standard output or, when standard output carries the
// data, on standard error.
void printDigest(const QByteArray& digest, const QString& name,
                 bool toStandardError);
// A file's name as the messages quote it: "standard input" for "-".
QString fileLabel(const QString& file, bool input);

// True when standard error is a terminal that a person watches.
bool stderrIsTerminal();
// True when standard error is a terminal that understands the sequence
// that erases to the end of the line (every POSIX terminal; a Windows
// console once its escape sequences are turned on).
bool stderrErases();
// False only while standard error is a terminal whose foreground is
// another process group: the tool runs in the background of a shell.
// Checked before every drawing, since a shell moves jobs at any time.
bool stderrInForeground();
// True when standard output is a terminal.
bool stdoutIsTerminal();
// True when standard input is a terminal.
bool stdinIsTerminal();
// The terminal's width in columns; 80 when it cannot be told.
int stderrColumns();
// The width that the COLUMNS variable gives, for a terminal that does not
// tell its own; 80 without it.
int columnsFromEnvironment();
// Puts standard input and output into binary mode where text mode exists,
// and makes a write to a closed pipe fail with an error that the tool
// reports, instead of a signal that would end it before it can stop the
// channel. A write to the terminal from the background never stops the
// tool either (see console_posix.cpp).
void prepareStandardStreams();

}  // namespace tool

#endif  // TANDRY_TOOL_CONSOLE_H
