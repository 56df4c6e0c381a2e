// Buffers handed back and forth between the threads that do the file's I/O
// and the thread that moves bytes through the channel, so that neither
// waits for the other more than it must and the tool holds only a few
// chunks (two, or three for a sender that reads its file twice at once). A
// thread that blocks in the file's I/O (a pipe with nothing to say) thus never
// keeps the channel's side from seeing a stop.
#ifndef TANDRY_TOOL_CHUNKQUEUE_H
#define TANDRY_TOOL_CHUNKQUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

namespace tool {

// A buffer that starts on a page boundary. A copy into a buffer that sits a
// few bytes past a page start (where a plain allocation of this size lands)
// runs several times slower, and so does a read() from tmpfs into it.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t bytes);
  char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_;
};

struct Chunk {
  explicit Chunk(std::size_t capacity) : bytes(capacity) {}
  PageBuffer bytes;              // the buffer, of the chunk size
  int length = 0;                // the bytes in use
  bool last = false;             // no chunk follows this one
  std::uint64_t hashTicket = 0;  // HashThread's ticket for these bytes
  std::uint64_t sequence = 0;    // its place in the stream, set by takeEmpty
};

class ChunkQueue {
 public:
  explicit ChunkQueue(int chunkBytes);

  // Adds `count` more chunks on the empty side; throws std::bad_alloc when
  // their memory cannot be had.
  void addChunks(int count);
  // Adds one more chunk; false, with nothing changed, when its memory
  // cannot be had (a --chunk near the limit of `ulimit -v`).
  bool tryAddChunk();

  // The filling side takes an empty chunk and hands it on filled. The take
  // returns nullptr after `timeoutMs` (-1: no limit) or once cancelled.
  // Each take gives the chunk the next place in the stream, so that several
  // threads may fill chunks at once.
  Chunk* takeEmpty(int timeoutMs);
  void putFilled(Chunk* chunk);
  // The emptying side, the same way round; it gets the filled chunks in
  // the order of their places. A chunk that a filler gives back unfilled
  // (putEmpty) gives up its place.
  Chunk* takeFilled(int timeoutMs);
  void putEmpty(Chunk* chunk);
  // Makes every take return nullptr from now on.
  void cancel();
  bool cancelled();

 private:
  // Waits on `lock` until `ready` holds; false once `timeoutMs` passed
  // first (-1: no limit).
  template <typename Ready>
  bool waitUntil(std::unique_lock<std::mutex>& lock, int timeoutMs,
                 Ready ready) {
    if (timeoutMs < 0) {
      changed_.wait(lock, ready);
      return true;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }

  const int chunkBytes_;
  std::deque<Chunk> chunks_;  // a deque keeps their addresses as it grows
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk*> empty_;
  std::deque<Chunk*> filled_;
  bool cancelled_ = false;
  std::uint64_t nextEmpty_ = 0;      // the place the next empty take gives
  std::uint64_t nextFilled_ = 0;     // the place the next filled take wants
  std::set<std::uint64_t> skipped_;  // places given back unfilled
};

}  // namespace tool

#endif  // TANDRY_TOOL_CHUNKQUEUE_H
