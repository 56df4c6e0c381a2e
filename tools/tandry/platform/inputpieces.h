// How the sender's file thread reads an input that gives its bytes as they
// come (a pipe, a FIFO, a terminal, a socket): what is there now goes on at
// once, so that a slow producer's bytes reach the receiver as it writes
// them, while a fast one's are gathered into full chunks.
#ifndef TANDRY_TOOL_INPUTPIECES_H
#define TANDRY_TOOL_INPUTPIECES_H

#include <QtCore/QFile>
#include <QtCore/QString>
#include <cstdint>

namespace tool {

struct InputPiece {
  std::int64_t bytes = 0;  // read into the buffer; -1 on an error
  bool ended = false;      // the input's end came after these bytes
  QString error;           // the system's reason, with bytes -1
};

// Before the first read: a pipe's buffer grows to what the system allows a
// user (1 MiB by default), so that a fast producer writes, and this side
// reads, in fewer and larger pieces. Anything else is left as it is.
void prepareComingInput(QFile& file);

// Waits for the input's next bytes, then takes, without waiting again,
// whatever follows them at once, up to `capacity`. A terminal's end of
// input (Ctrl-D on an empty line) ends it, as it ends cat. A regular file
// or a device is read as QFile reads it, to the capacity or its end.
InputPiece readComingInput(QFile& file, char* buffer, std::int64_t capacity);

}  // namespace tool

#endif  // TANDRY_TOOL_INPUTPIECES_H
