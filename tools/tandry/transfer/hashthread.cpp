/*
 * One worker hashes pieces in the order queued, with two counters under one mutex: add() returns
 * the raised added_ as a ticket (3 for the third piece), and waitFor() blocks until hashed_
 * reaches it.
 */
#include "transfer/hashthread.h"

namespace tool {

// thread_ is declared last, so the members run() uses exist before it starts.
HashThread::HashThread() : thread_([this] { run(); }) {}

HashThread::~HashThread() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t HashThread::add(const char* data, std::size_t length) {
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queued_.push_back(Piece{data, length});
    ticket = ++added_;
  }
  changed_.notify_all();
  return ticket;
}

void HashThread::waitFor(std::uint64_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return hashed_ >= ticket; });
}

QByteArray HashThread::finish() {
  std::uint64_t last;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    last = added_;
  }
  waitFor(last);
  // Read without the lock: once hashed_ has reached the last ticket, run() has left hash_.
  return hash_.result();
}

void HashThread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !queued_.empty(); });
    if (queued_.empty()) return;  // ending, and nothing left to hash
    const Piece piece = queued_.front();
    queued_.pop_front();
    // Unlocked while hashing, so that add() can queue the next piece meanwhile.
    lock.unlock();
    hash_.add(piece.data, piece.length);
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

}  // namespace tool
