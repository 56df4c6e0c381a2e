// What the host suite's tests share: a fresh key and a private directory
// per test, the objects of one call, the test pattern's callbacks, and the
// looks at a peer's arrival. The peer program plays the other host
// (peeroperations.h).
#ifndef TANDRY_TESTS_HOSTFIXTURE_H
#define TANDRY_TESTS_HOSTFIXTURE_H

#include <gtest/gtest.h>

#include <tandry_host.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "patterncallbacks.h"
#include "rawrecord.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace tandry_host_test {

using tandry_test::PatternSink;
using tandry_test::PatternSource;
using tandry_test::peerProgram;
using tandry_test::Process;
using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
inline constexpr int kKilled = 128;  // Process::wait's code there
#else
inline constexpr int kKilled = 128 + SIGKILL;
#endif

inline std::string statusLine(int status, long long bytes) {
  return "status=" + std::to_string(status) + " bytes=" + std::to_string(bytes);
}

inline long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// Progress as a host sees it: never backwards, ending at the size.
struct ProgressLog {
  long long last = -1;
  long long size = -2;
  bool backwards = false;
  static void note(void* self, long long done, long long size) {
    auto* log = static_cast<ProgressLog*>(self);
    if (done < log->last) log->backwards = true;
    log->last = done;
    log->size = size;
  }
};

// One object for one whole-stream call, given back at the end.
struct Object {
  ITandryFile* file = ITandryFile::CreateInstance();
  ~Object() { file->Release(); }
};

// The bytes that a call of this process has moved so far, as its progress
// callback tells them, for another thread to look at.
struct MovedBytes {
  std::atomic<long long> done{0};
  void watch(TandryStreamOptions& options) {
    options.progress = note;
    options.context = this;
  }
  static void note(void* self, long long done, long long) {
    static_cast<MovedBytes*>(self)->done = done;
  }
};

// Waits until `file`'s channel has `count` processes, for at most 10 s.
inline bool waitForPeers(ITandryFile* file, int count) {
  return tandry_test::waitUntil(
      [file, count] { return TandryPeerCount(file) == count; });
}

// Whether the ring of channel `key` is full: its sender waits for room.
inline bool ringIsFull(const std::string& key) {
  CmdBlock record;
  return tandry_test::readRecord(key, record) && record.bufSize > 0 &&
         record.dataLen == record.bufSize;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    const std::string why = tandry_test::whyNoPosixProcesses();
    if (!why.empty()) GTEST_SKIP() << why;
#endif
    key_ = tandry_test::uniqueKey("host");
    TandryStreamDefaults(&options_);
    options_.timeoutMs = 20000;
  }

  std::string file(const std::string& name) const {
    return temp_.path() + "/" + name;
  }
  std::string writePattern(const std::string& name, long long size) const {
    std::string bytes(size_t(size), '\0');
    tandry_test::fillPattern(&bytes[0], 0, size, 7);
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
  }
  static bool holdsPattern(const std::string& path, long long size) {
    const std::string bytes = tandry_test::readFile(path);
    return bytes.size() == size_t(size) &&
           tandry_test::checkPattern(bytes.data(), 0, size, 7) < 0;
  }

  tandry_test::PrivateTempDir temp_;
  std::string key_;
  TandryStreamOptions options_;
};

}  // namespace tandry_host_test

#endif  // TANDRY_TESTS_HOSTFIXTURE_H
