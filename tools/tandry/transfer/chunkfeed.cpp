#include "transfer/chunkfeed.h"

#include <algorithm>
#include <cstring>

#include "tandry_host.h"

namespace tool {

namespace {

// How long the layer's read callback waits for the file thread's next
// chunk before it says "nothing now", so that a stop or a dead receiver is
// seen while a pipe is quiet.
constexpr int kChunkWaitMs = 10;

}  // namespace

ChunkFeed::~ChunkFeed() {
  if (chunk_ != nullptr) side_.queue.putEmpty(chunk_);
}

int ChunkFeed::read(void* self, char* buffer, int capacity) {
  return static_cast<ChunkFeed*>(self)->next(buffer, capacity);
}

int ChunkFeed::next(char* buffer, int capacity) {
  for (;;) {
    if (ended_) return 0;
    if (chunk_ == nullptr) {
      chunk_ = side_.queue.takeFilled(kChunkWaitMs);
      if (chunk_ == nullptr) return TANDRY_READ_NOTHING_NOW;
      offset_ = 0;
      // A read error comes as the last chunk.
      if (chunk_->last && side_.failed) return TANDRY_READ_FAILED;
    }
    const int count = std::min(capacity, chunk_->length - offset_);
    std::memcpy(buffer, chunk_->bytes.data() + offset_, std::size_t(count));
    offset_ += count;
    if (offset_ >= chunk_->length) {
      ended_ = chunk_->last;
      side_.queue.putEmpty(chunk_);
      chunk_ = nullptr;
    }
    if (count > 0) return count;
  }
}

}  // namespace tool
