// The receiver's file thread: writes filled chunks into FILE, with the
// SHA-256 on a thread of its own, and makes what it wrote last on the disc.
#ifndef TANDRY_TOOL_OUTPUTWRITER_H
#define TANDRY_TOOL_OUTPUTWRITER_H

#include <memory>

namespace tool {

struct FileSide;

// Writes filled chunks until one carries `last`, then flushes, syncs (with
// `syncAtEnd`) and closes the file; on a write error sets `failed` and
// cancels the queue. Marks the side finished as its last act.
void writeOutput(const std::shared_ptr<FileSide>& side);

}  // namespace tool

#endif  // TANDRY_TOOL_OUTPUTWRITER_H
