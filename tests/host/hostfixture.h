// What the host suite's tests share: a fresh key and a private directory
// per test, the objects of one call, and the looks at a peer's arrival.
#ifndef TANDRY_TESTS_HOSTFIXTURE_H
#define TANDRY_TESTS_HOSTFIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <tandry_host.h>
#include <chrono>
#include <string>
#include <thread>

#include "testsupport.h"

namespace tandry_host_test {

using tandry_test::Process;
using Clock = std::chrono::steady_clock;

inline constexpr int kKilled = 128 + SIGKILL;

inline std::string statusLine(int status, long long bytes) {
  return "status=" + std::to_string(status) + " bytes=" + std::to_string(bytes);
}

inline long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// One object for one whole-stream call, given back at the end.
struct Object {
  ITandryFile* file = ITandryFile::CreateInstance();
  ~Object() { file->Release(); }
};

// Waits until `file`'s channel has `count` processes, for at most 10 s.
inline bool waitForPeers(ITandryFile* file, int count) {
  const auto start = Clock::now();
  while (TandryPeerCount(file) != count) {
    if (msSince(start) > 10000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = tandry_test::whyNoPosixProcesses();
    if (!why.empty()) GTEST_SKIP() << why;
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(size));
    ::close(fd);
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
