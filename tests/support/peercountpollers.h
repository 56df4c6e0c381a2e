// Threads that call TandryPeerCount on an object in a loop, as a host's
// progress display may, from construction until stop(): the highest count
// that each saw, before and after mark(). None of them may ever pass for a
// process of the channel. Header only: it needs the library, which the
// suites' support library does not link.
#ifndef TANDRY_TESTS_PEERCOUNTPOLLERS_H
#define TANDRY_TESTS_PEERCOUNTPOLLERS_H

#include <tandry_host.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tandry_test {

class PeerCountPollers {
 public:
  PeerCountPollers(ITandryFile* file, int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, file] {
        while (running_) {
          keepHighest(marked_ ? mostAfterMark : mostBeforeMark,
                      TandryPeerCount(file));
          ++looks;
        }
      });
    }
  }
  ~PeerCountPollers() { stop(); }
  PeerCountPollers(const PeerCountPollers&) = delete;
  PeerCountPollers& operator=(const PeerCountPollers&) = delete;

  // From now on the counts go into mostAfterMark.
  void mark() { marked_ = true; }
  void stop() {
    running_ = false;
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

  std::atomic<int> mostBeforeMark{-1};  // -1: none looked
  std::atomic<int> mostAfterMark{-1};
  std::atomic<long long> looks{0};

 private:
  static void keepHighest(std::atomic<int>& most, int count) {
    int seen = most.load();
    while (count > seen && !most.compare_exchange_weak(seen, count)) {
    }
  }

  std::atomic<bool> running_{true};
  std::atomic<bool> marked_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_PEERCOUNTPOLLERS_H
