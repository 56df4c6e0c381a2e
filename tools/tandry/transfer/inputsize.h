// The size that `tandry send` announces for its input before the first
// byte, or none when the input's size is known only once it has been read
// to its end.
#ifndef TANDRY_TOOL_INPUTSIZE_H
#define TANDRY_TOOL_INPUTSIZE_H

#include <QtCore/QFile>
#include <cstdint>

namespace tool {

// The bytes from the open file's current position to its end: a regular
// file's size, a block device's capacity (a disc drive, a USB stick, a loop
// device). -1 for a pipe, a FIFO, a character device, and for files of
// /proc and /sys whose sizes say nothing about their contents: they are
// read to their end and the size is announced then.
std::int64_t knownInputSize(QFile& file);

}  // namespace tool

#endif  // TANDRY_TOOL_INPUTSIZE_H
