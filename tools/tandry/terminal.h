// What the tool needs to know about its standard streams.
#ifndef TANDRY_TOOL_TERMINAL_H
#define TANDRY_TOOL_TERMINAL_H

namespace tool {

// True when standard error is a terminal that a person watches.
bool stderrIsTerminal();
// The terminal's width in columns; 80 when it cannot be told.
int stderrColumns();
// Puts standard input and output into binary mode where text mode exists,
// and makes a write to a closed pipe fail with an error that the tool
// reports, instead of a signal that would end it before it can stop the
// channel.
void prepareStandardStreams();

}  // namespace tool

#endif  // TANDRY_TOOL_TERMINAL_H
