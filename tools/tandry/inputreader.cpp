#include "inputreader.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "defaults.h"
#include "filestreams.h"
#include "hashthread.h"
#include "ratepacer.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace tool {

namespace {

// Reads that go on one after the other, for a pipe, a terminal or any
// input whose size is not known.
void readInOrder(FileSide& side, HashThread* hash, std::int64_t limit) {
  std::int64_t remaining = limit;
  RatePacer pacer(side.bytesPerSecond);
  for (;;) {
    Chunk* chunk = side.queue.takeEmpty(-1);
    if (chunk == nullptr) break;
    // The hash may still be reading the chunk's last bytes.
    if (hash != nullptr) hash->waitFor(chunk->hashTicket);
    std::int64_t want = std::int64_t(chunk->bytes.size());
    if (remaining >= 0) want = std::min(want, remaining);
    want = pacer.stepBytes(want);
    const qint64 got = want > 0 ? side.file.read(chunk->bytes.data(), want) : 0;
    if (got < 0) {
      side.error = side.file.errorString();
      chunk->last = true;
      side.failed = true;
      side.queue.putFilled(chunk);
      break;
    }
    chunk->length = int(got);
    if (remaining >= 0) remaining -= got;
    if (hash != nullptr && got > 0) {
      chunk->hashTicket = hash->add(chunk->bytes.data(), std::size_t(got));
    }
    chunk->last = got == 0 || remaining == 0;
    const bool last = chunk->last;
    if (last && hash != nullptr) side.digest = hash->finish();
    side.queue.putFilled(chunk);
    if (last) break;
    pacer.tookBytes(got);
  }
}

#if !defined(_WIN32)

// Two threads reading a file of known size at once, each a chunk at its
// own offset. A single read() of a file in the page cache is the slowest
// step of the sender: the kernel's copy out of the page cache runs on one
// core at well under the rate of the ring's two copies. The chunks still
// reach the channel in order (ChunkQueue), and the hash sees them in order.
class PairedReads {
 public:
  PairedReads(FileSide& side, HashThread* hash, int fd, std::int64_t start,
              std::int64_t limit)
      : side_(side), hash_(hash), fd_(fd), start_(start), limit_(limit) {}

  // Needs one chunk more than plain reads: one being sent while two are
  // read (ChunkQueue::tryAddChunk).
  void run() {
    std::thread other([this] { readChunks(); });
    readChunks();
    other.join();
    // Leave the position after the bytes taken, as plain reads would, for
    // whoever shares the descriptor (`tandry send KEY - <FILE`).
    lseek(fd_, off_t(start_ + consumed_), SEEK_SET);
  }

 private:
  void readChunks() {
    for (;;) {
      Chunk* chunk;
      std::int64_t offset, want;
      {
        // A chunk's place in the stream and its offset go together.
        std::lock_guard<std::mutex> guard(takeMutex_);
        if (ended()) return;
        chunk = side_.queue.takeEmpty(-1);
        if (chunk == nullptr) return;
        offset = next_;
        want = std::min(std::int64_t(chunk->bytes.size()), limit_ - offset);
        next_ += want;
      }
      if (hash_ != nullptr) hash_->waitFor(chunk->hashTicket);
      QString error;
      const std::int64_t got =
          readAt(chunk->bytes.data(), offset, want, &error);
      std::unique_lock<std::mutex> lock(turnMutex_);
      turnChanged_.wait(lock,
                        [&] { return ended_ || turn_ == chunk->sequence; });
      if (ended_) {
        // Past the stream's end or after a failure: nothing to hand on.
        side_.queue.putEmpty(chunk);
        return;
      }
      if (got < 0) {
        side_.error = error;
        side_.failed = true;
        chunk->length = 0;
        chunk->last = true;
      } else {
        chunk->length = int(got);
        consumed_ = offset + got;
        if (hash_ != nullptr && got > 0) {
          chunk->hashTicket = hash_->add(chunk->bytes.data(), std::size_t(got));
        }
        // A read short of what was asked is the file's end.
        chunk->last = got < want || offset + got == limit_;
        if (chunk->last && hash_ != nullptr) side_.digest = hash_->finish();
      }
      ended_ = chunk->last;
      ++turn_;
      side_.queue.putFilled(chunk);
      lock.unlock();
      turnChanged_.notify_all();
    }
  }

  bool ended() {
    std::lock_guard<std::mutex> guard(turnMutex_);
    return ended_;
  }

  std::int64_t readAt(char* into, std::int64_t offset, std::int64_t want,
                      QString* error) {
    std::int64_t got = 0;
    while (got < want) {
      const ssize_t n = pread(fd_, into + got, std::size_t(want - got),
                              off_t(start_ + offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }

  FileSide& side_;
  HashThread* hash_;
  const int fd_;
  const std::int64_t start_, limit_;
  std::mutex takeMutex_;
  std::int64_t next_ = 0;  // under takeMutex_
  std::mutex turnMutex_;
  std::condition_variable turnChanged_;
  std::uint64_t turn_ = 0;  // the place of the next chunk to hand on
  bool ended_ = false;
  std::int64_t consumed_ = 0;
};

// The cores this process may run on.
unsigned coresToRunOn() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return unsigned(CPU_COUNT(&set));
  }
#endif
  return std::thread::hardware_concurrency();
}

#endif

}  // namespace

void readInput(const std::shared_ptr<FileSide>& side, std::int64_t limit) {
  std::unique_ptr<HashThread> hash;
  if (side->hashing) hash.reset(new HashThread);
#if !defined(_WIN32)
  const int fd = side->file.handle();
  const off_t start = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
  // The second reader needs a core of its own: beside the channel's thread
  // and the receiver's two, it only pays from about four cores on. On two
  // it lost to one reader (docs/benchmark.md).
  if (limit >= 0 && side->bytesPerSecond <= 0 && !side->file.isSequential() &&
      start >= 0 && coresToRunOn() >= kLeastCoresForPairedReads &&
      side->queue.tryAddChunk()) {
    PairedReads(*side, hash.get(), fd, start, limit).run();
    side->markFinished();
    return;
  }
#endif
  readInOrder(*side, hash.get(), limit);
  side->markFinished();
}

}  // namespace tool
