// The host layer on Windows between real processes: threads of a host that
// poll TandryPeerCount never pass for a peer.
#include <gtest/gtest.h>
#include <windows.h>

#include <tandry_host.h>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "windowshelper.h"

namespace tandry_host_windows_test {
namespace {

using tandry_test::Process;
using Clock = std::chrono::steady_clock;

constexpr int kKilled = 128;  // Process::wait's code for TerminateProcess

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

struct Object {
  ITandryFile* file = ITandryFile::CreateInstance();
  ~Object() { file->Release(); }
};

// Waits until `file`'s channel has `count` processes, for at most 10 s.
bool waitForPeers(ITandryFile* file, int count) {
  const auto start = Clock::now();
  while (TandryPeerCount(file) != count) {
    if (msSince(start) > 10000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class WindowsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = tandry_test::uniqueKey("winhost");
    TandryStreamDefaults(&options_);
    options_.timeoutMs = 20000;
  }

  tandry_test::PrivateTempDir temp_;
  std::string key_;
  TandryStreamOptions options_;
};

class PollingThreadsTest : public WindowsHostTest,
                           public ::testing::WithParamInterface<int> {};

// Threads of the sender's process that poll the count as fast as they can,
// and one of the receiver's: before any receiver the sender stays alone
// and waits, then the real receiver takes every byte and confirms, and no
// look on either side ever counts more than the two processes.
TEST_P(PollingThreadsTest, NeverPassForAPeer) {
  constexpr long long kTotal = 3 * 1024 * 1024 + 77;
  Object object;
  PeerCountPollers pollers(object.file, GetParam());
  TandryStreamResult result;
  PatternSource source;
  source.total = kTotal;
  std::future<int> sent = std::async(std::launch::async, [&] {
    return TandrySendCallback(object.file, key_.c_str(), 64 * 1024,
                              PatternSource::read, &source, &options_, &result);
  });
  ASSERT_TRUE(waitForPeers(object.file, 1));
  // Fifty of the sender's looks at its peer, and many more of the pollers.
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(1)), std::future_status::timeout)
      << "ended with " << result.status << " before any receiver came";
  EXPECT_EQ(pollers.mostBeforeMark.load(), 1);
  const long long looksAlone = pollers.looks;

  pollers.mark();
  Process receiver(selfProgram(), {"--helper", "recv-polled", key_});
  ASSERT_EQ(receiver.readLine(), "started");
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(sent.get(), TANDRY_STREAM_CONFIRMED);
  EXPECT_EQ(result.bytes, kTotal);
  pollers.stop();
  EXPECT_EQ(pollers.mostAfterMark.load(), 2);
  EXPECT_EQ(receiver.waitForLine("status="),
            "status=0 bytes=" + std::to_string(kTotal) + " bad=-1 most=2");
  EXPECT_EQ(receiver.wait(), 0);
  RecordProperty("looks_alone", std::to_string(looksAlone));
  RecordProperty("looks", std::to_string(pollers.looks.load()));
}

INSTANTIATE_TEST_SUITE_P(Threads, PollingThreadsTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Polling";
                         });

}  // namespace
}  // namespace tandry_host_windows_test
