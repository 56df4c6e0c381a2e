#include "transfer/chunkfill.h"

#include <algorithm>
#include <cstring>

#include "tandry_host.h"

namespace tool {

namespace {

// How long the layer's write callback waits for a free chunk before it says
// "nothing taken now", so that a stop is seen while the file is slow.
constexpr int kChunkWaitMs = 10;
// How long a chunk that holds the last bytes offered waits for the file
// thread to take it, so that a stream that pauses is in FILE meanwhile.
constexpr int kIdleHandOnMs = 200;

}  // namespace

int ChunkFill::write(void* self, const char* data, int count) {
  return static_cast<ChunkFill*>(self)->take(data, count);
}

void ChunkFill::flush() {
  if (chunk_ == nullptr) return;
  if (chunk_->length > 0) {
    side_.queue.putFilled(chunk_);
  } else {
    side_.queue.putEmpty(chunk_);
  }
  chunk_ = nullptr;
}

int ChunkFill::take(const char* data, int count) {
  if (side_.failed) return TANDRY_WRITE_FAILED;
  if (chunk_ == nullptr) {
    chunk_ = side_.queue.takeEmpty(kChunkWaitMs);
    if (chunk_ == nullptr) return side_.failed ? TANDRY_WRITE_FAILED : 0;
    chunk_->length = 0;
    chunk_->last = false;
  }
  const int room = int(chunk_->bytes.size()) - chunk_->length;
  const int piece = std::min(room, count);
  std::memcpy(chunk_->bytes.data() + chunk_->length, data, std::size_t(piece));
  chunk_->length += piece;
  if (piece == room) {
    flush();
    return piece;
  }
  // A part filled chunk goes on while the file thread is idle. When this
  // call took all that was offered, the ring may now be empty and no call
  // may follow for a while (a sender that waits on its own input): then
  // the file thread is given time to finish what it writes, so that what
  // arrived reaches FILE instead of waiting here for the next bytes. Only
  // an output that takes nothing (a FIFO whose reader stopped) keeps it.
  const int wait = piece == count ? kIdleHandOnMs : 0;
  if (Chunk* idle = side_.queue.takeEmpty(wait)) {
    side_.queue.putFilled(chunk_);
    chunk_ = idle;
    chunk_->length = 0;
    chunk_->last = false;
  }
  return piece;
}

bool finishFile(FileSide& side, StopControl& control) {
  Chunk* last = nullptr;
  while (last == nullptr) {
    if (side.failed || control.requested()) return false;
    last = side.queue.takeEmpty(50);
  }
  last->length = 0;
  last->last = true;
  side.queue.putFilled(last);
  while (!side.waitFinished(50)) {
    if (control.requested()) return false;
  }
  return !side.failed;
}

}  // namespace tool
