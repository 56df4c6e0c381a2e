// The sender's file thread: fills chunks from FILE until its end or the
// announced size, with the SHA-256 on a thread of its own.
#ifndef TANDRY_TOOL_INPUTREADER_H
#define TANDRY_TOOL_INPUTREADER_H

#include <cstdint>
#include <memory>

namespace tool {

struct FileSide;

// Fills chunks until the file's end or `limit` bytes (-1: no limit); the
// last chunk carries `last` and, after a read error, the error.
void readInput(const std::shared_ptr<FileSide>& side, std::int64_t limit);

}  // namespace tool

#endif  // TANDRY_TOOL_INPUTREADER_H
