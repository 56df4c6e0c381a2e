// A SHA-256 computed on a thread of its own, so that hashing a transfer
// overlaps its reads, its writes and its copies through the channel
// instead of adding to them.
#ifndef TANDRY_TOOL_HASHTHREAD_H
#define TANDRY_TOOL_HASHTHREAD_H

#include <QtCore/QByteArray>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "transfer/sha256.h"

namespace tool {

class HashThread {
 public:
  HashThread();
  // Waits for the pieces still queued, then ends the thread.
  ~HashThread();
  HashThread(const HashThread&) = delete;
  HashThread& operator=(const HashThread&) = delete;

  // Queues `length` bytes at `data`, which must stay unchanged until
  // waitFor() with the returned ticket has returned. Pieces are hashed in
  // the order queued.
  std::uint64_t add(const char* data, std::size_t length);
  // Returns once the piece of `ticket` (and every one before it) is hashed.
  void waitFor(std::uint64_t ticket);
  // The digest of every piece queued; call once, after the last add().
  QByteArray finish();

 private:
  struct Piece {
    const char* data;
    std::size_t length;
  };
  void run();

  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queued_;
  std::uint64_t added_ = 0;
  std::uint64_t hashed_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace tool

#endif  // TANDRY_TOOL_HASHTHREAD_H
