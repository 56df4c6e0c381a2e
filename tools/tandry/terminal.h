// What the tool needs to know about its standard streams.
#ifndef TANDRY_TOOL_TERMINAL_H
#define TANDRY_TOOL_TERMINAL_H

namespace tool {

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
// The terminal's width in columns; 80 when it cannot be told.
int stderrColumns();
// Puts standard input and output into binary mode where text mode exists,
// and makes a write to a closed pipe fail with an error that the tool
// reports, instead of a signal that would end it before it can stop the
// channel. A write to the terminal from the background never stops the
// tool either (see terminal.cpp).
void prepareStandardStreams();

}  // namespace tool

#endif  // TANDRY_TOOL_TERMINAL_H
