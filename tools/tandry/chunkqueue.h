// Two buffers handed back and forth between the thread that does the file's
// I/O and the thread that moves bytes through the channel, so that neither
// waits for the other more than it must and the tool never holds more than
// two chunks. A thread that blocks in the file's I/O (a pipe with nothing to
// say) thus never keeps the channel's side from seeing a stop.
#ifndef TANDRY_TOOL_CHUNKQUEUE_H
#define TANDRY_TOOL_CHUNKQUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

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
  PageBuffer bytes;   // the buffer, of the chunk size
  int length = 0;     // the bytes in use
  bool last = false;  // no chunk follows this one
};

class ChunkQueue {
 public:
  explicit ChunkQueue(int chunkBytes);

  // The filling side takes an empty chunk and hands it on filled. The take
  // returns nullptr after `timeoutMs` (-1: no limit) or once cancelled.
  Chunk* takeEmpty(int timeoutMs);
  void putFilled(Chunk* chunk);
  // The emptying side, the same way round.
  Chunk* takeFilled(int timeoutMs);
  void putEmpty(Chunk* chunk);
  // Both buffers are back on the empty side: the emptying side is done.
  bool waitAllEmpty(int timeoutMs);
  // Makes every take return nullptr from now on.
  void cancel();
  bool cancelled();

 private:
  Chunk* take(std::deque<Chunk*>& from, int timeoutMs);
  void put(std::deque<Chunk*>& to, Chunk* chunk);

  Chunk chunks_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk*> empty_;
  std::deque<Chunk*> filled_;
  bool cancelled_ = false;
};

}  // namespace tool

#endif  // TANDRY_TOOL_CHUNKQUEUE_H
