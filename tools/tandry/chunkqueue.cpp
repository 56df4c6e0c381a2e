#include "chunkqueue.h"

#include <chrono>

namespace tool {

ChunkQueue::ChunkQueue(int chunkBytes) {
  for (Chunk& chunk : chunks_) {
    chunk.bytes.resize(std::size_t(chunkBytes));
    empty_.push_back(&chunk);
  }
}

Chunk* ChunkQueue::take(std::deque<Chunk*>& from, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] { return cancelled_ || !from.empty(); };
  if (timeoutMs < 0) {
    changed_.wait(lock, ready);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                ready)) {
    return nullptr;
  }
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
  changed_.notify_all();
}

Chunk* ChunkQueue::takeEmpty(int timeoutMs) { return take(empty_, timeoutMs); }

void ChunkQueue::putFilled(Chunk* chunk) { put(filled_, chunk); }

Chunk* ChunkQueue::takeFilled(int timeoutMs) {
  return take(filled_, timeoutMs);
}

void ChunkQueue::putEmpty(Chunk* chunk) {
  chunk->length = 0;
  put(empty_, chunk);
}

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
