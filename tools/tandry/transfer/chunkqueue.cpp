/*
 * Circulates a fixed set of page-aligned chunks between filling and emptying threads. Taking an
 * empty chunk stamps it with the next place in the stream, and takeFilled() hands chunks out by
 * that place, whatever order they were filled in. One mutex guards both lists and the counters,
 * and one condition variable wakes waiters on either side.
 */
#include "transfer/chunkqueue.h"

#include <algorithm>
#include <new>

#include "platform/pagememory.h"

namespace tool {

namespace {

// A page on every system the tool runs on; a larger page would only need
// a larger multiple of this.
constexpr std::size_t kPageBytes = 4096;

// Rounds up to whole pages: 4096 bytes stay 4096, while 4097 become 8192.
char* allocatePages(std::size_t bytes) {
  // At least one byte, so that an empty chunk still has a buffer to point at.
  const std::size_t rounded =
      (std::max<std::size_t>(bytes, 1) + kPageBytes - 1) / kPageBytes *
      kPageBytes;
  void* memory = allocateAligned(rounded, kPageBytes);
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<char*>(memory);
}

}  // namespace

PageBuffer::PageBuffer(std::size_t bytes)
    : data_(allocatePages(bytes)), size_(bytes) {}

void PageBuffer::Free::operator()(char* bytes) const { freeAligned(bytes); }

ChunkQueue::ChunkQueue(int chunkBytes) : chunkBytes_(chunkBytes) {
  addChunks(2);
}

void ChunkQueue::addChunks(int count) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (int i = 0; i < count; ++i) {
      chunks_.emplace_back(std::size_t(chunkBytes_));
      empty_.push_back(&chunks_.back());
    }
  }
  changed_.notify_all();
}

bool ChunkQueue::tryAddChunk() {
  try {
    addChunks(1);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

Chunk* ChunkQueue::takeEmpty(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] { return cancelled_ || !empty_.empty(); };
  if (!waitUntil(lock, timeoutMs, ready)) return nullptr;
  // Cancelling wins over a chunk that is ready, so filled chunks still queued are not delivered
  // afterwards.
  if (cancelled_) return nullptr;
  Chunk* chunk = empty_.front();
  empty_.pop_front();
  chunk->sequence = nextEmpty_++;
  return chunk;
}

void ChunkQueue::putFilled(Chunk* chunk) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    filled_.push_back(chunk);
  }
  changed_.notify_all();
}

Chunk* ChunkQueue::takeFilled(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Must run under the lock, since it moves nextFilled_ past places given back. If place 1 was
  // given back, then after place 0 is taken the search steps over 1 and waits for 2, even if 3 is
  // already filled.
  auto next = [&] {
    while (skipped_.erase(nextFilled_) > 0) ++nextFilled_;
    return std::find_if(filled_.begin(), filled_.end(), [&](Chunk* chunk) {
      return chunk->sequence == nextFilled_;
    });
  };
  auto ready = [&] { return cancelled_ || next() != filled_.end(); };
  if (!waitUntil(lock, timeoutMs, ready)) return nullptr;
  if (cancelled_) return nullptr;
  const auto at = next();
  Chunk* chunk = *at;
  filled_.erase(at);
  ++nextFilled_;
  return chunk;
}

void ChunkQueue::putEmpty(Chunk* chunk) {
  chunk->length = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A filler giving a chunk back unfilled leaves its place empty.
    if (chunk->sequence >= nextFilled_) skipped_.insert(chunk->sequence);
    // A chunk that came from takeFilled() has a place below nextFilled_, so it returns here
    // without being recorded as skipped.
    empty_.push_back(chunk);
  }
  changed_.notify_all();
}

void ChunkQueue::cancel() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool ChunkQueue::cancelled() {
  std::lock_guard<std::mutex> guard(mutex_);
  return cancelled_;
}

}  // namespace tool
