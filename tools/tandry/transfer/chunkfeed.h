// The sender's adapter from the file thread's chunks to the library's read
// callback (TandryReadFn).
#ifndef TANDRY_TOOL_CHUNKFEED_H
#define TANDRY_TOOL_CHUNKFEED_H

#include "transfer/fileside.h"

namespace tool {

// Hands the file thread's chunks, in order, to the library's read callback.
// A chunk it holds goes back to the queue when it goes.
class ChunkFeed {
 public:
  explicit ChunkFeed(FileSide& side) : side_(side) {}
  ~ChunkFeed();
  ChunkFeed(const ChunkFeed&) = delete;
  ChunkFeed& operator=(const ChunkFeed&) = delete;

  // A TandryReadFn, with the feed as its context.
  static int read(void* self, char* buffer, int capacity);

 private:
  int next(char* buffer, int capacity);

  FileSide& side_;
  Chunk* chunk_ = nullptr;
  int offset_ = 0;
  bool ended_ = false;
};

}  // namespace tool

#endif  // TANDRY_TOOL_CHUNKFEED_H
