/*
 * Passes two page-aligned buffers round between a filling and a draining side. Both start in
 * empty_ and go through takeEmpty(), putFilled(), takeFilled() and putEmpty(); between a take and
 * its put, the chunk is the taker's alone. One mutex guards both queues and the cancel flag, and
 * one condition variable announces each change.
 */
#include "chunkqueue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace tool {

namespace {

// A page on every system the tool runs on; a larger page would only need
// a larger multiple of this.
constexpr std::size_t kPageBytes = 4096;

// Rounds up to whole pages: 5000 bytes become 8192, and 0 becomes 4096.
char* allocatePages(std::size_t bytes) {
  // At least one byte, so that an empty chunk still has a buffer to point at.
  const std::size_t rounded =
      (std::max<std::size_t>(bytes, 1) + kPageBytes - 1) / kPageBytes *
      kPageBytes;
#if defined(_WIN32)
  void* memory = _aligned_malloc(rounded, kPageBytes);
#else
  void* memory = nullptr;
  if (posix_memalign(&memory, kPageBytes, rounded) != 0) memory = nullptr;
#endif
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<char*>(memory);
}

}  // namespace

PageBuffer::PageBuffer(std::size_t bytes)
    : data_(allocatePages(bytes)), size_(bytes) {}

// Memory from _aligned_malloc must go back through _aligned_free, that from posix_memalign through
// free.
void PageBuffer::Free::operator()(char* bytes) const {
#if defined(_WIN32)
  _aligned_free(bytes);
#else
  std::free(bytes);
#endif
}

ChunkQueue::ChunkQueue(int chunkBytes)
    : chunks_{Chunk(std::size_t(chunkBytes)), Chunk(std::size_t(chunkBytes))} {
  // The queues hold pointers into chunks_, so the chunks must stay where they are.
  for (Chunk& chunk : chunks_) empty_.push_back(&chunk);
}

// A negative timeout waits without limit. Null means timed out or cancelled, which cancelled()
// tells apart.
Chunk* ChunkQueue::take(std::deque<Chunk*>& from, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] { return cancelled_ || !from.empty(); };
  if (timeoutMs < 0) {
    changed_.wait(lock, ready);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                ready)) {
    return nullptr;
  }
  // Cancelling wins even when a chunk is ready.
  if (cancelled_) return nullptr;
  Chunk* chunk = from.front();
  from.pop_front();
  return chunk;
}

void ChunkQueue::put(std::deque<Chunk*>& to, Chunk* chunk) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    to.push_back(chunk);
  }
  // Waiters for different conditions share changed_, so waking just one could pick a thread that
  // this chunk does not help.
  changed_.notify_all();
}

Chunk* ChunkQueue::takeEmpty(int timeoutMs) { return take(empty_, timeoutMs); }

void ChunkQueue::putFilled(Chunk* chunk) { put(filled_, chunk); }

Chunk* ChunkQueue::takeFilled(int timeoutMs) {
  return take(filled_, timeoutMs);
}

void ChunkQueue::putEmpty(Chunk* chunk) {
  // Reset before the put, after which another thread may own the chunk.
  chunk->length = 0;
  put(empty_, chunk);
}

// Two empty chunks mean that none is filled or in a thread's hands. cancel() does not end this
// wait.
bool ChunkQueue::waitAllEmpty(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return empty_.size() == 2; });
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
