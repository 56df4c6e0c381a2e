// What the command asks of an open file, one source file per platform: its
// descriptor in the library's terms, whether the library may read or write
// it itself, whether an input has more to give, and the system's words for
// an error code that the library reports.
#ifndef TANDRY_TOOL_FILEKINDS_H
#define TANDRY_TOOL_FILEKINDS_H

#include <QtCore/QFile>
#include <QtCore/QString>

#include "tandry_host.h"

namespace tool {

// Whether the library may read `file` itself, straight into the ring: a
// regular file, a block device, and (but on Windows) a pipe or FIFO, whose
// input the library takes as it comes. Anything else (a terminal, a
// character device) is read by the command's file thread.
bool readsDirectly(QFile& file);
// Whether the library may write `file` itself, straight from the ring: a
// regular file, a block device, the null device, and (but on Windows, where
// a write to a pipe blocks) a pipe or FIFO, which the library writes only as
// far as it has room. A terminal or another device goes through the
// command's file thread.
bool writesDirectly(QFile& file);

// The descriptor of `file` in the library's terms.
TandryDescriptor descriptorOf(QFile& file);

// Whether an input read as far as it was sent (a pipe, a FIFO, a device)
// has more to give right now: one byte is read, without waiting, so only
// once nothing else reads the file. A producer that is slow to write its
// next bytes is not seen; on Windows nothing is.
bool moreInputWaiting(QFile& file);

// The system's text for an error code from a stream result.
QString systemErrorText(unsigned int code);

}  // namespace tool

#endif  // TANDRY_TOOL_FILEKINDS_H
