// The Windows suite's binary as its own second process, run as
// `tandry_host_windows_test --helper MODE ARGS...`. It prints "started" once
// its call is under way and "status=S bytes=B bad=OFFSET most=N" at its end:
// bad is the first byte off the test pattern (-1: none), most the highest
// count that a thread polling TandryPeerCount saw during the call (-1 when
// none polled).
//
//   send-pattern KEY RING TOTAL   TandrySendCallback of the test pattern
//   recv-pattern KEY              TandryReceiveCallback, checking it
//   recv-polled KEY               the same, with a thread that polls
//                                 TandryPeerCount as fast as it can
#ifndef TANDRY_TESTS_WINDOWSHELPER_H
#define TANDRY_TESTS_WINDOWSHELPER_H

#include <tandry_host.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tandry_host_windows_test {

std::string selfProgram();
void setSelfProgram(const std::string& path);

int runHelper(const std::vector<std::string>& args);

// The test pattern through the callbacks.
struct PatternSource {
  long long total = 0;
  long long done = 0;
  static int read(void* self, char* buffer, int capacity);
};

struct PatternSink {
  long long done = 0;
  long long bad = -1;
  static int write(void* self, const char* data, int count);
};

// Threads that call TandryPeerCount on `file` in a loop, as a host's
// progress display may, from construction until stop(); the highest count
// each saw, before and after mark().
class PeerCountPollers {
 public:
  PeerCountPollers(ITandryFile* file, int threads);
  ~PeerCountPollers() { stop(); }
  PeerCountPollers(const PeerCountPollers&) = delete;
  PeerCountPollers& operator=(const PeerCountPollers&) = delete;

  // From now on the counts go into mostAfterMark.
  void mark() { marked_ = true; }
  void stop();

  std::atomic<int> mostBeforeMark{-1};
  std::atomic<int> mostAfterMark{-1};
  std::atomic<long long> looks{0};

 private:
  std::atomic<bool> running_{true};
  std::atomic<bool> marked_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tandry_host_windows_test

#endif  // TANDRY_TESTS_WINDOWSHELPER_H
