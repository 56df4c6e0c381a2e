// A bound on a test whose thread blocks in a waiting call: if the call has
// not come back in time (the other process died or hung), the guard stops
// the channel from a thread of its own, through an object of its own, and
// the waiting call returns -1 instead of hanging the suite.
#ifndef TANDRY_TESTS_STOPGUARD_H
#define TANDRY_TESTS_STOPGUARD_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "channel.h"

namespace tandry_test {

class StopGuard {
 public:
  StopGuard(const std::string& key, int timeoutMs) {
    if (object_.get() == nullptr || object_->Open(key.c_str()) != 1) return;
    thread_ = std::thread([this, timeoutMs] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return finished_; })) {
        fired_ = true;
        object_->Stop();
      }
    });
  }

  ~StopGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;

  // Whether the guard could open the channel and is watching it.
  bool armed() const { return thread_.joinable(); }
  // Whether the time ran out and the guard stopped the channel.
  bool fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  tandry_test::Channel object_;  // released once the thread has ended
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_STOPGUARD_H
