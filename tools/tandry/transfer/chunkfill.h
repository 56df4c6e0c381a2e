// The receiver's adapter from the library's write callback (TandryWriteFn)
// to the file thread's chunks, and the hand-over of the last one.
#ifndef TANDRY_TOOL_CHUNKFILL_H
#define TANDRY_TOOL_CHUNKFILL_H

#include "transfer/fileside.h"
#include "transfer/stopcontrol.h"

namespace tool {

// Hands the stream from the library's write callback to the file thread in
// chunks: a chunk goes on once it is full, or at once while the file thread
// has nothing to do, so that a slow stream reaches FILE as it comes.
class ChunkFill {
 public:
  explicit ChunkFill(FileSide& side) : side_(side) {}
  ChunkFill(const ChunkFill&) = delete;
  ChunkFill& operator=(const ChunkFill&) = delete;

  // A TandryWriteFn, with the fill as its context.
  static int write(void* self, const char* data, int count);
  // Hands on what the current chunk holds.
  void flush();

 private:
  int take(const char* data, int count);

  FileSide& side_;
  Chunk* chunk_ = nullptr;
};

// Hands the file thread its last chunk and waits until it has written
// everything, unless a stop request comes first.
bool finishFile(FileSide& side, StopControl& control);

}  // namespace tool

#endif  // TANDRY_TOOL_CHUNKFILL_H
